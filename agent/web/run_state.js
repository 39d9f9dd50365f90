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
