'use strict';
// The tester's page. The pure functions come first and are exported when the
// file is loaded as a module (Node's test runner checks them without a
// browser); the part that touches the document runs only in a browser.
//
// Every text that comes from the API or from files reaches the document as a
// text node or an attribute value set through the DOM, never as markup.

// Substituted at build time with the value the tester requires on every POST.
const API_HEADER_VALUE = '@ORVEL_API_HEADER_VALUE@';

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

// Kinds of all-SM stress tests: once one has run, every SM without errors has
// worked correctly together with the whole card. The worker's list of its
// tests fills it in when the page is built.
const STRESS_KINDS = new Set(@ORVEL_ALL_SM_STRESS_KINDS@);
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

function fmtDur(sec) {
  let s = Math.round(num(sec, 0));
  if (!(s > 0)) s = 0;
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  if (h > 0) return h + ' h ' + m + ' min';
  if (m > 0) return m + ' min' + (r !== 0 && m < 10 ? ' ' + r + ' s' : '');
  return r + ' s';
}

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
function plural(n, one, many) {
  const x = Math.round(num(n, 0));
  if (x === 1) return '1 ' + one;
  const r = Math.abs(x) % 100;
  return x + (x === 0 || (r >= 1 && r <= 19) ? ' ' : ' de ') + many;
}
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

// ---- run view ------------------------------------------------------------

function newView(id) {
  return {
    id: str(id), header: null, plan: [], t: 0, steps: [], cur: -1,
    samples: [], sms: new Map(), isolated: new Set(), isoSm: -1, perf: {},
    vram: null, pcie: null, summary: null, smIds: null, stressed: false,
    timeline: [], report: false, cpus: new Map(), isoCpu: -1, crashList: [],
  };
}

function stepRec(v, s) {
  if (!Number.isInteger(s) || s < 0 || s > 100000) return null;
  if (!v.steps[s]) {
    v.steps[s] = { status: '', start: 0, end: 0, note: '', lastTick: null, isolated: 0,
                   result: null, crashes: [], vramErr: 0, mis: new Map(), cpuMis: new Map() };
  }
  return v.steps[s];
}

function smRec(v, sm) {
  if (!v.sms.has(sm)) v.sms.set(sm, { mis: 0, crash: 0 });
  return v.sms.get(sm);
}

function cpuRec(v, cpu) {
  if (!v.cpus.has(cpu)) v.cpus.set(cpu, { mis: 0, crash: 0, step: '' });
  return v.cpus.get(cpu);
}

function stepLabel(v, s) {
  const p = v.plan[s];
  return p && p.label != null ? str(p.label) : (s >= 0 ? 'pasul ' + (s + 1) : '');
}

function stepGroup(v, s) {
  const p = v.plan[s];
  return p ? str(p.group) : '';
}

function addTimeline(v, t, s, sm, n, crash) {
  if (v.timeline.length >= TIMELINE_MAX) return;
  const last = v.samples.length ? v.samples[v.samples.length - 1] : null;
  v.timeline.push({ t, step: stepLabel(v, s), sm, n, crash,
                    temp: last ? last[1] : -1, clk: last ? last[2] : -1, power: last ? last[3] : -1 });
}

function addMismatch(v, t, s, sm, n) {
  smRec(v, sm).mis += n;
  const r = stepRec(v, s);
  if (r) r.mis.set(sm, (r.mis.get(sm) || 0) + n);
  addTimeline(v, t, s, sm, n, false);
}

function addCpuMismatch(v, s, cpu, n) {
  if (cpu < 0 || !(n > 0)) return;
  const c = cpuRec(v, cpu);
  c.mis += n;
  if (!c.step) c.step = stepLabel(v, s);
  const r = stepRec(v, s);
  if (r) r.cpuMis.set(cpu, (r.cpuMis.get(cpu) || 0) + n);
}

function foldEvent(v, e) {
  if (!e || typeof e !== 'object') return;
  const d = e.d;
  if (!d || typeof d !== 'object') return;
  const t = num(e.t, 0), s = int(e.s, -1);
  if (t > v.t) v.t = t;
  let r;
  switch (d.ev) {
    case 'run':
      v.header = d;
      v.plan = Array.isArray(d.plan) ? d.plan.filter(p => p && typeof p === 'object') : [];
      if (d.id != null) v.id = str(d.id);
      break;
    case 'step':
      if (!(r = stepRec(v, s))) break;
      v.cur = s; r.status = 'running'; r.start = t;
      v.isoCpu = -1;
      break;
    case 'step_end':
      if (!(r = stepRec(v, s))) break;
      r.status = str(d.status) || 'error'; r.end = t; v.isoSm = -1; v.isoCpu = -1;
      break;
    case 'skip':
      if (!(r = stepRec(v, s))) break;
      r.note = str(d.why).includes('error found') ? 'sărit: eroarea a fost găsită' : 'sărit: are nevoie de administrator';
      break;
    case 'sensor':
      v.samples.push([t, num(d.temp, -1), num(d.clk, -1), num(d.power, -1)]);
      break;
    case 'sms':
      if (Array.isArray(d.ids)) v.smIds = d.ids.map(x => int(x, -1)).filter(x => x >= 0);
      break;
    case 'tick':
      for (const [sm, n] of countEntries(d.bad)) addMismatch(v, t, s, sm, n);
      if (d.kind && (r = stepRec(v, s))) {
        r.lastTick = d;
        if (STRESS_KINDS.has(d.kind)) v.stressed = true;
      }
      break;
    case 'iso_start':
      v.isoSm = int(d.sm, -1);
      break;
    case 'iso': {
      const sm = int(d.sm, -1), mis = num(d.mismatch, 0);
      const bad = countEntries(d.bad);
      if (sm >= 0 && mis > 0 && !bad.some(([k]) => k === sm)) addMismatch(v, t, s, sm, mis);
      for (const [k, n] of bad) addMismatch(v, t, s, k, n);
      if (sm >= 0) {
        v.isolated.add(sm);
        if ((r = stepRec(v, s))) r.isolated += 1;
      }
      break;
    }
    case 'cpu_tick':
      for (const [cpu, n] of countEntries(d.badcpu)) addCpuMismatch(v, s, cpu, n);
      if ((r = stepRec(v, s))) r.lastTick = d;
      break;
    case 'cpu_iso_start':
      v.isoCpu = int(d.cpu, -1);
      break;
    case 'cpu_iso':
      addCpuMismatch(v, s, int(d.cpu, -1), num(d.mismatch, 0));
      if ((r = stepRec(v, s))) r.isolated += 1;
      break;
    case 'perf':
      if (d.name != null) v.perf[str(d.name)] = num(d.value, -1);
      break;
    case 'result':
      if ((r = stepRec(v, s))) r.result = d;
      if (d.kind === 'vram') v.vram = d;
      if (d.kind === 'pcie') v.pcie = d;
      if (STRESS_KINDS.has(d.kind)) v.stressed = true;
      break;
    case 'crash': {
      const p = v.plan[s];
      const step = p && p.id != null ? str(p.id) : '';
      if ((r = stepRec(v, s))) r.crashes.push(stepGroup(v, s) === 'cpu_iso' ? Object.assign({}, d, { cpu: v.isoCpu }) : d);
      // A crash in a one-thread-at-a-time processor step belongs to the
      // thread under test, as the tester counts it.
      if (stepGroup(v, s) === 'cpu_iso') {
        if (v.isoCpu >= 0) {
          const c = cpuRec(v, v.isoCpu);
          c.crash += 1;
          if (!c.step) c.step = stepLabel(v, s);
        }
        v.crashList.push({ step, cpu: v.isoCpu, msg: str(d.msg) });
        break;
      }
      const sm = int(d.target, -1);
      if (sm >= 0) smRec(v, sm).crash += 1;
      addTimeline(v, t, s, sm, 0, true);
      v.crashList.push({ step, sm, msg: str(d.msg) });
      break;
    }
    case 'memerr':
      if ((r = stepRec(v, s))) r.vramErr += num(d.n, 0);
      break;
    case 'summary':
      v.summary = d;
      break;
    default:
      break;
  }
}

const SYS_KINDS = kind => kind === 'ram' || kind === 'disk' || kind.startsWith('cpu_');

// The summary of a run whose file ends without one (the tester ended during
// the run): what its events hold, marked as interrupted.
function madeUpSummary(v) {
  const bad = {}, cpus = {};
  for (const [sm, st] of [...v.sms.entries()].sort((a, b) => a[0] - b[0])) {
    if (st.mis > 0 || st.crash > 0) bad[sm] = { mismatch: st.mis, crash: st.crash };
  }
  for (const [cpu, st] of [...v.cpus.entries()].sort((a, b) => a[0] - b[0])) {
    if (st.mis > 0 || st.crash > 0) cpus[cpu] = { mismatch: st.mis, crash: st.crash, first_step: st.step };
  }
  let vram = 0, pcie = 0, ram = 0, disk = 0;
  const sys = [];
  v.steps.forEach(r => {
    if (!r) return;
    const res = r.result, kind = res ? str(res.kind) : '';
    const errs = res ? num(res.errors, 0) : 0;
    if (kind === 'vram') vram += errs; else vram += r.vramErr;
    if (kind === 'pcie') pcie += errs;
    if (kind === 'ram') ram += errs;
    if (kind === 'disk') disk += errs;
    if (kind && SYS_KINDS(kind)) sys.push(res);
  });
  return { ev: 'summary', verdict: 'stopped', reason: '', interrupted: true, duration: v.t,
           crashes: v.crashList.length, bad_sms: bad, bad_cpus: cpus, crash_list: v.crashList.slice(0, 50),
           vram_errors: vram, pcie_errors: pcie, ram_errors: ram, disk_errors: disk, sys };
}

// A run file: one event per line; blank and unparsable lines are skipped.
function viewFromReport(id, text) {
  const v = newView(id);
  for (const line of str(text).split('\n')) {
    const l = line.trim();
    if (!l) continue;
    let e;
    try { e = JSON.parse(l); } catch (err) { continue; }
    foldEvent(v, e);
  }
  if (!v.summary) v.summary = madeUpSummary(v);
  v.report = true;
  return v;
}

// What became of a run: "live", "done" (ran to its end), "stopped" (by the
// user, the temperature limit), or "interrupted" (no summary: the tester ended).
function runOutcome(v) {
  const s = v.summary;
  if (!s) return 'live';
  if (s.interrupted) return 'interrupted';
  if (s.reason === 'user' || s.reason === 'temperature') return 'stopped';
  return 'done';
}

function progress(v) {
  const outcome = runOutcome(v);
  if (outcome === 'done') return 1;
  let total = 0, done = 0;
  v.plan.forEach((p, i) => {
    const est = Math.max(0, num(p.est_s, 0));
    total += est;
    const r = v.steps[i];
    if (!r || !r.status) return;
    if (r.status === 'running') done += Math.min(0.98 * est, Math.max(0, v.t - r.start));
    else if (r.status === 'stopped') done += Math.min(est, Math.max(0, r.end - r.start));
    else done += est;
  });
  return total > 0 ? Math.min(1, done / total) : 0;
}

function planTotal(v) {
  return v.plan.reduce((a, p) => a + Math.max(0, num(p.est_s, 0)), 0);
}

// Whether a step found a fault: wrong results, a crash, memory or transfer errors.
function stepHasErrors(v, i) {
  const r = v.steps[i];
  if (!r) return false;
  if (r.crashes.length || r.mis.size || r.cpuMis.size || r.vramErr > 0) return true;
  const res = r.result;
  if (!res) return false;
  return num(res.errors, 0) > 0 || num(res.mismatch, 0) > 0 || (res.kind === 'disk' && str(res.error) !== '');
}

// ended: the run is over, so a step still "running" was cut off with it.
function stepIcon(r, hasErrors, ended) {
  const st = r ? r.status : '';
  if (!st) return ['○', 'dim'];
  if (st === 'running') return ended ? ['■', 'warn'] : ['●', 'run'];
  if (st === 'ok') return hasErrors ? ['✕', 'bad'] : ['✓', 'ok'];
  if (st === 'crash') return ['✕', 'bad'];
  if (st === 'skipped') return ['–', 'warn'];
  if (st === 'stopped') return ['■', 'warn'];
  return ['!', 'bad'];
}

function unitsText(word, m) {
  const ids = [...m.keys()].sort((a, b) => a - b);
  const n = [...m.values()].reduce((a, b) => a + b, 0);
  return wrongResults(n) + ' pe ' + word + (ids.length > 1 ? 'ele ' : 'ul ') + ids.join(', ');
}

// The result text of a step, or null; cls is "bad" for errors, "ok" for clean
// results, "" for neutral texts.
function stepResult(v, i) {
  const r = v.steps[i];
  if (!r) return null;
  if (r.note) return { text: r.note, cls: 'warn' };
  if (r.crashes.length) {
    const cpu = stepGroup(v, i) === 'cpu_iso';
    const ids = [...new Set(r.crashes.map(c => int(cpu ? c.cpu : c.target, -1)).filter(x => x >= 0))];
    return { text: 'blocare' + (ids.length ? (cpu ? ' pe firul ' : ' pe nucleul ') + ids.join(', ') : ''), cls: 'bad' };
  }
  const group = stepGroup(v, i);
  if (group === 'isolate') {
    const base = plural(r.isolated, 'nucleu', 'nuclee');
    return r.mis.size ? { text: base + ' · ' + unitsText('nucle', r.mis), cls: 'bad' } : { text: base, cls: '' };
  }
  if (group === 'cpu_iso') {
    const base = plural(r.isolated, 'fir', 'fire') + ' testate separat';
    const text = r.isolated === 1 ? '1 fir testat separat' : base;
    return r.cpuMis.size ? { text: text + ' · ' + unitsText('fir', r.cpuMis), cls: 'bad' } : { text, cls: r.result ? 'ok' : '' };
  }
  const res = r.result;
  if (!res) {
    if (r.lastTick && r.lastTick.mismatch != null) {
      const m = num(r.lastTick.mismatch, 0);
      return { text: plural(m, 'greșeală', 'greșeli'), cls: m > 0 ? 'bad' : 'ok' };
    }
    return null;
  }
  const errs = num(res.errors, 0);
  switch (res.kind) {
    case 'perf':
      return { text: fmtNum(res.fp32_tflops, 1) + ' TFLOPS FP32', cls: 'ok' };
    case 'disk':
      if (str(res.error)) return { text: str(res.error), cls: 'bad' };
      if (errs > 0) return { text: errorCount(errs), cls: 'bad' };
      return { text: fmtNum(res.write_gbps, 2) + ' / ' + fmtNum(res.read_gbps, 2) + ' GB/s', cls: 'ok' };
    case 'ram':
      if (errs > 0) return { text: errorCount(errs), cls: 'bad' };
      return { text: fmtNum(num(res.tested_mb, 0) / 1024, 1) + ' GB fără erori', cls: 'ok' };
    case 'vram':
      if (errs > 0) return { text: errorCount(errs), cls: 'bad' };
      return { text: fmtNum(num(res.tested_mb, 0) / 1024, 1) + ' GB fără erori', cls: 'ok' };
    case 'pcie':
      if (errs > 0) return { text: errorCount(errs), cls: 'bad' };
      return { text: fmtNum(res.h2d_gbps, 1) + ' / ' + fmtNum(res.d2h_gbps, 1) + ' GB/s', cls: 'ok' };
    default:
      if (res.mismatch != null) {
        const m = num(res.mismatch, 0);
        return m > 0 ? { text: wrongResults(m), cls: 'bad' } : { text: 'corect', cls: 'ok' };
      }
      return null;
  }
}

function smTileState(v, sm) {
  const st = v.sms.get(sm);
  if (st && st.crash > 0) return 'crash';
  if (st && st.mis > 0) return 'bad';
  if (v.isolated.has(sm)) return 'iso';
  if (v.stressed) return 'all';
  return 'none';
}

// What kind of test each plan group is, for the verdict's wording.
const GROUP_KIND = { cores: 'cores', isolate: 'cores', clock: 'cores', hunt: 'cores', vram: 'vram', pcie: 'pcie',
                     perf: 'perf', cpu: 'cpu', cpu_iso: 'cpu', ram: 'ram', disk: 'disk' };

// The kinds of test that ran in a view (steps that started and were not
// skipped), with the number of disks.
function testedKinds(v) {
  const kinds = new Set();
  let disks = 0;
  v.plan.forEach((p, i) => {
    const r = v.steps[i];
    if (!r || !r.status || r.status === 'skipped' || r.note) return;
    const k = GROUP_KIND[str(p.group)];
    if (!k) return;
    kinds.add(k);
    if (k === 'disk') disks++;
  });
  return { kinds, disks };
}

const PASS_FULL = 'Placa a trecut toate testele din acest plan: toate nucleele au dat rezultate corecte, memoria video și PCIe fără erori.';

// The pass text for what ran: the full sentence when the plan tested the
// cores, the video memory and PCIe, else one that names only what was tested.
function passText(tested) {
  if (!tested) return PASS_FULL;
  const k = tested.kinds;
  const gpu = ['cores', 'vram', 'pcie'].filter(x => k.has(x));
  const sys = ['cpu', 'ram', 'disk'].filter(x => k.has(x));
  if (gpu.length === 3 && !sys.length) return PASS_FULL;
  if (!gpu.length && !sys.length) {
    if (k.has('perf')) {
      return 'Testul de viteză s-a terminat fără erori. El măsoară performanța plăcii, dar nu verifică nucleele, memoria video sau PCIe.';
    }
    return 'Niciun test nu a rulat până la capăt în acest plan, deci nu am ce verifica.';
  }
  const parts = [];
  if (k.has('cores')) parts.push('toate nucleele plăcii au dat rezultate corecte');
  const mem = [];
  if (k.has('vram')) mem.push('memoria video');
  if (k.has('pcie')) mem.push('PCIe');
  if (k.has('cpu')) parts.push('procesorul a dat rezultate corecte');
  if (k.has('ram')) mem.push('memoria RAM');
  if (k.has('disk')) mem.push(tested.disks > 1 ? 'discurile' : 'discul');
  if (mem.length) parts.push(joinAnd(mem) + ' fără erori');
  const who = sys.length ? 'Calculatorul' : 'Placa';
  return who + ' a trecut toate testele din acest plan: ' + joinAnd(parts) + '.';
}

// Whether a summary holds any error.
function summaryHasErrors(s) {
  if (!s) return false;
  return countEntriesAny(s.bad_sms).length > 0 || countEntriesAny(s.bad_cpus).length > 0 ||
    (Array.isArray(s.crash_list) && s.crash_list.length > 0) || num(s.crashes, 0) > 0 ||
    ['vram_errors', 'pcie_errors', 'ram_errors', 'disk_errors'].some(k => num(s[k], 0) > 0);
}

function gpuErrors(s) {
  return countEntriesAny(s.bad_sms).length > 0 || num(s.vram_errors, 0) > 0 || num(s.pcie_errors, 0) > 0 ||
    (Array.isArray(s.crash_list) && s.crash_list.some(c => c && c.cpu == null));
}

// tested: what ran (testedKinds), for the pass text; without it the full
// sentence is used.
function verdictOf(summary, header, tested) {
  const s = summary || {};
  if (s.interrupted) {
    const errs = summaryHasErrors(s);
    return { cls: errs ? 'fail' : 'stop', title: '■ Test întrerupt',
      text: 'Testul nu a ajuns la final: Orvel GPU s-a închis în timpul lui și nu a apucat să scrie rezultatul. ' +
        (errs ? 'Până acolo am găsit erorile de mai jos.' : 'Până acolo nu am găsit erori.') };
  }
  if (s.verdict === 'pass') return { cls: 'pass', title: '✓ Nicio eroare găsită', text: passText(tested) };
  if (s.verdict === 'fail') {
    const sysErrors = countEntriesAny(s.bad_cpus).length > 0 || num(s.ram_errors, 0) > 0 || num(s.disk_errors, 0) > 0;
    if (sysErrors && !gpuErrors(s)) {
      return { cls: 'fail', title: '✕ Calculatorul are probleme',
        text: 'Au apărut erori la procesor, memoria RAM sau discuri (vezi mai jos). Rulează din nou testul ca să vezi dacă se repetă.' };
    }
    const badSms = countEntriesAny(s.bad_sms).length > 0;
    return { cls: 'fail', title: '✕ Placa are probleme',
      text: badSms
        ? 'Un nucleu care dă rezultate greșite sau blochează placa înseamnă de obicei un defect hardware. ' +
          'Jocurile și programele grele (randare, antrenare AI) pot da erori sau se pot bloca. ' +
          'Păstrează raportul: îl poți arăta la service pentru garanție.'
        : 'Au apărut erori. Rulează din nou testul (de preferat planul Complet) ca să vezi dacă se repetă.' };
  }
  if (s.reason === 'temperature') {
    const lim = header && header.stop_temp != null ? fmtNum(header.stop_temp, 0) : '–';
    return { cls: 'stop', title: '■ Oprit: temperatură prea mare',
      text: 'Placa a ajuns la limita de ' + lim + ' °C și testul a fost oprit ca să o protejeze. ' +
        'Verifică răcirea (ventilatoare, praf, pastă termoconductoare) sau mărește limita.' };
  }
  if (s.reason === 'record') {
    return { cls: 'stop', title: '■ Raportul nu a putut fi salvat',
      text: 'Testul nu a putut scrie raportul pe disc (disc plin sau folder fără drept de scriere), deci rezultatul nu este complet. ' +
        'Eliberează spațiu pe disc și rulează din nou testul.' };
  }
  if (s.reason === 'error') {
    return { cls: 'stop', title: '■ Test oprit',
      text: 'Un test nu a putut rula (pasul marcat cu !), deci rezultatul nu este complet. Testele care au rulat nu au găsit erori.' };
  }
  return { cls: 'stop', title: '■ Test oprit', text: 'Testul a fost oprit înainte de final. Până acolo nu am găsit erori.' };
}

// Lines about crashes that no SM took the blame for, worded by where they
// happened: in a test of all SMs at once, or in a test of one SM at a time
// (whose comparison run uses all of them).
function crashNotes(summary, plan) {
  const s = summary || {};
  const list = Array.isArray(s.crash_list) ? s.crash_list.filter(c => c && typeof c === 'object' && c.cpu == null) : [];
  const groups = new Map((Array.isArray(plan) ? plan : []).map(p => [str(p.id), str(p.group)]));
  const noSm = list.filter(c => int(c.sm, -1) < 0);
  const inIso = noSm.filter(c => groups.get(str(c.step)) === 'isolate').length;
  const inAll = noSm.length - inIso;
  const named = list.some(c => int(c.sm, -1) >= 0) || countEntriesAny(s.bad_sms).length > 0;
  const planIsolates = [...groups.values()].includes('isolate');
  const out = [];
  if (inAll > 0) {
    out.push('Placa s-a blocat ' + times(inAll) + ' în timp ce lucrau toate nucleele' +
      (named || planIsolates ? '.' : '. Planurile Complet sau Maxim testează apoi fiecare nucleu separat, ca să afli care a blocat placa.'));
  }
  if (inIso > 0) {
    out.push('În testul pe fiecare nucleu, placa s-a blocat ' + times(inIso) +
      ' la calculul de comparație, pe care îl fac toate nucleele împreună, așa că nucleul vinovat nu a putut fi numit. ' +
      'O placă ce se blochează mereu are de obicei un defect hardware: păstrează raportul pentru service.');
  }
  return out;
}

// Members of a JSON object keyed by unit number, ascending.
function countEntriesAny(obj) {
  const out = [];
  if (!obj || typeof obj !== 'object') return out;
  for (const k of Object.keys(obj)) {
    const id = parseInt(k, 10);
    if (Number.isInteger(id) && obj[k] && typeof obj[k] === 'object') out.push([id, obj[k]]);
  }
  return out.sort((a, b) => a[0] - b[0]);
}

// The header's short line about the run shown.
function runChipText(v, outcome, pct) {
  if (outcome === 'live') return '● Test în curs · ' + Math.floor(pct * 100) + ' %';
  return verdictOf(v.summary, v.header, testedKinds(v)).title;
}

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
  return { groups, shown: [...shown].sort((a, b) => a - b), smGroups, locGroups, mapped: mapIds.length > 0, map };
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
    groupIncidents, incidentNews, incidentPlace, incidentTally,
  };
}

// ---- the document --------------------------------------------------------

if (typeof document !== 'undefined') (function page() {
  const $ = id => document.getElementById(id);

  function h(tag, props, ...kids) {
    const e = document.createElement(tag);
    if (props) {
      for (const k of Object.keys(props)) {
        const v = props[k];
        if (v == null || v === false) continue;
        if (k === 'class') e.className = v;
        else if (k.startsWith('on') && typeof v === 'function') e.addEventListener(k.slice(2), v);
        else e.setAttribute(k, v === true ? '' : String(v));
      }
    }
    for (const c of kids.flat(Infinity)) {
      if (c == null || c === false) continue;
      e.append(c instanceof Node ? c : String(c));
    }
    return e;
  }
  function show(el, on) { el.hidden = !on; }

  // Small line icons kept in the page itself (a template): emoji fonts are
  // not everywhere.
  function icon(name) {
    const t = $('icons');
    const s = t && t.content.querySelector('[data-ico="' + name + '"]');
    return s ? s.cloneNode(true) : null;
  }

  function lsGet(k) { try { return window.localStorage.getItem(k); } catch (e) { return null; } }
  function lsSet(k, v) { try { window.localStorage.setItem(k, v); } catch (e) { /* storage refused */ } }

  // A request that did not reach the tester (refused connection, reset) is
  // marked, so that polling can tell a silent tester from an error answer.
  async function api(path, fields) {
    const opt = {};
    if (fields !== undefined) {
      opt.method = 'POST';
      opt.headers = { 'X-Orvel-GPU': API_HEADER_VALUE, 'Content-Type': 'application/x-www-form-urlencoded' };
      opt.body = new URLSearchParams(fields).toString();
    }
    let r, text;
    try {
      r = await fetch(path, opt);
      text = await r.text();
    } catch (e) {
      const err = new Error('Orvel GPU nu răspunde');
      err.network = true;
      throw err;
    }
    let data = text;
    try { data = JSON.parse(text); } catch (e) { /* kept as text */ }
    if (r.status < 200 || r.status > 299) {
      throw new Error(data && typeof data === 'object' && data.error != null ? str(data.error) : String(r.status));
    }
    return data;
  }

  // Page state.
  let info = null, preset = 'rapid', since = 0, view = null, polling = false, liveMode = false;
  let sel = null, ttab = 'all', cores = null, coreAgg = null, coreTested = false;
  let usable = false, starting = false, reprobing = false;
  let timers = [], closed = false;
  // Connection: polls that failed in a row; while offline only every third
  // state tick asks, and the first answer reloads everything.
  let online = true, failures = 0, offlineTicks = 0;
  // Set by a start from this page: bring the run into view when it is drawn.
  let bringRun = false;

  // ---- dialogs (message box, core window) ----
  let modalOpener = null;
  function focusable(el) {
    return el && el.isConnected && !el.disabled && el.getClientRects().length > 0 && !el.closest('[hidden]');
  }
  // Redraws a list of controls told apart by `attr`: the focus, and the
  // control an open dialog returns the focus to, move to the new control
  // with the same value.
  function replaceKeyed(box, kids, attr) {
    const a = document.activeElement;
    const focused = a && a !== box && box.contains(a) ? a.getAttribute(attr) : null;
    const opener = modalOpener && box.contains(modalOpener) ? modalOpener.getAttribute(attr) : null;
    box.replaceChildren(...kids);
    const find = key => key == null ? null : [...box.querySelectorAll('[' + attr + ']')].find(x => x.getAttribute(attr) === key);
    const now = find(focused);
    if (now) now.focus({ preventScroll: true });
    if (opener != null) modalOpener = find(opener) || modalOpener;
  }
  function closeModal() {
    const m = $('modal');
    if (m.open) m.close();
  }
  function onModalClosed() {
    $('modalBox').replaceChildren();
    const back = modalOpener;
    modalOpener = null;
    if (focusable(back)) back.focus();
  }
  // back: where the focus returns when the control that opened the dialog
  // no longer holds it (a button disabled during its request).
  function openModal(back, ...kids) {
    const m = $('modal');
    if (!m.open) {
      const a = document.activeElement;
      modalOpener = a && a !== document.body ? a : back;
    }
    $('modalBox').replaceChildren(...kids);
    const title = $('modalBox').querySelector('h2, .msg');
    if (title) {
      title.id = 'modalTitle';
      m.setAttribute('aria-labelledby', 'modalTitle');
    }
    if (!m.open) m.showModal();
    const first = $('modalBox').querySelector('[data-autofocus]');
    if (first) first.focus();
  }
  function msgBox(text, back) {
    openModal(back || null, h('p', { class: 'msg' }, text),
      h('div', { class: 'actions' }, h('button', { class: 'btn primary', type: 'button', 'data-autofocus': true, onclick: closeModal }, 'OK')));
  }

  // ---- connection ----
  function setOnline(on) {
    if (closed || on === online) return;
    online = on;
    document.body.classList.toggle('offline', !on);
    show($('connChip'), !on);
    updateControls();
    if (view) drawRun();
    if (on) reloadAll();
  }

  // After the tester answers again: it may be another process with another
  // machine, history and core map.
  async function reloadAll() {
    try {
      const fresh = await api('/api/info');
      if (fresh && typeof fresh === 'object') { info = fresh; applyInfo(); }
    } catch (e) { /* the next tick tries again */ }
    loadHistory();
    loadLive();
    loadCores();
  }

  function noteFailure(e) {
    if (!e || !e.network) return;
    failures += 1;
    if (failures >= 2) setOnline(false);
  }
  function noteSuccess() {
    failures = 0;
    setOnline(true);
  }

  // Buttons that need the tester, or that must wait for the run to end.
  function updateControls() {
    if (closed) return;
    const busy = liveMode || !online;
    $('startBtn').disabled = busy || starting;
    if (sel) renderBar();
    $('stopBtn').disabled = !online;
    $('quitBtn').disabled = !online;
    $('coreReset').disabled = !online;
    $('reprobeBtn').disabled = !online || reprobing;
    const r = $('coreWinReset');
    if (r) r.disabled = !online;
    const dl = $('dlLink');
    if (dl) {
      dl.classList.toggle('off', !online);
      if (online) { dl.removeAttribute('aria-disabled'); dl.removeAttribute('tabindex'); }
      else { dl.setAttribute('aria-disabled', 'true'); dl.setAttribute('tabindex', '-1'); }
    }
  }

  // ---- information ----
  function firstGpuSms() {
    return info && Array.isArray(info.gpus) && info.gpus[0] ? int(info.gpus[0].sms, 0) : 0;
  }

  function selectedGpu() {
    if (!usable) return null;
    const idx = int($('devSel').value, NaN);
    return info.gpus.find(g => int(g.index, 0) === idx) || info.gpus[0];
  }

  function renderNoGpu(detail) {
    show($('noGpu'), true);
    $('noGpuDetail').textContent = detail ? 'Detaliu: ' + detail : '';
    show($('noGpuDetail'), !!detail);
    $('noGpuWhy').textContent = PLATFORM_TEXT.noGpuWhy;
    show($('gpuPanel'), false);
    show($('presetPanel'), false);
  }

  function applyInfo() {
    $('dataDir').textContent = str(info.data_dir);
    usable = info.cuda === true && Array.isArray(info.gpus) && info.gpus.length > 0;
    if (!usable) {
      renderNoGpu(str(info.error));
    } else {
      show($('noGpu'), false);
      const selEl = $('devSel'), prev = selEl.value;
      selEl.replaceChildren(...info.gpus.map(g => h('option', { value: int(g.index, 0) }, int(g.index, 0) + ': ' + str(g.name))));
      if (prev && info.gpus.some(g => String(int(g.index, 0)) === prev)) selEl.value = prev;
      show(selEl, info.gpus.length >= 2);
      renderGpuTiles();
      const note = $('clockNote');
      note.replaceChildren();
      if (!str(info.clock_lock)) {
        note.append('Testul pe frecvențe fixe din planurile Complet și Maxim are nevoie de drepturi de administrator. ',
          'Pornește Orvel GPU cu ', h('b', null, PLATFORM_TEXT.adminHow), ' dacă vrei și acest test. ',
          'Celelalte teste merg normal.');
      }
      show(note, !str(info.clock_lock));
      show($('gpuPanel'), true);
      renderPresets();
      show($('presetPanel'), !(view && !view.report && liveMode));
    }
    renderList();
    renderCores();
    updateControls();
  }

  function renderGpuTiles() {
    const g = selectedGpu();
    if (!g) return;
    const tile = (k, v) => h('div', { class: 'tile' }, h('div', { class: 'k' }, k), h('div', { class: 'v' }, v));
    $('gpuTiles').replaceChildren(
      tile('Model', str(g.name)),
      tile('Memorie video', fmtNum(num(g.vram_mb, 0) / 1024, 1) + ' GB'),
      tile('Nuclee (SM)', String(int(g.sms, 0))),
      tile('Arhitectură CUDA', str(g.cc)),
      tile('Frecvență maximă', num(g.max_clock, -1) > 0 ? Math.round(num(g.max_clock, 0)) + ' MHz' : '–'),
      tile('Driver', str(info.driver) || '–'),
      tile('CUDA', str(info.cuda_version) || '–'),
      tile('Slot PCIe', str(g.bus) || '–'));
  }

  function renderPresets() {
    const list = Array.isArray(info.presets) ? info.presets.filter(p => p && p.id != null) : [];
    if (list.length && !list.some(p => str(p.id) === preset)) preset = str(list[0].id);
    $('presetCards').replaceChildren(...list.map(p => {
      const id = str(p.id);
      return h('button', { class: 'card' + (id === preset ? ' on' : ''), 'data-preset': id, type: 'button',
        'aria-pressed': id === preset ? 'true' : 'false', onclick: () => choosePreset(id) },
        h('div', { class: 'cardhead' }, h('span', { class: 'name' }, presetName(id)),
          h('span', { class: 'dur' }, '~' + fmtDur(p.est_s))),
        PRESETS[id] && PRESETS[id].desc ? h('div', { class: 'desc' }, PRESETS[id].desc) : null);
    }));
  }

  // The cards are marked in place: drawing them again would take the focus
  // away from the card just chosen.
  function choosePreset(id) {
    preset = id;
    for (const c of $('presetCards').querySelectorAll('.card')) {
      const on = c.getAttribute('data-preset') === id;
      c.classList.toggle('on', on);
      c.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
  }

  function showStopTempNote() {
    const r = stopTempOf($('stopTemp').value);
    $('stopTempNote').textContent = r.note;
    show($('stopTempNote'), !!r.note);
  }

  // ---- test list ----
  function catalog() { return info && Array.isArray(info.catalog) ? info.catalog.filter(g => g && g.id != null) : []; }
  function catName(cat) { const c = CATS.find(x => x.cat === cat); return c ? c.name : str(cat); }
  function visibleGroups() { return catalog().filter(g => ttab === 'all' || g.cat === ttab); }
  function saveSel() { lsSet('og-sel', JSON.stringify([...sel])); }

  function renderList() {
    const cat = catalog();
    show($('listPanel'), cat.length > 0);
    if (!cat.length) return;
    if (sel === null) {
      let stored = null;
      try { stored = JSON.parse(lsGet('og-sel') || 'null'); } catch (e) { stored = null; }
      if (Array.isArray(stored) && stored.length) sel = new Set(stored.map(str));
      else sel = new Set(cat.filter(g => g.id !== 'ai_hunt').map(g => str(g.id)));
      ttab = lsGet('og-tab') || 'all';
    }
    const present = CATS.filter(c => cat.some(g => g.cat === c.cat));
    if (ttab !== 'all' && !present.some(c => c.cat === ttab)) ttab = 'all';
    $('tabs').replaceChildren(
      h('button', { class: 'tab' + (ttab === 'all' ? ' on' : ''), 'data-tab': 'all', type: 'button', onclick: () => setTab('all') },
        'Toate', h('span', { class: 'cnt' }, String(cat.length))),
      ...present.map(c => h('button', { class: 'tab' + (ttab === c.cat ? ' on' : ''), 'data-tab': c.cat, type: 'button',
        onclick: () => setTab(c.cat) }, c.name, h('span', { class: 'cnt' }, String(cat.filter(g => g.cat === c.cat).length)))));
    const vis = visibleGroups();
    const blocks = [];
    for (const c of CATS) {
      const gs = vis.filter(g => g.cat === c.cat);
      if (!gs.length) continue;
      blocks.push(h('div', { class: 'cat' },
        h('div', { class: 'cathead' }, h('b', null, c.name), ' ', h('span', { class: 'muted' }, c.sub + ' · ' + plural(gs.length, 'test', 'teste'))),
        ...gs.map(g => {
          const id = str(g.id);
          const box = h('input', { type: 'checkbox', 'data-id': id });
          box.checked = sel.has(id);
          box.addEventListener('change', () => {
            if (box.checked) sel.add(id); else sel.delete(id);
            saveSel();
            renderBar();
          });
          return h('label', { class: 'grp' }, box,
            h('span', { class: 'gtext' }, h('span', { class: 'gname' }, str(g.name)), h('span', { class: 'gdesc' }, str(g.desc))),
            h('span', { class: 'dur' }, '~' + fmtDur(g.est_s)));
        })));
    }
    $('groups').replaceChildren(...blocks);
    renderBar();
  }

  function setTab(t) {
    ttab = t;
    lsSet('og-tab', t);
    renderList();
    const b = $('tabs').querySelector('[data-tab="' + t + '"]');
    if (b) b.focus();
  }

  function renderBar() {
    const vis = visibleGroups();
    const chosen = vis.filter(g => sel.has(str(g.id)));
    const suffix = ttab !== 'all' ? ' (' + catName(ttab) + ')' : '';
    const est = gs => gs.reduce((a, g) => a + Math.max(0, num(g.est_s, 0)), 0);
    const n = chosen.length;
    $('selCount').textContent = (n === 1 ? '1 test bifat' : plural(n, 'test', 'teste') + ' bifate') + suffix +
      ' · durată estimată ~' + fmtDur(est(chosen));
    const all = vis.filter(g => g.id !== 'ai_hunt');
    const busy = liveMode || !online || starting;
    $('runAllBtn').textContent = '▶ Toate' + suffix + ' (~' + fmtDur(est(all)) + ')';
    $('runAllBtn').disabled = all.length === 0 || busy;
    $('runSelBtn').disabled = n === 0 || busy;
    $('listBusy').textContent = liveMode ? 'Un test rulează: poți porni altul după ce se termină.' : '';
    show($('listBusy'), liveMode);
  }

  // ---- starting ----
  function askNotify() {
    try {
      if ('Notification' in window && Notification.permission === 'default') {
        const p = Notification.requestPermission();
        if (p && p.catch) p.catch(() => {});
      }
    } catch (e) { /* not offered */ }
  }

  async function startPlan(fields, btn, refusal) {
    if (starting || liveMode || !online) return;
    askNotify();
    closeReport();
    const g = selectedGpu();
    fields.device = g ? String(int(g.index, 0)) : '0';
    fields.stop_temp = $('stopTemp').value;
    starting = true;
    btn.disabled = true;
    try {
      await api('/api/start', fields);
      since = 0; view = null; liveMode = true; bringRun = true;
      poll();
    } catch (e) {
      msgBox(refusal + refusalText(e.message), btn);
    } finally {
      starting = false;
      updateControls();
    }
  }

  // ---- polling ----
  async function poll() {
    if (polling || closed) return;
    if (!online && (offlineTicks++ % 3) !== 0) return;
    polling = true;
    try {
      const asked = since;
      let st;
      try {
        st = await api('/api/state?since=' + asked);
      } catch (e) {
        noteFailure(e);
        return;
      }
      noteSuccess();
      if (closed || !st || typeof st !== 'object') return;
      const total = int(st.total, 0);
      // The run this page followed is not the tester's run any more: the
      // tester ended during it and a new one answers. Show what its file holds.
      if (liveMode && view && !view.report && str(st.id) !== view.id && st.status !== 'running') {
        const lost = view.id;
        liveMode = false;
        await showEndedRun(lost);
        return;
      }
      if (!(st.status === 'running' || (liveMode && total !== 0))) return;
      const events = Array.isArray(st.events) ? st.events : [];
      if (!view || view.report || view.id !== str(st.id) || total < since) {
        view = newView(st.id);
        since = 0;
        // Events counted from another run's position would fold into the
        // wrong place: ask again from the start.
        if (asked !== 0) return;
      }
      for (const e of events) foldEvent(view, e);
      since = total;
      liveMode = true;
      show($('presetPanel'), usable && st.status !== 'running');
      drawRun();
      if (st.status !== 'running') {
        liveMode = false;
        show($('presetPanel'), usable);
        drawRun();
        // The history and the core grid above the verdict change with the
        // run's end: scroll once they are drawn, or the verdict lands off
        // its place.
        await loadHistory();
        if (closed) return;
        updateControls();
        bringVerdict();
      } else if (bringRun) {
        bringRun = false;
        $('runPanel').scrollIntoView({ behavior: 'smooth', block: 'start' });
        const stop = $('stopBtn');
        if (focusable(stop)) stop.focus({ preventScroll: true });
      }
    } finally {
      polling = false;
      updateControls();
    }
  }

  // The end of a followed run: its verdict is brought into view, and the
  // focus, when it was on the stop button, moves to the verdict. Called once
  // everything above it is drawn: a smooth scroll keeps the place it set out
  // for.
  function bringVerdict() {
    bringRun = false;
    if ($('modal').open || $('resultPanel').hidden) return;
    const a = document.activeElement;
    const box = $('verdict').querySelector('.verdict');
    $('resultPanel').scrollIntoView({ behavior: 'smooth', block: 'start' });
    if (box && (!a || a === document.body || a === $('stopBtn') || !focusable(a))) box.focus({ preventScroll: true });
  }

  async function showEndedRun(id) {
    const history = loadHistory();
    show($('presetPanel'), usable);
    const text = await fetchReport(id);
    await history;
    if (closed) return;
    if (text == null) {
      view = null;
      hideRun();
    } else {
      view = viewFromReport(id, text);
      view.ended = true;
      drawRun();
    }
    updateControls();
    if (view) bringVerdict();
  }

  // ---- run panel ----
  function hideRun() {
    for (const id of ['runPanel', 'resultPanel', 'sensorPanel', 'smPanel']) show($(id), false);
    show($('runChip'), false);
  }

  function closeReport() {
    if (view && view.report) { view = null; hideRun(); }
  }

  const OUTCOME_TITLE = { done: 'Test terminat: ', stopped: 'Test oprit: ', interrupted: 'Test întrerupt: ' };

  function drawRun() {
    if (!view) { hideRun(); return; }
    const v = view, hd = v.header || {}, gpu = hd.gpu && typeof hd.gpu === 'object' ? hd.gpu : {};
    const live = !v.report && liveMode;
    const outcome = live ? 'live' : runOutcome(v);
    let title;
    if (v.report && !v.ended) title = 'Raport: ';
    else if (live) title = online ? 'Test în curs: ' : 'Fără legătură cu Orvel GPU: ';
    else title = OUTCOME_TITLE[outcome] || 'Test terminat: ';
    title += presetName(hd.preset);
    if (str(gpu.name)) title += ' · ' + str(gpu.name);
    if (v.report && fmtDate(hd.started)) title += ' · ' + fmtDate(hd.started);
    $('runTitle').textContent = title;
    show($('stopBtn'), live);
    $('runTime').textContent = live ? fmtDur(v.t) + ' / ~' + fmtDur(planTotal(v))
      : fmtDur(v.summary && !v.summary.interrupted ? v.summary.duration : v.t);
    const pct = progress(v);
    $('progBar').style.width = (pct * 100).toFixed(1) + '%';
    $('progBar').className = outcome === 'live' || outcome === 'done' ? '' : 'halt';
    $('stepList').replaceChildren(...v.plan.map((p, i) => {
      const [ic, cls] = stepIcon(v.steps[i], stepHasErrors(v, i), !!v.summary);
      const res = stepResult(v, i);
      return h('li', { class: 'step' + (!v.summary && v.steps[i] && v.steps[i].status === 'running' ? ' cur' : '') },
        h('span', { class: 'icon ' + cls }, ic),
        h('span', { class: 'label' }, str(p.label)),
        h('span', { class: 'res ' + (res ? res.cls : '') }, res ? res.text : ''));
    }));
    show($('runPanel'), true);
    drawResult();
    drawSensors();
    drawSms();
    const chip = $('runChip');
    if (v.report && !v.ended) {
      show(chip, false);
    } else {
      chip.textContent = live && !online ? '● Test în curs · fără legătură' : runChipText(v, live ? 'live' : outcome, pct);
      const vd = v.summary ? verdictOf(v.summary, hd, testedKinds(v)).cls : 'run';
      chip.className = 'chip runchip ' + (live ? 'run' : vd);
      show(chip, true);
    }
  }

  function badSmLine(v, sm, b) {
    const parts = [];
    if (num(b.mismatch, 0) > 0) parts.push(wrongResults(num(b.mismatch, 0)) + ' în tot testul');
    if (num(b.crash, 0) > 0) parts.push('a blocat placa ' + times(num(b.crash, 0)));
    const first = v.timeline.find(e => e.sm === sm);
    const when = first
      ? [fmtDur(first.t), first.step, fmtUnit(first.clk, 0, ' MHz'), fmtUnit(first.temp, 0, ' °C')]
      : b.first_t != null ? [fmtDur(b.first_t), str(b.first_step), fmtUnit(b.first_clk, 0, ' MHz'), fmtUnit(b.first_temp, 0, ' °C')] : [];
    const w = when.filter(Boolean);
    return h('li', null, h('b', null, 'Nucleul (SM) ' + sm), ': ' + parts.join(', ') + (w.length ? ' (prima dată la ' + w.join(', ') + ')' : ''));
  }

  function drawResult() {
    const v = view, s = v.summary;
    if (!s) { show($('resultPanel'), false); return; }
    const hd = v.header || {};
    const vd = verdictOf(s, hd, testedKinds(v));
    const items = [];
    for (const [sm, b] of countEntriesAny(s.bad_sms)) items.push(badSmLine(v, sm, b));
    for (const t of crashNotes(s, v.plan)) items.push(h('li', null, t));
    if (num(s.vram_errors, 0) > 0) items.push(h('li', null, errorCount(num(s.vram_errors, 0)) + ' în memoria video (VRAM)'));
    if (num(s.pcie_errors, 0) > 0) items.push(h('li', null, errorCount(num(s.pcie_errors, 0)) + ' la transferul PCIe'));
    for (const [cpu, b] of countEntriesAny(s.bad_cpus)) {
      let t = 'Procesor, firul ' + cpu + ': ' + wrongResults(num(b.mismatch, 0));
      if (num(b.crash, 0) > 0) t += ', a blocat testul';
      if (str(b.first_step)) t += ' (prima dată la ' + str(b.first_step) + ')';
      items.push(h('li', null, t));
    }
    if (num(s.ram_errors, 0) > 0) items.push(h('li', null, errorCount(num(s.ram_errors, 0)) + ' în memoria RAM'));
    if (num(s.disk_errors, 0) > 0) items.push(h('li', null, errorCount(num(s.disk_errors, 0)) + ' pe disc'));
    if (num(s.skipped, 0) > 0) {
      const n = num(s.skipped, 0);
      items.push(h('li', null, (n === 1 ? '1 test pe frecvență fixă sărit' : plural(n, 'test', 'teste') + ' pe frecvență fixă sărite') +
        ' (au nevoie de administrator)'));
    }
    const id = str(hd.id) || v.id;
    const foot = h('div', { class: 'vfoot' },
      id ? h('a', { class: 'btn', id: 'dlLink', href: '/api/report?dl=1&id=' + encodeURIComponent(id) }, 'Descarcă raportul') : null,
      v.report ? h('button', { class: 'btn', id: 'closeReport', type: 'button', onclick: closeReportByUser }, 'Închide raportul') : null,
      h('span', { class: 'muted' }, 'Durată: ' + fmtDur(s.duration)));
    $('verdict').replaceChildren(h('div', { class: 'verdict ' + vd.cls, tabindex: '-1' },
      h('h2', null, vd.title), h('p', null, vd.text), items.length ? h('ul', null, items) : null, foot));
    $('resultTables').replaceChildren(...resultTables(v, s));
    show($('resultPanel'), true);
  }

  // The report is closed; the focus goes back to the history row it came
  // from, when there is one.
  function closeReportByUser() {
    const id = view ? view.id : '';
    closeReport();
    const row = [...$('histBody').querySelectorAll('.hrow')].find(r => r.getAttribute('data-id') === id);
    if (row) row.focus();
  }

  function table(title, head, rows, note, wide) {
    return h('div', { class: 'panel tbl' + (wide ? ' wide' : '') }, h('h3', null, title),
      rows.length ? h('table', null, head ? h('thead', null, h('tr', null, head.map(x => h('th', null, x)))) : null,
        h('tbody', null, rows.map(r => h('tr', null, r.map(c => h('td', null, c))))))
        : h('p', { class: 'muted' }, '–'),
      note ? h('p', { class: 'muted' }, note) : null);
  }

  // Tables name only what the run tested: a section whose test did not run
  // is left out.
  function resultTables(v, s) {
    const out = [];
    const tested = testedKinds(v).kinds;
    const pr = s.perf && typeof s.perf === 'object' ? s.perf : {};
    const fig = (name, key) => (v.perf[name] != null ? v.perf[name] : num(pr[key], -1));
    const perfRows = [];
    const addPerf = (label, x, unit, d) => { if (Number.isFinite(x) && x >= 0) perfRows.push([label, fmtNum(x, d) + ' ' + unit]); };
    addPerf('FP32', fig('og_perf_fp32', 'fp32_tflops'), 'TFLOPS', 1);
    addPerf('FP64', fig('og_perf_fp64', 'fp64_tflops'), 'TFLOPS', 1);
    addPerf('Tensor FP16', fig('og_perf_tensor', 'tensor_fp16_tflops'), 'TFLOPS', 1);
    addPerf('INT32', fig('og_perf_int32', 'int32_tiops'), 'TIOPS', 1);
    addPerf('Viteza memoriei video', fig('vram_bandwidth', 'vram_gbps'), 'GB/s', 0);
    if (perfRows.length || tested.has('perf')) out.push(table('Performanță măsurată', null, perfRows));

    const vr = v.vram || (s.vram && typeof s.vram === 'object' ? s.vram : null);
    const pc = v.pcie || (s.pcie && typeof s.pcie === 'object' ? s.pcie : null);
    const memRows = [];
    if (vr) memRows.push(['VRAM testată', fmtNum(num(vr.tested_mb, 0) / 1024, 1) + ' GB × ' + int(vr.passes, 0)]);
    if (vr || tested.has('vram')) memRows.push(['Erori VRAM', String(num(s.vram_errors, 0))]);
    if (pc) memRows.push(['PCIe către placă / înapoi', fmtNum(pc.h2d_gbps, 1) + ' / ' + fmtNum(pc.d2h_gbps, 1) + ' GB/s']);
    if (pc || tested.has('pcie')) memRows.push(['Erori transfer', String(num(s.pcie_errors, 0))]);
    if (memRows.length) out.push(table('Memorie și PCIe', null, memRows));

    // Processor, RAM and disk results, each under its step's label; a
    // summary without the steps' events (none here) falls back to its own list.
    const sysRes = [];
    v.plan.forEach((p, i) => {
      const r = v.steps[i];
      if (r && r.result && SYS_KINDS(str(r.result.kind))) sysRes.push([str(p.label), r.result, r]);
    });
    if (!sysRes.length) for (const r of Array.isArray(s.sys) ? s.sys : []) if (r && typeof r === 'object') sysRes.push(['', r, null]);
    const sysRows = [];
    for (const [label, r, rec] of sysRes) {
      const kind = str(r.kind);
      if (kind === 'disk') {
        sysRows.push([label || str(r.label) || str(r.path),
          str(r.error) ? str(r.error) : 'scriere ' + fmtNum(r.write_gbps, 2) + ' GB/s · citire ' + fmtNum(r.read_gbps, 2) +
            ' GB/s · ' + fmtNum(r.iops_4k, 0) + ' citiri 4 KiB/s',
          errorCount(num(r.errors, 0))]);
      } else if (kind === 'ram') {
        sysRows.push([label || 'RAM', fmtNum(num(r.tested_mb, 0) / 1024, 1) + ' GB × ' + plural(int(r.passes, 0), 'trecere', 'treceri') +
          ' · scriere ' + fmtNum(r.write_gbps, 1) + ' GB/s · verificare ' + fmtNum(r.verify_gbps, 1) + ' GB/s', errorCount(num(r.errors, 0))]);
      } else if (kind.startsWith('cpu_')) {
        let mis = r.mismatch != null ? num(r.mismatch, 0) : null;
        if (mis === null && rec) mis = [...rec.cpuMis.values()].reduce((a, b) => a + b, 0);
        sysRows.push([label || 'Procesor', plural(int(r.cpus, 0), 'fir', 'fire'), mis === null ? '' : mis > 0 ? wrongResults(mis) : 'corect']);
      }
    }
    if (sysRows.length) out.push(table('Procesor, RAM și discuri', null, sysRows));

    if (v.timeline.length) {
      const rows = v.timeline.slice(0, 200).map(e => [fmtDur(e.t), e.sm >= 0 ? 'SM ' + e.sm : 'toate', e.step,
        e.crash ? 'blocare' : wrongResults(e.n), fmtUnit(e.clk, 0, ' MHz') || '–', fmtUnit(e.temp, 0, ' °C') || '–',
        fmtUnit(e.power, 0, ' W') || '–']);
      const more = v.timeline.length - 200;
      out.push(table('Când au apărut erorile', ['Timp', 'Nucleu', 'Test', 'Eroare', 'Frecvență', 'Temperatură', 'Consum'], rows,
        more > 0 ? 'Încă ' + plural(more, 'rând', 'rânduri') + ' nu sunt afișate aici (sunt în raportul descărcat).' : '', true));
    }
    return out;
  }

  // ---- sensors ----
  const CHARTS = [
    { id: 'chTemp', cap: 'capTemp', idx: 1, color: '#f87171', lo: 30, hi: 90, unit: '°', capUnit: '°C' },
    { id: 'chClk', cap: 'capClk', idx: 2, color: '#a78bfa', lo: 0, hi: 3000, unit: '', capUnit: ' MHz' },
    { id: 'chPow', cap: 'capPow', idx: 3, color: '#fbbf24', lo: 0, hi: 300, unit: 'W', capUnit: ' W' },
  ];

  function drawSensors() {
    const v = view;
    show($('sensorPanel'), !!v && v.samples.length > 0);
    if (!v || !v.samples.length) return;
    for (const c of CHARTS) {
      const pts = v.samples.filter(s => s[c.idx] >= 0).map(s => [s[0], s[c.idx]]);
      const cv = $(c.id);
      drawChart(cv, pts, c);
      if (pts.length) {
        const mx = Math.max(...pts.map(p => p[1]));
        $(c.cap).textContent = Math.round(pts[pts.length - 1][1]) + c.capUnit + ' (max ' + Math.round(mx) + ')';
      } else {
        $(c.cap).textContent = '–';
      }
    }
  }

  function drawChart(cv, pts, c) {
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(50, cv.clientWidth || 300), hgt = 80;
    cv.width = Math.round(w * dpr);
    cv.height = Math.round(hgt * dpr);
    const g = cv.getContext('2d');
    if (!g) return;
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, hgt);
    let lo = c.lo, hi = c.hi;
    for (const p of pts) { lo = Math.min(lo, p[1]); hi = Math.max(hi, p[1]); }
    const top = 6, bot = hgt - 6, left = 34, right = w - 4;
    g.strokeStyle = '#222a3a';
    g.lineWidth = 1;
    for (let i = 0; i < 3; i++) {
      const y = Math.round(top + (bot - top) * i / 2) + 0.5;
      g.beginPath(); g.moveTo(left, y); g.lineTo(right, y); g.stroke();
    }
    g.fillStyle = '#8a93a6';
    g.font = '10px system-ui, sans-serif';
    g.textBaseline = 'top';
    g.fillText(Math.round(hi) + c.unit, 2, top - 2);
    g.textBaseline = 'bottom';
    g.fillText(Math.round(lo) + c.unit, 2, bot + 2);
    if (pts.length < 2) return;
    const t0 = pts[0][0], t1 = pts[pts.length - 1][0], span = Math.max(1e-6, t1 - t0);
    g.strokeStyle = c.color;
    g.lineWidth = 1.6;
    g.beginPath();
    pts.forEach((p, i) => {
      const x = left + (right - left) * (p[0] - t0) / span;
      const y = bot - (bot - top) * (p[1] - lo) / Math.max(1e-6, hi - lo);
      if (i) g.lineTo(x, y); else g.moveTo(x, y);
    });
    g.stroke();
  }

  // ---- SMs of the run ----
  function drawSms() {
    const v = view;
    const gpu = v.header && v.header.gpu && typeof v.header.gpu === 'object' ? v.header.gpu : {};
    let ids = v.smIds && v.smIds.length ? v.smIds.slice() : Array.from({ length: Math.max(0, int(gpu.sms, 0)) }, (_, i) => i);
    ids = [...new Set(ids)].sort((a, b) => a - b);
    // A plan without a test of the card's SMs says nothing about them.
    const smPlan = v.plan.some(p => ['cores', 'isolate', 'clock', 'hunt', 'map'].includes(str(p.group)));
    if (!smPlan && !v.smIds && !v.sms.size) ids = [];
    show($('smPanel'), ids.length > 0);
    if (!ids.length) return;
    let bad = 0;
    const tiles = ids.map(sm => {
      const st = smTileState(v, sm);
      if (st === 'bad' || st === 'crash') bad++;
      const cur = !v.summary && v.isoSm === sm;
      return h('button', { class: 'sm ' + st + (cur ? ' cur' : ''), type: 'button', 'data-sm': sm, title: 'SM ' + sm,
        onclick: () => openCoreWindow(sm) }, String(sm));
    });
    $('smSub').textContent = ids.length + ' nuclee · ' + v.isolated.size + ' testate separat' + (bad ? ' · ' + bad + ' cu probleme' : '');
    replaceKeyed($('smGrid'), tiles, 'data-sm');
  }

  // ---- history ----
  const VERDICT_TAG = { pass: ['TRECUT', 'pass'], fail: ['PROBLEME', 'fail'], stopped: ['OPRIT', 'stop'], incomplete: ['NETERMINAT', 'inc'] };

  async function loadHistory() {
    let rows;
    try { rows = await api('/api/history'); } catch (e) { return; }
    if (closed || !Array.isArray(rows)) return;
    rows = rows.filter(r => r && typeof r === 'object');
    coreTested = rows.some(r => r.preset !== 'harta' && (r.verdict === 'pass' || r.verdict === 'fail'));
    const body = $('histBody');
    if (!rows.length) {
      body.replaceChildren(h('tr', null, h('td', { colspan: 5, class: 'muted' }, 'Niciun test încă.')));
    } else {
      replaceKeyed(body, rows.map(r => {
        const tag = VERDICT_TAG[r.verdict] || [str(r.verdict), 'inc'];
        const id = str(r.id);
        const date = fmtDate(r.started) || id;
        // A row is one control: focusable, opened with Enter or Space.
        return h('tr', { class: 'hrow', 'data-id': id, tabindex: '0', 'aria-label': 'Deschide raportul din ' + date,
          onclick: () => openReport(id),
          onkeydown: ev => { if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); openReport(id); } } },
          h('td', null, date),
          h('td', null, str(r.gpu)),
          h('td', null, presetName(r.preset)),
          h('td', null, num(r.duration, 0) > 0 ? fmtDur(r.duration) : '–'),
          h('td', null, h('span', { class: 'tag ' + tag[1] }, tag[0])));
      }), 'data-id');
    }
    renderCores();
  }

  // A run file's text, or null when there is none (or the tester is silent).
  async function fetchReport(id) {
    try {
      const r = await fetch('/api/report?id=' + encodeURIComponent(id));
      if (!r.ok) return null;
      return await r.text();
    } catch (e) {
      return null;
    }
  }

  async function openReport(id) {
    if (liveMode) {
      msgBox('Un test rulează: rapoartele anterioare se pot deschide după ce se termină.');
      return;
    }
    const text = await fetchReport(id);
    if (closed) return;
    if (text == null) {
      msgBox(online ? 'Nu am găsit raportul „' + id + '”. Poate a fost șters din dosarul aplicației.'
        : 'Nu am putut deschide raportul: Orvel GPU nu răspunde.');
      return;
    }
    if (liveMode) return;
    view = viewFromReport(id, text);
    drawRun();
    $('runPanel').scrollIntoView({ behavior: 'smooth', block: 'start' });
    const box = $('verdict').querySelector('.verdict');
    if (box) box.focus({ preventScroll: true });
  }

  // ---- live chips ----
  async function loadLive() {
    if (!online) return;
    let live;
    try { live = await api('/api/live'); } catch (e) { return; }
    if (closed) return;
    const g = Array.isArray(live) && live[0] && typeof live[0] === 'object' ? live[0] : null;
    if (!g) { $('chips').replaceChildren(); return; }
    const chip = (cls, ic, t, tip) => h('span', { class: 'chip ' + cls, title: tip }, ic ? icon(ic) : null, t);
    $('chips').replaceChildren(
      chip('temp', 'temp', fmtNum(g.temp, 0) + '°C', 'Temperatura plăcii'),
      chip('pow', 'pow', fmtNum(g.power, 0) + ' W', 'Consumul plăcii'),
      chip('clk', 'clk', fmtNum(g.clk, 0) + ' MHz', 'Frecvența nucleelor'),
      chip('util', null, 'Încărcare ' + fmtNum(g.util, 0) + '%', 'Cât de ocupată e placa'));
  }

  // ---- core memory ----
  async function loadCores() {
    if (!online) return;
    let c;
    try { c = await api('/api/cores'); } catch (e) { return; }
    if (closed || !c || typeof c !== 'object') return;
    cores = c;
    renderCores();
    checkNews();
  }

  function renderCores() {
    if (!cores) return;
    coreAgg = aggregateCores(cores, firstGpuSms());
    const a = coreAgg;
    show($('corePanel'), a.shown.length > 0 || a.locGroups.length > 0);
    replaceKeyed($('coreGrid'), a.shown.map(sm => {
      const g = a.groups.get(sm);
      const loc = a.map[sm] != null ? str(a.map[sm]) : '';
      const n = g ? g.incs.length : 0;
      const tip = 'Nucleul ' + sm + (loc ? ' · ' + loc : '') + (n ? ' · ' + plural(n, 'eroare memorată', 'erori memorate') : ' · fără erori');
      return h('button', { class: 'core ' + (n ? 'bad' : coreTested ? 'ok' : 'none'), type: 'button', 'data-sm': sm, title: tip,
        'aria-label': tip, onclick: () => openCoreWindow(sm) }, String(sm), n ? h('span', { class: 'bang', 'aria-hidden': 'true' }, '!') : null);
    }), 'data-sm');
    const sub = $('coreSub');
    sub.replaceChildren(plural(a.shown.length, 'nucleu', 'nuclee') + ' · ' + (a.smGroups.length ? a.smGroups.length + ' cu erori' : 'niciunul cu erori'));
    if (a.locGroups.length) {
      const first = a.locGroups[0];
      sub.append(' · ', h('a', { href: '#', id: 'locLink', onclick: ev => { ev.preventDefault(); openCoreWindow('loc:' + first.loc); } },
        plural(a.locGroups.length, 'loc fără număr', 'locuri fără număr')));
    }
    show($('coreMapNote'), a.mapped);
    const chip = $('coreChip');
    if (a.smGroups.length) {
      chip.textContent = '⚠ ' + (a.smGroups.length === 1 ? 'Nucleul ' + a.smGroups[0].sm : a.smGroups.length + ' nuclee') + ' cu erori';
    }
    show(chip, a.smGroups.length > 0);
  }

  function openCoreWindow(key) {
    const a = coreAgg || aggregateCores(cores || {}, firstGpuSms());
    const g = a.groups.get(key);
    const isSm = typeof key === 'number';
    const loc = isSm ? (a.map[key] != null ? str(a.map[key]) : g ? g.loc : '') : (g ? g.loc : str(key).slice(4));
    const title = (isSm ? 'Nucleul (SM) ' + key : 'Locul ' + loc) + (isSm && loc ? ' · ' + loc : '');
    const kids = [h('h2', null, title)];
    if (!g) {
      kids.push(h('p', null, coreTested ? 'Fără erori.' : 'Nicio eroare memorată (încă netestat).'),
        h('p', { class: 'muted' }, 'Pe acest nucleu nu s-a găsit niciodată nicio eroare.'));
    } else {
      const counts = [];
      if (g.mis) counts.push(wrongResults(g.mis));
      if (g.crash) counts.push('a blocat placa ' + times(g.crash));
      if (g.other) counts.push(plural(g.other, 'altă eroare', 'alte erori'));
      kids.push(h('div', { class: 'redbox' }, h('b', null, 'Acest nucleu a dat erori.'), ' ' + counts.join(', ') + ', ' +
          'semnalate ' + times(g.incs.length) + '.',
        h('br'), 'Prima dată: ' + fmtDate(g.first) + ' · ultima dată: ' + fmtDate(g.last) + '.',
        h('br'), 'Erorile rămân memorate chiar dacă nu mai apar; de obicei înseamnă un defect hardware al plăcii.'));
      const rows = groupIncidents(g.incs).slice(0, 300).map(x => {
        const i = x.latest;
        const what = i.kind === 'mismatch' ? wrongResults(x.n)
          : i.kind === 'crash' ? 'a blocat placa ' + times(x.count) : str(i.kind) + ' · ' + errorCount(Math.max(x.n, x.count));
        const range = fmtDate(x.first) + (x.last > x.first ? ' – ' + fmtDate(x.last) : '');
        return h('tr', null, h('td', null, String(x.count)), h('td', null, range),
          h('td', null, what), h('td', null, str(i.test)),
          h('td', null, fmtUnit(i.clk, 0, ' MHz') || '–'), h('td', null, fmtUnit(i.temp, 0, ' °C') || '–'),
          h('td', null, fmtUnit(i.power, 0, ' W') || '–'), h('td', null, str(i.msg)));
      });
      kids.push(h('div', { class: 'scroll' }, h('table', null,
        h('thead', null, h('tr', null, ['Semnalări', 'Când', 'Ce', 'Test', 'Frecvență', 'Temp.', 'Consum', 'Mesaj'].map(x => h('th', null, x)))),
        h('tbody', null, rows))));
    }
    kids.push(h('div', { class: 'actions' },
      g ? h('button', { class: 'btn danger', id: 'coreWinReset', type: 'button', onclick: resetCores, disabled: !online }, 'Reset (șterge erorile memorate)') : null,
      h('button', { class: 'btn', id: 'coreWinClose', type: 'button', 'data-autofocus': true, onclick: closeModal }, 'Închide')));
    openModal(null, ...kids);
  }

  async function resetCores() {
    if (!window.confirm('Ștergi toate erorile memorate pentru nuclee? (se păstrează o copie de siguranță în dosarul aplicației; erorile vechi din jurnalul driverului nu mai sunt readăugate)')) return;
    try {
      await api('/api/cores/reset', { dev: 'gpu' });
    } catch (e) {
      msgBox('Nu am putut șterge: ' + e.message);
      return;
    }
    // The stored count is not zeroed: the next load finds fewer visible
    // incidents than it and lowers it, so old incidents are never new again.
    closeModal();
    loadCores();
  }

  function hideToast() {
    const t = $('toast');
    const had = t.contains(document.activeElement);
    t.hidden = true;
    if (had && focusable($('coreChip'))) $('coreChip').focus();
  }

  function checkNews() {
    const seen = Math.max(0, int(lsGet('og-seen'), 0));
    const r = incidentNews(cores, seen);
    if (r.action === 'lower') { lsSet('og-seen', String(r.n)); return; }
    if (r.action === 'none') return;
    const map = coreAgg ? coreAgg.map : {};
    const places = [...new Set(r.incs.map(i => incidentPlace(i, map)))];
    const firstSm = r.incs.map(i => int(i.sm, -1)).find(x => x >= 0);
    const what = places.join(', ');
    const body = 'Memorate acum: ' + incidentTally(r.incs) + '.';
    const t = $('toast');
    t.replaceChildren(
      h('div', { class: 'ttitle' }, '⚠ Erori noi pe ' + what),
      h('div', null, body),
      h('div', { class: 'actions' },
        h('button', { class: 'btn primary', id: 'toastSee', type: 'button', onclick: () => {
          lsSet('og-seen', String(r.n)); hideToast();
          if (firstSm !== undefined) openCoreWindow(firstSm);
          else $('corePanel').scrollIntoView({ behavior: 'smooth' });
        } }, 'Vezi'),
        h('button', { class: 'btn', id: 'toastOk', type: 'button', onclick: () => { lsSet('og-seen', String(r.n)); hideToast(); } }, 'Am înțeles')));
    t.hidden = false;
    placeToast();
    try {
      if ('Notification' in window && Notification.permission === 'granted') {
        new Notification('Orvel GPU: erori pe ' + what, { body, icon: '/icon.svg' });
      }
    } catch (e) { /* not offered */ }
  }

  // The toast keeps clear of the control that has the focus: it moves to the
  // top of the window when it would cover it at the bottom.
  function placeToast() {
    const t = $('toast');
    if (closed || !t || t.hidden) return;
    const a = document.activeElement;
    t.classList.remove('up');
    if (!a || a === document.body || t.contains(a)) return;
    const r = a.getBoundingClientRect(), q = t.getBoundingClientRect();
    const overlap = r.right > q.left && r.left < q.right && r.bottom > q.top && r.top < q.bottom;
    if (overlap) t.classList.add('up');
  }

  // ---- quit ----
  // Closing ends the program, not just the tab: it is asked for first, with
  // the safe choice focused, so a stray Enter or click never quits.
  function quit() {
    const text = liveMode ? 'Un test rulează. Îl opresc și închid aplicația?' : 'Închid aplicația Orvel GPU?';
    openModal($('quitBtn'), h('p', { class: 'msg' }, text),
      h('div', { class: 'actions' },
        h('button', { class: 'btn', type: 'button', 'data-autofocus': true, onclick: closeModal }, 'Renunță'),
        h('button', { id: 'quitYes', class: 'btn danger', type: 'button', onclick: quitNow }, 'Închide')));
  }

  async function quitNow() {
    closeModal();
    try { await api('/api/quit', {}); } catch (e) { /* closing anyway */ }
    closed = true;
    for (const t of timers) clearInterval(t);
    closeModal();
    document.body.classList.remove('offline');
    document.body.replaceChildren(h('div', { class: 'closed' }, h('h1', null, 'Orvel GPU s-a închis'), h('p', null, 'Poți închide această filă.')));
  }

  // ---- wiring and start-up ----
  async function reprobe() {
    const b = $('reprobeBtn'), note = $('reprobeNote');
    reprobing = true;
    b.disabled = true;
    b.textContent = 'Caut…';
    note.textContent = 'Caut plăcile video din nou…';
    show(note, true);
    try {
      info = await api('/api/info?refresh=1');
      applyInfo();
      note.textContent = usable ? '' : 'Am căutat din nou (' + new Date().toLocaleTimeString('ro-RO') + '): tot nu am găsit o placă video compatibilă.';
    } catch (e) {
      renderNoGpu(e.message);
      note.textContent = 'Căutarea nu a reușit: ' + e.message;
    } finally {
      reprobing = false;
      b.textContent = 'Caută din nou';
      show(note, !!note.textContent);
      updateControls();
    }
  }

  function wire() {
    const m = $('modal');
    m.addEventListener('close', onModalClosed);
    // A click on the backdrop lands on the dialog itself, outside its box.
    m.addEventListener('click', ev => { if (ev.target === m) closeModal(); });
    $('reprobeBtn').addEventListener('click', reprobe);
    $('devSel').addEventListener('change', renderGpuTiles);
    $('stopTemp').addEventListener('input', showStopTempNote);
    $('startBtn').addEventListener('click', () => startPlan({ preset }, $('startBtn'), 'Nu am putut porni testul: '));
    $('runSelBtn').addEventListener('click', () => {
      const ids = visibleGroups().filter(g => sel.has(str(g.id))).map(g => str(g.id));
      startPlan({ preset: 'lista', tests: ids.join(',') }, $('runSelBtn'), 'Nu am putut porni: ');
    });
    $('runAllBtn').addEventListener('click', () => {
      const f = ttab === 'all' ? { preset: 'tot' }
        : { preset: 'lista', tests: visibleGroups().filter(g => g.id !== 'ai_hunt').map(g => str(g.id)).join(',') };
      startPlan(f, $('runAllBtn'), 'Nu am putut porni: ');
    });
    $('selAll').addEventListener('click', () => { for (const g of visibleGroups()) sel.add(str(g.id)); saveSel(); renderList(); });
    $('selNone').addEventListener('click', () => { for (const g of visibleGroups()) sel.delete(str(g.id)); saveSel(); renderList(); });
    $('stopBtn').addEventListener('click', () => { api('/api/stop', {}).catch(noteFailure); });
    $('coreReset').addEventListener('click', resetCores);
    $('coreChip').addEventListener('click', () => $('corePanel').scrollIntoView({ behavior: 'smooth', block: 'start' }));
    $('runChip').addEventListener('click', () => {
      const target = view && view.summary && !$('resultPanel').hidden ? $('resultPanel') : $('runPanel');
      target.scrollIntoView({ behavior: 'smooth', block: 'start' });
      const box = $('verdict').querySelector('.verdict');
      if (target === $('resultPanel') && box) box.focus({ preventScroll: true });
    });
    $('quitBtn').addEventListener('click', quit);
    document.addEventListener('focusin', placeToast);
    window.addEventListener('scroll', placeToast, { passive: true });
    // Panels scrolled into view stop below the sticky header, whatever its
    // height at this width.
    const head = document.querySelector('header.top');
    const setHead = () => document.documentElement.style.setProperty('--head-h', head.offsetHeight + 'px');
    setHead();
    if ('ResizeObserver' in window) new ResizeObserver(setHead).observe(head);
    let rt = 0;
    window.addEventListener('resize', () => {
      clearTimeout(rt);
      rt = setTimeout(() => { setHead(); placeToast(); if (view && !closed) drawSensors(); }, 100);
    });
  }

  async function boot() {
    wire();
    try {
      info = await api('/api/info');
      if (!info || typeof info !== 'object') throw new Error('răspuns greșit');
      applyInfo();
    } catch (e) {
      info = null;
      renderNoGpu(e.message);
    }
    loadHistory();
    loadLive();
    poll();
    loadCores();
    const rid = reportIdFromHash(window.location.hash);
    if (rid) setTimeout(() => openReport(rid), 600);
    timers = [setInterval(loadCores, 5000), setInterval(loadLive, 2000), setInterval(poll, 1000)];
  }

  boot();
})();
