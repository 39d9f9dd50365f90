'use strict';
// The core memory: incidents, resets and how the map groups them; and what
// the pure files export for Node's test runner.

// ---- core memory ---------------------------------------------------------

function incidentDev(inc) {
  return inc.dev == null || inc.dev === '' ? 'gpu' : str(inc.dev);
}

function resetTime(cores, dev) {
  const rs = cores && cores.resets && typeof cores.resets === 'object' ? cores.resets : {};
  if (dev === 'gpu') return num(rs.gpu, num(cores && cores.reset, 0));
  return num(rs[dev], 0);
}

// Incidents that no reset hides, in file order. A reset deletes no line, so
// counting every incident would bring the old ones back as new after a reset.
function visibleIncidents(cores) {
  const list = cores && Array.isArray(cores.incidents) ? cores.incidents : [];
  return list.filter(inc => inc && typeof inc === 'object' && !(num(inc.t, 0) < resetTime(cores, incidentDev(inc))));
}

function aggregateCores(cores, gpuSms) {
  const map = cores && cores.map && typeof cores.map === 'object' ? cores.map : {};
  const locSm = new Map(), mapIds = [];
  for (const k of Object.keys(map)) {
    const sm = parseInt(k, 10);
    if (!Number.isInteger(sm) || sm < 0) continue;
    mapIds.push(sm);
    if (!locSm.has(str(map[k]))) locSm.set(str(map[k]), sm);
  }
  const groups = new Map();
  for (const inc of visibleIncidents(cores)) {
    if (incidentDev(inc) !== 'gpu') continue;
    let sm = int(inc.sm, -1);
    if (sm < 0 && inc.loc != null && locSm.has(str(inc.loc))) sm = locSm.get(str(inc.loc));
    const key = sm >= 0 ? sm : 'loc:' + (inc.loc != null && str(inc.loc) !== '' ? str(inc.loc) : '?');
    if (!groups.has(key)) {
      groups.set(key, { sm, loc: sm >= 0 ? (map[sm] != null ? str(map[sm]) : str(inc.loc)) : (str(inc.loc) || '?'),
                        incs: [], mis: 0, crash: 0, other: 0, first: Infinity, last: -Infinity });
    }
    const g = groups.get(key);
    g.incs.push(inc);
    if (inc.kind === 'mismatch') g.mis += num(inc.n, 0);
    else if (inc.kind === 'crash') g.crash += 1;
    else g.other += 1;
    const t = num(inc.t, 0);
    if (t < g.first) g.first = t;
    if (t > g.last) g.last = t;
  }
  const shown = new Set(mapIds.length ? mapIds : Array.from({ length: Math.max(0, int(gpuSms, 0)) }, (_, i) => i));
  for (const g of groups.values()) if (g.sm >= 0) shown.add(g.sm);
  const smGroups = [...groups.values()].filter(g => g.sm >= 0).sort((a, b) => a.sm - b.sm);
  const locGroups = [...groups.values()].filter(g => g.sm < 0);
  // The cores whose errors a reset hid, with the reset's time.
  const cleared = new Map();
  const reset = resetTime(cores, 'gpu');
  for (const inc of cores && Array.isArray(cores.incidents) ? cores.incidents : []) {
    if (!inc || typeof inc !== 'object' || incidentDev(inc) !== 'gpu' || !(num(inc.t, 0) < reset)) continue;
    let sm = int(inc.sm, -1);
    if (sm < 0 && inc.loc != null && locSm.has(str(inc.loc))) sm = locSm.get(str(inc.loc));
    cleared.set(sm >= 0 ? sm : 'loc:' + (str(inc.loc) || '?'), reset);
  }
  return { groups, shown: [...shown].sort((a, b) => a - b), smGroups, locGroups, mapped: mapIds.length > 0, map, cleared };
}

// Whether the cores count as tested: a finished run (other than the map
// alone) that started after the core map's last reset. A run from before it
// says nothing of the cores whose errors it cleared.
function coresTested(rows, cores) {
  const reset = resetTime(cores, 'gpu');
  return (Array.isArray(rows) ? rows : []).some(r => r && typeof r === 'object' && r.preset !== 'harta' &&
    (r.verdict === 'pass' || r.verdict === 'fail') && !(num(r.started, 0) < reset));
}

function groupKey(inc) {
  const msg = str(inc.msg)
    .replace(/pid=\d+/gi, '')
    .replace(/0x[0-9a-f]+/gi, '#')
    .replace(/\bchannel\b[\s:=]*[0-9a-fx#]*/gi, '')
    .replace(/\s+/g, ' ').trim();
  return str(inc.kind) + '\u0001' + str(inc.test) + '\u0001' + msg;
}

function groupIncidents(incs) {
  const m = new Map();
  for (const inc of incs) {
    const k = groupKey(inc);
    if (!m.has(k)) m.set(k, { count: 0, n: 0, first: Infinity, last: -Infinity, latest: inc });
    const g = m.get(k), t = num(inc.t, 0);
    g.count += 1;
    g.n += num(inc.n, 0);
    if (t < g.first) g.first = t;
    if (t >= g.last) { g.last = t; g.latest = inc; }
  }
  return [...m.values()].sort((a, b) => b.last - a.last);
}

function incidentPlace(inc, map) {
  const dev = incidentDev(inc);
  if (dev === 'gpu') {
    const sm = int(inc.sm, -1);
    if (sm >= 0) return 'nucleul ' + sm;
    for (const k of Object.keys(map || {})) if (inc.loc != null && str(map[k]) === str(inc.loc)) return 'nucleul ' + k;
    return str(inc.loc) || '?';
  }
  if (dev === 'cpu') return 'procesor (firul ' + int(inc.cpu, -1) + ')';
  if (dev === 'ram') return 'memoria RAM';
  if (dev === 'disk') return str(inc.msg) || 'disc';
  return dev;
}

// What to do after a core-map load, given the stored count of incidents the
// user has been told about: "lower" (store n), "none", or "new" with the new
// incidents (the newest n - seen that no reset hides).
function incidentNews(cores, seen) {
  const vis = visibleIncidents(cores);
  const n = vis.length;
  if (n < seen) return { action: 'lower', n };
  if (n === seen) return { action: 'none', n };
  return { action: 'new', n, k: n - seen, incs: vis.slice(seen) };
}

// What incidents add up to, in words: wrong results (the sum of their
// counts), crashes, and other errors (RAM, disks).
function incidentTally(incs) {
  let mis = 0, crash = 0, other = 0;
  for (const i of incs) {
    if (i.kind === 'mismatch') mis += num(i.n, 0);
    else if (i.kind === 'crash') crash += 1;
    else other += Math.max(1, num(i.n, 0));
  }
  return joinAnd([mis ? wrongResults(mis) : '', crash ? plural(crash, 'blocare', 'blocări') : '', other ? errorCount(other) : '']);
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = {
    fmtDur, fmtNum, fmtUnit, plural, times, joinAnd, stopTempOf, refusalText, reportIdFromHash, newView,
    foldEvent, viewFromReport, runOutcome, progress, stepHasErrors, stepIcon, stepResult, smTileState,
    testedKinds, passText, verdictOf, crashNotes, runChipText, visibleIncidents, aggregateCores, groupKey,
    groupIncidents, incidentNews, incidentPlace, incidentTally, coresTested, crashEntries, sysCrashNotes, newsNotice,
  };
}
