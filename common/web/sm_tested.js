'use strict';
// Which SMs of the card count as tested: those a stress test ran on, to its
// end, since the card's errors were last reset: every SM when a step whose
// test works all SMs at once ended well, and each SM that a one-at-a-time
// step reported on. Both pages fold the events of the tester's runs they
// know into one record per run and ask this rule, with the records of the
// tester's results file, which keeps the result of every such test over all
// SMs beyond the runs a page knows.

// Kinds of all-SM stress tests: once one has run, every SM without errors has
// worked correctly together with the whole card. The worker's list of its
// tests fills it in when the page is built.
const STRESS_KINDS = new Set(@ORVEL_ALL_SM_STRESS_KINDS@);

function newSmTests() {
  return { started: NaN, all: false, alone: [], stressSteps: [] };
}

// Folds the line `d` of one event of step `s` (the envelope's "s").
function foldSmTests(rec, s, d) {
  if (!rec || !d || typeof d !== 'object') return;
  if (d.ev === 'run') {
    rec.started = typeof d.started === 'number' ? d.started : NaN;
  } else if ((d.ev === 'tick' || d.ev === 'result') && STRESS_KINDS.has(String(d.kind))) {
    if (!rec.stressSteps.includes(s)) rec.stressSteps.push(s);
  } else if (d.ev === 'iso' && Number.isInteger(d.sm) && d.sm >= 0) {
    if (!rec.alone.includes(d.sm)) rec.alone.push(d.sm);
  } else if (d.ev === 'step_end' && d.status === 'ok' && rec.stressSteps.includes(s)) {
    rec.all = true;
  }
}

// Whether one of the records of the tester's results file ({t, run, step, r}
// with r the worker's result line) written at or after the reset time `r0`
// is the result of an all-SM stress test or of the one-at-a-time test of
// such a kind: the worker writes it only once the test ran to its end over
// the SMs. An older record tells nothing of the cores after the reset.
function resultsTestedAll(results, r0) {
  return (Array.isArray(results) ? results : []).some(x => {
    if (!x || typeof x !== 'object' || typeof x.t !== 'number' || !(x.t >= r0)) return false;
    const kind = x.r && typeof x.r === 'object' ? String(x.r.kind) : '';
    return STRESS_KINDS.has(kind.startsWith('isolate_') ? kind.slice('isolate_'.length) : kind);
  });
}

// Whether SM `sm` was tested by one of the runs (records of foldSmTests) or,
// for every SM, by a record of the results file (`results`); a run that
// started before the card's reset time `reset` tells nothing of the cores
// after it.
function smTested(runs, reset, sm, results) {
  const r0 = Number(reset) || 0;
  return (Array.isArray(runs) ? runs : []).some(r => r && !(r0 > 0 && !(r.started >= r0)) &&
    (r.all || r.alone.includes(sm))) || resultsTestedAll(results, r0);
}
