'use strict';
// orveld's dashboard, in several files that the build joins in order into one
// scope (see index.html). The pure functions come first (format.js to
// limits.js) and are exported when the files are loaded as modules (Node's
// test runner checks them without a browser); the files that touch the
// document follow.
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

// A limit as it is in force, never rounded: whole, or with its decimals
// after a comma ("7,5%"). A number, or the agent's text of one: a plain
// decimal text is stated digit for digit ("0.0000001" is not "1e-7").
function fmtLimit(v, unit) {
  const text = typeof v === 'string' ? v.trim() : '';
  if (/^-?\d+(\.\d+)?$/.test(text)) return text.replace('.', ',') + (unit || '');
  const x = text !== '' ? Number(text) : num(v);
  if (!Number.isFinite(x)) return '–';
  return String(x).replace('.', ',') + (unit || '');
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

// Test durations, as the tester's page words them.
function fmtTestDur(sec) { return durationText(num(sec)); }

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
function plural(n, one, many) { return countText(Math.round(num(n) || 0), one, many); }

// What the page can tell of agent i: 'online', 'connecting' (no answer
// yet), 'offline', or 'unknown': the page reaches the peers only through
// the agent that served it (element 0), so while that one does not answer
// nothing can be told of them.
function agentStatus(states, i) {
  const a = obj(arr(states)[i]), home = obj(arr(states)[0]);
  if (a.lite && !a.failed) return 'online';
  if (!a.answered) return 'connecting';
  return i !== 0 && home.answered && home.failed ? 'unknown' : 'offline';
}
// What the page says of a machine whose agent does not answer: the lobby's
// card, of the agent; a request refused for it, of the machine named.
function offlineText(name) {
  return (name == null ? 'Agentul' : 'Agentul de pe „' + str(name) + '”') + ' nu răspunde. Verifică dacă PC-ul e pornit și conectat.';
}
// Why a peer cannot be read while the serving agent (named) is down.
function viaDownText(name) {
  return 'pagina ajunge la el doar prin „' + str(name) + '”, care nu răspunde';
}

// The lobby's summary: "–" for what no agent has told yet (while the page
// connects, none is online or offline); the machines that cannot be read
// while the serving agent is down are counted apart, not as offline.
function lobbyLine(states) {
  const list = arr(states);
  const up = list.filter((_, i) => agentStatus(list, i) === 'online');
  const unknown = list.filter((_, i) => agentStatus(list, i) === 'unknown').length;
  const watts = up.map(a => obj(a.lite.power).wall_w).filter(has);
  return (list.some(a => a && a.answered) ? up.length : '–') + '/' + list.length + ' online' +
    (unknown ? ' · ' + unknown + ' în stare necunoscută' : '') + ' · total ≈ ' +
    (watts.length ? Math.round(watts.reduce((t, w) => t + w, 0)) : '–') + ' W la priză';
}

function sum(list, f) {
  let s = 0, any = false;
  for (const x of arr(list)) { const v = num(f(x)); if (Number.isFinite(v)) { s += v; any = true; } }
  return any ? s : NaN;
}
