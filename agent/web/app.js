'use strict';
// orveld's dashboard. The pure functions come first and are exported when the
// file is loaded as a module (Node's test runner checks them without a
// browser); the part that touches the document runs only in a browser.
//
// Every text from reports, peers, processes, disks, alerts and incidents
// reaches the document as a text node or an attribute set through the DOM,
// never as markup. Views follow what an agent reports (a guard that only
// alerts, no pressure data, no core blocking), never its "os" text.

const SECTIONS = [
  ['rez', 'Rezumat'], ['cpu', 'Procesor'], ['gpu', 'Placă video'], ['ram', 'RAM'], ['disk', 'Discuri'],
  ['net', 'Rețea'], ['sys', 'Sistem'], ['proc', 'Procese'], ['lim', 'Limite'], ['log', 'Jurnal'],
];
const SECTION_KEYS = new Set(SECTIONS.map(s => s[0]));
const RANGE_SECTIONS = new Set(['rez', 'cpu', 'gpu', 'ram', 'net']);
const TESTER_SECTIONS = new Set(['rez', 'cpu', 'gpu', 'ram', 'disk']);
const RANGES = [[300, '5 min'], [900, '15 min'], [3600, '1 oră']];
const HIST_KEYS = ['t', 'cpu', 'cpu_temp', 'gpu', 'gpu_temp', 'ram', 'cpu_w', 'gpu_w', 'wall_w', 'net_rx', 'net_tx'];
const SPARK_MAX = 90;
const TESTER_URL = 'http://localhost:7880/';
const LIMIT_KEYS = ['guard', 'throttle', 'throttle_temp', 'throttle_release', 'pause_cpu_on', 'pause_cpu_temp',
  'pause_gpu_on', 'pause_gpu_temp', 'pause_disk_on', 'pause_disk_temp', 'pause_after_s', 'resume_after_s', 'stop',
  'stop_action', 'stop_cpu_on', 'stop_cpu_temp', 'stop_gpu_on', 'stop_gpu_temp', 'stop_disk_on', 'stop_disk_temp',
  'stop_after_s', 'slow_pct', 'ram_alert_pct', 'disk_full_pct', 'notify'];
const AUTO_KEYS = new Set(['pause_cpu_temp', 'throttle_temp', 'throttle_release', 'stop_cpu_temp']);
const CATS = { gpu: 'Placă video', ai: 'Antrenare AI și calcule grele', cpu: 'Procesor', ram: 'Memorie RAM', disk: 'Discuri' };
const BOXES = {
  all: { title: 'Testează tot calculatorul', cats: ['gpu', 'ai', 'cpu', 'ram', 'disk'] },
  gpu: { title: 'Teste placă video', cats: ['gpu', 'ai'] },
  cpu: { title: 'Teste procesor', cats: ['cpu'] },
  ram: { title: 'Teste RAM', cats: ['ram'] },
  disk: { title: 'Teste discuri', cats: ['disk'] },
};

// Texts that state facts of the operating system the agent runs on.
const PLATFORM_TEXT = {
  // The limits note of a guard that only alerts: before, in bold, after.
  limitsNote: ['Orvel ', 'doar te anunță', ' (alertă în aplicație) când o temperatură stă peste limită. ' +
    'Nu pune pe pauză, nu încetinește și nu oprește programe.'],
  threadBlock: 'Blocarea unui fir nu e disponibilă în Orvel Monitor.',
  noPsi: 'Măsurătoarea de „sufocare” (PSI) nu e raportată de acest agent.',
  coolingAlertsOnly: 'doar alerte (pe acest sistem)',
};

// ---- values and formats ---------------------------------------------------

function num(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : NaN;
}
function has(v) { return Number.isFinite(num(v)); }
function str(v) { return v == null ? '' : String(v); }
function arr(v) { return Array.isArray(v) ? v : []; }
function obj(v) { return v && typeof v === 'object' && !Array.isArray(v) ? v : {}; }

function fmt(v, d, unit) {
  const x = num(v);
  if (!Number.isFinite(x)) return '–';
  return x.toFixed(d || 0) + (unit || '');
}

function fmtBytes(b) {
  const x = num(b);
  if (!Number.isFinite(x) || x < 0) return '–';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let v = x, u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; u++; }
  return u === 0 ? Math.round(v) + ' B' : v.toFixed(1) + ' ' + units[u];
}

// Disk sizes and totals, in the makers' decimal units.
function fmtDiskBytes(b) {
  const x = num(b);
  if (!Number.isFinite(x) || x < 0) return '–';
  if (x >= 1e12) return (x / 1e12).toFixed(1) + ' TB';
  return (x / 1e9).toFixed(1) + ' GB';
}

function fmtRate(bps) {
  const x = num(bps);
  if (!Number.isFinite(x) || x < 0) return '–';
  if (x >= 1048576) return (x / 1048576).toFixed(1) + ' MB/s';
  return (x / 1024).toFixed(0) + ' KB/s';
}

// "<d>z <h>h <m>m": days only when not zero, hours when days or hours are.
function fmtUptime(sec) {
  const x = num(sec);
  if (!Number.isFinite(x) || x < 0) return '–';
  const s = Math.floor(x), d = Math.floor(s / 86400), h = Math.floor((s % 86400) / 3600), m = Math.floor((s % 3600) / 60);
  return (d ? d + 'z ' : '') + (d || h ? h + 'h ' : '') + m + 'm';
}

// Test durations: "<h> h <m> min", "<m> min" (with seconds under ten
// minutes), "<s> s".
function fmtTestDur(sec) {
  let s = Math.round(num(sec));
  if (!(s > 0)) s = 0;
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  if (h > 0) return h + ' h ' + m + ' min';
  if (m > 0) return m + ' min' + (r !== 0 && m < 10 ? ' ' + r + ' s' : '');
  return r + ' s';
}

function fmtEventDur(sec) {
  const x = num(sec);
  if (!Number.isFinite(x) || x < 0) return '–';
  return x >= 60 ? fmtUptime(x).trim() : Math.round(x) + 's';
}

// "azi HH:MM" for today, else day, short month and time (Romanian locale).
function fmtWhen(unix, nowMs) {
  const t = num(unix);
  if (!Number.isFinite(t) || t <= 0) return '–';
  const d = new Date(t * 1000), now = new Date(nowMs === undefined ? Date.now() : nowMs);
  const hm = d.toLocaleTimeString('ro-RO', { hour: '2-digit', minute: '2-digit' });
  if (d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()) {
    return 'azi ' + hm;
  }
  return d.toLocaleDateString('ro-RO', { day: 'numeric', month: 'short' }) + ' ' + hm;
}

// The smallest of 1, 2, 2.5, 5 or 10 times the power of ten at or below v
// that is not below v; at least 1.
function niceCeil(v) {
  const x = num(v);
  if (!(x > 1)) return 1;
  const p = Math.pow(10, Math.floor(Math.log10(x)));
  for (const m of [1, 2, 2.5, 5, 10]) if (m * p >= x - 1e-9 * p) return m * p;
  return 10 * p;
}

// Colour class of a temperature against a critical value c.
function tempCls(v, c) {
  const x = num(v);
  if (!Number.isFinite(x)) return 'dim';
  const crit = has(c) && num(c) > 0 ? num(c) : 95;
  if (x >= crit - 5) return 'crit';
  if (x >= Math.min(80, crit - 15)) return 'warn';
  return 'ok';
}

function loadCls(v) {
  const x = num(v);
  if (!Number.isFinite(x)) return 'dim';
  return x >= 90 ? 'crit' : x >= 70 ? 'warn' : 'ok';
}

// The first GPU that is not integrated, else the first one.
function mainGpu(r) {
  const g = arr(r && r.gpus);
  return g.find(x => x && !x.integrated) || g[0] || null;
}

function shortGpuName(name) {
  return str(name).replace('NVIDIA GeForce ', '').replace(/\s*\([^()]*\)\s*$/, '').trim();
}

// Romanian counts: "1 disc", "2 discuri", "20 de discuri", "101 discuri".
function plural(n, one, many) {
  const x = Math.round(num(n) || 0);
  if (x === 1) return '1 ' + one;
  const r = Math.abs(x) % 100;
  return x + (x === 0 || (r >= 1 && r <= 19) ? ' ' : ' de ') + many;
}

function sum(list, f) {
  let s = 0, any = false;
  for (const x of arr(list)) { const v = num(f(x)); if (Number.isFinite(v)) { s += v; any = true; } }
  return any ? s : NaN;
}

// ---- client history -------------------------------------------------------

function emptyHistory() {
  const h = {};
  for (const k of HIST_KEYS) h[k] = [];
  return h;
}

// The /api/history answer as eleven arrays of equal length, or null.
function normHistory(j) {
  if (!j || typeof j !== 'object' || !Array.isArray(j.t)) return null;
  const h = {};
  for (const k of HIST_KEYS) {
    const a = arr(j[k]).slice(0, j.t.length);
    while (a.length < j.t.length) a.push(null);
    h[k] = a.map(v => (has(v) ? v : null));
  }
  return h;
}

// Appends one full report to the client history unless it is not newer than
// the last sample; past 3700 values the arrays keep their newest 3600.
function appendHistory(h, r) {
  if (!h || !r || !has(r.ts)) return false;
  const last = h.t.length ? h.t[h.t.length - 1] : null;
  if (h.t.length && has(last) && !(r.ts > last)) return false;
  const g = mainGpu(r), p = obj(r.power);
  const val = {
    t: r.ts, cpu: obj(r.cpu).pct, cpu_temp: obj(r.cpu).temp, gpu: g ? g.util : null, gpu_temp: g ? g.temp : null,
    ram: obj(r.mem).pct, cpu_w: p.cpu_w, gpu_w: p.gpu_w, wall_w: p.wall_w,
    net_rx: sum(r.net, n => n.rx), net_tx: sum(r.net, n => n.tx),
  };
  for (const k of HIST_KEYS) h[k].push(has(val[k]) ? val[k] : null);
  if (h.t.length > 3700) for (const k of HIST_KEYS) h[k] = h[k].slice(-3600);
  return true;
}

function pushSpark(list, v) {
  if (!has(v)) return list;
  list.push(v);
  while (list.length > SPARK_MAX) list.shift();
  return list;
}

// ---- routing and schedule -------------------------------------------------

// "#/m/<i>" or "#/m/<i>/<section>" with i below the number of agents; all
// else is the lobby.
function parseRoute(hash, agents) {
  const m = /^#\/m\/(\d+)(?:\/([^/]*))?$/.exec(str(hash));
  if (!m) return { agent: null, sec: 'rez' };
  const i = Number(m[1]);
  if (!(i < agents)) return { agent: null, sec: 'rez' };
  return { agent: i, sec: SECTION_KEYS.has(m[2]) ? m[2] : 'rez' };
}

// What one tick asks for besides the selected agent's full report.
function tickPlan(tick, forced, detail) {
  return {
    lite: forced || tick % (detail ? 5 : 2) === 0,
    alerts: forced || tick % 5 === 0,
    events: detail && !forced && tick % 15 === 0,
  };
}

// Whether a throttled call is due.
function due(lastMs, nowMs, periodMs, forced) {
  return forced || !lastMs || nowMs - lastMs >= periodMs;
}

function axisMarks(range) {
  if (range === 300) return [300, 240, 180, 120, 60, 0];
  if (range === 3600) return [3600, 2700, 1800, 900, 0];
  return [900, 600, 300, 0];
}
function markLabel(ago) {
  if (ago === 0) return 'acum';
  return ago % 60 === 0 ? '-' + ago / 60 + 'm' : '-' + ago + 's';
}
function readRange(stored) {
  const v = Number(stored);
  return v === 300 || v === 3600 ? v : 900;
}

// ---- event journal --------------------------------------------------------

// Items from the event records, newest first: a "start" opens an item of its
// key ("agent" items never stay open), an "end" closes the open one of its
// key and gives it its level.
function journalItems(events) {
  const items = [], open = new Map();
  for (const e of arr(events)) {
    if (!e || typeof e !== 'object') continue;
    const key = str(e.key);
    if (e.ev === 'end') {
      const it = open.get(key);
      if (it) {
        it.open = false;
        it.lvl = str(e.lvl) || it.lvl;
        it.dur = e.dur;
        if (has(e.peak)) it.peak = e.peak;
        open.delete(key);
      }
      continue;
    }
    if (e.ev !== 'start') continue;
    const it = { t: e.t, key, lvl: str(e.lvl), text: str(e.text), open: key !== 'agent', dur: null, peak: has(e.peak) ? e.peak : null };
    items.push(it);
    if (key !== 'agent') open.set(key, it);
  }
  items.reverse();
  return { items, problems: items.filter(i => i.key !== 'agent').length };
}

// ---- tester files ---------------------------------------------------------

// SM number -> location key from smmap.txt, and the key's shown place.
function parseSmmap(text) {
  const bySm = new Map(), byKey = new Map();
  for (const raw of str(text).split('\n')) {
    const line = raw.trim();
    if (!line || line[0] === '#') continue;
    const n = /^(\d+)/.exec(line);
    if (!n) continue;
    let key = null;
    let m = /GPC(\d+)\s+GPCCLIENT_T1_(\d+)/.exec(line);
    if (m) key = 'GPC' + m[1] + '/T1_' + m[2];
    else if ((m = /\(GPC\s*(\d+),\s*TPC\s*(\d+),\s*SM\s*(\d+)\)/.exec(line))) {
      key = 'GPC' + m[1] + '/T1_' + (2 * Number(m[2]) + Number(m[3]));
    }
    if (!key) continue;
    const sm = Number(n[1]);
    bySm.set(sm, key);
    byKey.set(key, sm);
  }
  return { bySm, byKey };
}
function placeLabel(key) {
  const m = /^GPC(\d+)\/T1_(\d+)$/.exec(str(key));
  if (!m) return str(key);
  const t = Number(m[2]);
  return 'GPC' + m[1] + ' / TPC' + Math.floor(t / 2) + ' / SM' + (t % 2);
}

function incDev(inc) { return inc && inc.dev != null ? str(inc.dev) : 'gpu'; }
function resetOf(gc, dev) {
  const v = dev === 'gpu' ? obj(gc).reset : obj(obj(gc).resets)[dev];
  return has(v) ? v : 0;
}
function incidentsOf(gc, dev) {
  const from = resetOf(gc, dev);
  return arr(obj(gc).incidents).filter(r => r && typeof r === 'object' && incDev(r) === dev && !(num(r.t) < from));
}

// The GPU core map: one tile per SM of the card (the SMs of smmap.txt when
// it names any, else 0..smCount-1), plus every SM with incidents; incidents
// per SM (or per place without a number). An SM without incidents is good
// when a run this page read tested it on its own, else untested.
function gpuCores(gc, smCount, tested) {
  const map = parseSmmap(obj(gc).smmap);
  const incs = incidentsOf(gc, 'gpu');
  const per = new Map();
  for (const r of incs) {
    let key;
    if (has(r.sm) && r.sm >= 0) key = r.sm;
    else if (map.byKey.has(str(r.loc))) key = map.byKey.get(str(r.loc));
    else key = str(r.loc);
    let c = per.get(key);
    if (!c) per.set(key, c = { key, incs: [], mismatch: 0, crash: 0, other: 0, first: Infinity, last: -Infinity });
    c.incs.push(r);
    if (r.kind === 'mismatch') c.mismatch += has(r.n) ? r.n : 0;
    else if (r.kind === 'crash') c.crash++;
    else c.other++;
    if (has(r.t)) { c.first = Math.min(c.first, r.t); c.last = Math.max(c.last, r.t); }
  }
  const count = Math.max(0, Math.trunc(num(smCount)) || 0);
  const sms = new Set(map.bySm.size ? map.bySm.keys() : Array.from({ length: count }, (_, k) => k));
  for (const k of per.keys()) if (typeof k === 'number') sms.add(k);
  const grid = [...sms].sort((a, b) => a - b);
  const loose = [...per.keys()].filter(k => typeof k !== 'number');
  const ok = new Set(arr(tested));
  const state = sm => (per.has(sm) ? 'bad' : ok.has(sm) ? 'good' : 'untested');
  return { map, incs, per, grid, loose, state, bad: [...per.keys()].filter(k => typeof k === 'number') };
}

// Seen-count bookkeeping of the GPU incidents. stored: the count the user
// has seen (null: never looked at this machine); notifiedTotal: the total
// last notified or marked (null: none yet). A shrunk list (a reset) lowers
// the stored count silently; incidents beyond the last notified total
// notify once, also the card's first ones; the first look at a machine
// without a stored count marks what it finds without notifying.
function incidentNews(stored, total, notifiedTotal) {
  const known = stored != null && stored !== '' && Number.isFinite(Number(stored));
  const seen = known ? Math.max(0, Number(stored)) : 0;
  const last = notifiedTotal == null || !Number.isFinite(Number(notifiedTotal)) ? null : Number(notifiedTotal);
  if (total < seen) return { store: total, fresh: 0, notify: false, notified: total };
  const fresh = total - seen;
  const first = !known && last === null;
  const notify = fresh > 0 && !first && total > (last === null ? seen : last);
  return { store: null, fresh, notify, notified: total };
}

function normMsg(msg) {
  return str(msg).replace(/\b(pid|proces(ul)?)[=: ]*\d+/gi, '').replace(/\b(ch(annel)?|canal)[=: ]*[\w-]+/gi, '')
    .replace(/0x[0-9a-f]+/gi, '0x…').replace(/\s+/g, ' ').trim();
}
// Incidents of the same kind, Xid number, test or program and message, newest
// group first.
function groupIncidents(incs, limit) {
  const groups = new Map();
  for (const r of arr(incs)) {
    const key = [str(r.kind), str(r.xid), str(r.test || r.prog), normMsg(r.msg)].join('\u0001');
    let g = groups.get(key);
    if (!g) groups.set(key, g = { key, kind: str(r.kind), test: str(r.test || r.prog), msg: normMsg(r.msg), items: [], n: 0, first: Infinity, last: -Infinity });
    g.items.push(r);
    g.n += has(r.n) ? r.n : 0;
    if (has(r.t)) { g.first = Math.min(g.first, r.t); g.last = Math.max(g.last, r.t); }
  }
  return [...groups.values()].sort((a, b) => b.last - a.last).slice(0, limit || 300);
}
// dev: the device of the incident; only the card itself can be blocked.
function kindLabel(kind, dev) {
  if (kind === 'mismatch') return 'rezultate greșite';
  if (kind === 'crash') return dev === 'gpu' ? 'a blocat placa' : 'a blocat testul';
  if (kind === 'ram' || kind === 'disk') return 'rezultate greșite';
  return 'eroare driver';
}
// The last run ids of a group's records, newest first, at most five.
// url: the tester's page for this machine, or null when the viewer cannot
// reach it (the links then name only the runs).
function runLinks(items, url) {
  const out = [];
  for (const r of [...arr(items)].sort((a, b) => num(b.t) - num(a.t))) {
    const id = str(r.run);
    if (id && !out.includes(id)) out.push(id);
    if (out.length === 5) break;
  }
  return out.map(id => ({ id, href: url ? url + '#report=' + encodeURIComponent(id) : null }));
}

// The processor grid: one entry per present thread, red with incidents,
// green once a CPU test result exists, grey before.
function cpuThreads(gc, cc) {
  const incs = incidentsOf(gc, 'cpu');
  const tested = arr(obj(gc).results).some(x => str(obj(x && x.r).kind).startsWith('cpu_'));
  const per = new Map();
  for (const r of incs) if (has(r.cpu)) { const l = per.get(r.cpu) || []; l.push(r); per.set(r.cpu, l); }
  const threads = arr(obj(cc).present).filter(has).map(c => ({
    cpu: c, incs: per.get(c) || [], cls: per.has(c) ? 'bad' : tested ? 'good' : 'untested',
  }));
  return { threads, tested, bad: threads.filter(t => t.incs.length).length };
}
function siblingsOf(cc, c) {
  const core = obj(obj(cc).core);
  const p = core[String(c)];
  if (!has(p)) return { phys: null, sibs: [] };
  return { phys: p, sibs: Object.keys(core).filter(k => core[k] === p).map(Number).sort((a, b) => a - b) };
}
function newestResult(gc, pred) {
  let best = null;
  for (const x of arr(obj(gc).results)) {
    if (x && pred(obj(x.r)) && (!best || num(x.t) >= num(best.t))) best = x;
  }
  return best;
}
function diskRows(gc) {
  const by = new Map();
  for (const x of arr(obj(gc).results)) {
    const r = obj(x && x.r);
    if (r.kind !== 'disk') continue;
    const p = str(r.path);
    if (!by.has(p) || num(x.t) >= num(by.get(p).t)) by.set(p, x);
  }
  return [...by.values()];
}

// ---- test boxes and run state ---------------------------------------------

function boxEntries(catalog, box) {
  const cats = BOXES[box].cats;
  return arr(catalog).filter(e => e && cats.includes(e.cat));
}
// The ticked ids of a box: the stored list, or everything but ai_hunt.
function boxTicks(stored, entries) {
  if (stored != null) {
    try {
      const l = JSON.parse(stored);
      if (Array.isArray(l)) return new Set(l.map(String));
    } catch (e) { /* a damaged entry counts as never touched */ }
  }
  return new Set(entries.filter(e => e.id !== 'ai_hunt').map(e => str(e.id)));
}
// What the page keeps of the tester's current or last run, folded from the
// state answers' events: the start time of each step, the time of the newest
// event (sensor readings come every second), the SMs tested on their own and
// the summary. `since` is the number of events already folded.
function newRunLog(id) { return { id: str(id), since: 0, stepT: {}, lastT: 0, tested: [], summary: null }; }
// Returns the log to keep: a new one when the run changed (then `complete`
// is false while events before `since` are missing).
function foldRunEvents(log, st) {
  const s = obj(st);
  let L = log && log.id === str(s.id) ? log : newRunLog(s.id);
  const events = arr(s.events);
  for (const e of events) {
    const env = obj(e), d = obj(env.d), t = num(env.t), n = num(env.n);
    if (Number.isFinite(n) && n < L.since) continue;
    if (Number.isFinite(t)) L.lastT = Math.max(L.lastT, t);
    if (d.ev === 'step' && has(env.s) && Number.isFinite(t)) L.stepT[env.s] = t;
    else if (d.ev === 'iso' && has(d.sm) && !L.tested.includes(d.sm)) L.tested.push(d.sm);
    else if (d.ev === 'summary') L.summary = d;
    if (Number.isFinite(n)) L.since = Math.max(L.since, n + 1);
  }
  return L;
}
// The run's progress: the steps before the current one plus the time spent in
// it, at most 98 % of its estimate, over the plan's estimate.
function runProgress(st, log) {
  const s = obj(st);
  const L = log && log.id === str(s.id) ? log : null;
  if (s.status !== 'running') {
    const sum = L ? obj(L.summary) : {};
    return { running: false, done: s.status === 'done', verdict: str(sum.verdict), reason: str(sum.reason) };
  }
  const plan = arr(s.plan), n = plan.length;
  const k = Math.max(0, Math.trunc(num(s.step)) || 0);
  let total = 0, before = 0, cur = 0;
  plan.forEach((p, i) => {
    const e = num(obj(p).est_s);
    if (!(e > 0)) return;
    total += e;
    if (i < k) before += e; else if (i === k) cur = e;
  });
  const from = L ? num(L.stepT[k]) : NaN;
  const inStep = Number.isFinite(from) ? Math.min(0.98 * cur, Math.max(0, L.lastT - from)) : 0;
  const done = before + inStep;
  return {
    running: true, done: false, k, n, label: str(obj(plan[k]).label),
    left: Math.max(0, total - done), pct: total > 0 ? Math.min(100, done * 100 / total) : 0,
  };
}
// The end of a run as the tester's history names it.
function verdictText(p) {
  if (p.verdict === 'pass') return { cls: 'ok', tag: 'TRECUT', text: 'nicio eroare găsită' };
  if (p.verdict === 'fail') return { cls: 'crit', tag: 'PROBLEME', text: 's-au găsit erori' };
  if (p.verdict === 'stopped') {
    return { cls: 'warn', tag: 'OPRIT', text: p.reason === 'temperature' ? 'oprit: temperatură prea mare' : 'oprit înainte de final' };
  }
  return null;
}

// ---- limits ---------------------------------------------------------------

// The editor's copy as the /api/limits query: every key, both sides
// encoded; an emptied automatic field is "auto".
function limitsQuery(cfg) {
  return LIMIT_KEYS.filter(k => k in cfg).map(k => {
    let v = str(cfg[k]).trim();
    if (v === '' && AUTO_KEYS.has(k)) v = 'auto';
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

function guardLine(g) {
  const s = obj(g), on = obj(s.pause_on);
  let t;
  if (s.enabled) {
    const parts = [];
    if (on.cpu) parts.push('CPU ≥ ' + fmt(s.cpu_temp) + '°C');
    if (on.gpu) parts.push('GPU ≥ ' + fmt(s.gpu_temp) + '°C');
    if (on.disk) parts.push('SSD ≥ ' + fmt(s.disk_temp) + '°C');
    t = 'Pauză la ' + (parts.length ? parts.join(', ') : 'nicio limită') + ' ținut ' + fmt(s.after_s) + ' s';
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
    mainGpu, shortGpuName, emptyHistory, normHistory, appendHistory, pushSpark, parseRoute, tickPlan, due, axisMarks,
    markLabel, readRange, journalItems, parseSmmap, placeLabel, incidentsOf, gpuCores, incidentNews, normMsg,
    groupIncidents, runLinks, cpuThreads, siblingsOf, newestResult, diskRows, boxEntries, boxTicks, runProgress,
    limitsQuery, guardLine, LIMIT_KEYS, plural, kindLabel, foldRunEvents, newRunLog, verdictText, limitsError,
    worstLevel, fsUse, rateAxis,
  };
}

// ===========================================================================
// The page. Everything below runs only in a browser.

if (typeof document !== 'undefined') (function page() {
  const S = {
    agents: [], A: [], sel: null, sec: 'rez', range: 900, tick: 0, drawer: false, editor: null,
    skel: null, editorMsg: '',
  };
  const ls = {
    get(k) { try { return localStorage.getItem(k); } catch (e) { return null; } },
    set(k, v) { try { localStorage.setItem(k, v); } catch (e) { /* private mode */ } },
  };
  const $ = id => document.getElementById(id);

  // ---- DOM helpers: text only ----
  function h(tag, props, ...kids) {
    const e = document.createElement(tag);
    for (const k in props || {}) {
      const v = props[k];
      if (v == null || v === false) continue;
      if (k === 'cls') e.className = v;
      else e.setAttribute(k, v === true ? '' : String(v));
    }
    for (const c of kids.flat(Infinity)) {
      if (c == null || c === false) continue;
      e.append(c instanceof Node ? c : String(c));
    }
    return e;
  }
  const NS = 'http://www.w3.org/2000/svg';
  function s(tag, props, ...kids) {
    const e = document.createElementNS(NS, tag);
    for (const k in props || {}) if (props[k] != null) e.setAttribute(k, String(props[k]));
    for (const c of kids) if (c) e.append(c);
    return e;
  }
  // Replaces a part only when what it would show has changed, so inputs,
  // open details and scroll positions survive the per-second redraw.
  function patch(box, node) {
    const sig = node ? node.outerHTML : '';
    if (box._sig === sig) return false;
    box._sig = sig;
    box.replaceChildren(...(node ? [node] : []));
    return true;
  }
  // Line icons drawn by the page itself: emoji fonts are not everywhere.
  const ICONS = {
    bell: ['M6 9a6 6 0 0 1 12 0c0 6 2.5 8 2.5 8h-17S6 15 6 9z', 'M10 20.5a2.2 2.2 0 0 0 4 0'],
    slow: ['M3.5 16a8.5 8.5 0 0 1 17 0', 'M12 16 8 11.5'],
    pause: ['M9 5v14', 'M15 5v14'],
    stop: ['M8 2.5h8l5.5 5.5v8L16 21.5H8L2.5 16V8z', 'M8 12h8'],
    check: ['M5 12.5l4.5 4.5L19 7.5'],
  };
  const icon = name => s('svg', { viewBox: '0 0 24 24', class: 'ico', 'aria-hidden': 'true' },
    ...ICONS[name].map(d => s('path', { d })));
  const dot = cls => h('span', { cls: 'dot ' + cls });
  const tile = (label, value, cls, sub) => h('div', { cls: 'tile' }, h('div', { cls: 'tl' }, label),
    h('div', { cls: 'tv ' + (cls || '') }, value), sub ? h('div', { cls: 'ts' }, sub) : null);
  const fact = (k, v) => (v === '' || v == null ? null : h('div', { cls: 'fact' }, h('span', { cls: 'fk' }, k), h('span', { cls: 'fv' }, v)));
  const card = (cls, ...kids) => h('div', { cls: 'card ' + (cls || '') }, ...kids);
  const btn = (text, act, data, cls) => h('button', Object.assign({ type: 'button', cls: 'btn ' + (cls || ''), 'data-act': act }, data || {}), text);
  const bar = (pct, cls) => h('div', { cls: 'bar' }, h('div', { cls: 'fill ' + (cls || ''), style: 'width:' + Math.max(0, Math.min(100, num(pct) || 0)).toFixed(1) + '%' }));
  const tempSpan = (v, c) => h('span', { cls: tempCls(v, c) }, fmt(v, 0, '°C'));

  function css(name) { return getComputedStyle(document.documentElement).getPropertyValue(name).trim(); }

  // ---- requests ----
  function base(i) { const a = S.agents[i]; return !a || a.self ? '' : '/peer/' + i; }
  async function getJSON(i, path, timeoutMs, method) {
    const ctl = timeoutMs ? new AbortController() : null;
    const timer = ctl ? setTimeout(() => ctl.abort(), timeoutMs) : 0;
    try {
      const init = { cache: 'no-store', signal: ctl ? ctl.signal : undefined };
      if (method === 'POST') { init.method = 'POST'; init.headers = { 'X-Orvel': '1' }; }
      const r = await fetch(base(i) + path, init);
      if (!r.ok) return null;
      return await r.json();
    } catch (e) {
      return null;
    } finally {
      clearTimeout(timer);
    }
  }
  const post = (i, path, timeoutMs) => getJSON(i, path, timeoutMs || 10000, 'POST');

  function agentState() {
    return {
      live: null, lite: null, spark: [], hist: emptyHistory(), events: null, alerts: null,
      gc: null, gcAt: 0, ts: null, tsAt: 0, catalog: null, catErr: '', infoAt: 0, cc: null, ccAt: 0,
      busy: {}, fresh: 0, notified: null, selCore: null, selGroup: null, selThread: null, pkg: -1,
      boxMsg: {}, starting: false, run: null, sms: 0, seenAt: 0, failed: false,
    };
  }
  // One request of a kind per agent at a time, so a slow agent never piles
  // up requests nor lets an old answer overwrite a newer one: a periodic
  // load that finds one in flight skips its turn. A caller that needs what
  // the agent holds after a change of its own (`after`) waits for the one
  // in flight, which may have left before the change, and then asks again.
  async function once(i, kind, fn, after) {
    const a = S.A[i];
    while (after && a.busy[kind]) await a.busy[kind];
    if (a.busy[kind]) return;
    const run = (async () => { try { await fn(a); } finally { a.busy[kind] = null; } })();
    a.busy[kind] = run;
    await run;
  }

  // An agent that stops answering keeps its last report, shown greyed with
  // the time it was last seen; `lite` is null only before its first answer.
  function took(a, r) {
    a.failed = !r;
    a.answered = true;
    if (r) { a.lite = r; a.seenAt = Date.now(); }
  }
  const online = a => !!a.lite && !a.failed;
  function loadFull(i) {
    return once(i, 'full', async a => {
      const r = await getJSON(i, '/api/metrics', 2500);
      took(a, r);
      if (r) { a.live = r; appendHistory(a.hist, r); pushSpark(a.spark, obj(r.cpu).pct); }
    });
  }
  function loadLite(i) {
    return once(i, 'lite', async a => {
      const r = await getJSON(i, '/api/metrics?lite=1', 2500);
      took(a, r);
      if (r) pushSpark(a.spark, obj(r.cpu).pct);
    });
  }
  function loadAlerts(i, after) {
    return once(i, 'alerts', async a => { a.alerts = await getJSON(i, '/api/alerts', 2500); }, after);
  }
  const pollAlerts = () => Promise.all(S.agents.map((_, i) => loadAlerts(i))).then(() => { if (S.drawer) drawDrawer(); });
  function loadEvents(i) {
    return once(i, 'events', async a => {
      const r = await getJSON(i, '/api/events', 4000);
      if (Array.isArray(r)) a.events = r;
      else if (a.events === null) a.events = undefined;
    });
  }
  function loadHistory(i) {
    return once(i, 'hist', async a => { const r = normHistory(await getJSON(i, '/api/history', 4000)); if (r) a.hist = r; });
  }
  function loadCores(i, forced) {
    const a = S.A[i];
    if (!due(a.gcAt, Date.now(), 10000, forced)) return null;
    return once(i, 'gc', async () => {
      a.gcAt = Date.now();
      const r = await getJSON(i, '/api/gpucores', 10000);
      if (r && typeof r === 'object') { a.gc = r; coreNews(i); }
    }, forced);
  }
  function loadTesterState(i, forced) {
    const a = S.A[i];
    if (!due(a.tsAt, Date.now(), 3000, forced)) return null;
    return once(i, 'ts', async () => {
      a.tsAt = Date.now();
      const since = () => (a.run ? a.run.since : 0);
      let r = await getJSON(i, '/api/gputest/state?since=' + since(), 10000);
      if (!r) return;
      // Another run than the one followed: its events from the start.
      if (r.status !== 'off' && a.run && str(r.id) !== a.run.id && a.run.since > 0) {
        a.run = null;
        r = await getJSON(i, '/api/gputest/state?since=0', 10000);
        if (!r) return;
      }
      if (r.status !== 'off' && r.id != null) a.run = foldRunEvents(a.run, r);
      const was = a.ts && a.ts.status;
      a.ts = r;
      if (was === 'running' && r.status !== 'running') await loadCores(i, true);
    }, forced);
  }
  function takeInfo(a, r) {
    if (r && Array.isArray(r.gpus) && r.gpus[0] && has(r.gpus[0].sms)) a.sms = r.gpus[0].sms;
    if (r && Array.isArray(r.catalog)) { a.catalog = r.catalog; a.catErr = ''; }
    else if (r) a.catErr = str(r.error || 'off');
  }
  function loadInfo(i) {
    const a = S.A[i];
    if (!due(a.infoAt, Date.now(), 60000, false)) return null;
    return once(i, 'info', async () => { a.infoAt = Date.now(); takeInfo(a, await getJSON(i, '/api/gputest/info', 10000)); });
  }
  function loadCpuCores(i) {
    const a = S.A[i];
    if (!due(a.ccAt, Date.now(), 10000, false)) return null;
    return once(i, 'cc', async () => { a.ccAt = Date.now(); const r = await getJSON(i, '/api/cpucores', 10000); if (r) a.cc = r; });
  }

  // ---- tick ----
  async function tick(forced) {
    S.tick++;
    const detail = S.sel !== null;
    const plan = tickPlan(S.tick, forced, detail);
    const jobs = [];
    if (detail) {
      const i = S.sel;
      jobs.push(loadFull(i));
      if (plan.lite) S.agents.forEach((_, j) => { if (j !== i) jobs.push(loadLite(j)); });
      if (plan.events) jobs.push(loadEvents(i));
      jobs.push(loadCores(i, forced));
      if (TESTER_SECTIONS.has(S.sec)) { jobs.push(loadTesterState(i, forced)); jobs.push(loadInfo(i)); }
      if (S.sec === 'cpu') jobs.push(loadCpuCores(i));
    } else if (plan.lite) {
      S.agents.forEach((_, j) => jobs.push(loadLite(j)));
    }
    if (plan.alerts) jobs.push(pollAlerts());
    await Promise.all(jobs);
    render();
  }

  // ---- header ----
  function drawHeader() {
    const tabs = h('div', { cls: 'tabrow' },
      h('a', { href: '#/', cls: 'tab' + (S.sel === null ? ' on' : ''), 'data-tab': 'lobby' }, 'Lobby'),
      S.agents.map((ag, i) => h('a', { href: '#/m/' + i, cls: 'tab' + (S.sel === i ? ' on' : ''), 'data-tab': String(i) },
        dot(online(S.A[i]) ? 'ok' : S.A[i].answered ? 'crit' : 'dim'), ag.name)));
    patch($('tabs'), tabs);
    let unacked = 0, paused = false;
    const lists = [];
    S.A.forEach(a => {
      if (!a.alerts) return;
      unacked += Number(a.alerts.unacked) || 0;
      lists.push(a.alerts.alerts);
      if (arr(obj(a.alerts.guard).paused).length) paused = true;
    });
    $('alertBadge').hidden = unacked === 0;
    $('alertBadge').textContent = String(unacked);
    $('alertBadge').className = 'badge ' + (worstLevel(lists) || 'info');
    $('pauseBadge').hidden = !paused;
    document.documentElement.style.setProperty('--hh', $('top').offsetHeight + 'px');
  }

  // ---- lobby ----
  function towerIcon(mini, color) {
    const body = mini ? s('rect', { x: 6, y: 12, width: 20, height: 12, rx: 2 }) : s('rect', { x: 9, y: 4, width: 14, height: 24, rx: 2 });
    const g = s('g', { fill: 'none', stroke: color, 'stroke-width': 2 }, body,
      mini ? s('path', { d: 'M10 18h6' }) : s('path', { d: 'M13 9h6M13 13h6' }));
    return s('svg', { viewBox: '0 0 32 32', width: 34, height: 34, class: 'pcicon' }, g);
  }
  function lobbyCard(i) {
    const ag = S.agents[i], a = S.A[i], r = a.lite;
    if (!online(a)) {
      const head = h('div', { cls: 'lhead' }, towerIcon(/mini/i.test(ag.name), css('--dim')),
        h('div', null, h('div', { cls: 'lname' }, ag.name), h('div', { cls: 'muted small' }, ag.url || 'acest calculator')));
      // Before its first answer a machine is neither online nor offline.
      if (!a.answered) {
        return h('a', { cls: 'lcard off', href: '#/m/' + i, 'data-agent': String(i) }, head, h('div', { cls: 'muted small' }, 'se conectează…'));
      }
      return h('a', { cls: 'lcard off', href: '#/m/' + i, 'data-agent': String(i) }, head,
        h('div', { cls: 'crit small' }, 'offline'),
        h('p', { cls: 'muted' }, 'Agentul nu răspunde. Verifică dacă PC-ul e pornit și conectat.'),
        a.seenAt ? h('p', { cls: 'muted small' }, 'văzut ultima dată ' + fmtWhen(a.seenAt / 1000)) : null);
    }
    const cpu = obj(r.cpu), g = mainGpu(r), al = a.alerts;
    const disks = arr(r.disks);
    const hotDisk = disks.reduce((m, d) => (has(d.temp) && !(m >= d.temp) ? d.temp : m), NaN);
    const busy = disks.reduce((m, d) => (has(d.busy) && !(m >= d.busy) ? d.busy : m), NaN);
    const gpus = arr(r.gpus).filter(x => !x.integrated).map(x => shortGpuName(x.name)).filter(Boolean);
    const badges = [];
    if (al && arr(obj(al.guard).paused).length) badges.push(h('span', { cls: 'badge warn' }, icon('pause'), 'pauză'));
    if (al && Number(al.unacked) > 0) badges.push(h('span', { cls: 'badge ' + (worstLevel([al.alerts]) || 'info') }, String(al.unacked)));
    const v = (label, value, cls) => h('div', { cls: 'lv' }, h('span', { cls: 'lvl' }, label), h('span', { cls: 'lvv ' + (cls || '') }, value));
    return h('a', { cls: 'lcard', href: '#/m/' + i, 'data-agent': String(i) },
      h('div', { cls: 'lhead' }, towerIcon(!ag.self && /mini/i.test(ag.name), ag.self ? css('--cpu') : css('--gpu')),
        h('div', { cls: 'grow' }, h('div', { cls: 'ok small' }, 'online · ' + fmtUptime(r.uptime)), h('div', { cls: 'lname' }, ag.name),
          h('div', { cls: 'muted small' }, [str(r.cpu_model)].concat(gpus).filter(Boolean).join(' · '))),
        h('div', { cls: 'badges' }, badges)),
      h('div', { cls: 'lvals' },
        v('CPU', fmt(cpu.pct, 0, '%'), loadCls(cpu.pct)),
        v('Temp CPU', fmt(cpu.temp, 0, '°C'), tempCls(cpu.temp, cpu.temp_crit)),
        v('Priză≈', fmt(obj(r.power).wall_w, 0, ' W')),
        v('GPU', g ? fmt(g.util, 0, '%') : '–', g ? loadCls(g.util) : 'dim'),
        v('Temp GPU', g ? fmt(g.temp, 0, '°C') : '–', g ? tempCls(g.temp, 90) : 'dim'),
        v('RAM', fmt(obj(r.mem).pct, 0, '%'), loadCls(obj(r.mem).pct)),
        v('Temp SSD', fmt(hotDisk, 0, '°C'), tempCls(hotDisk, 80)),
        v('Disc', fmt(busy, 0, '%'), loadCls(busy)),
        v('Rețea ↓', fmtRate(sum(r.net, n => n.rx)))),
      h('canvas', { cls: 'spark', 'data-spark': String(i), height: 36 }));
  }
  function drawLobby() {
    const up = S.A.filter(online).length;
    const watts = S.A.reduce((t, a) => t + (online(a) && has(obj(a.lite.power).wall_w) ? a.lite.power.wall_w : 0), 0);
    const box = $('lobby');
    if (!box._built) {
      box._built = true;
      box.replaceChildren(h('h1', null, 'Lobby'), h('p', { cls: 'muted' }, 'Alege calculatorul pe care vrei să-l urmărești'),
        h('div', { id: 'lobbySum', cls: 'sumline' }), h('div', { id: 'lobbyCards', cls: 'lgrid' }));
    }
    patch($('lobbySum'), h('span', null, up + '/' + S.agents.length + ' online · total ≈ ' + Math.round(watts) + ' W la priză'));
    patch($('lobbyCards'), h('div', { cls: 'lgrid-in' }, S.agents.map((_, i) => lobbyCard(i))));
    for (const c of box.querySelectorAll('canvas[data-spark]')) drawSpark(c, S.A[Number(c.dataset.spark)].spark, Number(c.dataset.spark) === 0 ? css('--cpu') : css('--gpu'));
  }

  // ---- charts ----
  function sizeCanvas(c) {
    const dpr = Math.min(2, window.devicePixelRatio || 1);
    const w = Math.max(50, c.clientWidth), hh = Math.max(20, c.clientHeight || Number(c.getAttribute('height')) || 150);
    if (c.width !== Math.round(w * dpr) || c.height !== Math.round(hh * dpr)) { c.width = Math.round(w * dpr); c.height = Math.round(hh * dpr); }
    const x = c.getContext('2d');
    x.setTransform(dpr, 0, 0, dpr, 0, 0);
    x.clearRect(0, 0, w, hh);
    return { x, w, h: hh };
  }
  function fillGrad(x, color, top, bottom) {
    const g = x.createLinearGradient(0, top, 0, bottom);
    g.addColorStop(0, hexA(color, 0.25));
    g.addColorStop(1, hexA(color, 0));
    return g;
  }
  function hexA(hex, a) {
    const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
    return m ? 'rgba(' + parseInt(m[1], 16) + ',' + parseInt(m[2], 16) + ',' + parseInt(m[3], 16) + ',' + a + ')' : hex;
  }
  function drawSpark(c, vals, color) {
    const { x, w, h: hh } = sizeCanvas(c);
    if (vals.length < 2) return;
    const px = i => (i * w) / (vals.length - 1), py = v => hh - (Math.min(100, Math.max(0, v)) / 100) * (hh - 2) - 1;
    x.beginPath();
    vals.forEach((v, i) => (i ? x.lineTo(px(i), py(v)) : x.moveTo(px(i), py(v))));
    x.strokeStyle = color; x.lineWidth = 1.5; x.stroke();
    x.lineTo(w, hh); x.lineTo(0, hh); x.closePath();
    x.fillStyle = fillGrad(x, color, 0, hh); x.fill();
  }
  function drawChart(c, spec, hist) {
    const { x, w, h: hh } = sizeCanvas(c);
    const L = spec.bytes ? 70 : 40, R = 14, T = 8, B = 20, pw = w - L - R, ph = hh - T - B;
    const now = Date.now() / 1000, from = now - S.range;
    const t = hist.t;
    let max = spec.max, axis = null;
    if (!max) {
      let top = 0;
      for (const sr of spec.series) hist[sr.key].forEach((v, i) => { if (v != null && t[i] >= from && v > top) top = v; });
      if (spec.bytes) { axis = rateAxis(top); max = axis.max; } else max = niceCeil(top);
    }
    x.font = '11px system-ui, sans-serif';
    x.fillStyle = css('--dim'); x.strokeStyle = css('--line');
    x.lineWidth = 1;
    for (let k = 0; k <= 4; k++) {
      const y = T + ph - (k / 4) * ph;
      x.beginPath(); x.moveTo(L, y); x.lineTo(L + pw, y); x.stroke();
      const v = (max * k) / 4;
      x.textAlign = 'right'; x.textBaseline = 'middle';
      x.fillText(axis ? axis.labels[k] : Math.round(v) + (spec.unit || ''), L - 4, y);
    }
    x.textBaseline = 'top';
    for (const ago of axisMarks(S.range)) {
      x.textAlign = ago === 0 ? 'right' : ago === S.range ? 'left' : 'center';
      x.fillText(markLabel(ago), L + pw - (ago / S.range) * pw, T + ph + 4);
    }
    const px = tt => L + ((tt - from) / S.range) * pw, py = v => T + ph - (Math.min(v, max) / max) * ph;
    for (const sr of spec.series) {
      const color = css(sr.color), pts = [];
      hist[sr.key].forEach((v, i) => { if (v != null && t[i] >= from) pts.push([px(t[i]), py(Math.max(0, v))]); });
      if (pts.length < 2) continue;
      x.beginPath();
      pts.forEach((p, i) => (i ? x.lineTo(p[0], p[1]) : x.moveTo(p[0], p[1])));
      x.strokeStyle = color; x.lineWidth = sr.thin ? 1 : 1.8; x.stroke();
      if (sr.fill) {
        x.lineTo(pts[pts.length - 1][0], T + ph); x.lineTo(pts[0][0], T + ph); x.closePath();
        x.fillStyle = fillGrad(x, color, T, T + ph); x.fill();
      }
    }
  }
  const CHARTS = {
    use: { title: 'Utilizare %', max: 100, unit: '%', series: [{ key: 'cpu', color: '--cpu', fill: 1 }, { key: 'gpu', color: '--gpu' }, { key: 'ram', color: '--ram', thin: 1 }] },
    temp: { title: 'Temperatură °C', max: 100, unit: '°', series: [{ key: 'cpu_temp', color: '--cpu', fill: 1 }, { key: 'gpu_temp', color: '--gpu' }] },
    pow: { title: 'Putere W', series: [{ key: 'wall_w', color: '--pow', fill: 1 }, { key: 'cpu_w', color: '--cpu' }, { key: 'gpu_w', color: '--gpu' }] },
    cpu: { title: 'Procesor în timp', max: 100, series: [{ key: 'cpu', color: '--cpu', fill: 1 }, { key: 'cpu_temp', color: '--warn' }] },
    gpu: { title: 'Placa video principală în timp', max: 100, series: [{ key: 'gpu', color: '--gpu', fill: 1 }, { key: 'gpu_temp', color: '--warn' }] },
    ram: { title: 'RAM folosit în timp', max: 100, unit: '%', series: [{ key: 'ram', color: '--ram', fill: 1 }] },
    net: { title: 'Trafic rețea (toate plăcile)', bytes: 1, series: [{ key: 'net_rx', color: '--net', fill: 1 }, { key: 'net_tx', color: '--info' }] },
  };
  const chartPart = id => h('div', { cls: 'card chart' }, h('div', { cls: 'ctitle' }, CHARTS[id].title), h('canvas', { 'data-chart': id, height: 170 }));

  // ---- gauges ----
  function arcPath(frac) {
    const cx = 50, cy = 50, r = 40, a0 = (135 * Math.PI) / 180, a1 = a0 + (270 * Math.PI / 180) * Math.max(0, Math.min(1, frac));
    const p = a => (cx + r * Math.cos(a)).toFixed(2) + ' ' + (cy + r * Math.sin(a)).toFixed(2);
    return 'M' + p(a0) + ' A40 40 0 ' + (a1 - a0 > Math.PI ? 1 : 0) + ' 1 ' + p(a1);
  }
  function gauge(label, value, max, text, cls, extra) {
    const frac = has(value) && max > 0 ? num(value) / max : 0;
    return h('div', { cls: 'gauge' },
      s('svg', { viewBox: '0 0 100 92', width: 120, height: 110 },
        s('path', { d: arcPath(1), class: 'gtrack' }),
        frac > 0 ? s('path', { d: arcPath(frac), class: 'garc ' + cls }) : null),
      h('div', { cls: 'gval ' + cls }, text), h('div', { cls: 'glabel' }, label), extra ? h('div', { cls: 'gextra' }, extra) : null);
  }

  // ---- detail view ----
  const R = () => S.A[S.sel].live;
  const procTable = (list, withCmd) => {
    const rows = arr(list);
    if (!rows.length) return h('p', { cls: 'muted' }, '–');
    return h('div', { cls: 'tscroll' }, h('table', { cls: 'tbl' }, h('tr', null, h('th', null, 'Program'), h('th', { cls: 'num' }, 'PID'), withCmd ? h('th', null, 'Comandă') : null,
      h('th', { cls: 'num' }, 'CPU'), h('th', { cls: 'num' }, 'RAM')),
    rows.map(p => h('tr', null, h('td', { cls: 'pname' }, str(p.name)), h('td', { cls: 'num' }, fmt(p.pid)), withCmd ? h('td', { cls: 'cmd' }, str(p.cmd)) : null,
      h('td', { cls: 'num ' + loadCls(p.cpu) }, fmt(p.cpu, 1, '%')), h('td', { cls: 'num' }, fmtBytes(p.rss))))));
  };

  function partsRez(r, i) {
    const cpu = obj(r.cpu), mem = obj(r.mem), pw = obj(r.power);
    const gauges = [];
    const pk = arr(cpu.list);
    if (pk.length > 1) {
      pk.forEach(p => {
        gauges.push(gauge('CPU ' + p.id, p.pct, 100, fmt(p.pct, 0, '%'), loadCls(p.pct)));
        gauges.push(gauge('Temp CPU ' + p.id, p.temp, 100, fmt(p.temp, 0, '°C'), tempCls(p.temp, p.temp_crit)));
      });
    } else {
      gauges.push(gauge('CPU', cpu.pct, 100, fmt(cpu.pct, 0, '%'), loadCls(cpu.pct)));
      gauges.push(gauge('Temp CPU', cpu.temp, 100, fmt(cpu.temp, 0, '°C'), tempCls(cpu.temp, cpu.temp_crit)));
    }
    const gpus = arr(r.gpus);
    if (!gpus.length) gauges.push(gauge('fără GPU', NaN, 100, '–', 'dim'));
    gpus.forEach((g, k) => {
      const n = gpus.length > 1 ? ' ' + k : '';
      gauges.push(gauge('GPU' + n, g.util, 100, fmt(g.util, 0, '%'), loadCls(g.util)));
      gauges.push(gauge('Temp GPU' + n, g.temp, 100, fmt(g.temp, 0, '°C'), tempCls(g.temp, 90)));
    });
    gauges.push(gauge('RAM', mem.used, mem.total, fmt(mem.pct, 0, '%'), loadCls(mem.pct), fmtBytes(mem.used) + ' / ' + fmtBytes(mem.total)));
    gauges.push(gauge('Priză', pw.wall_w, Math.max(200, niceCeil(pw.wall_w)), fmt(pw.wall_w, 0, ' W'), 'pow', num(pw.measured_w) > 0 ? 'măsurat ' + fmt(pw.measured_w, 0) + ' W' : 'măsurat: fără date'));

    const disks = arr(r.disks);
    const hot = disks.reduce((m, d) => (has(d.temp) && !(m >= d.temp) ? d.temp : m), NaN);
    const smartBad = disks.some(d => obj(d.smart).ok === false || obj(d.smart).warn);
    const smartKnown = disks.some(d => Object.keys(obj(d.smart)).length > 0);
    const rx = sum(r.net, n => n.rx), tx = sum(r.net, n => n.tx);
    const sysLines = [];
    if (Number(obj(r.sys).failed) > 0) sysLines.push(plural(obj(r.sys).failed, 'serviciu căzut', 'servicii căzute'));
    if (Number(obj(r.sys).updates) > 0) sysLines.push(plural(obj(r.sys).updates, 'actualizare', 'actualizări'));
    if (obj(r.sys).reboot_required) sysLines.push('cere repornire');
    // Calm only when pressure was measured.
    if (!sysLines.length) sysLines.push(r.psi == null ? 'fără date' : 'Liniștit');
    const t = (go, title, main, sub) => h('a', { cls: 'tile link', href: '#/m/' + i + '/' + go, 'data-go': go },
      h('div', { cls: 'tl' }, title), h('div', { cls: 'tv' }, main), sub ? h('div', { cls: 'ts' }, sub) : null);
    const monthCost = pw.month_cost_est;
    return [
      ['asist', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Asistent'),
        arr(r.insights).length ? arr(r.insights).map(x => h('div', { cls: 'insight' }, dot(lvlCls(x.lvl)), h('span', null, str(x.text))))
          : h('p', { cls: 'muted' }, 'Nimic de semnalat acum.'))],
      ['gauges', h('div', { cls: 'gauges' }, gauges)],
      ['tiles', h('div', { cls: 'tiles' },
        t('disk', 'Discuri', smartBad ? '⚠ problemă SMART' : !disks.length ? '–' : smartKnown ? 'Sănătoase' : 'fără date SMART',
          plural(disks.length, 'disc', 'discuri') + ' · cel mai cald ' + fmt(hot, 0, '°C')),
        t('sys', 'Sistem', sysLines[0], sysLines.slice(1).join(' · ')),
        t('net', 'Rețea', '↓ ' + fmtRate(rx), '↑ ' + fmtRate(tx)),
        t('sys', 'Energie azi', fmt(pw.today_kwh, 2, ' kWh'), fmt(pw.today_cost, 2) + ' ' + str(pw.currency) + ' · lună ≈ ' + fmt(monthCost, 0) + ' ' + str(pw.currency)))],
      ['tests', testBox(i, 'all')],
      ['c1', chartPart('use')], ['c2', chartPart('temp')], ['c3', chartPart('pow')],
    ];
  }
  function lvlCls(l) { return l === 'crit' ? 'crit' : l === 'warn' ? 'warn' : l === 'ok' ? 'ok' : 'info'; }

  function partsCpu(r, i) {
    const a = S.A[i], cpu = obj(r.cpu), list = arr(cpu.list);
    const pkg = list.length > 1 && a.pkg >= 0 ? list.find(p => p.id === a.pkg) : null;
    const cpus = pkg ? arr(pkg.cpus) : arr(cpu.cores).map((_, k) => k);
    const pct = pkg ? pkg.pct : cpu.pct, temp = pkg ? pkg.temp : cpu.temp, crit = pkg ? pkg.temp_crit : cpu.temp_crit;
    const fq = pkg ? pkg.freq_mhz : cpu.freq_mhz;
    const busy = cpus.filter(c => num(arr(cpu.cores)[c]) > 50).length;
    const load = arr(cpu.load);
    const out = [];
    if (list.length > 1) {
      out.push(['pkgs', h('div', { cls: 'pkgs' },
        h('button', { type: 'button', cls: 'pkg' + (a.pkg < 0 ? ' on' : ''), 'data-act': 'pkg', 'data-pkg': '-1' }, 'Toate'),
        list.map(p => h('button', { type: 'button', cls: 'pkg' + (a.pkg === p.id ? ' on' : ''), 'data-act': 'pkg', 'data-pkg': String(p.id) },
          h('b', null, 'Procesor ' + p.id), h('span', { cls: 'muted small' }, str(p.model)), h('span', null, fmt(p.pct, 0, '%') + ' · ', tempSpan(p.temp, p.temp_crit)))))]);
    }
    out.push(['tiles', h('div', { cls: 'tiles' },
      tile('Utilizare', fmt(pct, 0, '%'), loadCls(pct)),
      tile('Temperatură', fmt(temp, 0, '°C'), tempCls(temp, crit), 'limită ' + fmt(crit, 0) + '°C'),
      tile('Frecvență', has(fq) ? (fq / 1000).toFixed(2) + ' GHz' : '–', '', has(cpu.freq_max_mhz) ? 'max ' + (cpu.freq_max_mhz / 1000).toFixed(2) + ' GHz' : ''),
      tile('Putere', fmt(cpu.power_w, 0, ' W'), '', str(cpu.power_src)))]);
    out.push(['facts', h('div', { cls: 'card facts' },
      fact('Model', str(r.cpu_model)), fact('Nuclee și fire', (has(cpu.cores_phys) ? plural(cpu.cores_phys, 'nucleu', 'nuclee') : '– nuclee') + ' · ' + (has(r.threads) ? plural(r.threads, 'fir', 'fire') : '– fire')),
      fact('Cache', str(cpu.cache)),
      fact('Frecvențe posibile', has(cpu.fmin_hw) && has(cpu.fmax_hw) ? (cpu.fmin_hw / 1000).toFixed(2) + ' – ' + (cpu.fmax_hw / 1000).toFixed(2) + ' GHz'
        : has(cpu.fmax_hw) ? 'până la ' + (cpu.fmax_hw / 1000).toFixed(2) + ' GHz' : '–'),
      fact('Mod energie', str(cpu.epp || cpu.gov) || '–'), fact('Boost', cpu.boost ? 'da' : '–'),
      fact('Încărcare (1/5/15 min)', load.map(v => fmt(v, 2)).join(' / ')),
      fact('Răcire automată', obj(obj(a.alerts).guard).alerts_only ? PLATFORM_TEXT.coolingAlertsOnly : '–'))]);
    out.push(['threads', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Fire', h('span', { cls: 'tag' }, plural(busy, 'fir ocupat', 'fire ocupate'))),
      h('div', { cls: 'tbars' }, cpus.map(c => {
        const v = num(arr(cpu.cores)[c]), f = num(arr(cpu.freqs)[c]);
        return h('div', { cls: 'tb', title: 'CPU ' + c },
          h('div', { cls: 'tbcol' }, h('div', { cls: 'tbfill' + (v > 90 ? ' hot' : ''), style: 'height:' + (Number.isFinite(v) ? Math.min(100, Math.max(0, v)) : 0).toFixed(0) + '%' })),
          h('div', { cls: 'tbl2' }, Number.isFinite(f) && f > 0 ? (f / 1000).toFixed(1) : '–'));
      })))]);
    out.push(['chart', chartPart('cpu')]);
    const sens = arr(r.temps).filter(t => has(t.sock) && t.sock >= 0 && (!pkg || t.sock === pkg.id));
    out.push(['sens', sens.length ? h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Senzori procesor'),
      sens.map(t => sensorRow(t, has(t.crit) && t.crit > 0 ? t.crit : crit))) : null]);
    out.push(['cputest', cpuPanel(i)]);
    out.push(['cpubox', testBox(i, 'cpu')]);
    out.push(['procs', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Ce folosește procesorul', h('span', { cls: 'tag' }, '100% = un nucleu întreg')), procTable(r.procs, true))]);
    return out;
  }
  function sensorRow(t, crit) {
    return h('div', { cls: 'srow' }, h('span', { cls: 'sl' }, str(t.label)), bar((num(t.v) / (crit || 100)) * 100, tempCls(t.v, crit)), tempSpan(t.v, crit));
  }

  function partsGpu(r, i) {
    const out = [];
    const gpus = arr(r.gpus);
    if (!gpus.length) out.push(['none', h('div', { cls: 'card' }, h('p', { cls: 'muted' }, 'fără GPU'))]);
    gpus.forEach((g, k) => {
      const nv = g.vendor === 'nvidia';
      const reasons = arr(g.throttle).filter(x => x !== 'repaus');
      const vr = num(g.vram_total) > 0 ? (num(g.vram_used) * 100) / g.vram_total : NaN;
      const top = gpus.flatMap(x => arr(x.procs)).filter(p => p).sort((p, q) => num(q.vram) - num(p.vram)).slice(0, 8);
      out.push(['g' + k, h('div', { cls: 'card gcard' },
        h('div', { cls: 'ctitle' }, str(g.name),
          h('span', { cls: 'tag' }, g.integrated ? 'integrată în procesor' : 'dedicată'), h('span', { cls: 'tag' }, str(g.vendor)),
          has(g.pstate) ? h('span', { cls: 'tag' }, 'P' + g.pstate) : null),
        h('div', { cls: 'tiles' },
          tile('Utilizare', fmt(g.util, 0, '%'), loadCls(g.util), has(g.enc) || has(g.dec) ? 'encoder ' + fmt(g.enc, 0, '%') + ' · decoder ' + fmt(g.dec, 0, '%') : ''),
          tile('Temperatură', fmt(g.temp, 0, '°C'), tempCls(g.temp, 90)),
          tile('Putere', fmt(g.power_w, 0, ' W'), '', has(g.limit_w) ? 'limită ' + fmt(g.limit_w, 0) + ' W' + (has(g.limit_max_w) ? ' · max ' + fmt(g.limit_max_w, 0) + ' W' : '') : ''),
          tile('Frecvență', fmt(g.clk, 0, ' MHz'), '', has(g.clk_max) ? 'max ' + fmt(g.clk_max, 0) + ' MHz' : ''),
          tile('Memorie', fmtBytes(g.vram_used), '', 'din ' + fmtBytes(g.vram_total)),
          tile('Ventilator', num(g.fan) === 0 ? 'oprit (e rece)' : fmt(g.fan, 0, '%'))),
        h('div', { cls: 'vram' }, h('span', { cls: 'small muted' }, 'VRAM'), bar(vr, loadCls(vr))),
        h('div', { cls: 'facts' }, fact('Legătură', str(g.link)), fact('Driver', str(g.driver)), fact('VBIOS', str(g.vbios))),
        nv && reasons.length ? h('p', { cls: 'warn' }, 'Merge mai încet din cauza: ' + reasons.join(', ')) : null,
        top.length ? h('table', { cls: 'tbl' }, top.map(p => h('tr', null, h('td', { cls: 'pname' }, str(p.name)), h('td', { cls: 'num' }, fmt(p.pid)), h('td', { cls: 'num' }, fmtBytes(p.vram))))) : null)]);
    });
    out.push(['cores', gpus.some(g => g.vendor === 'nvidia') ? coreMap(i) : null]);
    out.push(['gpubox', testBox(i, 'gpu')]);
    out.push(['chart', chartPart('gpu')]);
    return out;
  }

  function partsRam(r, i) {
    const m = obj(r.mem);
    const prog = num(m.total) - num(m.avail), cache = num(m.cached), free = num(m.free);
    const tot = num(m.total) || 1;
    const w = v => (Number.isFinite(v) ? Math.max(0, Math.min(100, (v * 100) / tot)).toFixed(1) : 0);
    const ramTemps = arr(r.temps).filter(t => /ram|dimm|memor/i.test(str(t.group) + ' ' + str(t.label)));
    return [
      ['tiles', h('div', { cls: 'tiles' },
        tile('Folosit', fmtBytes(m.used), loadCls(m.pct), fmt(m.pct, 0, '%') + ' din ' + fmtBytes(m.total)),
        tile('Disponibil', fmtBytes(m.avail)),
        tile('Swap', fmtBytes(m.swap_used), '', 'din ' + fmtBytes(m.swap_total)),
        tile('Presiune', r.psi == null ? '–' : 'da', '', r.psi == null ? PLATFORM_TEXT.noPsi : ''))],
      ['stack', h('div', { cls: 'card' }, h('div', { cls: 'stack' },
        h('div', { cls: 'sk ram', style: 'width:' + w(prog - (Number.isFinite(cache) ? 0 : 0)) + '%', title: 'programe' }),
        h('div', { cls: 'sk cache', style: 'width:' + w(Math.min(cache, Math.max(0, tot - prog))) + '%', title: 'cache' })),
      h('div', { cls: 'legend small' }, h('span', null, dot('ram'), 'programe ' + fmtBytes(prog)), h('span', null, dot('cache'), 'cache ' + fmtBytes(cache)),
        h('span', null, dot('dim'), 'liber ' + fmtBytes(free))))],
      ['facts', h('div', { cls: 'card facts' }, fact('Total', fmtBytes(m.total)), fact('Cache', fmtBytes(m.cached)), fact('Liber', fmtBytes(m.free)),
        fact('Swap', fmtBytes(m.swap_used) + ' / ' + fmtBytes(m.swap_total)))],
      ['dimms', arr(m.dimms).length ? h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Module de memorie'),
        h('table', { cls: 'tbl' }, arr(m.dimms).map(d => h('tr', null, h('td', null, str(d.slot || d.loc)), h('td', null, fmtBytes(d.size)), h('td', null, str(d.type)), h('td', null, fmt(d.speed, 0, ' MT/s')), h('td', null, str(d.maker))))))
        : ramTemps.length ? h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Temperatura memoriei'), ramTemps.map(t => sensorRow(t, 85))) : null],
      ['ramtest', ramPanel(i)], ['rambox', testBox(i, 'ram')], ['chart', chartPart('ram')],
      ['procs', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Ce ține RAM-ul ocupat'), procTable(r.procs_mem, true))],
    ];
  }

  function partsDisk(r, i) {
    const out = arr(r.disks).map((d, k) => ['d' + k, h('div', { cls: 'card' },
      h('div', { cls: 'ctitle' }, str(d.model || d.name), h('span', { cls: 'tag' }, str(d.kind)), h('span', { cls: 'tag' }, fmtDiskBytes(d.size)),
        has(d.temp) ? h('span', { cls: 'tag ' + tempCls(d.temp, 80) }, fmt(d.temp, 0, '°C')) : null),
      h('div', { cls: 'tiles' },
        tile('Ocupat', fmt(d.busy, 0, '%'), loadCls(d.busy)),
        tile('Citire', fmtRate(d.r), '', fmt(d.riops, 0) + ' op/s' + (has(d.rlat) ? ' · ' + fmt(d.rlat, 1) + ' ms' : '')),
        tile('Scriere', fmtRate(d.w), '', fmt(d.wiops, 0) + ' op/s' + (has(d.wlat) ? ' · ' + fmt(d.wlat, 1) + ' ms' : '')),
        tile('De la pornire', '↓ ' + fmtDiskBytes(d.read_total), '', '↑ ' + fmtDiskBytes(d.written_total))),
      arr(d.fs).map(f => {
        const u = fsUse(f);
        return h('div', { cls: 'fsrow' }, h('span', { cls: 'fsname' }, str(f.mount) + ' (' + str(f.type) + ')'), bar(u.pct, loadCls(u.pct)),
          h('span', { cls: 'small' }, fmtDiskBytes(f.used) + ' din ' + fmtDiskBytes(f.size) + (has(u.pct) ? ' (' + fmt(u.pct, 0, '%') + ')' : '') +
            ' · liber ' + fmtDiskBytes(u.free)));
      }),
      h('div', { cls: 'facts' }, fact('Legătură', str(d.link)), fact('Firmware', str(d.fw)), fact('Nume', str(d.name))),
      Object.keys(obj(d.smart)).length ? h('div', { cls: 'facts' }, Object.keys(d.smart).map(k => fact(k, str(d.smart[k])))) : null)]);
    if (!out.length) out.push(['none', h('div', { cls: 'card' }, h('p', { cls: 'muted' }, '–'))]);
    out.push(['disktest', diskPanel(i)], ['diskbox', testBox(i, 'disk')]);
    return out;
  }

  function partsNet(r) {
    const out = arr(r.net).map((n, k) => ['n' + k, h('div', { cls: 'card' },
      h('div', { cls: 'ctitle' }, n.wifi ? 'WiFi' : 'Cablu (Ethernet)', h('span', { cls: 'tag' }, str(n.name)), n.up === false ? h('span', { cls: 'tag crit' }, 'deconectat') : null),
      h('div', { cls: 'tiles' }, tile('Primit', fmtRate(n.rx)), tile('Trimis', fmtRate(n.tx)), tile('Viteză legătură', has(n.speed) && n.speed > 0 ? fmt(n.speed, 0, ' Mb/s') : '–'),
        has(n.signal) ? tile('Semnal', fmt(n.signal, 0, ' dBm')) : null, has(n.rate) ? tile('Viteză WiFi', fmt(n.rate, 0, ' Mb/s')) : null),
      h('div', { cls: 'facts' }, fact('SSID', str(n.ssid)), fact('Adrese', arr(n.ips).map(str).join(', ')),
        fact('Total', '↓ ' + fmtDiskBytes(n.rx_total) + ' · ↑ ' + fmtDiskBytes(n.tx_total))))]);
    if (!out.length) out.push(['none', h('div', { cls: 'card' }, h('p', { cls: 'muted' }, '–'))]);
    out.push(['chart', chartPart('net')]);
    return out;
  }

  function partsSys(r) {
    const y = obj(r.sys), pw = obj(r.power), ag = obj(r.agent);
    const groups = new Map();
    for (const t of arr(r.temps)) { const g = str(t.group); if (!groups.has(g)) groups.set(g, []); groups.get(g).push(t); }
    const gpuW = arr(r.gpus).map(g => fmt(g.power_w, 0, ' W')).join(' + ');
    const gpuL = arr(r.gpus).filter(g => has(g.limit_w)).map(g => fmt(g.limit_w, 0, ' W')).join(' + ');
    return [
      ['facts', h('div', { cls: 'card facts' },
        fact('Placă de bază', str(y.board)), fact('Model', [str(y.vendor), str(y.model)].filter(Boolean).join(' ')),
        fact('BIOS', [str(y.bios), str(y.bios_date)].filter(Boolean).join(' · ')), fact('Sistem', str(y.os)),
        y.temps_note ? fact('Temperaturi', str(y.temps_note)) : null, fact('Kernel', str(r.kernel)), fact('Nume calculator', str(r.host)),
        fact('Pornit la', fmtWhen(y.boot) + ' · de ' + fmtUptime(r.uptime)),
        Number(y.updates) >= 0 ? fact('Actualizări', String(y.updates)) : null, y.reboot_required ? fact('Repornire', 'necesară') : null,
        Number(y.failed) > 0 ? fact('Servicii căzute', arr(y.failed_units).map(str).join(', ') || String(y.failed)) : null,
        fact('Agent Orvel', fmt(ag.cpu, 1, '% CPU') + ' · ' + fmtBytes(ag.rss) + ' RAM'),
        r.psi == null ? h('p', { cls: 'muted small' }, PLATFORM_TEXT.noPsi) : null)],
      ['power', h('div', { cls: 'card facts' }, h('div', { cls: 'ctitle' }, 'Energie'),
        fact('La priză (estimat)', fmt(pw.wall_w, 0, ' W')), fact('Procesor', fmt(pw.cpu_w, 0, ' W')), fact('Plăci video', gpuW || '–'),
        gpuL ? fact('Limită plăci video', gpuL) : null, fact('Restul', fmt(pw.base_w, 0, ' W')),
        fact('Azi', fmt(pw.today_kwh, 2, ' kWh') + ' · ' + fmt(pw.today_cost, 2) + ' ' + str(pw.currency)),
        fact('Dacă merge așa o lună', fmt(pw.month_cost_est, 0) + ' ' + str(pw.currency)),
        fact('Preț', fmt(pw.price_kwh, 2) + ' ' + str(pw.currency) + '/kWh'), fact('Randament sursă', has(pw.psu_eff) ? Math.round(pw.psu_eff * 100) + '%' : '–'))],
      ['temps', groups.size || arr(r.fans).length ? h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Senzori'),
        [...groups.entries()].map(([g, list]) => h('div', { cls: 'sgroup' }, h('div', { cls: 'sgt' }, g), list.map(t => sensorRow(t, has(t.crit) && t.crit > 0 ? t.crit : 100)))),
        arr(r.fans).length ? h('div', { cls: 'sgroup' }, h('div', { cls: 'sgt' }, 'Ventilatoare'),
          arr(r.fans).map(f => h('div', { cls: 'srow' }, h('span', { cls: 'sl' }, str(f.label)), h('span', null, has(f.rpm) ? fmt(f.rpm, 0, ' rpm') : fmt(f.pct, 0, '%'))))) : null) : null],
      ['bat', arr(r.battery).length ? h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Baterie'), arr(r.battery).map(b => h('div', { cls: 'tiles' },
        tile('Încărcare', fmt(b.pct, 0, '%')), tile('Stare', str(b.status) || '–'), tile('Sănătate', fmt(b.health, 0, '%')), tile('Putere', fmt(b.power_w, 1, ' W'))))) : null],
    ];
  }

  function partsProc(r) {
    const gp = arr(r.gpus).flatMap(g => arr(g.procs)).sort((p, q) => num(q.vram) - num(p.vram));
    return [
      ['cpu', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Top procesor'), procTable(r.procs, true))],
      ['ram', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Top RAM'), procTable(r.procs_mem, true))],
      ['gpu', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Folosesc placa video'),
        gp.length ? h('table', { cls: 'tbl' }, gp.map(p => h('tr', null, h('td', { cls: 'pname' }, str(p.name)), h('td', { cls: 'num' }, fmt(p.pid)), h('td', { cls: 'num' }, fmtBytes(p.vram)))))
          : h('p', { cls: 'muted' }, '–'))],
    ];
  }

  // ---- limits view and journal ----
  function partsLim(r, i) {
    const al = S.A[i].alerts, g = al && al.guard;
    const edit = btn('✎ Editează', 'edit', { 'data-agent': String(i) }, 'small');
    if (!g) return [['lim', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Limite', edit), h('p', null, 'Agentul nu răspunde.'))]];
    const c = obj(g.cfg), on = obj(g.pause_on);
    const row = (label, value, off) => h('div', { cls: 'lrow' + (off ? ' struck' : '') }, h('span', null, label), h('b', null, value));
    const state = v => h('span', { cls: 'tag ' + (v ? 'ok' : 'dim') }, v ? 'PORNIT' : 'OPRIT');
    const cpuV = c.pause_cpu_temp && c.pause_cpu_temp !== 'auto' ? c.pause_cpu_temp + '°C' : 'auto (' + fmt(g.cpu_temp) + '°C)';
    const boxes = [];
    if (g.alerts_only) {
      boxes.push(h('p', { cls: 'note' }, PLATFORM_TEXT.limitsNote[0], h('b', null, PLATFORM_TEXT.limitsNote[1]), PLATFORM_TEXT.limitsNote[2]));
    }
    boxes.push(h('div', { cls: 'lbox' }, h('div', { cls: 'ctitle' }, icon('bell'), 'Alertă temperatură', state(g.enabled)),
      row('CPU', cpuV, !on.cpu), row('Placă video', fmt(g.gpu_temp) + '°C', !on.gpu), row('SSD', fmt(g.disk_temp) + '°C', !on.disk),
      row('ținut', fmt(g.after_s) + ' s')));
    boxes.push(h('div', { cls: 'lbox' }, h('div', { cls: 'ctitle' }, icon('bell'), g.alerts_only ? 'Alerte RAM și disc' : 'Alerte', g.alerts_only ? null : state(g.notify)),
      row('RAM liber sub', fmt(g.ram_pct) + '%'), row('disc plin peste', fmt(g.disk_full_pct) + '%')));
    return [['lim', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Limite', edit),
      h('div', { cls: 'lboxes' }, boxes))]];
  }

  function partsLog(r, i) {
    const ev = S.A[i].events;
    if (!Array.isArray(ev)) return [['log', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Jurnal probleme · ultimele 48 h'), h('p', { cls: 'muted' }, 'Jurnalul nu e disponibil.'))]];
    const j = journalItems(ev);
    return [['log', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Jurnal probleme · ultimele 48 h', h('span', { cls: 'tag' }, plural(j.problems, 'problemă', 'probleme'))),
      j.items.length ? h('div', { cls: 'journal' }, j.items.map(it => h('div', { cls: 'jrow' },
        h('span', { cls: 'jt muted' }, fmtWhen(it.t)), dot(lvlCls(it.lvl)), h('span', { cls: 'jtext' }, it.text),
        it.key === 'agent' ? null : it.open ? h('span', { cls: 'jd ' + lvlCls(it.lvl) }, 'în curs')
          : h('span', { cls: 'jd muted' }, 'a durat ' + fmtEventDur(it.dur)),
        it.key !== 'agent' && /hot|crit/.test(it.key) && has(it.peak) ? h('span', { cls: 'jd muted' }, ' · maxim ' + fmt(it.peak, 0) + '°C') : null)))
        : h('p', { cls: 'muted' }, 'Nicio problemă în ultimele 48 de ore. ', icon('check')))]];
  }

  // ---- tester: test boxes ----
  function testBox(i, box) {
    const a = S.A[i], B = BOXES[box];
    if (!a.catalog) {
      return h('div', { cls: 'card tbox' }, h('div', { cls: 'ctitle' }, B.title),
        btn('Arată lista de teste', 'showTests', { 'data-agent': String(i) }, 'primary'),
        h('p', { cls: 'muted small' }, a.catErr === 'off' || !a.catErr ? 'pornește aplicația de teste Orvel GPU în fundal' : a.catErr));
    }
    const entries = boxEntries(a.catalog, box);
    if (!entries.length) return null;
    const ticks = boxTicks(ls.get('orvel-tl-' + box), entries);
    const run = runProgress(a.ts, a.run);
    const picked = entries.filter(e => ticks.has(str(e.id)));
    const allDur = entries.filter(e => e.id !== 'ai_hunt').reduce((t, e) => t + (num(e.est_s) || 0), 0);
    const pickDur = picked.reduce((t, e) => t + (num(e.est_s) || 0), 0);
    const entry = e => h('label', { cls: 'tentry' },
      h('input', { type: 'checkbox', 'data-act': 'tick', 'data-box': box, 'data-id': str(e.id), checked: ticks.has(str(e.id)) }),
      h('span', null, h('b', null, str(e.name)), h('span', { cls: 'muted small' }, ' ~' + fmtTestDur(e.est_s)), h('br'), h('span', { cls: 'muted small' }, str(e.desc))));
    const cats = B.cats.filter(c => entries.some(e => e.cat === c));
    const msg = a.boxMsg[box] || '';
    return h('div', { cls: 'card tbox' }, h('div', { cls: 'ctitle' }, B.title),
      cats.length > 1 ? cats.map(c => h('div', { cls: 'tcat' }, h('div', { cls: 'tcatn' }, CATS[c]), entries.filter(e => e.cat === c).map(entry)))
        : entries.map(entry),
      h('div', { cls: 'trow' }, h('span', { cls: 'muted small' }, (picked.length === 1 ? '1 bifat' : plural(picked.length, 'bifat', 'bifate')) + ' · ~' + fmtTestDur(pickDur)),
        h('button', { type: 'button', cls: 'btn', 'data-act': 'startAll', 'data-box': box, 'data-agent': String(i), disabled: run.running || a.starting }, '▶ Toate (~' + fmtTestDur(allDur) + ')'),
        h('button', { type: 'button', cls: 'btn primary', 'data-act': 'startPicked', 'data-box': box, 'data-agent': String(i), disabled: run.running || a.starting || !picked.length }, '▶ Pornește bifate')),
      msg ? h('p', { cls: 'tmsg ' + (msg.startsWith('Nu a pornit') ? 'crit' : 'muted') }, msg) : null,
      run.running ? h('div', { cls: 'trun' },
        h('div', null, 'Test în curs · pasul ' + (run.k + 1) + ' din ' + run.n + ': ' + run.label),
        h('div', { cls: 'muted small' }, 'rămas ~' + fmtTestDur(run.left)), bar(run.pct, 'info'),
        h('div', { cls: 'trow' }, testerLink(i, 'detalii în Orvel GPU'),
          btn('Oprește', 'stopTests', { 'data-agent': String(i) }, 'danger')))
        : run.done ? doneLine(i, run) : null);
  }
  function doneLine(i, run) {
    const v = verdictText(run);
    return h('div', { cls: 'trun verdict' },
      v ? h('div', null, 'Ultimul test: ', h('b', { cls: v.cls }, v.tag), ' · ' + v.text)
        : h('div', null, 'Ultimul test s-a terminat · rezultatul complet în Orvel GPU'),
      testerLink(i, 'detalii în Orvel GPU'));
  }

  // ---- tester: incident groups (shared by the four panels) ----
  function groupTable(i, groups, gpu) {
    const a = S.A[i];
    if (!groups.length) return null;
    return h('table', { cls: 'tbl groups' },
      h('tr', null, h('th', null, 'De câte ori'), h('th', null, 'Când'), h('th', null, 'Ce'), h('th', null, 'Unde'), gpu ? h('th', null, 'Placa atunci') : null, h('th', null, 'Mesaj')),
      groups.map(g => {
        const last = g.items.reduce((m, x) => (num(x.t) >= num(m.t) ? x : m), g.items[0]);
        const rows = [h('tr', { cls: 'grow-row', 'data-act': 'group', 'data-agent': String(i), 'data-group': g.key },
          h('td', null, String(g.items.length)), h('td', null, fmtWhen(g.first) + (g.last > g.first ? ' – ' + fmtWhen(g.last) : '')),
          h('td', null, kindLabel(g.kind, incDev(g.items[0])) + (g.n > 0 && g.kind !== 'crash' ? ' ×' + g.n : '')), h('td', null, g.test),
          gpu ? h('td', null, [neg(last.clk, ' MHz'), neg(last.temp, '°C'), neg(last.power, ' W')].join(' · ')) : null,
          h('td', { cls: 'msg' }, g.msg))];
        if (a.selGroup === g.key) rows.push(h('tr', { cls: 'grec' }, h('td', { colspan: gpu ? 6 : 5 }, groupRecord(i, g))));
        return rows;
      }));
  }
  const neg = (v, u) => (has(v) && v >= 0 ? fmt(v, 0, u) : '–');
  const KIND_EXPLAIN = {
    mismatch: 'Rezultate greșite = nucleul a calculat aceleași date ca celelalte nuclee, dar a dat alt rezultat (biți greșiți). Nu apare niciun mesaj de eroare: programele primesc pur și simplu numere greșite (la antrenare AI: pierderi NaN, rețea stricată; în jocuri: artefacte).',
    crash: 'Blocare = testul s-a oprit brusc (procesul a murit sau placa n-a mai răspuns) în timp ce lucra acest nucleu.',
    ram: 'Erori RAM = datele citite din memorie nu sunt cele scrise.',
    disk: 'Erori disc = datele citite de pe disc nu sunt cele scrise.',
  };
  // The tester's page of agent i, when this browser can reach it: only the
  // machine the viewer sits at has it on its own loopback address.
  function testerUrl(i) {
    const ag = S.agents[i];
    return ag && ag.self && /^(localhost|127\.0\.0\.1|\[::1\])$/.test(location.hostname) ? TESTER_URL : null;
  }
  function testerLink(i, text) {
    const u = testerUrl(i);
    return u ? h('a', { href: u, target: '_blank', rel: 'noopener noreferrer' }, text)
      : h('span', { cls: 'muted small' }, 'rezultatele complete sunt în Orvel GPU, pe ' + S.agents[i].name);
  }
  function groupRecord(i, g) {
    const items = [...g.items].sort((p, q) => num(q.t) - num(p.t));
    const shown = items.slice(0, 500);
    const r0 = items[0] || {};
    return h('div', { cls: 'record' },
      KIND_EXPLAIN[g.kind] ? h('p', null, KIND_EXPLAIN[g.kind]) : null,
      h('div', { cls: 'facts' }, fact('Prima dată', fmtWhen(g.first)), fact('Ultima dată', fmtWhen(g.last)),
        fact('Loc', str(r0.loc) || (has(r0.sm) ? 'SM ' + r0.sm : has(r0.cpu) ? 'CPU ' + r0.cpu : str(r0.path))),
        fact('Program', g.test), fact('Mesaj', str(r0.msg))),
      h('div', { cls: 'links' }, runLinks(items, testerUrl(i)).map(l => (l.href ? h('a', { href: l.href, target: '_blank', rel: 'noopener noreferrer' }, 'raport ' + l.id)
        : h('span', { cls: 'muted small' }, 'raport ' + l.id + ' '))),
        testerUrl(i) ? null : h('span', { cls: 'muted small' }, '(rapoartele sunt în Orvel GPU, pe ' + S.agents[i].name + ')')),
      h('table', { cls: 'tbl' }, h('tr', null, h('th', null, 'Când'), h('th', null, 'Ce'), h('th', null, 'Test'), h('th', null, 'MHz'), h('th', null, '°C'), h('th', null, 'W')),
        shown.map(x => h('tr', null, h('td', null, fmtWhen(x.t)), h('td', null, kindLabel(str(x.kind), incDev(x)) + (has(x.n) && x.n > 0 && x.kind !== 'crash' ? ' ×' + x.n : '')),
          h('td', null, str(x.test || x.prog)), h('td', null, neg(x.clk, '')), h('td', null, neg(x.temp, '')), h('td', null, neg(x.power, ''))))),
      items.length > 500 ? h('p', { cls: 'muted small' }, '… afișate ultimele 500') : null);
  }

  // ---- tester: GPU core map ----
  function coreNews(i) {
    const a = S.A[i];
    const total = gpuCores(a.gc).incs.length;
    const key = 'orvel-gc-' + i;
    // The total last notified is kept too, so a reload does not notify again.
    const nkey = 'orvel-gcn-' + i;
    const n = incidentNews(ls.get(key), total, a.notified !== null ? a.notified : ls.get(nkey));
    if (n.store !== null) ls.set(key, String(n.store));
    a.fresh = n.fresh;
    if (n.notify && typeof Notification !== 'undefined' && Notification.permission === 'granted') {
      const c = gpuCores(a.gc);
      try { new Notification('Orvel: erori pe placa video', { body: 'Nucleul ' + c.bad.join(', ') + ' – ' + plural(n.fresh, 'eroare nouă', 'erori noi'), icon: '/icon.svg' }); } catch (e) { /* not allowed here */ }
    }
    a.notified = n.notified;
    ls.set(nkey, String(n.notified));
  }
  function coreMap(i) {
    const a = S.A[i];
    if (!a.gc) return h('div', { cls: 'card' }, h('p', { cls: 'muted' }, 'Se încarcă nucleele plăcii…'));
    const c = gpuCores(a.gc, a.sms, a.run ? a.run.tested : []);
    const k = c.bad.length;
    const head = h('div', { cls: 'ctitle' }, 'Nucleele plăcii video (SM)', h('span', { cls: 'tag' }, plural(c.grid.length, 'nucleu', 'nuclee')),
      h('span', { cls: 'tag ' + (k ? 'crit' : 'ok') }, k === 0 ? 'fără erori' : k === 1 ? 'nucleul ' + c.bad[0] + ' cu erori' : k + ' nuclee cu erori'),
      a.fresh > 0 ? h('span', { cls: 'tag warn' }, a.fresh === 1 ? '1 nouă' : plural(a.fresh, 'nouă', 'noi'), btn('am văzut', 'seen', { 'data-agent': String(i) }, 'small')) : null,
      btn('Reset', 'reset', { 'data-agent': String(i), 'data-dev': 'gpu' }, 'small danger'));
    const body = [];
    if (!c.map.bySm.size) {
      body.push(h('p', { cls: 'muted' }, 'Harta nucleelor lipsește: nucleele apar după număr, fără locul lor pe placă.' +
        (a.sms > 0 ? '' : ' Apasă „Arată lista de teste” ca să apară toate nucleele plăcii.')));
    }
    if (c.grid.length) {
      body.push(h('div', { cls: 'smgrid' }, c.grid.map(sm => h('button', {
        type: 'button', cls: 'sm ' + c.state(sm) + (a.selCore === sm ? ' sel' : ''), 'data-act': 'core', 'data-agent': String(i), 'data-core': String(sm),
        title: (c.map.bySm.has(sm) ? placeLabel(c.map.bySm.get(sm)) : 'SM ' + sm) + (c.state(sm) === 'untested' ? ' · netestat' : ''),
      }, String(sm)))));
      body.push(h('p', { cls: 'muted small' }, 'verde = testat fără erori · roșu = a dat erori (memorat) · gri = netestat de ultimul test'));
    }
    if (c.loose.length) {
      body.push(h('p', { cls: 'small' }, 'Erori pe locuri fără număr: ', c.loose.map(l => h('a', { href: '#', 'data-act': 'core', 'data-agent': String(i), 'data-core': 'loc:' + l }, l + ' '))));
    }
    if (a.selCore !== null) {
      const key = typeof a.selCore === 'string' && a.selCore.startsWith('loc:') ? a.selCore.slice(4) : a.selCore;
      const place = typeof key === 'number' && c.map.bySm.has(key) ? ' (' + placeLabel(c.map.bySm.get(key)) + ')' : '';
      const st = c.per.get(key);
      if (!st) body.push(h('p', { cls: c.state(key) === 'good' ? 'ok' : 'muted' }, 'Nucleul ' + key + place + ' – nicio eroare găsită vreodată.'));
      else {
        body.push(h('div', { cls: 'coredet' }, h('b', null, 'Nucleul ' + key + place),
          h('div', { cls: 'facts' }, fact('Rezultate greșite', String(st.mismatch)), fact('Blocări', String(st.crash)), fact('Erori driver', String(st.other)),
            fact('Prima dată', fmtWhen(st.first)), fact('Ultima dată', fmtWhen(st.last))),
          h('p', { cls: 'warn small' }, 'Memorat permanent. Un nucleu care greșește sau blochează placa înseamnă de obicei defect hardware (garanție).'),
          groupTable(i, groupIncidents(st.incs, 300), true)));
      }
    }
    return h('div', { cls: 'card' }, head, body);
  }

  // ---- tester: processor, RAM and disk panels ----
  function cpuPanel(i) {
    const a = S.A[i];
    if (!a.gc || !a.cc) return null;
    const t = cpuThreads(a.gc, a.cc);
    const sel = t.threads.find(x => x.cpu === a.selThread);
    const body = [];
    if (sel) {
      const sb = siblingsOf(a.cc, sel.cpu);
      body.push(h('div', { cls: 'coredet' }, h('b', null, 'Firul ' + sel.cpu + ' · nucleul fizic ' + (sb.phys === null ? '–' : sb.phys) + ' (fire: ' + sb.sibs.join(', ') + ')'),
        sel.incs.length ? groupTable(i, groupIncidents(sel.incs, 300), false) : h('p', { cls: 'ok' }, 'Nicio eroare memorată pe acest fir.'),
        obj(a.cc).ctl ? null : h('p', { cls: 'muted small' }, PLATFORM_TEXT.threadBlock)));
    }
    return h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Nucleele procesorului · teste', h('span', { cls: 'tag' }, plural(t.threads.length, 'fir', 'fire')),
      h('span', { cls: 'tag ' + (t.bad ? 'crit' : t.tested ? 'ok' : 'dim') }, t.bad ? plural(t.bad, 'fir', 'fire') + ' cu erori' : t.tested ? 'fără erori' : 'netestat încă'),
      btn('Reset', 'reset', { 'data-agent': String(i), 'data-dev': 'cpu' }, 'small danger')),
    h('div', { cls: 'smgrid' }, t.threads.map(x => h('button', { type: 'button', cls: 'sm ' + x.cls + (a.selThread === x.cpu ? ' sel' : ''), 'data-act': 'thread', 'data-agent': String(i), 'data-cpu': String(x.cpu) }, String(x.cpu)))),
    h('p', { cls: 'muted small' }, obj(a.cc).ctl ? 'verde = fără erori · roșu = a dat erori (memorat) · tăiat = blocat · gri = netestat. Apasă pe un fir pentru detalii și blocare.'
      : 'verde = fără erori · roșu = a dat erori (memorat) · gri = netestat. Apasă pe un fir pentru detalii.'),
    body);
  }
  function ramPanel(i) {
    const a = S.A[i];
    if (!a.gc) return null;
    const incs = incidentsOf(a.gc, 'ram');
    const last = newestResult(a.gc, r => r.kind === 'ram');
    const n = incs.reduce((t, x) => t + (has(x.n) ? x.n : 0), 0);
    const r = last ? obj(last.r) : null;
    return h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Test RAM', last || n ? h('span', { cls: 'tag ' + (n ? 'crit' : 'ok') }, n ? plural(n, 'eroare memorată', 'erori memorate') : 'fără erori') : null,
      btn('Reset', 'reset', { 'data-agent': String(i), 'data-dev': 'ram' }, 'small danger')),
    r ? h('div', null, h('div', null, 'Ultimul test (' + fmtWhen(last.t) + ')'),
      h('div', { cls: 'muted small' }, fmt(num(r.tested_mb) / 1024, 1) + ' GB × ' + (has(r.passes) ? plural(r.passes, 'trecere', 'treceri') : '– treceri') + ' · scriere ' + fmt(r.write_gbps, 1) + ' GB/s · verificare ' + fmt(r.verify_gbps, 1) + ' GB/s'),
      h('div', { cls: num(r.errors) > 0 ? 'crit' : 'ok' }, num(r.errors) > 0 ? plural(r.errors, 'eroare', 'erori') : 'fără erori'))
      : incs.length ? null : h('p', { cls: 'muted' }, 'Niciun test RAM încă.'),
    groupTable(i, groupIncidents(incs, 300), false));
  }
  function diskPanel(i) {
    const a = S.A[i];
    if (!a.gc) return null;
    const rows = diskRows(a.gc);
    const incs = incidentsOf(a.gc, 'disk');
    return h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Rezultate teste discuri', btn('Reset', 'reset', { 'data-agent': String(i), 'data-dev': 'disk' }, 'small danger')),
      rows.length ? rows.map(x => {
        const r = obj(x.r);
        return h('div', { cls: 'drow' }, h('b', null, str(r.label) || str(r.path)),
          h('span', { cls: 'muted small' }, r.error ? str(r.error) : 'scriere ' + fmt(r.write_gbps, 2) + ' GB/s · citire ' + fmt(r.read_gbps, 2) + ' GB/s · ' + fmt(num(r.iops_4k) / 1000, 1) + 'k citiri mici/s'),
          h('span', { cls: num(r.errors) > 0 ? 'crit' : 'ok' }, num(r.errors) > 0 ? plural(r.errors, 'eroare', 'erori') : 'fără erori'));
      }) : h('p', { cls: 'muted' }, 'Niciun disc testat încă.'),
      groupTable(i, groupIncidents(incs, 300), false));
  }

  // ---- detail frame ----
  const PARTS = { rez: partsRez, cpu: partsCpu, gpu: partsGpu, ram: partsRam, disk: partsDisk, net: partsNet, sys: partsSys, proc: partsProc, lim: partsLim, log: partsLog };
  function buildSkeleton() {
    const i = S.sel;
    const box = $('detail');
    S.skel = { agent: i, sec: S.sec, parts: new Map() };
    box.replaceChildren(
      h('div', { cls: 'dtitle' }, h('h1', { id: 'dName' }), h('div', { id: 'dSub', cls: 'muted' })),
      h('div', { cls: 'chiprow' }, h('div', { id: 'chips', cls: 'chips' }),
        RANGE_SECTIONS.has(S.sec) ? h('div', { cls: 'ranges' }, RANGES.map(([v, l]) => h('button', { type: 'button', cls: 'rng', 'data-act': 'range', 'data-range': String(v) }, l))) : null),
      h('div', { id: 'secBody', cls: 'secbody' }),
      h('footer', { id: 'dFoot', cls: 'muted small' }));
  }
  function drawDetail() {
    const i = S.sel, a = S.A[i], r = a.live, ag = S.agents[i];
    if (!S.skel || S.skel.agent !== i || S.skel.sec !== S.sec) buildSkeleton();
    $('dName').textContent = ag.name;
    if (r && !a.failed) {
      const g = mainGpu(r), y = obj(r.sys);
      const sub = [str(r.cpu_model), g && !g.integrated ? str(g.name).replace('NVIDIA GeForce ', '') : '',
        fmtBytes(obj(r.mem).total) + ' RAM', str(y.board), 'pornit de ' + fmtUptime(r.uptime)];
      patch($('dSub'), h('span', null, sub.filter(Boolean).join(' · ')));
    }
    // An agent that stopped answering: its last values, greyed.
    const stale = !!r && a.failed;
    if (stale) {
      patch($('dSub'), h('span', null, h('span', { cls: 'crit' }, 'offline'), ' – agentul nu răspunde · văzut ultima dată ' + fmtWhen(a.seenAt / 1000)));
    } else if (!r) {
      patch($('dSub'), h('span', null, a.answered ? h('span', { cls: 'crit' }, 'offline') : 'se conectează…', a.answered ? ' – agentul nu răspunde' : null));
    }
    $('secBody').classList.toggle('stale', stale);
    const bad = a.gc && r && arr(r.gpus).some(g => g.vendor === 'nvidia') ? gpuCores(a.gc).bad.length : 0;
    const chipsChanged = patch($('chips'), h('div', { cls: 'chips-in' }, SECTIONS.map(([k, l]) => h('a', { href: '#/m/' + i + '/' + k, cls: 'chip' + (S.sec === k ? ' on' : ''), 'data-sec': k },
      l, k === 'gpu' && bad ? h('span', { cls: 'badge crit' }, '!') : null))));
    if (chipsChanged) { const on = $('chips').querySelector('.chip.on'); if (on) on.scrollIntoView({ block: 'nearest', inline: 'nearest' }); }
    chipCue();
    for (const b of document.querySelectorAll('.rng')) b.classList.toggle('on', Number(b.dataset.range) === S.range);
    const body = $('secBody');
    const parts = r ? PARTS[S.sec](r, i) : (S.sec === 'lim' || S.sec === 'log' ? PARTS[S.sec](r, i) : []);
    for (const [k, node] of parts) {
      let el = S.skel.parts.get(k);
      if (!el) { el = h('div', { cls: 'part', 'data-part': k }); S.skel.parts.set(k, el); body.append(el); }
      patch(el, node);
    }
    const keep = new Set(parts.map(p => p[0]));
    for (const [k, el] of S.skel.parts) if (!keep.has(k)) patch(el, null);
    for (const c of body.querySelectorAll('canvas[data-chart]')) drawChart(c, CHARTS[c.dataset.chart], a.hist);
    patch($('dFoot'), r ? h('span', null, 'Agentul Orvel pe ' + str(r.host) + ' folosește ' + fmt(obj(r.agent).cpu, 1) + '% CPU și ' + fmtBytes(obj(r.agent).rss) + ' RAM · măsoară o dată pe secundă') : null);
  }
  // Chips that do not fit scroll sideways: a fade and an arrow at the edge
  // that has more of them.
  function chipCue() {
    const box = $('chips'), row = box && box.firstChild;
    if (!row) return;
    box.classList.toggle('more-right', row.scrollLeft + row.clientWidth < row.scrollWidth - 2);
    box.classList.toggle('more-left', row.scrollLeft > 2);
  }
  document.addEventListener('scroll', e => { if (e.target && e.target.classList && e.target.classList.contains('chips-in')) chipCue(); }, true);
  function render() {
    drawHeader();
    $('lobby').hidden = S.sel !== null;
    $('detail').hidden = S.sel === null;
    if (S.sel === null) drawLobby(); else drawDetail();
  }

  // ---- alerts drawer ----
  function drawDrawer() {
    let keep = 4;
    const blocks = S.agents.map((ag, i) => {
      const al = S.A[i].alerts;
      if (!al) return h('div', { cls: 'dagent' }, h('div', { cls: 'dname' }, dot('crit'), ag.name), h('p', { cls: 'muted' }, 'Nu răspunde, alertele lui nu se pot citi acum.'));
      if (has(Number(al.keep_days))) keep = Number(al.keep_days);
      const list = arr(al.alerts);
      return h('div', { cls: 'dagent', 'data-agent': String(i) },
        h('div', { cls: 'dname' }, dot('ok'), ag.name, h('span', { cls: 'tag' }, String(Number(al.unacked) || 0))),
        al.guard ? h('div', { cls: 'small muted' }, guardLine(al.guard), ' ', h('a', { href: '#', 'data-act': 'edit', 'data-agent': String(i) }, '✎ limite')) : null,
        arr(obj(al.guard).paused).length ? h('div', { cls: 'pbox' }, 'Pus pe pauză: ' + arr(al.guard.paused).map(p => str(p.name || p)).join(', '), btn('▶ Reia acum', 'resume', { 'data-agent': String(i) }, 'small')) : null,
        list.length ? list.map(x => h('div', { cls: 'arow' + (x.acked ? ' acked' : ''), tabindex: '-1', 'data-key': i + ':' + str(x.id) },
          h('label', { cls: 'ack' }, h('input', { type: 'checkbox', 'data-act': 'ack', 'data-agent': String(i), 'data-id': str(x.id), checked: !!x.acked, disabled: !!x.acked }), 'Am văzut'),
          dot(lvlCls(x.lvl)),
          h('div', { cls: 'atext' }, h('div', { cls: 'muted small' }, fmtWhen(x.t) + (x.acked ? ' · văzut' : '')), h('div', null, str(x.text)),
            x.paused ? h('div', { cls: 'small warn' }, 'Pus pe pauză: ' + str(x.paused)) : null,
            num(x.resolved_t) > 0 ? h('div', { cls: 'small ok' }, '✓ ' + fmtWhen(x.resolved_t) + ' – ' + str(x.resolved_text)) : null)))
          : h('p', { cls: 'muted' }, 'Nicio alertă. ', icon('check')));
    });
    // An acknowledged row is redrawn: the focus stays on that row.
    const a = document.activeElement;
    const row = a && a.closest ? a.closest('#drawerBody .arow') : null;
    const key = row ? row.dataset.key : null;
    patch($('drawerBody'), h('div', null, blocks));
    if (key && !$('drawerBody').contains(document.activeElement)) {
      const now = [...$('drawerBody').querySelectorAll('.arow')].find(x => x.dataset.key === key);
      if (now) { const cb = now.querySelector('input:not([disabled])'); (cb || now).focus(); }
    }
    $('drawerFoot').textContent = 'Bifează „am văzut” ca să dispară din numărătoare. Cele nebifate rămân până le bifezi; cele bifate se șterg după ' + keep + ' zile.';
  }
  // The focus goes into the drawer when it opens and back to the header
  // button when it closes (unless it moves on, as to the limits editor).
  function openDrawer() {
    S.drawer = true;
    $('drawer').hidden = false; $('drawerShade').hidden = false;
    $('alertBtn').setAttribute('aria-expanded', 'true');
    drawDrawer();
    $('drawerTitle').focus();
    pollAlerts().then(render);
  }
  function closeDrawer(refocus) {
    const inside = $('drawer').contains(document.activeElement);
    S.drawer = false; $('drawer').hidden = true; $('drawerShade').hidden = true;
    $('alertBtn').setAttribute('aria-expanded', 'false');
    if (refocus !== false && (inside || document.activeElement === document.body)) $('alertBtn').focus();
  }

  // ---- limits editor ----
  // A native modal dialog: the focus goes into it and comes back to the
  // control that opened it; it closes with Escape and on navigation.
  let editorOpener = null;
  function openEditor(i) {
    const al = S.A[i].alerts;
    if (!al || !al.guard) { alert('Agentul nu răspunde sau e o versiune veche.'); return; }
    const a = document.activeElement;
    editorOpener = a && a !== document.body ? a : null;
    if (S.drawer) closeDrawer(false);
    S.editor = { i, cfg: Object.assign({}, obj(al.guard.cfg)), g: al.guard, msg: '', bad: null };
    drawEditor();
    const d = $('editor');
    if (!d.open) d.showModal();
    const first = d.querySelector('input:not([disabled]), button');
    if (first) first.focus();
  }
  function closeEditor() {
    const d = $('editor');
    if (d.open) d.close(); else onEditorClosed();
  }
  function onEditorClosed() {
    if (!S.editor) return;
    const i = S.editor.i;
    S.editor = null;
    $('editor').replaceChildren();
    // The opener may have been redrawn meanwhile: the same control again.
    let back = editorOpener;
    editorOpener = null;
    const shown = e => e && e.isConnected && e.getClientRects().length > 0;
    if (!shown(back)) back = [...document.querySelectorAll('[data-act="edit"][data-agent="' + i + '"]')].find(shown) || $('alertBtn');
    if (back && back.isConnected && back.getClientRects().length) back.focus();
  }
  function drawEditor() {
    const E = S.editor, c = E.cfg, g = obj(E.g), th = obj(g.throttle), st = obj(g.stop);
    const onOf = k => c[k] === 'on';
    const sw = (k, label) => h('label', { cls: 'switch' }, h('input', { type: 'checkbox', 'data-act': 'sw', 'data-key': k, checked: onOf(k), 'aria-label': label || null }), h('span', null, onOf(k) ? 'pornit' : 'oprit'));
    const auto = { pause_cpu_temp: g.cpu_temp, throttle_temp: th.temp, throttle_release: th.release, stop_cpu_temp: st.cpu };
    const field = (label, k, disabled, swk) => {
      const f = LIMIT_FIELDS[k];
      const hint = f ? f[1] + '–' + f[2] + ' ' + f[3] : '';
      return h('div', { cls: 'frow' + (E.bad === k ? ' bad' : '') }, h('label', { cls: 'fl', for: 'ed-' + k }, label, hint ? h('span', { cls: 'muted small' }, ' (' + hint + ')') : null),
        swk ? sw(swk, label) : null,
        h('input', { id: 'ed-' + k, type: 'text', inputmode: 'decimal', 'data-key': k, value: c[k] === 'auto' ? '' : str(c[k]), disabled: disabled || (swk && !onOf(swk)),
          'aria-invalid': E.bad === k ? 'true' : null, placeholder: AUTO_KEYS.has(k) ? 'auto' + (has(auto[k]) ? ' ' + fmt(auto[k]) : '') : null }),
        h('span', { cls: 'unit' }, f ? f[3] : ''));
    };
    const choice = (k, opts) => h('div', { cls: 'choice' }, opts.map(([v, l]) => h('button', { type: 'button', cls: 'btn small' + (c[k] === v ? ' on' : ''), 'data-act': 'choice', 'data-key': k, 'data-val': v }, l)));
    const thOff = c.throttle === 'off', gOff = !onOf('guard'), sOff = !onOf('stop');
    const legend = (ico, text, ...rest) => h('legend', null, icon(ico), text, ...rest);
    // A guard that only raises alerts gets only what it does.
    const sets = g.alerts_only ? [
      h('fieldset', null, legend('bell', 'Alertă temperatură', sw('guard', 'Alertă temperatură')),
        field('Alertă la CPU', 'pause_cpu_temp', gOff, 'pause_cpu_on'), field('Alertă la placa video', 'pause_gpu_temp', gOff, 'pause_gpu_on'),
        field('Alertă la SSD', 'pause_disk_temp', gOff, 'pause_disk_on'), field('Ținut cel puțin', 'pause_after_s', gOff),
        field('Se încheie după răcire de', 'resume_after_s', gOff)),
      h('fieldset', null, legend('bell', 'Alerte RAM și disc'), h('p', { cls: 'muted small' }, 'Alertele apar în aplicație.'),
        field('RAM liber sub', 'ram_alert_pct', false), field('Disc plin peste', 'disk_full_pct', false)),
    ] : [
      h('fieldset', null, legend('slow', 'Încetinire CPU'), choice('throttle', [['auto', 'Auto'], ['on', 'Pornit'], ['off', 'Oprit']]),
        th.writable ? null : h('p', { cls: 'muted small' }, 'Fără permisiune de frecvență pe acest PC'),
        field('Începe să încetinească la', 'throttle_temp', thOff), field('Revine la viteză maximă sub', 'throttle_release', thOff)),
      h('fieldset', null, legend('pause', 'Pauză procese grele', sw('guard')),
        field('CPU', 'pause_cpu_temp', gOff, 'pause_cpu_on'), field('Placă video', 'pause_gpu_temp', gOff, 'pause_gpu_on'),
        field('SSD', 'pause_disk_temp', gOff, 'pause_disk_on'), field('Ținut cel puțin', 'pause_after_s', gOff), field('Reia după răcire de', 'resume_after_s', gOff)),
      h('fieldset', null, legend('stop', 'Limită de oprire', sw('stop')),
        choice('stop_action', [['slow', 'Încetinește'], ['kill', 'Oprește']]),
        h('p', { cls: 'muted small' }, c.stop_action === 'kill' ? 'Procesul cel mai greu e oprit.' : 'Procesul cel mai greu e încetinit.'),
        field('CPU', 'stop_cpu_temp', sOff, 'stop_cpu_on'), field('Placă video', 'stop_gpu_temp', sOff, 'stop_gpu_on'),
        field('SSD', 'stop_disk_temp', sOff, 'stop_disk_on'), field('Ținut cel puțin', 'stop_after_s', sOff),
        c.stop_action === 'slow' ? field('Procesul încetinit rulează', 'slow_pct', sOff) : null),
      h('fieldset', null, legend('bell', 'Alerte', sw('notify')), h('p', { cls: 'muted small' }, 'Notificări pe desktop. Alertele apar oricum în aplicație.'),
        field('RAM liber sub', 'ram_alert_pct', false), field('Disc plin peste', 'disk_full_pct', false)),
    ];
    const node = h('div', { cls: 'ed' },
      h('div', { cls: 'ctitle' }, h('h2', { id: 'edTitle' }, 'Limite · ' + S.agents[E.i].name), h('button', { type: 'button', cls: 'btn ghost', 'data-act': 'closeEditor', 'aria-label': 'Închide' }, '✕')),
      sets,
      h('div', { cls: 'trow' }, h('button', { type: 'button', cls: 'btn primary', 'data-act': 'save' }, 'Salvează'),
        h('button', { type: 'button', cls: 'btn', 'data-act': 'defaults', title: 'Înapoi la valorile din orvel.conf' }, '↺ Implicite'),
        h('span', { id: 'edMsg', cls: 'edmsg ' + (E.msg.startsWith('✗') ? 'crit' : 'ok'), role: 'status' }, E.msg)));
    // Redrawn in place: the focus stays on the same control.
    const a = document.activeElement, box = $('editor');
    const key = a && box.contains(a) ? (a.dataset.key ? 'key:' + a.dataset.key + ':' + (a.dataset.act || '') + ':' + (a.dataset.val || '') : 'act:' + (a.dataset.act || '')) : null;
    box.replaceChildren(node);
    if (key) {
      const found = [...box.querySelectorAll('input, button')].find(e => (e.dataset.key ? 'key:' + e.dataset.key + ':' + (e.dataset.act || '') + ':' + (e.dataset.val || '') : 'act:' + (e.dataset.act || '')) === key);
      if (found && !found.disabled) found.focus();
    }
  }
  async function saveLimits() {
    const E = S.editor, i = E.i;
    const r = await post(i, '/api/limits?' + limitsQuery(E.cfg));
    if (!S.editor || S.editor !== E) return;
    if (r && r.ok === true) {
      E.msg = '✓ Salvat pe ' + S.agents[i].name;
      await loadAlerts(i, true);
      const g = S.A[i].alerts && S.A[i].alerts.guard;
      if (g) { E.g = g; E.cfg = Object.assign({}, obj(g.cfg)); }
      render();
      E.bad = null;
    } else if (r && r.ok === false) {
      const le = limitsError(r.error);
      E.msg = '✗ ' + le.text;
      E.bad = le.key;
    } else {
      E.msg = '✗ Nu am putut salva (agent offline sau versiune veche)';
    }
    drawEditor();
    const badField = E.bad && $('editor').querySelector('input[data-key="' + E.bad + '"]');
    if (badField && !badField.disabled) badField.focus();
  }
  async function resetLimits() {
    const E = S.editor, i = E.i;
    await post(i, '/api/limits?reset');
    await loadAlerts(i, true);
    if (S.editor !== E) return;
    const g = S.A[i].alerts && S.A[i].alerts.guard;
    if (g) { E.g = g; E.cfg = Object.assign({}, obj(g.cfg)); }
    E.msg = '↺ Valori din orvel.conf';
    E.bad = null;
    drawEditor();
    render();
  }

  // ---- actions ----
  async function startTests(i, box, picked) {
    const a = S.A[i];
    const entries = boxEntries(a.catalog, box);
    const ticks = boxTicks(ls.get('orvel-tl-' + box), entries);
    const ids = entries.filter(e => (picked ? ticks.has(str(e.id)) : e.id !== 'ai_hunt')).map(e => str(e.id));
    if (!ids.length) return;
    const what = picked ? 'testele bifate' : 'toate testele din această secțiune';
    if (!confirm('Pornesc ' + what + '?\nPlaca/procesorul vor lucra la maximum. Închide antrenările și jocurile înainte.')) return;
    a.boxMsg[box] = 'Pornesc…';
    a.starting = true;
    render();
    const r = await post(i, '/api/gputest/start?preset=lista&tests=' + encodeURIComponent(ids.join(',')), 30000);
    a.starting = false;
    a.boxMsg[box] = r && r.ok ? '' : 'Nu a pornit: ' + (r ? str(r.error) : 'agentul nu a răspuns');
    await loadTesterState(i, true);
    render();
  }
  async function showTests(i) {
    const a = S.A[i];
    a.catErr = 'Pornesc Orvel GPU…';
    render();
    // A POST: only the page's own request may make the agent start the tester.
    const r = await post(i, '/api/gputest/info?start=1', 30000);
    takeInfo(a, r);
    if (!r) a.catErr = 'Orvel GPU nu răspunde';
    a.infoAt = Date.now();
    await loadTesterState(i, true);
    render();
  }
  const RESET_TEXT = {
    gpu: 'Ștergi toate erorile memorate pentru nucleele plăcii video?\n(se păstrează o copie de siguranță; erorile vechi din jurnalul driverului nu mai sunt readăugate)',
    cpu: 'Ștergi erorile memorate pentru procesor? (nu se șterge nimic din fișiere, doar nu mai sunt afișate cele vechi)',
    ram: 'Ștergi erorile memorate pentru RAM? (nu se șterge nimic din fișiere, doar nu mai sunt afișate cele vechi)',
    disk: 'Ștergi erorile memorate pentru discuri? (nu se șterge nimic din fișiere, doar nu mai sunt afișate cele vechi)',
  };
  async function resetCores(i, dev) {
    if (!confirm(RESET_TEXT[dev])) return;
    await post(i, '/api/gpucores/reset' + (dev === 'gpu' ? '' : '?dev=' + dev));
    await loadCores(i, true);
    render();
  }
  function askNotify() {
    if (typeof Notification !== 'undefined' && Notification.permission === 'default') {
      try { Notification.requestPermission(); } catch (e) { /* older browsers */ }
    }
  }

  document.addEventListener('click', e => {
    const t = e.target.closest('[data-act]');
    if (!t) {
      if (S.drawer && !e.target.closest('#drawer') && !e.target.closest('#alertBtn')) closeDrawer();
      return;
    }
    const act = t.dataset.act, i = Number(t.dataset.agent);
    const a = S.A[Number.isFinite(i) ? i : S.sel];
    switch (act) {
      case 'range':
        S.range = Number(t.dataset.range); ls.set('orvel.range', String(S.range)); render(); break;
      case 'pkg': a.pkg = Number(t.dataset.pkg); render(); break;
      case 'edit': e.preventDefault(); openEditor(i); break;
      case 'closeEditor': closeEditor(); break;
      case 'choice': S.editor.cfg[t.dataset.key] = t.dataset.val; drawEditor(); break;
      case 'save': saveLimits(); break;
      case 'defaults': resetLimits(); break;
      case 'resume': post(i, '/api/resume').then(() => setTimeout(() => pollAlerts().then(render), 600)); break;
      case 'showTests': showTests(i); break;
      case 'startAll': startTests(i, t.dataset.box, false); break;
      case 'startPicked': startTests(i, t.dataset.box, true); break;
      case 'stopTests': post(i, '/api/gputest/stop').then(() => loadTesterState(i, true)).then(render); break;
      case 'reset': resetCores(i, t.dataset.dev); break;
      case 'seen': ls.set('orvel-gc-' + i, String(gpuCores(a.gc).incs.length)); a.fresh = 0; render(); break;
      case 'core': {
        e.preventDefault();
        const v = t.dataset.core;
        const key = v.startsWith('loc:') ? v : Number(v);
        a.selCore = a.selCore === key ? null : key; a.selGroup = null;
        ls.set('orvel-gc-' + i, String(gpuCores(a.gc).incs.length)); a.fresh = 0;
        askNotify(); render(); break;
      }
      case 'thread': a.selThread = a.selThread === Number(t.dataset.cpu) ? null : Number(t.dataset.cpu); a.selGroup = null; render(); break;
      case 'group': a.selGroup = a.selGroup === t.dataset.group ? null : t.dataset.group; render(); break;
      default: break;
    }
  });
  document.addEventListener('change', e => {
    const t = e.target;
    if (t.dataset.act === 'ack') {
      post(Number(t.dataset.agent), '/api/alerts/ack?id=' + encodeURIComponent(t.dataset.id)).then(pollAlerts).then(render);
    } else if (t.dataset.act === 'tick') {
      const box = t.dataset.box, a = S.A[S.sel];
      const ticks = boxTicks(ls.get('orvel-tl-' + box), boxEntries(a.catalog, box));
      if (t.checked) ticks.add(t.dataset.id); else ticks.delete(t.dataset.id);
      ls.set('orvel-tl-' + box, JSON.stringify([...ticks]));
      render();
    } else if (t.dataset.act === 'sw' && S.editor) {
      S.editor.cfg[t.dataset.key] = t.checked ? 'on' : 'off';
      drawEditor();
    }
  });
  document.addEventListener('input', e => {
    const t = e.target;
    if (S.editor && t.closest('#editor') && t.dataset.key && t.type === 'text') S.editor.cfg[t.dataset.key] = t.value;
  });
  document.addEventListener('keydown', e => {
    if (e.key !== 'Escape') return;
    // The editor, a modal dialog, closes itself on Escape.
    if (!S.editor && S.drawer) closeDrawer();
  });
  $('alertBtn').addEventListener('click', () => (S.drawer ? closeDrawer() : openDrawer()));
  $('drawerClose').addEventListener('click', () => closeDrawer());
  $('editor').addEventListener('close', onEditorClosed);
  // A click on the backdrop (the dialog itself, outside its content) closes it.
  $('editor').addEventListener('click', e => { if (e.target === $('editor')) closeEditor(); });
  $('ackAllBtn').addEventListener('click', async () => {
    await Promise.all(S.agents.map((_, i) => (S.A[i].alerts && Number(S.A[i].alerts.unacked) > 0 ? post(i, '/api/alerts/ack?id=all') : null)));
    await pollAlerts();
    render();
  });

  // ---- routing and boot ----
  async function route() {
    const r = parseRoute(location.hash, S.agents.length);
    const changed = r.agent !== S.sel || r.sec !== S.sec;
    const opened = r.agent !== null && r.agent !== S.sel;
    S.sel = r.agent; S.sec = r.sec;
    if (changed && S.editor) closeEditor();
    if (changed) { S.skel = null; window.scrollTo(0, 0); }
    if (opened) await Promise.all([loadHistory(r.agent), loadEvents(r.agent)]);
    render();
    await tick(true);
  }
  window.addEventListener('hashchange', route);
  window.addEventListener('resize', render);

  async function boot() {
    const clock = () => { $('clock').textContent = new Date().toLocaleTimeString('ro-RO'); };
    clock();
    setInterval(clock, 1000);
    S.range = readRange(ls.get('orvel.range'));
    const peers = await getJSON(0, '/api/peers', 2500);
    S.agents = Array.isArray(peers) && peers.length ? peers.map(p => ({ name: str(obj(p).name), url: str(obj(p).url), self: !!obj(p).self }))
      : [{ name: 'Acest PC', url: '', self: true }];
    S.A = S.agents.map(agentState);
    await Promise.all(S.agents.map(async (_, i) => {
      const hs = normHistory(await getJSON(i, '/api/history?last=90', 2500));
      if (hs) S.A[i].spark = hs.cpu.filter(v => v != null).slice(-SPARK_MAX);
    }));
    if (location.hash === '#/alerte') {
      history.replaceState(null, '', '#/');
      setTimeout(openDrawer, 300);
    }
    await route();
    setInterval(() => { if (!document.hidden) tick(false); }, 1000);
  }
  boot();
})();
