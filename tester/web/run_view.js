'use strict';
// The run view: run events folded into steps, SMs and CPUs; progress, step
// results and the verdict.

// ---- run view ------------------------------------------------------------

function newView(id) {
  return {
    id: str(id), header: null, plan: [], t: 0, steps: [], cur: -1,
    samples: [], sms: new Map(), isolated: new Set(), isoSm: -1, perf: {},
    vram: null, pcie: null, summary: null, smIds: null, stressed: false,
    timeline: [], report: false, cpus: new Map(), isoCpu: -1, crashList: [], capped: false, cappedKeepsFirst: false,
    // The steps not begun that the tester will pass over, from its last state
    // answer (willSkip); none for a report.
    willSkip: new Set(),
  };
}

function stepRec(v, s) {
  if (!Number.isInteger(s) || s < 0 || s > 100000) return null;
  if (!v.steps[s]) {
    // checked: a RAM pattern was verified or a disk's read-back began;
    // ramErr, vramErr: the errors its ticks counted so far; error: the
    // reason of the step's error event (a step that could not run).
    v.steps[s] = { status: '', start: 0, end: 0, note: '', lastTick: null, isolated: 0, checked: false, ramErr: 0,
                   result: null, crashes: [], vramErr: 0, mis: new Map(), cpuMis: new Map(), error: null };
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

// unit: what a processor, RAM or disk test's row names instead of an SM;
// such a row carries no readings of the card.
function addTimeline(v, t, s, sm, n, crash, unit) {
  if (v.timeline.length >= TIMELINE_MAX) return;
  const last = !unit && v.samples.length ? v.samples[v.samples.length - 1] : null;
  v.timeline.push({ t, step: stepLabel(v, s), sm, n, crash, unit: unit || '',
                    temp: last ? last[1] : -1, clk: last ? last[2] : -1, power: last ? last[3] : -1 });
}

// What a row of the timeline says happened: wrong results, the card's
// block, or a processor, RAM or disk test that stopped abruptly.
function timelineWhat(e) {
  return e.crash ? (e.unit ? 's-a oprit brusc' : 'blocare') : wrongResults(e.n);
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
        // The video memory test's ticks carry its count so far; its error
        // lines (memerr) add theirs, and may have been left out of the run's
        // events when there were many.
        if (d.kind === 'vram') r.vramErr = Math.max(r.vramErr, num(d.errors, 0));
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
      // A processor, RAM or disk test that ended abruptly is that test's
      // crash, not the card's.
      if (isSysGroup(stepGroup(v, s))) {
        addTimeline(v, t, s, -1, 0, true, SYS_UNIT[groupDevice(stepGroup(v, s))]);
        v.crashList.push({ step, sm: -1, msg: str(d.msg) });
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
    case 'error':
      if ((r = stepRec(v, s)) && r.error === null) r.error = str(d.msg);
      break;
    case 'ram_tick':
      if (!(r = stepRec(v, s))) break;
      r.checked = true;
      r.ramErr = Math.max(r.ramErr, num(d.errors, 0));
      break;
    case 'disk_tick':
      // Writing checks nothing; the read-back does.
      if (d.phase === 'read' && (r = stepRec(v, s))) r.checked = true;
      break;
    case 'log':
      // The tester's word that the run's errors were more than the core
      // memory keeps of one run; a tester that keeps each unit's first
      // record past the limit says so in it (older ones dropped them all).
      if (str(d.text).startsWith(RECORDS_DROPPED)) {
        v.capped = true;
        v.cappedKeepsFirst = str(d.text).includes(EACH_UNIT_KEEPS_FIRST);
      }
      break;
    case 'summary':
      v.summary = d;
      break;
    default:
      break;
  }
}

const RECORDS_DROPPED = 'incident records dropped';
const EACH_UNIT_KEEPS_FIRST = 'each unit keeps its first';
const SYS_KINDS = kind => kind === 'ram' || kind === 'disk' || kind.startsWith('cpu_');
// What a row names for the processor, RAM and disk tests (groupDevice); the
// plan groups of other devices are none of these.
const SYS_UNIT = { cpu: 'procesor', ram: 'RAM', disk: 'disc' };
const isSysGroup = group => ['cpu', 'ram', 'disk'].includes(groupDevice(group));

// The crash entries of a summary, each with its step's group and label from
// the plan.
function crashEntries(summary, plan) {
  const s = summary || {};
  const steps = new Map((Array.isArray(plan) ? plan : []).filter(p => p && typeof p === 'object').map(p => [str(p.id), p]));
  return (Array.isArray(s.crash_list) ? s.crash_list : []).filter(c => c && typeof c === 'object').map(c => {
    const p = steps.get(str(c.step)) || {};
    const group = str(p.group);
    return Object.assign({}, c, { group, label: str(p.label) || str(c.step), sys: c.cpu != null || isSysGroup(group) });
  });
}

// Lines about processor, RAM and disk tests that ended abruptly without a
// thread to blame (one thread at a time names it in its own line).
function sysCrashNotes(summary, plan) {
  return crashEntries(summary, plan).filter(c => c.sys && !(int(c.cpu, -1) >= 0))
    .map(c => 'Testul „' + c.label + '” s-a oprit brusc' + (str(c.msg) ? ': ' + reasonText(c.msg) + '.' : '.'));
}

// The summary of a run whose file ends without one (the tester ended during
// the run): what its events hold, marked as interrupted. It lasted until its
// last event, in whole seconds as a summary's duration and the history have
// it.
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
    if (kind === 'ram') ram += errs; else ram += r.ramErr;
    if (kind === 'disk') disk += errs;
    if (kind && SYS_KINDS(kind)) sys.push(res);
  });
  return { ev: 'summary', verdict: 'stopped', reason: '', interrupted: true, duration: Math.trunc(v.t),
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
// user, the temperature limit), "error" (ran to its end, but a step could
// not run: no one stopped it), or "interrupted" (no summary: the tester
// ended).
function runOutcome(v) {
  const s = v.summary;
  if (!s) return 'live';
  if (s.interrupted) return 'interrupted';
  if (s.reason === 'user' || s.reason === 'temperature') return 'stopped';
  if (s.reason === 'error') return 'error';
  return 'done';
}

// The run's estimate (runEstimate): the plan's steps as far as the view
// knows them, without those the tester passed over or will pass over.
function runEstimateOf(v) {
  return runEstimate(v.plan.map((p, i) => {
    const r = v.steps[i], est = num(p.est_s, 0);
    if (!r || !r.status) return { est, state: '' };
    if (r.note || r.status === 'skipped') return { est, state: 'skipped' };
    if (r.status === 'running') return { est, state: 'running', spent: v.t - r.start };
    if (r.status === 'stopped') return { est, state: 'stopped', spent: r.end - r.start };
    return { est, state: 'ended' };
  }), v.willSkip);
}

function progress(v) {
  if (runOutcome(v) === 'done') return 1;
  return runEstimateOf(v).share;
}

// What the run will take in all, by the estimates.
function runTotal(v) {
  return runEstimateOf(v).total;
}

// Whether the run tests the card. The sensor readings are the card's, so a
// run of processor, RAM or disk tests alone shows none; a view without a
// plan keeps them.
function runTestsCard(v) {
  return !v.plan.length || v.plan.some(p => groupDevice(str(p.group)) === 'gpu');
}

// Whether step i checked anything before it ended: a result (but the
// speed test's, which measures), a tick of a test that compares as it goes,
// a unit tested alone, an error, a verified RAM pattern, a disk's read-back.
// A RAM test stopped before its first verify, a disk test stopped while
// writing, checked nothing. A disk test that began in a file whose header
// does not say that its disk tests tell their read-back (disk_read_tick,
// older testers) may have read back without a line: it is not said to have
// checked nothing.
function stepChecked(v, i) {
  const r = v.steps[i];
  if (!r) return false;
  if (r.checked || r.lastTick || r.isolated > 0 || stepHasErrors(v, i)) return true;
  if (groupDevice(stepGroup(v, i)) === 'disk' && !(v.header && v.header.disk_read_tick === true)) return true;
  return !!r.result && str(r.result.kind) !== 'perf';
}

// Whether a step found a fault: wrong results, a crash, memory or transfer errors.
function stepHasErrors(v, i) {
  const r = v.steps[i];
  if (!r) return false;
  if (r.crashes.length || r.mis.size || r.cpuMis.size || r.vramErr > 0 || r.ramErr > 0) return true;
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
// results, "" for neutral texts. A step that could not run says so and why,
// after what it had found.
function stepResult(v, i) {
  const res = stepOutcomeText(v, i);
  const r = v.steps[i];
  if (!r || r.status !== 'error' || r.crashes.length || r.note) return res;
  // It could not run, or not to its end when it had checked something.
  const why = notRunText(r.error, stepChecked(v, i));
  return { text: res && res.cls === 'bad' ? res.text + ' · ' + why : why, cls: 'bad' };
}

function stepOutcomeText(v, i) {
  const r = v.steps[i];
  if ((!r || !r.status) && v.willSkip.has(i)) return { text: 'va fi sărit: eroarea a fost găsită', cls: 'warn' };
  if (!r) return null;
  if (r.note) return { text: r.note, cls: 'warn' };
  if (r.crashes.length) {
    // The card blocks; a processor, RAM or disk test stops abruptly.
    const cpu = stepGroup(v, i) === 'cpu_iso';
    const ids = [...new Set(r.crashes.map(c => int(cpu ? c.cpu : c.target, -1)).filter(x => x >= 0))];
    const what = isSysGroup(stepGroup(v, i)) ? 's-a oprit brusc' : 'blocare';
    return { text: what + (ids.length ? (cpu ? ' pe firul ' : ' pe nucleul ') + ids.join(', ') : ''), cls: 'bad' };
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
    if (r.ramErr > 0) return { text: errorCount(r.ramErr), cls: 'bad' };
    // The video memory test's count so far, or where its stop left it.
    if (r.vramErr > 0 || (r.lastTick && r.lastTick.kind === 'vram')) return { text: errorCount(r.vramErr), cls: r.vramErr > 0 ? 'bad' : 'ok' };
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
// skipped, but those that could not run and checked nothing), with the
// number of disks; whether any step checked anything (stepChecked) and
// whether any found errors (stepHasErrors); the steps that ended with an
// error (`failed`: {label, msg, checked}), whether every step that began
// is one of them (`noneElse`) and whether another step checked anything
// (`othersChecked`).
function testedKinds(v) {
  const kinds = new Set();
  let disks = 0;
  const failed = [];
  let others = 0, othersChecked = false;
  v.plan.forEach((p, i) => {
    const r = v.steps[i];
    if (!r || !r.status || r.status === 'skipped' || r.note) return;
    if (r.status === 'error' && !r.crashes.length) {
      failed.push({ label: stepLabel(v, i), msg: str(r.error), checked: stepChecked(v, i) });
    } else {
      others++;
      othersChecked = othersChecked || stepChecked(v, i);
    }
    if (r.status === 'error' && !stepChecked(v, i)) return;
    const k = GROUP_KIND[str(p.group)];
    if (!k) return;
    kinds.add(k);
    if (k === 'disk') disks++;
  });
  const steps = v.steps.map((r, i) => i);
  return { kinds, disks, checked: steps.some(i => stepChecked(v, i)), errors: steps.some(i => stepHasErrors(v, i)),
           failed, noneElse: failed.length > 0 && others === 0, othersChecked };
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

function gpuErrors(s, plan) {
  return countEntriesAny(s.bad_sms).length > 0 || num(s.vram_errors, 0) > 0 || num(s.pcie_errors, 0) > 0 ||
    crashEntries(s, plan).some(c => !c.sys);
}

// tested: what ran (testedKinds), for the pass text and for what a run cut
// short had checked; without it the full sentence is used and a cut run is
// told by its summary alone.
function verdictOf(summary, header, tested) {
  const s = summary || {};
  const unchecked = tested && !tested.checked;
  if (s.interrupted) {
    const errs = summaryHasErrors(s) || !!(tested && tested.errors);
    return { cls: errs ? 'fail' : 'stop', title: '■ Test întrerupt',
      text: 'Testul nu a ajuns la final: Orvel GPU s-a închis în timpul lui și nu a apucat să scrie rezultatul. ' +
        (errs ? 'Până acolo am găsit erorile de mai jos.' : unchecked ? 'Nu apucase încă să verifice ceva.' : 'Până acolo nu am găsit erori.') };
  }
  if (s.verdict === 'pass') return { cls: 'pass', title: '✓ Nicio eroare găsită', text: passText(tested) };
  if (s.verdict === 'fail') {
    const plan = header && Array.isArray(header.plan) ? header.plan : [];
    const sysErrors = countEntriesAny(s.bad_cpus).length > 0 || num(s.ram_errors, 0) > 0 || num(s.disk_errors, 0) > 0 ||
      crashEntries(s, plan).some(c => c.sys);
    if (sysErrors && !gpuErrors(s, plan)) {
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
  // A step cut off by the stop or by its error may have counted errors that
  // no result carries (RAM patterns, video memory): its row shows them.
  // No one stopped a run whose step could not run: it says which and why.
  if (s.reason === 'error') return errorVerdict(tested);
  if (tested && tested.errors) {
    return { cls: 'stop', title: '■ Test oprit', text: 'Testul a fost oprit înainte de final. Până acolo am găsit erori: vezi pașii de mai sus.' };
  }
  if (unchecked) {
    return { cls: 'stop', title: '■ Test oprit', text: 'Testul a fost oprit înainte să apuce să verifice ceva, deci nu are un rezultat.' };
  }
  return { cls: 'stop', title: '■ Test oprit', text: 'Testul a fost oprit înainte de final. Până acolo nu am găsit erori.' };
}

// A line for each step that could not run (testedKinds' failed), with
// its reason.
function failedNotes(tested) {
  return (tested ? tested.failed : []).map(f => 'Testul „' + f.label + '” ' + notRunText(f.msg, f.checked) + '.');
}

// The verdict of a run that went to its end but with a step that could not
// run (tested: testedKinds; without it, the steps are not known).
function errorVerdict(tested) {
  const failed = tested ? tested.failed : [];
  if (!failed.length) {
    return { cls: 'stop', title: '! Un test nu a putut rula',
      text: 'Un test nu a putut rula (pasul marcat cu !), deci rezultatul nu este complet.' };
  }
  const n = failed.length;
  const title = tested.noneElse ? (n === 1 ? 'Testul nu a putut rula' : 'Testele nu au putut rula')
    : n === 1 ? 'Un test nu a putut rula' : plural(n, 'test', 'teste') + ' nu au putut rula';
  const why = failedNotes(tested);
  const rest = tested.errors ? 'Până acolo am găsit erori: vezi pașii de mai sus.'
    : tested.othersChecked ? 'Testele care au rulat nu au găsit erori, dar rezultatul nu este complet.'
      : tested.checked ? 'Până acolo nu am găsit erori, dar rezultatul nu este complet.'
        : tested.noneElse ? 'Nu s-a verificat nimic, deci testul nu are un rezultat.' : 'Niciun test nu a apucat să verifice ceva.';
  return { cls: 'stop', title: '! ' + title, text: why.join(' ') + ' ' + rest };
}

// Lines about crashes that no SM took the blame for, worded by where they
// happened: in a test of all SMs at once, or in a test of one SM at a time
// (whose comparison run uses all of them).
function crashNotes(summary, plan) {
  const s = summary || {};
  const list = crashEntries(s, plan).filter(c => !c.sys);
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
