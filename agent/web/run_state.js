'use strict';
// The test boxes and the tester's run as the page follows it.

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
// state answers' events: its start (wall clock) and plan, the start time of
// each step, the steps that ran and those passed over, how each ended (its
// step_end status) and the reason of its newest error line (`errs`), the
// time of the newest event (sensor readings come every second), the SMs it
// tested (foldSmTests) and the summary; whether the run's header says that
// its disk tests tell their read-back (readTick) and the disk steps that
// began it (readBack). `since` is the number of events already folded.
function newRunLog(id) {
  return { id: str(id), since: 0, started: NaN, plan: [], stepT: {}, ran: {}, skipped: {}, ended: {}, errs: {}, readTick: false, readBack: {},
    lastT: 0, sm: newSmTests(), summary: null };
}
// Returns the log to keep: a new one when the run changed (then `complete`
// is false while events before `since` are missing).
function foldRunEvents(log, st) {
  const s = obj(st);
  let L = log && log.id === str(s.id) ? log : newRunLog(s.id);
  if (!L.plan.length && Array.isArray(s.plan)) L.plan = s.plan.map(obj);
  const events = arr(s.events);
  for (const e of events) {
    const env = obj(e), d = obj(env.d), t = num(env.t), n = num(env.n);
    if (Number.isFinite(n) && n < L.since) continue;
    if (Number.isFinite(t)) L.lastT = Math.max(L.lastT, t);
    foldSmTests(L.sm, env.s, d);
    if (d.ev === 'run') {
      L.started = num(d.started);
      L.readTick = d.disk_read_tick === true;
      if (Array.isArray(d.plan)) L.plan = d.plan.map(obj);
    } else if (d.ev === 'step' && has(env.s) && Number.isFinite(t)) {
      L.stepT[env.s] = t;
      L.ran[env.s] = true;
    } else if (has(env.s) && (d.ev === 'skip' || (d.ev === 'step_end' && d.status === 'skipped'))) {
      L.skipped[env.s] = true;
    } else if (d.ev === 'summary') {
      L.summary = d;
    }
    if (d.ev === 'step_end' && has(env.s)) L.ended[env.s] = str(d.status);
    // A step's first error is its reason, as the tester keeps it.
    if (d.ev === 'error' && has(env.s) && !(env.s in L.errs)) L.errs[env.s] = str(d.msg);
    if (d.ev === 'disk_tick' && d.phase === 'read' && has(env.s)) L.readBack[env.s] = true;
    if (Number.isFinite(n)) L.since = Math.max(L.since, n + 1);
  }
  return L;
}
// The run's progress: the steps before the current one plus the time spent in
// it, at most 98 % of its estimate, over what the run will take in all
// (runEstimate: without the steps the tester passed over or will pass over;
// `skipAhead` counts the latter). A step that outruns its estimate says so
// (`over`: its time and its estimate).
function runProgress(st, log) {
  const s = obj(st);
  const L = log && log.id === str(s.id) ? log : null;
  if (s.status !== 'running') {
    const sum = L ? obj(L.summary) : {};
    return { running: false, done: s.status === 'done', verdict: str(sum.verdict), reason: str(sum.reason) };
  }
  const plan = arr(s.plan), n = plan.length;
  const k = Math.max(0, Math.trunc(num(s.step)) || 0);
  const from = L ? num(L.stepT[k]) : NaN;
  const spent = Number.isFinite(from) ? Math.max(0, L.lastT - from) : 0;
  const skip = willSkip(s);
  const steps = plan.map((p, i) => {
    const est = num(obj(p).est_s);
    if (L && L.skipped[i]) return { est, state: 'skipped' };
    return i < k ? { est, state: 'ended' } : i === k ? { est, state: 'running', spent } : { est, state: '' };
  });
  const e = runEstimate(steps, skip);
  const cur = steps[k] && steps[k].state === 'running' && steps[k].est > 0 ? steps[k].est : 0;
  return {
    running: true, done: false, k, n, label: str(obj(plan[k]).label),
    left: Math.max(0, e.total - e.done), pct: e.total > 0 ? Math.min(100, e.done * 100 / e.total) : 0,
    over: cur > 0 && spent > cur ? { spent, est: cur } : null,
    skipAhead: steps.filter((x, i) => x.state === '' && skip.has(i)).length,
  };
}
// The line that tells of the steps the tester will pass over (skipAhead).
function skipAheadText(n) {
  return 'eroarea a fost găsită: ' + (n === 1 ? 'se sare un pas' : 'se sar ' + countText(n, 'pas', 'pași'));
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

// ---- what a run tested and found, per test box ------------------------------

// Whether a plan group's tests belong to the box (a device, or 'all').
function boxHasGroup(box, group) {
  return box === 'all' ? true : groupDevice(group) === box;
}
// Whether the run ran (and did not pass over) a test of the box.
function runTested(log, box) {
  if (!log) return false;
  return arr(log.plan).some((p, i) => log.ran[i] && !log.skipped[i] && boxHasGroup(box, obj(p).group));
}
// The crashes of the summary, each with the box of its step and its label.
function runCrashes(log) {
  const plan = arr(log && log.plan);
  const byId = new Map(plan.map(p => [str(obj(p).id), obj(p)]));
  return arr(obj(log && log.summary).crash_list).filter(c => c && typeof c === 'object').map(c => {
    const p = byId.get(str(c.step)) || {};
    return { box: groupDevice(p.group), label: str(p.label) || str(c.step), sm: has(c.sm) ? c.sm : -1,
             cpu: has(c.cpu) ? c.cpu : -1, msg: str(c.msg) };
  });
}
// The steps of the box's device (cpu, ram, disk) that the run's stop cut
// off or that could not run (ended with an error), as records of their end:
// the step's label, its start (wall clock; NaN when not known), the stop's
// reason or the error's and, for a disk, whether a stop left it having
// checked nothing: stopped while writing, in a run whose header says that
// its disk tests tell their read-back (an older tester's may have read back
// without a word).
function runEnds(log, box) {
  if (!log || !log.summary) return [];
  const out = [];
  arr(log.plan).forEach((p, i) => {
    const how = log.ended[i];
    if ((how !== 'stopped' && how !== 'error') || groupDevice(obj(p).group) !== box) return;
    const end = { t: num(log.started) + num(log.stepT[i]), kind: how, test: str(obj(p).label) || str(obj(p).id), run: str(log.id) };
    out.push(how === 'error' ? Object.assign(end, { reason: '', msg: str(log.errs[i]) })
      : Object.assign(end, { reason: str(obj(log.summary).reason), unchecked: box === 'disk' && log.readTick && !log.readBack[i] }));
  });
  return out;
}
// What the summary says went wrong in the box's tests, one text per fault.
function boxFaults(log, box) {
  const s = obj(log && log.summary), out = [];
  const want = b => box === 'all' || box === b;
  const crashes = runCrashes(log);
  const units = m => Object.keys(obj(m)).map(Number).filter(Number.isInteger).sort((a, b) => a - b);
  if (want('gpu')) {
    for (const sm of units(s.bad_sms)) {
      const b = obj(s.bad_sms[sm]), what = [];
      if (num(b.mismatch) > 0) what.push(plural(b.mismatch, 'rezultat greșit', 'rezultate greșite'));
      if (num(b.crash) > 0) what.push('a blocat placa ' + timesText(b.crash));
      if (what.length) out.push('nucleul ' + sm + ': ' + what.join(', '));
    }
    const loose = crashes.filter(c => c.box === 'gpu' && c.sm < 0).length;
    if (loose) out.push('placa s-a blocat ' + timesText(loose));
    if (num(s.vram_errors) > 0) out.push('VRAM: ' + plural(s.vram_errors, 'eroare', 'erori'));
    if (num(s.pcie_errors) > 0) out.push('PCIe: ' + plural(s.pcie_errors, 'eroare', 'erori'));
  }
  if (want('cpu')) {
    for (const c of units(s.bad_cpus)) {
      const b = obj(s.bad_cpus[c]), what = [];
      if (num(b.mismatch) > 0) what.push(plural(b.mismatch, 'rezultat greșit', 'rezultate greșite'));
      if (num(b.crash) > 0) what.push('testul s-a oprit brusc ' + timesText(b.crash));
      if (what.length) out.push('firul ' + c + ': ' + what.join(', '));
    }
  }
  if (want('ram') && num(s.ram_errors) > 0) out.push('RAM: ' + plural(s.ram_errors, 'eroare', 'erori'));
  if (want('disk') && num(s.disk_errors) > 0) out.push('discuri: ' + plural(s.disk_errors, 'eroare', 'erori'));
  // A processor, RAM or disk test that ended abruptly, named by its label.
  for (const c of crashes) {
    if (c.box !== 'gpu' && want(c.box) && !(c.box === 'cpu' && c.cpu >= 0)) out.push('„' + c.label + '” s-a oprit brusc');
  }
  return out;
}
function timesText(n) { const x = Math.round(num(n) || 0); return x === 1 ? 'o dată' : 'de ' + plural(x, 'dată', 'ori'); }
// The last run's verdict as one test box tells it, or null when the run did
// not test anything of the box (or its end is not known): what failed in the
// box's tests, else how the run ended.
function boxVerdict(log, box) {
  if (!log || !log.summary || !runTested(log, box)) return null;
  const s = obj(log.summary);
  const faults = boxFaults(log, box);
  if (faults.length) {
    const shown = faults.slice(0, 3).join('; ');
    return { cls: 'crit', tag: 'PROBLEME', text: faults.length > 3 ? shown + '; încă ' + (faults.length - 3) : shown };
  }
  if (s.verdict === 'fail' && box === 'all') return verdictText({ verdict: 'fail' });
  if (s.verdict === 'stopped' && s.reason === 'error') return notRunVerdict(log, box);
  if (s.verdict === 'stopped') return verdictText({ verdict: 'stopped', reason: str(s.reason) });
  if (s.verdict === 'pass' || s.verdict === 'fail') return verdictText({ verdict: 'pass' });
  return null;
}
// The verdict of a run that nobody stopped but whose steps did not all run
// (a step ended with an error), as the box tells it: the box's steps that
// could not run, each with its reason ("NU A RULAT" when none of its steps
// ran, else "INCOMPLET"); a box whose every step ended well passed.
function notRunVerdict(log, box) {
  const steps = arr(log.plan).map((p, i) => ({ p: obj(p), i })).filter(x => log.ran[x.i] && !log.skipped[x.i] && boxHasGroup(box, x.p.group));
  const failed = steps.filter(x => log.ended[x.i] === 'error');
  if (!failed.length && steps.every(x => log.ended[x.i] === 'ok')) return verdictText({ verdict: 'pass' });
  if (!failed.length) return { cls: 'warn', tag: 'INCOMPLET', text: 'un test ' + NOT_RUN };
  const text = failed.map(x => '„' + (str(x.p.label) || str(x.p.id)) + '” ' + notRunText(log.errs[x.i]));
  return { cls: 'warn', tag: failed.length === steps.length ? 'NU A RULAT' : 'INCOMPLET', text: text.join('; ') };
}
// The device names of a run's scope; a disk is named by its step's label.
const DEVICE_NAMES = { gpu: 'placa video', cpu: 'procesor', ram: 'RAM' };
// The head of the last run's verdict line. The box of the whole machine
// names what the run tested (each device once, in the plan's order) and
// when it ended, so a run of one disk does not read as the whole machine's.
function verdictHead(log, box) {
  if (box !== 'all' || !log) return 'Ultimul test: ';
  const names = [];
  arr(log.plan).forEach((p, i) => {
    if (!log.ran[i] || log.skipped[i]) return;
    const dev = groupDevice(obj(p).group);
    const name = dev === 'disk' ? str(obj(p).label) : DEVICE_NAMES[dev];
    if (name && !names.includes(name)) names.push(name);
  });
  const end = num(log.started) + num(log.lastT);
  if (Number.isFinite(end) && end > 0) names.push(fmtWhen(end));
  return names.length ? 'Ultimul test (' + names.join(', ') + '): ' : 'Ultimul test: ';
}
