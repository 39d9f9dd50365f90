'use strict';
// Runs whose incident records the tester kept only in part. A run writes a
// bounded number of records to the incident file for the card, and as many
// for its other devices. Past that limit, a tester of today keeps the first
// two records of each unit (an SM, a processor thread, the RAM, a disk, a
// device's place without a unit), the second marked "capped", and every
// whole RAM or disk result unmarked; its core answer names per unit the runs
// that dropped some of its records ("partial_runs", unit_summary.js). An
// older tester kept only the first record of each unit and marked every
// record past the limit "capped": for its answers, which have no units,
// the functions below tell the runs from those marks. What the core memory
// holds of such a run is part of what the run counted; its report counts
// every error.

// The ids of the runs whose records of `dev`'s class passed the limit, as
// the incident file's records `incidents` tell: the card ('gpu': records
// without a "dev") or the other devices ('cpu', 'ram', 'disk': one limit for
// them all). A reset does not matter: a record it hides still tells of its
// run.
function cappedRuns(incidents, dev) {
  const gpu = dev === 'gpu';
  const out = new Set();
  for (const r of Array.isArray(incidents) ? incidents : []) {
    if (!r || typeof r !== 'object' || r.capped !== true || r.run == null) continue;
    if ((r.dev == null || r.dev === '' || r.dev === 'gpu') === gpu) out.add(String(r.run));
  }
  return out;
}

// The runs of `incs` (one unit's records) that are among `capped`.
function cappedRunsOf(incs, capped) {
  const ids = new Set((Array.isArray(incs) ? incs : []).map(r => (r && r.run != null ? String(r.run) : '')));
  return [...ids].filter(id => capped.has(id));
}

// What a unit's window says under its stored errors when `k` of the runs
// they come from kept only part of theirs.
function cappedNote(k) {
  return k === 1
    ? 'Numărul de aici e doar o parte din cel al testului: testul a dat mai multe erori decât se memorează pentru un test. Raportul lui le numără pe toate.'
    : 'Numărul de aici e doar o parte din cel al testelor: ' + countText(k, 'test', 'teste') +
      ' au dat mai multe erori decât se memorează pentru un test. Rapoartele lor le numără pe toate.';
}
