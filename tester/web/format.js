'use strict';
// The tester's page, in several files that the build joins in order into one
// scope (see index.html). The pure functions come first (format.js,
// run_view.js, core_map.js) and are exported when the files are loaded as
// modules (Node's test runner checks them without a browser); the files that
// touch the document follow.
//
// Every text that comes from the API or from files reaches the document as a
// text node or an attribute value set through the DOM, never as markup.

const PRESETS = {
  rapid: { name: 'Rapid', desc: 'Verificare scurtă: performanță, toate nucleele împreună, tensor cores, VRAM și PCIe. Prinde defectele evidente.' },
  complet: { name: 'Complet', desc: 'Teste mai lungi, VRAM în multe treceri, test pe mai multe frecvențe și fiecare nucleu testat separat, ca să afli exact care e stricat.' },
  maxim: { name: 'Maxim', desc: 'Cel mai dur: sarcină lungă pe toate nucleele, 5 frecvențe, 200 de treceri VRAM și fiecare nucleu testat mai mult timp. Pentru defecte rare.' },
  eroare: { name: 'Până la eroare', desc: 'Calcule complexe ca la antrenarea AI (matrici uriașe pe tensor cores și FP32), în runde de 5 minute, până apare o eroare (max ~2 ore). Apoi testează fiecare nucleu separat ca să-l găsească pe cel stricat.' },
  harta: { name: 'Harta nucleelor', desc: '' },
  lista: { name: 'Teste alese', desc: '' },
  tot: { name: 'Toate testele', desc: '' },
};

const CATS = [
  { cat: 'gpu', name: 'Placă video', sub: 'nuclee CUDA, tensor cores, VRAM, PCIe, artefacte' },
  { cat: 'ai', name: 'Antrenare AI și calcule grele', sub: 'matrici uriașe, ca PyTorch' },
  { cat: 'cpu', name: 'Procesor', sub: 'stres și fiecare nucleu separat' },
  { cat: 'ram', name: 'Memorie RAM', sub: 'scriere + verificare' },
  { cat: 'disk', name: 'Discuri (SSD / HDD / USB)', sub: 'viteză + verificare, fără să atingă datele' },
];

// Texts that state facts of the operating system the program runs on.
const PLATFORM_TEXT = {
  adminHow: 'sudo orvel-gpu',
  noGpuWhy: 'Testele plăcii video au nevoie de o placă NVIDIA cu CUDA și de driverul NVIDIA instalat ' +
    '(se verifică cu nvidia-smi). Procesorul, memoria RAM și discurile pot fi testate și fără placă video, din lista de mai jos.',
};

const TIMELINE_MAX = 500;

function num(v, dflt) {
  const x = typeof v === 'number' ? v : (typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN);
  return Number.isFinite(x) ? x : (dflt === undefined ? NaN : dflt);
}
function int(v, dflt) {
  const x = num(v, NaN);
  return Number.isFinite(x) ? Math.trunc(x) : dflt;
}
function str(v) { return v == null ? '' : String(v); }

function fmtDur(sec) { return durationText(num(sec, 0)); }

function fmtNum(v, d) {
  const x = num(v, NaN);
  if (!Number.isFinite(x) || x < 0) return '–';
  return x.toFixed(d === undefined ? 1 : d);
}

function fmtDate(unix) {
  const t = num(unix, NaN);
  if (!Number.isFinite(t) || t <= 0) return '';
  try {
    return new Date(t * 1000).toLocaleString('ro-RO', { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' });
  } catch (e) {
    return new Date(t * 1000).toISOString();
  }
}

// Run ids are local date-times of digits and hyphens; nothing else is taken
// from the address.
function reportIdFromHash(hash) {
  const m = /^#report=([0-9-]{1,40})$/.exec(str(hash));
  return m ? m[1] : null;
}

function presetName(id) { return PRESETS[id] ? PRESETS[id].name : str(id); }

function countEntries(obj) {
  const out = [];
  if (!obj || typeof obj !== 'object') return out;
  for (const k of Object.keys(obj)) {
    const sm = parseInt(k, 10), n = num(obj[k], 0);
    if (Number.isInteger(sm) && n > 0) out.push([sm, n]);
  }
  return out.sort((a, b) => a[0] - b[0]);
}

// Romanian counts: "1 test", "2 teste", "20 de teste", "101 teste".
function plural(n, one, many) { return countText(Math.round(num(n, 0)), one, many); }
function wrongResults(n) { return plural(n, 'rezultat greșit', 'rezultate greșite'); }
function errorCount(n) { return plural(n, 'eroare', 'erori'); }
// "o dată", "de 3 ori", "de 20 de ori".
function times(n) { return int(n, 0) === 1 ? 'o dată' : 'de ' + plural(n, 'dată', 'ori'); }

// "a, b și c"
function joinAnd(parts) {
  const p = parts.filter(Boolean);
  return p.length <= 1 ? (p[0] || '') : p.slice(0, -1).join(', ') + ' și ' + p[p.length - 1];
}

// A figure with its unit, or null when there is none: "– MHz" reads as a value.
function fmtUnit(v, d, unit) {
  const s = fmtNum(v, d);
  return s === '–' ? null : s + unit;
}

// The stop temperature that the tester will use for what was typed (it holds
// it between 60 and 95 and takes 87 for an empty field), and a note when that
// is not what was typed.
function stopTempOf(raw) {
  const text = str(raw).trim();
  if (text === '') return { value: 87, note: 'Fără valoare: testul se oprește la 87 °C.' };
  const x = Number(text);
  if (!Number.isFinite(x) || x < 60) return { value: 60, note: 'Limita cea mai mică este 60 °C: testul se oprește la 60 °C.' };
  if (x > 95) return { value: 95, note: 'Limita cea mai mare este 95 °C: testul se oprește la 95 °C.' };
  return { value: x, note: '' };
}

// The tester's refusals of a start, in the page's language.
const REFUSALS = {
  'a test is already running': 'un test rulează deja.',
  'no test selected': 'nu ai ales niciun test.',
  'unknown test plan': 'planul de test nu este cunoscut.',
  'no NVIDIA GPU with CUDA found': 'nu am găsit o placă video NVIDIA cu CUDA.',
  'cannot start the run thread': 'testul nu a putut fi pornit (lipsesc resursele sistemului).',
};
function refusalText(msg) {
  const m = str(msg);
  return REFUSALS[m] || m;
}
