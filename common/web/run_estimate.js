'use strict';
// How long a run of the tester takes in all and how much of it is done, as
// both pages show a run in progress. A step that the tester passed over, or
// that it will pass over (the error hunt's rounds once an error is found:
// the state's "will_skip"), takes no time: its estimate leaves the total, so
// that the total is what the run will really take and the share done is
// counted against that same total.

// The plan indices of the steps not begun that the tester will pass over, from
// its state answer; none from a tester that does not say.
function willSkip(st) {
  const list = st && typeof st === 'object' && Array.isArray(st.will_skip) ? st.will_skip : [];
  return new Set(list.filter(x => Number.isInteger(x) && x >= 0));
}

// steps: one entry per step of the plan, { est, state, spent }: est its
// estimate in seconds (a number, by the page's own reading), state '' (not
// begun), 'running', 'ended' (ran to its end), 'stopped' or 'skipped', spent
// the seconds spent in a running or stopped step. skip: the indices of steps
// not begun that will be passed over (willSkip). A running step counts at
// most 98 % of its estimate, a stopped one at most its estimate.
// Returns { total, done } in seconds and share, done over total (0 to 1).
function runEstimate(steps, skip) {
  let total = 0, done = 0;
  steps.forEach((s, i) => {
    const state = s.state || '';
    if (state === 'skipped' || (state === '' && skip && skip.has(i))) return;
    const est = Number.isFinite(s.est) && s.est > 0 ? s.est : 0;
    const spent = Number.isFinite(s.spent) && s.spent > 0 ? s.spent : 0;
    total += est;
    if (state === 'running') done += Math.min(0.98 * est, spent);
    else if (state === 'stopped') done += Math.min(est, spent);
    else if (state === 'ended') done += est;
  });
  return { total, done, share: total > 0 ? Math.min(1, done / total) : 0 };
}
