'use strict';
// The core memory by unit (common/web/unit_summary.js), which both pages
// read: the answer's "units", and for an older answer without them, the
// same summaries from the incidents it holds.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./load_scripts.js');

const U = loadScripts(['common/web/words.js', 'common/web/capped_runs.js', 'common/web/unit_summary.js'], {},
  ['unitOfRecord', 'unitKey', 'unitResetTime', 'hasUnitSummary', 'unitSummaries', 'devUnits', 'findUnit', 'partialRuns',
    'mergeUnits', 'otherErrors']);

const inc = (t, f) => ({ t, src: 'run', run: 'r1', sm: -1, kind: 'mismatch', n: 1, test: 'Nuclee', ...f });

test('a record\'s unit is keyed as the tester keys its summary', () => {
  const cases = [
    [{ sm: 9 }, { dev: 'gpu', sm: 9 }],
    [{ dev: '', sm: 0 }, { dev: 'gpu', sm: 0 }],
    [{ sm: -1, loc: 'GPC1/T1_3' }, { dev: 'gpu', loc: 'GPC1/T1_3' }],
    [{ sm: -1, loc: '', test: 'Nuclee' }, { dev: 'gpu', test: 'Nuclee' }],
    [{ dev: 'cpu', cpu: 4, test: 'Procesor' }, { dev: 'cpu', cpu: 4 }],
    [{ dev: 'cpu', test: 'Procesor' }, { dev: 'cpu', test: 'Procesor' }],
    [{ dev: 'disk', path: '/mnt/a', test: 'Disc: /mnt/a' }, { dev: 'disk', path: '/mnt/a' }],
    [{ dev: 'disk', kind: 'crash', test: 'Disc: / (vda, 275 GB)' }, { dev: 'disk', test: 'Disc: / (vda, 275 GB)' }],
    [{ dev: 'ram', path: '', test: 'RAM: 2 treceri' }, { dev: 'ram', test: 'RAM: 2 treceri' }],
  ];
  for (const [rec, want] of cases) {
    assert.deepEqual(U.unitOfRecord(rec), want, JSON.stringify(rec));
    assert.equal(U.unitKey(U.unitOfRecord(rec)), U.unitKey(want));
  }
  // Alike in a page's eyes, apart in the tester's: an SM and a thread of the
  // same number, a disk's path and a step label that reads the same.
  const keys = [{ sm: 3 }, { dev: 'cpu', cpu: 3 }, { dev: 'disk', path: 'x' }, { dev: 'disk', test: 'x' }, { dev: 'ram', path: 'x' }];
  assert.equal(new Set(keys.map(k => U.unitKey(U.unitOfRecord(k)))).size, keys.length);
});

// One SM 9 record, then thousands of SM 3 records: the answer's incidents
// no longer hold SM 9 past its first, but its summary does.
test('the answer\'s units: every unit since its reset, whatever its incidents hold', () => {
  const answer = {
    reset: 50, resets: { gpu: 50, cpu: 0, ram: 0, disk: 0 },
    incidents: [inc(100, { sm: 9, run: 'a', n: 152 }), inc(500, { sm: 3, run: 'b', n: 4 })],
    units: [
      { dev: 'gpu', sm: 3, first: 300, last: 500, records: 6000, n: 24000, mismatch: 24000, crash: 0, runs: 2, partial_runs: ['b'] },
      { dev: 'gpu', sm: 9, first: 100, last: 100, records: 1, n: 152, mismatch: 152, crash: 0, runs: 1, partial_runs: [] },
      { dev: 'disk', test: 'Disc: /', first: 200, last: 210, records: 2, n: 0, mismatch: 0, crash: 2, runs: 1, partial_runs: [7] },
      { dev: 'gpu', first: 1 },                // no unit: none of the page's
      { dev: 'gpu', sm: -2, first: 1 },        // no SM
      'x',
    ],
  };
  assert.equal(U.hasUnitSummary(answer), true);
  const units = U.unitSummaries(answer);
  assert.deepEqual(units.map(u => U.unitKey(u)), [{ sm: 9 }, { dev: 'disk', test: 'Disc: /' }, { sm: 3 }].map(U.unitKey));
  const sm9 = U.findUnit(units, { dev: 'gpu', sm: 9 });
  assert.deepEqual([sm9.first, sm9.records, sm9.mismatch, sm9.partial_runs], [100, 1, 152, []]);
  assert.equal(U.findUnit(units, inc(0, { sm: 3 })).records, 6000);
  assert.equal(U.findUnit(units, { sm: 4 }), null);
  assert.deepEqual(U.devUnits(units, 'disk').map(u => U.partialRuns(u)), [['7']]);
  assert.deepEqual(U.partialRuns(U.findUnit(units, { sm: 3 })), ['b']);
  // An empty list is an answer that has nothing since the resets: its
  // incidents (older records) are not read.
  assert.deepEqual(U.unitSummaries({ ...answer, units: [], incidents: [inc(40, { sm: 9 }), inc(49, { sm: 3 })] }), []);
});

// Past the tester's bound of units per device (thousands of bogus SM ids
// before SM 3's records), the units it no longer lists still show, summed
// from the records the answer holds of them since the reset.
test('units past the answer\'s bound show from the incidents it holds', () => {
  const listed = [];
  for (let sm = 5000; sm < 9096; ++sm) {
    listed.push({ dev: 'gpu', sm, first: 60, last: 60, records: 1, n: 1, mismatch: 1, crash: 0, runs: 1, partial_runs: [] });
  }
  const answer = {
    reset: 50, resets: { gpu: 50, cpu: 0, ram: 0, disk: 0 },
    incidents: [
      inc(40, { sm: 3, run: 'r0', n: 9 }),                  // before the reset
      inc(60, { sm: 5000, run: 'r1' }),                     // listed: not counted again
      inc(70, { sm: 3, run: 'r2', n: 4 }), inc(71, { sm: 3, run: 'r2', kind: 'crash', n: 0 }),
      inc(72, { dev: 'cpu', cpu: 1, run: 'r2', n: 2 }),
    ],
    units: listed.concat([{ dev: 'cpu', cpu: 1, first: 72, last: 72, records: 5, n: 10, mismatch: 10, crash: 0, runs: 1, partial_runs: [] }]),
  };
  const units = U.unitSummaries(answer);
  assert.equal(units.length, 4096 + 2);
  const sm3 = U.findUnit(units, { sm: 3 });
  assert.deepEqual([sm3.first, sm3.last, sm3.records, sm3.n, sm3.mismatch, sm3.crash, sm3.runs, sm3.partial_runs],
    [70, 71, 2, 4, 4, 1, 1, []]);
  assert.equal(U.findUnit(units, { sm: 5000 }).records, 1);
  assert.equal(U.findUnit(units, { dev: 'cpu', cpu: 1 }).records, 5);
  assert.deepEqual(U.devUnits(units, 'gpu').slice(-1).map(u => u.sm), [3]);
});

// An older tester's answer: the summaries of what its incidents hold since
// each device's reset, with the runs that marked records of the unit's class
// as kept past their limit.
test('an answer without units reads as before, from its incidents', () => {
  const answer = {
    reset: 50, resets: { cpu: 0, ram: 300 },
    incidents: [
      inc(40, { sm: 3, run: 'r0', capped: true }),           // hidden by the card's reset, still tells of r0
      inc(60, { sm: 3, run: 'r0', n: 5 }),
      inc(100, { sm: 3, run: 'r1', n: 6 }), inc(101, { sm: 3, run: 'r1', kind: 'crash', n: 0, capped: true }),
      inc(102, { sm: 9, run: 'r2', n: 1 }),
      inc(103, { loc: 'GPC0/T1_1', run: 'r2', n: 2 }),
      inc(104, { dev: 'cpu', cpu: 1, run: 'r2', capped: true }),
      inc(200, { dev: 'ram', kind: 'ram', n: 7, test: 'RAM', run: 'r2' }),     // before the RAM's reset
      inc(301, { dev: 'ram', kind: 'ram', n: 7, test: 'RAM', run: 'r3' }),
      inc(302, { dev: 'disk', kind: 'crash', n: 0, test: 'Disc: /', run: 'r3' }),
      inc(303, { dev: 'disk', kind: 'crash', n: 0, test: 'Disc: /', run: 'r4' }),
      null, 'x',
    ],
  };
  assert.equal(U.hasUnitSummary(answer), false);
  const units = U.unitSummaries(answer);
  const pick = u => [u.first, u.last, u.records, u.n, u.mismatch, u.crash, u.runs, u.partial_runs];
  assert.deepEqual(units.map(u => U.unitKey(u)), [{ sm: 3 }, { sm: 9 }, { loc: 'GPC0/T1_1' }, { dev: 'cpu', cpu: 1 },
    { dev: 'ram', test: 'RAM' }, { dev: 'disk', test: 'Disc: /' }].map(U.unitKey));
  assert.deepEqual(units.map(pick), [
    [60, 101, 3, 11, 11, 1, 2, ['r0', 'r1']],
    [102, 102, 1, 1, 1, 0, 1, []],
    [103, 103, 1, 2, 2, 0, 1, []],
    [104, 104, 1, 1, 1, 0, 1, ['r2']],
    [301, 301, 1, 7, 0, 0, 1, []],     // r2 marked the other devices' limit, but its RAM record is gone
    [302, 303, 2, 0, 0, 2, 2, []],
  ]);
  assert.equal(U.otherErrors(units[4]), 7);
  assert.deepEqual(U.unitSummaries({}), []);
  assert.deepEqual(U.unitSummaries(null), []);
});

test('units a page shows as one place add up', () => {
  const a = { dev: 'gpu', sm: 12, first: 10, last: 20, records: 3, n: 30, mismatch: 30, crash: 0, runs: 2, partial_runs: ['x'] };
  const b = { dev: 'gpu', loc: 'GPC1/T1_0', first: 5, last: 15, records: 2, n: 0, mismatch: 0, crash: 2, runs: 1, partial_runs: ['y', 'x'] };
  const m = U.mergeUnits([a, b]);
  assert.deepEqual([m.first, m.last, m.records, m.n, m.mismatch, m.crash, m.runs, m.partial_runs],
    [5, 20, 5, 30, 30, 2, 2, ['x', 'y']]);
  assert.equal(U.mergeUnits([]), null);
  assert.deepEqual(U.partialRuns(null), []);
});

test('reset times: each device\'s, the card\'s also from the older key', () => {
  assert.deepEqual(['gpu', 'cpu', 'disk'].map(d => U.unitResetTime({ reset: 5, resets: { cpu: 7 } }, d)), [5, 7, 0]);
  assert.equal(U.unitResetTime({ reset: 5, resets: { gpu: 9 } }, 'gpu'), 9);
  assert.equal(U.unitResetTime(null, 'gpu'), 0);
});
