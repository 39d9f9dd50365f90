'use strict';
// The limits editor's query and errors, alert levels, filesystems, chart axes
// and the guard's line; and what the pure files export for Node's test runner.

// ---- limits ---------------------------------------------------------------

// The editor's copy as the /api/limits query: every key, both sides
// encoded; an emptied automatic field is "auto".
function limitsQuery(cfg) {
  return LIMIT_KEYS.filter(k => k in cfg).map(k => {
    let v = str(cfg[k]).trim();
    if (v === '' && AUTO_KEYS.has(k)) v = 'auto';
    // A decimal comma, as Romanian is written: "7,5" is 7.5.
    if (/^\d+,\d+$/.test(v)) v = v.replace(',', '.');
    return encodeURIComponent(k) + '=' + encodeURIComponent(v);
  }).join('&');
}

// The editor's number fields: label, allowed range and unit.
const LIMIT_FIELDS = {
  pause_cpu_temp: ['Alertă CPU', 40, 110, '°C'], pause_gpu_temp: ['Alertă placă video', 40, 110, '°C'],
  pause_disk_temp: ['Alertă SSD', 30, 100, '°C'], throttle_temp: ['Începe să încetinească la', 40, 110, '°C'],
  throttle_release: ['Revine la viteză maximă sub', 30, 105, '°C'], pause_after_s: ['Ținut cel puțin', 1, 3600, 's'],
  resume_after_s: ['Se încheie după răcire de', 5, 3600, 's'], stop_cpu_temp: ['Oprire CPU', 40, 115, '°C'],
  stop_gpu_temp: ['Oprire placă video', 40, 115, '°C'], stop_disk_temp: ['Oprire SSD', 30, 100, '°C'],
  stop_after_s: ['Oprire ținut cel puțin', 1, 3600, 's'], slow_pct: ['Procesul încetinit rulează', 10, 90, '%'],
  ram_alert_pct: ['RAM liber sub', 0, 50, '%'], disk_full_pct: ['Disc plin peste', 50, 100, '%'],
};
// The agent's refusal "valoare greșită pentru <key>: <value>" in the words of
// the form: the field's label, its range and unit, and the key to mark.
function limitsError(text) {
  const t = str(text);
  const m = /^valoare greșită pentru ([a-z_]+): ?(.*)$/.exec(t);
  const f = m && LIMIT_FIELDS[m[1]];
  if (!f) return { key: null, text: t };
  const unit = f[3] === '°C' || f[3] === '%' ? f[3] : ' ' + f[3];
  return { key: m[1], text: '„' + f[0] + '”: ' + (m[2] === '' ? 'câmp gol' : '„' + m[2] + '” nu e o valoare permisă') +
    ' – alege între ' + f[1] + ' și ' + f[2] + unit + (AUTO_KEYS.has(m[1]) ? ' sau lasă gol pentru auto' : '') + '.' };
}

// The worst level among the alerts not yet acknowledged: crit, warn, info or
// '' when there are none.
function worstLevel(lists) {
  let w = 0;
  const rank = { info: 1, ok: 1, warn: 2, crit: 3 };
  for (const l of arr(lists)) for (const x of arr(l)) if (x && !x.acked) w = Math.max(w, rank[x.lvl] || 1);
  return ['', 'info', 'warn', 'crit'][w];
}

// One filesystem's fill and free space as df tells them: the used percentage
// and the bytes unprivileged users can still write; an older agent without
// them gets used over size and size minus used.
function fsUse(f) {
  const x = obj(f);
  const pct = has(x.used_pct) ? x.used_pct : num(x.size) > 0 ? (num(x.used) * 100) / x.size : NaN;
  const free = has(x.avail) ? x.avail : num(x.size) - num(x.used);
  return { pct, free: Number.isFinite(free) ? Math.max(0, free) : NaN };
}

// The rate axis of a chart: the unit from the highest value, a round ceiling
// in that unit and five labels (0 to the ceiling) per second.
function rateAxis(top) {
  const x = Math.max(0, num(top) || 0);
  const units = [['B/s', 1], ['KB/s', 1024], ['MB/s', 1048576], ['GB/s', 1073741824]];
  let u = 0;
  while (u < units.length - 1 && x >= units[u + 1][1]) u++;
  const [name, div] = units[u];
  const ceil = u === 0 ? Math.max(4, niceCeil(x)) : niceCeil(x / div);
  const labels = [0, 1, 2, 3, 4].map(k => Number(((ceil * k) / 4).toPrecision(3)) + ' ' + name);
  return { max: ceil * div, labels };
}

// The limits in force as the page states them: the agent's own text of each
// (all its decimals) when that is a number, else the status's figure (the
// effective value of an automatic one, which `auto` then tells).
function guardLimits(g) {
  const s = obj(g), c = obj(s.cfg);
  const pick = (k, v) => {
    const t = str(c[k]).trim();
    return t !== '' && Number.isFinite(Number(t)) ? t : v;
  };
  const cpu = pick('pause_cpu_temp', null);
  return {
    cpu: fmtLimit(cpu === null ? s.cpu_temp : cpu, '°C'), cpuAuto: cpu === null,
    gpu: fmtLimit(pick('pause_gpu_temp', s.gpu_temp), '°C'), disk: fmtLimit(pick('pause_disk_temp', s.disk_temp), '°C'),
    after: fmtLimit(pick('pause_after_s', s.after_s), ' s'),
    ram: fmtLimit(pick('ram_alert_pct', s.ram_pct), '%'), diskFull: fmtLimit(pick('disk_full_pct', s.disk_full_pct), '%'),
  };
}

function guardLine(g) {
  const s = obj(g), on = obj(s.pause_on), L = guardLimits(s);
  let t;
  if (s.enabled) {
    const parts = [];
    if (on.cpu) parts.push('CPU ≥ ' + L.cpu);
    if (on.gpu) parts.push('GPU ≥ ' + L.gpu);
    if (on.disk) parts.push('SSD ≥ ' + L.disk);
    t = 'Pauză la ' + (parts.length ? parts.join(', ') : 'nicio limită') + ' ținut ' + L.after;
  } else {
    t = 'Pauza automată e oprită';
  }
  if (s.alerts_only) {
    if (!s.enabled) return 'Alertele de temperatură sunt oprite';
    return t.replace(/^Pauză la /, 'Alertă la ');
  }
  if (!obj(s.stop).on) t += ' · limita de oprire e oprită';
  return t;
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = {
    fmt, fmtBytes, fmtDiskBytes, fmtRate, fmtUptime, fmtTestDur, fmtEventDur, fmtWhen, niceCeil, tempCls, loadCls,
    mainGpu, shortGpuName, emptyHistory, normHistory, appendHistory, chartRuns, pushSpark, parseRoute, tickPlan, due, axisMarks,
    markLabel, readRange, journalItems, parseSmmap, placeLabel, incidentsOf, gpuCores, incidentNews, newsText, normMsg,
    groupIncidents, runLinks, cpuThreads, siblingsOf, boxEntries, boxTicks, runProgress, skipAheadText, willSkip,
    limitsQuery, guardLine, LIMIT_KEYS, plural, kindLabel, foldRunEvents, newRunLog, verdictText, limitsError,
    worstLevel, fsUse, rateAxis, boxVerdict, boxFaults, runTested, runCrashes, coreTags, looseLabel,
    lobbyLine, newsNotice, smTested, reasonText, rangeText, fmtLimit, guardLimits, agentStatus, viaDownText, offlineText,
    lastTest, ramTest, diskTests, lastTestLines, ramFigures, diskFigures, noTestText, resetOf, verdictHead,
    cappedNote, deviceCapped, runEnds, endRecords, notRunVerdict, placeCountText, coreTileTitle, tableNote, newsTotal, placeErrors, deviceTotals,
  };
}
