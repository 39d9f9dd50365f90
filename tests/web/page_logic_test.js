'use strict';
// The page's pure functions: formatting, folding run events, progress, step
// texts, verdicts, and the core-memory bookkeeping.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const fs = require('node:fs');
const { loadScripts } = require('./load_scripts.js');
// The page's pure scripts, with the kinds of all-SM stress test the build
// puts in (generated/all_sm_stress_kinds.js).
const kinds = fs.readFileSync(path.resolve(process.env.ORVEL_STRESS_KINDS_JS || 'ORVEL_STRESS_KINDS_JS is not set'), 'utf8');
const P = loadScripts(['common/web/words.js', 'common/web/news.js', 'common/web/test_groups.js', 'common/web/reasons.js',
  'common/web/sm_tested.js', 'common/web/run_estimate.js', 'common/web/capped_runs.js', 'common/web/unit_summary.js', 'tester/web/format.js', 'tester/web/run_view.js', 'tester/web/core_map.js', 'tester/web/history.js'], { '@ORVEL_ALL_SM_STRESS_KINDS@': kinds.replace(/\n+$/, '') });

const ev = (n, s, t, d) => ({ n, s, t, d });

// header: fields over those of a current tester's run header.
function viewOf(plan, events, header) {
  const v = P.newView('r1');
  P.foldEvent(v, ev(0, -1, 0, { ev: 'run', id: 'r1', preset: 'rapid', plan, gpu: { name: 'G', sms: 4 }, disk_read_tick: true, ...header }));
  events.forEach((e, i) => P.foldEvent(v, ev(i + 1, e[0], e[1], e[2])));
  return v;
}

test('durations and numbers', () => {
  const cases = [[3725, '1 h 2 min'], [125, '2 min 5 s'], [605, '10 min'], [45, '45 s'], [0, '0 s'],
    [-5, '0 s'], [59.6, '1 min'], [3600, '1 h 0 min'], [540, '9 min'], [NaN, '0 s']];
  for (const [s, want] of cases) assert.equal(P.fmtDur(s), want, String(s));
  assert.equal(P.fmtNum(2.345), '2.3');
  assert.equal(P.fmtNum(2.345, 0), '2');
  assert.equal(P.fmtNum(-1), '–');
  assert.equal(P.fmtNum(undefined), '–');
  assert.equal(P.fmtNum(null, 2), '–');
});

test('report fragment holds only a run id', () => {
  assert.equal(P.reportIdFromHash('#report=20261214-093000'), '20261214-093000');
  assert.equal(P.reportIdFromHash('#report=20261214-093000-2'), '20261214-093000-2');
  for (const bad of ['#report=', '#report=../x', '#report=1%2F2', '#report=<img src=x>', '#report=12 34',
    '#xreport=12', '#report=' + '1'.repeat(41), '', undefined]) {
    assert.equal(P.reportIdFromHash(bad), null, String(bad));
  }
});

test('isolation lines count an SM once and mark it isolated', () => {
  const plan = [{ id: 'isolate_alu', label: 'Fiecare nucleu: calcule', group: 'isolate', est_s: 10 }];
  const v = viewOf(plan, [
    [0, 1, { ev: 'step', id: 'isolate_alu' }],
    [0, 2, { ev: 'iso_start', sm: 4 }],
    [0, 3, { ev: 'iso', sm: 4, mismatch: 6, bad: { 4: 6 } }],
    [0, 4, { ev: 'iso', sm: 5, mismatch: 6, bad: { 9: 1 } }],
    [0, 5, { ev: 'iso', sm: 6, mismatch: 0, bad: {} }],
  ]);
  assert.deepEqual([...v.sms.entries()], [[4, { mis: 6, crash: 0 }], [5, { mis: 6, crash: 0 }], [9, { mis: 1, crash: 0 }]]);
  assert.deepEqual([...v.isolated], [4, 5, 6]);
  assert.deepEqual(P.stepResult(v, 0), { text: '3 nuclee · 13 rezultate greșite pe nucleele 4, 5, 9', cls: 'bad' });
  assert.equal(v.timeline.length, 3);
  assert.equal(P.smTileState(v, 6), 'iso');
  assert.equal(P.smTileState(v, 9), 'bad');
  assert.equal(P.smTileState(v, 7), 'none');
});

test('ticks, crashes and the timeline', () => {
  const plan = [{ id: 'alu', label: 'Nuclee', group: 'cores', est_s: 24 }, { id: 'vram', label: 'VRAM', group: 'vram', est_s: 10 }];
  const v = viewOf(plan, [
    [0, 1, { ev: 'step' }],
    [0, 1.5, { ev: 'sensor', temp: 70, clk: 1800, power: 200 }],
    [0, 2, { ev: 'tick', kind: 'alu', mismatch: 3, bad: { 3: 2, 17: 1 } }],
    [0, 3, { ev: 'crash', kind: 'og_alu', target: -1, msg: 'x' }],
    [0, 4, { ev: 'crash', kind: 'og_alu', target: 17, msg: 'y' }],
    [0, 5, { ev: 'step_end', status: 'crash' }],
    [1, 6, { ev: 'step' }],
    [1, 7, { ev: 'tick', kind: 'vram', pass: 0, errors: 0 }],
  ]);
  assert.deepEqual(v.timeline.map(e => [e.sm, e.n, e.crash, e.step, e.temp]),
    [[3, 2, false, 'Nuclee', 70], [17, 1, false, 'Nuclee', 70], [-1, 0, true, 'Nuclee', 70], [17, 0, true, 'Nuclee', 70]]);
  assert.equal(v.stressed, true);
  assert.equal(P.smTileState(v, 17), 'crash');
  assert.equal(P.smTileState(v, 0), 'all');
  assert.deepEqual(P.stepResult(v, 0), { text: 'blocare pe nucleul 17', cls: 'bad' });
  assert.deepEqual(v.timeline.map(P.timelineWhat), ['2 rezultate greșite', '1 rezultat greșit', 'blocare', 'blocare']);
  // A VRAM tick carries the test's count so far.
  assert.deepEqual(P.stepResult(v, 1), { text: '0 erori', cls: 'ok' });
  assert.deepEqual(P.stepIcon(v.steps[0]), ['✕', 'bad']);
  assert.deepEqual(P.stepIcon(v.steps[1]), ['●', 'run']);
  assert.deepEqual(P.stepIcon(undefined), ['○', 'dim']);

  const w = viewOf(plan, []);
  for (let i = 0; i < 600; i++) P.foldEvent(w, ev(i, 0, i, { ev: 'tick', kind: 'alu', bad: { 1: 1 } }));
  assert.equal(w.timeline.length, 500);
  assert.equal(w.sms.get(1).mis, 600);
});

test('step result texts', () => {
  const cases = [
    [{ group: 'perf' }, { kind: 'perf', fp32_tflops: 35.26 }, '35.3 TFLOPS FP32', 'ok'],
    [{ group: 'disk' }, { kind: 'disk', error: 'write failed (error 28)', errors: 0 }, 'write failed (error 28)', 'bad'],
    [{ group: 'disk' }, { kind: 'disk', error: '', errors: 4 }, '4 erori', 'bad'],
    [{ group: 'disk' }, { kind: 'disk', error: '', errors: 0, write_gbps: 1.5, read_gbps: 2.25 }, '1.50 / 2.25 GB/s', 'ok'],
    [{ group: 'ram' }, { kind: 'ram', errors: 0, tested_mb: 11264 }, '11.0 GB fără erori', 'ok'],
    [{ group: 'vram' }, { kind: 'vram', errors: 2, tested_mb: 1024 }, '2 erori', 'bad'],
    [{ group: 'pcie' }, { kind: 'pcie', errors: 0, h2d_gbps: 24.1, d2h_gbps: 25.2 }, '24.1 / 25.2 GB/s', 'ok'],
    [{ group: 'cores' }, { kind: 'alu', mismatch: 5 }, '5 rezultate greșite', 'bad'],
    [{ group: 'cores' }, { kind: 'alu', mismatch: 0 }, 'corect', 'ok'],
  ];
  for (const [p, res, text, cls] of cases) {
    const v = viewOf([{ id: 'x', label: 'x', est_s: 1, ...p }], [[0, 1, { ev: 'step' }], [0, 2, { ev: 'result', ...res }]]);
    assert.deepEqual(P.stepResult(v, 0), { text, cls }, JSON.stringify(res));
  }
  const skipped = viewOf([{ id: 'h', label: 'h', group: 'hunt', est_s: 304 }, { id: 'c', label: 'c', group: 'clock', est_s: 46 }], [
    [0, 1, { ev: 'skip', why: 'error found - going to per-core tests' }],
    [1, 1, { ev: 'skip', why: 'clock lock needs administrator rights', detail: '' }]]);
  assert.equal(P.stepResult(skipped, 0).text, 'sărit: eroarea a fost găsită');
  assert.equal(P.stepResult(skipped, 1).text, 'sărit: are nevoie de administrator');
});

test('progress', () => {
  const plan = [{ est_s: 10 }, { est_s: 20 }, { est_s: 70 }];
  const v = viewOf(plan, [[0, 0, { ev: 'step' }], [0, 5, { ev: 'step_end', status: 'ok' }], [1, 5, { ev: 'step' }], [-1, 100, { ev: 'sensor' }]]);
  assert.ok(Math.abs(P.progress(v) - (10 + 0.98 * 20) / 100) < 1e-9);
  const early = viewOf(plan, [[0, 0, { ev: 'step' }], [-1, 4, { ev: 'sensor' }]]);
  assert.ok(Math.abs(P.progress(early) - 0.04) < 1e-9);
  P.foldEvent(v, ev(9, -1, 101, { ev: 'summary', verdict: 'pass' }));
  assert.equal(P.progress(v), 1);
  assert.equal(P.progress(viewOf([], [])), 0);
});

test('an error found in the error hunt takes the rounds it skips out of the estimate', () => {
  const round = r => ({ id: 'hunt_sgemm_' + r, label: 'runda ' + r, group: 'hunt', est_s: 304 });
  const plan = [{ id: 'perf', group: 'perf', est_s: 8 }, round(1), round(2), round(3), { id: 'isolate_sgemm', group: 'isolate', est_s: 60 }];
  // Round 1 finds an error and runs on; 74 s into it the tester says rounds 2 and 3 will be skipped.
  const v = viewOf(plan, [[0, 0, { ev: 'step' }], [0, 8, { ev: 'step_end', status: 'ok' }], [1, 8, { ev: 'step' }],
    [1, 20, { ev: 'tick', kind: 'sgemm', mismatch: 2, bad: { 3: 2 } }], [-1, 82, { ev: 'sensor' }]]);
  const older = { total: 8 + 3 * 304 + 60, share: (8 + 74) / (8 + 3 * 304 + 60) };  // a tester that does not say
  assert.equal(P.runTotal(v), older.total);
  assert.ok(Math.abs(P.progress(v) - older.share) < 1e-9);
  v.willSkip = P.willSkip({ will_skip: [2, 3] });
  assert.equal(P.runTotal(v), 372);
  assert.ok(Math.abs(P.progress(v) - 82 / 372) < 1e-9);
  assert.deepEqual([2, 3, 4].map(i => P.stepResult(v, i)),
    [{ text: 'va fi sărit: eroarea a fost găsită', cls: 'warn' }, { text: 'va fi sărit: eroarea a fost găsită', cls: 'warn' }, null]);
  // The round ends, the others are skipped and the per-core step runs: the
  // skipped rounds count neither as done nor in the total.
  const n0 = 10;
  [[1, 312, { ev: 'step_end', status: 'ok' }], [2, 312, { ev: 'step', est_s: 0, clock: 0 }],
    [2, 312, { ev: 'skip', why: 'error found - going to per-core tests' }], [2, 312, { ev: 'step_end', status: 'skipped' }],
    [3, 312, { ev: 'step', est_s: 0, clock: 0 }], [3, 312, { ev: 'skip', why: 'error found - going to per-core tests' }],
    [3, 312, { ev: 'step_end', status: 'skipped' }], [4, 312, { ev: 'step' }], [-1, 342, { ev: 'sensor' }]]
    .forEach((e, i) => P.foldEvent(v, ev(n0 + i, e[0], e[1], e[2])));
  v.willSkip = P.willSkip({});
  assert.equal(P.runTotal(v), 372);
  assert.ok(Math.abs(P.progress(v) - (8 + 304 + 30) / 372) < 1e-9);
  assert.equal(P.runChipText(v, 'live', P.progress(v)), '● Test în curs · 91 %');
  assert.equal(P.stepResult(v, 2).text, 'sărit: eroarea a fost găsită');
  // Only indices of steps are read from the state.
  assert.deepEqual([...P.willSkip({ will_skip: [1, -1, 2.5, '3', null, 4] })], [1, 4]);
  assert.deepEqual([...P.willSkip({ will_skip: 'x' })], []);
  assert.deepEqual([...P.willSkip(null)], []);
});

test('a run file without a summary opens as a stopped run with its bad SMs', () => {
  const lines = [
    JSON.stringify(ev(0, -1, 0, { ev: 'run', id: '20261214-1', preset: 'rapid', plan: [{ id: 'alu', label: 'a', est_s: 5 }] })),
    '',
    '{"n":1,"s":0,"t":1.00,"d":{"ev":"step"}}',
    'not json',
    JSON.stringify(ev(2, 0, 2.5, { ev: 'tick', kind: 'alu', bad: { 3: 2 } })),
    JSON.stringify(ev(3, 0, 7.25, { ev: 'crash', target: 5, msg: 'm' })),
    '{"n":4,"s":0,"t":10.97,"d":{"ev":"sensor","temp":61}}',
    '{"n":5,"s":0,"t":12.00,"d":{"ev":"tick","ki',
  ].join('\n');
  const v = P.viewFromReport('20261214-1', lines);
  assert.equal(v.report, true);
  const s = v.summary;
  assert.equal(s.interrupted, true);
  // It lasted until its last whole event, in whole seconds as the history
  // has it (10, not a rounded 11).
  assert.equal(s.duration, 10);
  assert.equal(P.fmtDur(s.duration), '10 s');
  assert.deepEqual(s.bad_sms, { 3: { mismatch: 2, crash: 0 }, 5: { mismatch: 0, crash: 1 } });
  assert.deepEqual(s.crash_list, [{ step: 'alu', sm: 5, msg: 'm' }]);
  assert.equal(P.runOutcome(v), 'interrupted');
  // Its errors are stated, never denied.
  const vd = P.verdictOf(s, v.header);
  assert.equal(vd.title, '■ Test întrerupt');
  assert.equal(vd.cls, 'fail');
  assert.match(vd.text, /Până acolo am găsit erorile de mai jos\./);
  assert.doesNotMatch(vd.text, /nu am găsit/);
  // Without errors it says so.
  const clean = P.viewFromReport('1', lines.split('\n').slice(0, 3).join('\n'));
  assert.match(P.verdictOf(clean.summary, clean.header).text, /Până acolo nu am găsit erori\.$/);
  assert.equal(P.verdictOf(clean.summary, clean.header).cls, 'stop');
  // The bar shows how far it got, not a full run.
  assert.ok(P.progress(v) < 1);
});

test('a cut file keeps processor, memory and disk errors', () => {
  const plan = [{ id: 'cpu_single_mix', label: 'Fiecare nucleu: calcule mixte', group: 'cpu_iso', est_s: 40 },
    { id: 'ram2', label: 'RAM: 2 treceri', group: 'ram', est_s: 20 }, { id: 'vram', label: 'VRAM', group: 'vram', est_s: 20 }];
  const events = [[-1, 0, { ev: 'run', id: 'x', plan }],
    [0, 1, { ev: 'step' }], [0, 2, { ev: 'cpu_iso_start', cpu: 0 }], [0, 3, { ev: 'cpu_iso', cpu: 0, mismatch: 0 }],
    [0, 4, { ev: 'cpu_iso_start', cpu: 1 }], [0, 5, { ev: 'cpu_iso', cpu: 1, mismatch: 7 }],
    [0, 6, { ev: 'cpu_iso_start', cpu: 2 }], [0, 7, { ev: 'crash', kind: 'exit', target: -1, msg: 'x' }],
    [0, 8, { ev: 'step_end', status: 'crash' }],
    [1, 9, { ev: 'step' }], [1, 10, { ev: 'result', kind: 'ram', errors: 3, tested_mb: 1024, passes: 2 }],
    [1, 10, { ev: 'step_end', status: 'ok' }],
    [2, 11, { ev: 'step' }], [2, 12, { ev: 'memerr', n: 4 }]];
  const v = P.viewFromReport('x', events.map(([s, t, d], n) => JSON.stringify(ev(n, s, t, d))).join('\n'));
  const r = v.summary;
  assert.deepEqual(r.bad_cpus, { 1: { mismatch: 7, crash: 0, first_step: 'Fiecare nucleu: calcule mixte' },
    2: { mismatch: 0, crash: 1, first_step: 'Fiecare nucleu: calcule mixte' } });
  assert.deepEqual(r.bad_sms, {});
  assert.deepEqual(r.crash_list, [{ step: 'cpu_single_mix', cpu: 2, msg: 'x' }]);
  assert.deepEqual([r.ram_errors, r.vram_errors, r.sys.length], [3, 4, 1]);
  assert.equal(P.verdictOf(r).cls, 'fail');
  assert.deepEqual(P.stepResult(v, 0), { text: 's-a oprit brusc pe firul 2', cls: 'bad' });
  // An empty file is interrupted too, with nothing to state.
  assert.equal(P.verdictOf(P.viewFromReport('y', '').summary).cls, 'stop');
});

test('verdicts', () => {
  const cases = [
    [{ verdict: 'pass', reason: '' }, '✓ Nicio eroare găsită', /toate nucleele au dat rezultate corecte/],
    [{ verdict: 'fail', reason: '', bad_sms: { 3: { mismatch: 2 } } }, '✕ Placa are probleme', /garanție/],
    [{ verdict: 'fail', reason: 'user', bad_sms: {} }, '✕ Placa are probleme', /^Au apărut erori\. Rulează din nou/],
    [{ verdict: 'stopped', reason: 'temperature' }, '■ Oprit: temperatură prea mare', /limita de 83 °C/],
    [{ verdict: 'stopped', reason: 'user' }, '■ Test oprit', /^Testul a fost oprit înainte de final\. Până acolo nu am găsit erori\.$/],
    [{ verdict: 'stopped', reason: 'error' }, '! Un test nu a putut rula', /^Un test nu a putut rula \(pasul marcat cu !\)/],
    [{ verdict: 'stopped', reason: 'record' }, '■ Raportul nu a putut fi salvat', /disc plin/],
    [{ verdict: 'fail', reason: '', bad_cpus: { 2: { mismatch: 4 } } }, '✕ Calculatorul are probleme', /procesor/],
    [{ verdict: 'fail', reason: '', bad_cpus: { 2: { mismatch: 4 } }, vram_errors: 1 }, '✕ Placa are probleme', /Au apărut erori/],
  ];
  for (const [s, title, text] of cases) {
    const r = P.verdictOf(s, { stop_temp: 83 });
    assert.equal(r.title, title);
    assert.match(r.text, text);
  }
});

// A run whose step could not run was stopped by no one: its verdict, its
// chip and its title say which test could not run and why (the worker's
// reason as the pages word it), and no sentence tells of tests that ran when
// none did; the step's row says it too, after the errors it had counted.
test('a test that could not run is no stopped test', () => {
  const ram = { id: 'ram2', label: 'RAM: 2 treceri', group: 'ram', est_s: 60 };
  const disk = { id: 'disk0', label: 'Disc: / (vda)', group: 'disk', est_s: 60 };
  const alu = { id: 'alu', label: 'Nuclee', group: 'cores', est_s: 20 };
  const perf = { id: 'perf', label: 'Performanță', group: 'perf', est_s: 10 };
  const NO_THREADS = "cannot start the RAM test's threads";
  const why = ': ' + P.reasonText(NO_THREADS);
  const ramTick = errors => ({ ev: 'ram_tick', pass: 1, pattern: 0, errors, write_gbps: 9, read_gbps: 11 });
  const cannot = s => [[s, { ev: 'step' }], [s, { ev: 'start', test: 'ram' }], [s, { ev: 'error', msg: NO_THREADS }],
    [s, { ev: 'end' }], [s, { ev: 'step_end', status: 'error' }]];
  const cutOff = (s, errors) => [[s, { ev: 'step' }], [s, ramTick(errors)], [s, { ev: 'error', msg: NO_THREADS }],
    [s, { ev: 'step_end', status: 'error' }]];
  const ok = (s, d) => [[s, { ev: 'step' }], [s, d], [s, { ev: 'step_end', status: 'ok' }]];
  const cases = [
    // [name, plan, events, title, text, the failed step's row]
    ['the only test could not start', [ram], cannot(0), '! Testul nu a putut rula',
      'Testul „RAM: 2 treceri” nu a putut rula' + why + '. Nu s-a verificat nimic, deci testul nu are un rezultat.',
      'nu a putut rula' + why],
    ['cut off after a clean verify', [ram], cutOff(0, 0), '! Testul nu a putut rula',
      'Testul „RAM: 2 treceri” nu a putut rula până la capăt' + why + '. Până acolo nu am găsit erori, dar rezultatul nu este complet.',
      'nu a putut rula până la capăt' + why],
    ['cut off after errors', [ram], cutOff(0, 5), '! Testul nu a putut rula',
      'Testul „RAM: 2 treceri” nu a putut rula până la capăt' + why + '. Până acolo am găsit erori: vezi pașii de mai sus.',
      '5 erori · nu a putut rula până la capăt' + why],
    ['after a clean core test', [alu, ram], [...ok(0, { ev: 'result', kind: 'alu', mismatch: 0 }), ...cannot(1)],
      '! Un test nu a putut rula',
      'Testul „RAM: 2 treceri” nu a putut rula' + why + '. Testele care au rulat nu au găsit erori, dar rezultatul nu este complet.',
      'nu a putut rula' + why],
    ['after a speed test, which checks nothing', [perf, ram], [...ok(0, { ev: 'result', kind: 'perf', fp32_tflops: 8 }), ...cannot(1)],
      '! Un test nu a putut rula', 'Testul „RAM: 2 treceri” nu a putut rula' + why + '. Niciun test nu a apucat să verifice ceva.',
      'nu a putut rula' + why],
    ['two, one without a reason', [ram, disk], [...cannot(0), [1, { ev: 'step' }], [1, { ev: 'step_end', status: 'error' }]],
      '! Testele nu au putut rula', 'Testul „RAM: 2 treceri” nu a putut rula' + why + '. Testul „Disc: / (vda)” nu a putut rula. ' +
      'Nu s-a verificat nimic, deci testul nu are un rezultat.', 'nu a putut rula' + why],
  ];
  for (const [name, plan, events, title, text, row] of cases) {
    const v = viewOf(plan, [...events, [-1, { ev: 'summary', verdict: 'stopped', reason: 'error' }]].map(([st, d], k) => [st, k + 1, d]));
    const failedAt = plan.findIndex(p => p.group === 'ram');
    const vd = P.verdictOf(v.summary, v.header, P.testedKinds(v));
    assert.deepEqual([vd.title, vd.text, vd.cls], [title, text, 'stop'], name);
    assert.equal(P.runOutcome(v), 'error', name);
    assert.equal(P.runChipText(v, 'error', 1), title, name);
    assert.deepEqual(P.stepResult(v, failedAt), { text: row, cls: 'bad' }, name);
    assert.deepEqual(P.stepIcon(v.steps[failedAt], P.stepHasErrors(v, failedAt), true), ['!', 'bad'], name);
  }
  // A run whose verdict is of errors found lists the test that could not run.
  const failRun = viewOf([alu, ram], [...ok(0, { ev: 'result', kind: 'alu', mismatch: 4 }), ...cannot(1)].map(([st, d], k) => [st, k + 1, d]));
  assert.deepEqual(P.failedNotes(P.testedKinds(failRun)), ['Testul „RAM: 2 treceri” nu a putut rula' + why + '.']);
  // What it could not test is not said to be tested.
  const v = viewOf([ram, { id: 'vram', label: 'VRAM', group: 'vram', est_s: 9 }], [...cannot(0), [1, { ev: 'step' }],
    [1, { ev: 'error', msg: 'x' }], [1, { ev: 'step_end', status: 'error' }]].map(([st, d], k) => [st, k + 1, d]));
  assert.deepEqual([...P.testedKinds(v).kinds], []);
  assert.deepEqual([...P.testedKinds(viewOf([ram], cutOff(0, 0).map(([st, d], k) => [st, k + 1, d]))).kinds], ['ram']);
});

// The video memory test's row counts its errors as its ticks do, and after
// a stop; error lines left out of the run's events do not lower it.
test('the video memory test\'s errors as they are counted', () => {
  const vram = { id: 'vram', label: 'VRAM (40 de treceri)', group: 'vram', est_s: 600 };
  const tick = errors => ({ ev: 'tick', kind: 'vram', pass: 1, pattern: 'walk', errors });
  const cases = [
    [[], null],
    [[tick(0)], '0 erori'],
    [[{ ev: 'memerr', n: 300 }, tick(300), { ev: 'memerr', n: 72 }], '372 de erori'],
    [[tick(300), tick(372)], '372 de erori'],
    [[{ ev: 'memerr', n: 20 }, tick(372), { ev: 'memerr', n: 20 }, { ev: 'step_end', status: 'stopped' }], '392 de erori'],
  ];
  for (const [events, text] of cases) {
    const v = viewOf([vram], [[0, 1, { ev: 'step' }], ...events.map((d, k) => [0, k + 2, d])]);
    const want = text && { text, cls: text === '0 erori' ? 'ok' : 'bad' };
    assert.deepEqual(P.stepResult(v, 0), want, JSON.stringify(events));
  }
});

// A processor, RAM or disk test that ended abruptly "s-a oprit brusc" in
// its row and in the timeline; only the card blocks.
test('a processor, RAM or disk test stops abruptly, the card blocks', () => {
  const crash = { ev: 'crash', kind: 'exit', target: -1, msg: 'test process ended unexpectedly (code 9)' };
  for (const [group, row, what] of [['disk', 's-a oprit brusc', 's-a oprit brusc'], ['ram', 's-a oprit brusc', 's-a oprit brusc'],
    ['cpu', 's-a oprit brusc', 's-a oprit brusc'], ['cores', 'blocare', 'blocare']]) {
    const v = viewOf([{ id: 'x', label: 'x', group, est_s: 9 }], [[0, 1, { ev: 'step' }], [0, 2, crash], [0, 3, { ev: 'step_end', status: 'crash' }]]);
    assert.deepEqual(P.stepResult(v, 0), { text: row, cls: 'bad' }, group);
    assert.deepEqual(v.timeline.map(P.timelineWhat), [what], group);
  }
});

// A history row names what its run tested and never calls a run whose
// test could not run a stopped one; an older tester's row (no devices, no
// reason) reads as before.
test('history rows', () => {
  const cases = [
    [{ verdict: 'stopped', reason: 'error', gpu: '', devices: ['ram'] }, 'memoria RAM', ['INCOMPLET', 'stop']],
    [{ verdict: 'stopped', reason: 'user', gpu: '', devices: ['cpu', 'ram', 'disk'] }, 'procesor, memoria RAM, disc', ['OPRIT', 'stop']],
    [{ verdict: 'pass', reason: '', gpu: 'RTX A', devices: ['gpu'] }, 'RTX A', ['TRECUT', 'pass']],
    [{ verdict: 'fail', reason: '', gpu: 'RTX A', devices: ['ram', 'gpu'] }, 'memoria RAM, RTX A', ['PROBLEME', 'fail']],
    [{ verdict: 'pass', gpu: '', devices: ['gpu'] }, 'placa video', ['TRECUT', 'pass']],
    [{ verdict: 'stopped', gpu: 'RTX A' }, 'RTX A', ['OPRIT', 'stop']],
    [{ verdict: 'incomplete', gpu: '' }, '', ['NETERMINAT', 'inc']],
  ];
  for (const [row, tested, tag] of cases) {
    assert.equal(P.historyTested(row), tested, JSON.stringify(row));
    assert.deepEqual(P.historyTag(row), tag, JSON.stringify(row));
  }
});

const inc = (t, extra) => ({ t, src: 'run', run: 'r', kind: 'mismatch', n: 1, test: 'Nuclee', ...extra });

test('core map: classes, resets, locations and shown cores', () => {
  const cores = {
    map: { 12: 'GPC1 / TPC4 / SM1', 2: 'GPC0 / TPC1 / SM0' },
    reset: 100, resets: { gpu: 100, cpu: 0, ram: 0, disk: 0 },
    incidents: [
      inc(50, { sm: 3 }),                                  // hidden by the reset
      inc(150, { sm: 12, n: 4 }),
      inc(160, { sm: 12, kind: 'crash', n: 0 }),
      inc(170, { sm: -1, loc: 'GPC0 / TPC1 / SM0', kind: 'xid' }),
      inc(180, { sm: -1, loc: 'GPC7 / TPC0 / SM0' }),
      inc(190, { dev: 'cpu', cpu: 2 }),
      inc(200, { dev: 'gpu', sm: 30 }),
    ],
  };
  const a = P.aggregateCores(cores, 8);
  assert.deepEqual(a.shown, [2, 12, 30]);
  assert.deepEqual(a.smGroups.map(g => [g.sm, g.incs.length, g.mis, g.crash, g.other]), [[2, 1, 0, 0, 1], [12, 2, 4, 1, 0], [30, 1, 1, 0, 0]]);
  assert.deepEqual(a.locGroups.map(g => g.loc), ['GPC7 / TPC0 / SM0']);
  assert.equal(a.groups.get(12).first, 150);
  assert.equal(a.groups.get(12).last, 160);
  // Without a map the first GPU's SMs are shown.
  assert.deepEqual(P.aggregateCores({ incidents: [inc(1, { sm: 9 })] }, 4).shown, [0, 1, 2, 3, 9]);
  assert.deepEqual(P.aggregateCores({}, 0).shown, []);
});

// A grey tile is untested; only a tile tested since the reset says "fără
// erori"; a tile with errors counts them in its window's words.
test('core tile titles', () => {
  const g = { sm: 12, mis: 16804, crash: 2, other: 0 };
  const cases = [
    [[3, '', null, false], 'Nucleul 3 · netestat'],
    [[3, '', null, true], 'Nucleul 3 · fără erori'],
    [[12, 'GPC1 / TPC4 / SM1', null, false], 'Nucleul 12 · GPC1 / TPC4 / SM1 · netestat'],
    [[12, 'GPC1 / TPC4 / SM1', g, false], 'Nucleul 12 · GPC1 / TPC4 / SM1 · 16\u00a0804 rezultate greșite și a blocat placa de 2 ori'],
    [[5, '', { sm: 5, mis: 0, crash: 0, other: 1 }, true], 'Nucleul 5 · 1 altă eroare'],
    // A core whose errors a reset cleared says when, until it errs again.
    [[3, '', null, false, 2000], 'Nucleul 3 · netestat · erorile memorate au fost șterse pe ' + P.fmtDate(2000)],
    [[3, '', null, true, 2000], 'Nucleul 3 · fără erori · erorile memorate au fost șterse pe ' + P.fmtDate(2000)],
    [[12, '', g, true, 2000], 'Nucleul 12 · 16\u00a0804 rezultate greșite și a blocat placa de 2 ori'],
  ];
  for (const [args, want] of cases) assert.equal(P.coreTileTip(...args), want, JSON.stringify(args));
});

// One SM 9 record, then thousands of SM 3 records of two runs: the answer
// holds only the newest records, its "units" every unit since the reset.
// SM 9 stays red with its own date and count; the tile says what its window
// says; the note that a count is part of a run's is for the unit whose
// records that run dropped; the table says it holds only part of them.
test('every unit since the reset stays shown, with its first date and totals', () => {
  const sm3 = Array.from({ length: 5000 }, (_, i) => inc(2000 + i, { sm: 3, run: 'b', n: 3 }));
  const cores = {
    reset: 1000, resets: { gpu: 1000, cpu: 0, ram: 0, disk: 0 },
    incidents: [inc(1700, { sm: 3, run: 'a', capped: true }), ...sm3],
    units: [
      { dev: 'gpu', sm: 9, first: 1500.25, last: 1500.25, records: 1, n: 152, mismatch: 152, crash: 0, runs: 1, partial_runs: [] },
      { dev: 'gpu', sm: 3, first: 1600, last: 6999, records: 6000, n: 16804, mismatch: 16804, crash: 2, runs: 2, partial_runs: ['a'] },
    ],
  };
  const a = P.aggregateCores(cores, 16);
  assert.deepEqual(a.smGroups.map(g => [g.sm, g.first, g.last, g.records, g.mis, g.crash, g.capped]),
    [[9, 1500.25, 1500.25, 1, 152, 0, []], [3, 1600, 6999, 6000, 16804, 2, ['a']]].sort((x, y) => x[0] - y[0]));
  for (const g of a.smGroups) {
    const tip = P.coreTileTip(g.sm, '', g, true);
    assert.equal(tip.slice(tip.indexOf(' · ') + 3) + '.', P.coreWindowCounts(g)[1], tip);
  }
  assert.equal(P.coreTileTip(9, '', a.groups.get(9), true), 'Nucleul 9 · 152 de rezultate greșite');
  assert.equal(P.coreTileTip(3, '', a.groups.get(3), true), 'Nucleul 3 · 16\u00a0804 rezultate greșite și a blocat placa de 2 ori');
  // The table holds the 5 001 records the answer sent, of 6 000.
  assert.equal(a.groups.get(3).incs.length, 5001);
  assert.equal(P.coreTableNote(5001, 6000), 'Tabelul cuprinde doar 5\u00a0001 semnalări din cele 6\u00a0000 memorate; ' +
    'numerele de mai sus le cuprind pe toate.');
  assert.equal(P.coreTableNote(1, 1), '');
  // The news counts every record on file: one more is one new. At the first
  // look all are new, and the toast adds them up as the windows do; later,
  // more new records than the answer holds are "at least" what it holds.
  assert.deepEqual(P.incidentNews(cores, 6001), { action: 'none', n: 6001 });
  // (The places are those of the records held: the tester's answer holds
  // the first of each unit, this one not SM 9's.)
  const all = P.incidentNews(cores, 0);
  assert.deepEqual(P.newsWords(all.incs, {}, all.units, all.part), { what: 'placa video: nucleul 3',
    body: 'Memorate acum: 16\u00a0804 rezultate greșite și 2 blocări.', see: { core: 3 } });
  const held = { ...cores, incidents: [inc(1500.25, { sm: 9, run: 'a', n: 152 }), ...cores.incidents] };
  const all9 = P.incidentNews(held, 0);
  assert.deepEqual(P.newsWords(all9.incs, {}, all9.units, all9.part).body, 'Memorate acum: 16\u00a0956 de rezultate greșite și 2 blocări.');
  // Later, the first records held before the newest lines may be old ones:
  // SM 9's, seen, is no news however many records came after it.
  const some = P.incidentNews(cores, 1);
  assert.deepEqual([some.k, some.incs.length, some.part], [6000, 5000, true]);
  assert.match(P.newsWords(some.incs, {}, some.units, some.part).body, /^Noi de când le-ai văzut ultima dată, cel puțin: 15\u00a0000 de rezultate greșite\.$/);
  // SM 9's is news when it is newer than the newest record told of.
  for (const [seenT, what] of [[undefined, 'placa video: nucleul 3'], [1500.25, 'placa video: nucleul 3'],
    [1400, 'placa video: nucleele 3 și 9']]) {
    const r = P.incidentNews(held, 1, seenT);
    assert.equal(P.newsWords(r.incs, {}, r.units, r.part).what, what, String(seenT));
  }
  assert.equal(P.newestIncidentTime(held), 6999);
  const more = { ...cores, units: [cores.units[0], { ...cores.units[1], records: 6001 }], incidents: [...cores.incidents, inc(7000, { sm: 3 })] };
  assert.deepEqual(P.incidentNews(more, 6001).incs.map(i => i.t), [7000]);
  // A count stored by an older page, at its answer's bound of 5 000
  // records, had seen all it could: no news on the first load; below the
  // bound it was exact.
  assert.equal(P.upgradedSeen(5000, cores), 6001);
  assert.equal(P.upgradedSeen(4999, cores), 4999);
  assert.equal(P.upgradedSeen(0, cores), 0);
  // A later reset clears both.
  const reset = { ...cores, reset: 8000, resets: { ...cores.resets, gpu: 8000 }, units: [] };
  assert.deepEqual(P.aggregateCores(reset, 16).smGroups, []);
  assert.equal(P.aggregateCores(reset, 16).cleared.get(3), 8000);
});

test('new incidents after a reset are the only ones announced', () => {
  const before = { reset: 0, resets: { gpu: 0, cpu: 0, ram: 0, disk: 0 },
    incidents: [inc(10, { sm: 1 }), inc(20, { sm: 2 }), inc(30, { dev: 'cpu', cpu: 0 })] };
  assert.deepEqual(P.incidentNews(before, 3), { action: 'none', n: 3 });
  const first = P.incidentNews(before, 0);
  assert.equal(first.action, 'new');
  assert.equal(first.k, 3);

  // The user saw all three; the GPU list is reset. Nothing is new, the stored
  // count goes down to what stays visible (the CPU incident).
  const afterReset = { ...before, reset: 40, resets: { gpu: 40, cpu: 0, ram: 0, disk: 0 } };
  assert.deepEqual(P.incidentNews(afterReset, 3), { action: 'lower', n: 1 });
  assert.deepEqual(P.incidentNews(afterReset, 1), { action: 'none', n: 1 });

  // A later incident is one new incident, on its own core.
  const later = { ...afterReset, incidents: [...afterReset.incidents, inc(50, { sm: 7 })] };
  const news = P.incidentNews(later, 1);
  assert.equal(news.action, 'new');
  assert.equal(news.k, 1);
  assert.equal(P.newsWords(news.incs, {}).what, 'placa video: nucleul 7');

  // A CPU reset hides CPU incidents only.
  const cpuReset = { ...later, resets: { gpu: 40, cpu: 35, ram: 0, disk: 0 } };
  assert.deepEqual(P.visibleIncidents(cpuReset).map(i => i.t), [50]);
});

// The user saw 36 024 records (the newest at 1 000); the card was reset at
// 2 000 and new errors came while the page did not look: the count on file
// is below the seen one, or above it, and the records newer than the last
// look are the news all the same, counted whole, in the toast's words for
// every record on file or for those since the last look.
test('errors newer than the last look are news after a reset too', () => {
  const reset = { reset: 2000, resets: { gpu: 2000, cpu: 0, ram: 0, disk: 0 } };
  const unit = (key, first, last, records, n) => ({ dev: 'gpu', ...key, first, last, records, n, mismatch: n, crash: 0, runs: 1, partial_runs: [] });
  const sm5 = Array.from({ length: 314 }, (_, k) => inc(2100 + k, { sm: 5 }));
  const cases = [
    // [name, answer, seen, seenT, action, k, the toast's body]
    ['fewer than seen, all after the reset', { ...reset, incidents: sm5, units: [unit({ sm: 5 }, 2100, 2413, 314, 314)] },
      36024, 1000, 'new', 314, 'Memorate acum: 314 rezultate greșite.'],
    ['more than seen, all after the reset', { ...reset, incidents: sm5, units: [unit({ sm: 5 }, 2100, 2413, 314, 314)] },
      100, 1000, 'new', 314, 'Memorate acum: 314 rezultate greșite.'],
    ['nothing since the reset', { ...reset, incidents: [], units: [] }, 36024, 1000, 'lower', undefined, null],
    // A processor reset, while the card's SM 3 has records from before the
    // look and after it: its newer ones are the news.
    ['a processor reset, a core with older records', { reset: 0, resets: { gpu: 0, cpu: 1500, ram: 0, disk: 0 },
      incidents: [inc(900, { sm: 3 }), inc(950, { sm: 3 }), inc(1100, { dev: 'cpu', cpu: 1 }), inc(2100, { sm: 3 }), inc(2200, { sm: 3 })],
      units: [unit({ sm: 3 }, 900, 2200, 4, 4)] }, 12, 1000, 'new', 2, 'Noi de când le-ai văzut ultima dată: 2 rezultate greșite.'],
    // Without the time of the last look (an older page's store): lowered.
    ['no time of the last look', { ...reset, incidents: sm5, units: [unit({ sm: 5 }, 2100, 2413, 314, 314)] },
      36024, null, 'lower', undefined, null],
  ];
  for (const [name, answer, seen, seenT, action, k, body] of cases) {
    const r = P.incidentNews(answer, seen, seenT);
    assert.deepEqual([r.action, r.k], [action, k], name);
    if (body) assert.equal(P.newsWords(r.incs, {}, r.units, r.part).body, body, name);
  }
});

test('incident groups ignore process ids, hex numbers and channels', () => {
  const a = { kind: 'xid', test: 'driver', msg: 'Xid 79 pid=1234 channel 0x0000001f at 0xdeadbeef' };
  const b = { kind: 'xid', test: 'driver', msg: 'Xid 79 pid=99 Channel 0x00000020 at 0x1000' };
  assert.equal(P.groupKey(a), P.groupKey(b));
  assert.notEqual(P.groupKey(a), P.groupKey({ ...a, kind: 'crash' }));
  assert.notEqual(P.groupKey(a), P.groupKey({ ...a, msg: 'Xid 13 pid=1' }));
  const g = P.groupIncidents([{ ...a, t: 5 }, { ...b, t: 9 }, { kind: 'mismatch', test: 'x', n: 3, t: 7 }]);
  assert.deepEqual(g.map(x => [x.count, x.first, x.last]), [[2, 5, 9], [1, 7, 7]]);
});

test('the pass text names only what ran', () => {
  const step = (id, group) => ({ id, label: id, group, est_s: 1 });
  const passOf = (plan, statuses) => {
    const v = viewOf(plan, plan.flatMap((p, i) => statuses[i] ? [[i, i, { ev: 'step' }], [i, i + 0.5, { ev: 'step_end', status: statuses[i] }]] : []));
    return P.verdictOf({ verdict: 'pass', reason: '' }, v.header, P.testedKinds(v)).text;
  };
  const rapid = [step('perf', 'perf'), step('alu', 'cores'), step('vram', 'vram'), step('pcie', 'pcie')];
  const cases = [
    [rapid, ['ok', 'ok', 'ok', 'ok'],
      'Placa a trecut toate testele din acest plan: toate nucleele au dat rezultate corecte, memoria video și PCIe fără erori.'],
    [[step('cpu_mix', 'cpu'), step('cpu_single_mix', 'cpu_iso')], ['ok', 'ok'],
      'Calculatorul a trecut toate testele din acest plan: procesorul a dat rezultate corecte.'],
    [[step('cpu_mix', 'cpu'), step('ram2', 'ram'), step('disk0', 'disk'), step('disk1', 'disk')], ['ok', 'ok', 'ok', 'ok'],
      'Calculatorul a trecut toate testele din acest plan: procesorul a dat rezultate corecte și memoria RAM și discurile fără erori.'],
    [[step('perf', 'perf')], ['ok'], /^Testul de viteză s-a terminat fără erori\. El măsoară performanța plăcii, dar nu verifică/],
    [[step('alu', 'cores'), step('vram', 'vram')], ['ok', 'ok'],
      'Placa a trecut toate testele din acest plan: toate nucleele plăcii au dat rezultate corecte și memoria video fără erori.'],
    // A skipped step tested nothing.
    [[step('alu', 'cores'), step('clk', 'clock'), step('pcie', 'pcie')], ['ok', 'skipped', ''],
      'Placa a trecut toate testele din acest plan: toate nucleele plăcii au dat rezultate corecte.'],
    [[step('map', 'map')], ['skipped'], /^Niciun test nu a rulat/],
  ];
  for (const [plan, st, want] of cases) {
    const got = passOf(plan, st);
    if (want instanceof RegExp) assert.match(got, want); else assert.equal(got, want);
  }
  // Without knowing what ran, the full sentence.
  assert.match(P.verdictOf({ verdict: 'pass' }).text, /memoria video și PCIe fără erori\.$/);
});

test('Romanian counts', () => {
  const cases = [[0, '0 teste'], [1, '1 test'], [2, '2 teste'], [19, '19 teste'], [20, '20 de teste'],
    [101, '101 teste'], [119, '119 teste'], [120, '120 de teste'], [4800, '4\u00a0800 de teste']];
  for (const [n, want] of cases) assert.equal(P.plural(n, 'test', 'teste'), want);
  assert.deepEqual([1, 2, 20].map(P.times), ['o dată', 'de 2 ori', 'de 20 de ori']);
  assert.equal(P.joinAnd(['a', '', 'b', 'c']), 'a, b și c');
  assert.equal(P.fmtUnit(-1, 0, ' MHz'), null);
  assert.equal(P.fmtUnit(1800.4, 0, ' MHz'), '1800 MHz');
});

test('counts say what they count', () => {
  const incs = [{ kind: 'mismatch', n: 4000 }, { kind: 'mismatch', n: 800 }, { kind: 'crash', n: 0 },
    { dev: 'ram', kind: 'ram', n: 3 }];
  assert.equal(P.incidentTally(incs), '4\u00a0800 de rezultate greșite, 1 blocare și 3 erori');
  assert.equal(P.incidentTally([{ kind: 'crash' }, { kind: 'crash' }]), '2 blocări');
  // A step with wrong results is not marked as clean.
  const plan = [{ id: 'alu', label: 'a', group: 'cores', est_s: 1 }];
  const v = viewOf(plan, [[0, 1, { ev: 'step' }], [0, 2, { ev: 'tick', kind: 'alu', mismatch: 2, bad: { 3: 2 } }],
    [0, 3, { ev: 'result', kind: 'alu', mismatch: 2, bad: { 3: 2 } }], [0, 4, { ev: 'step_end', status: 'ok' }]]);
  assert.equal(P.stepHasErrors(v, 0), true);
  assert.deepEqual(P.stepIcon(v.steps[0], P.stepHasErrors(v, 0)), ['✕', 'bad']);
  assert.deepEqual(P.stepIcon(v.steps[0], false), ['✓', 'ok']);
  // A step cut off by the end of its run is not shown as still running.
  const cut = P.viewFromReport('c', [JSON.stringify(ev(0, -1, 0, { ev: 'run', plan })), JSON.stringify(ev(1, 0, 1, { ev: 'step' }))].join('\n'));
  assert.deepEqual(P.stepIcon(cut.steps[0], false, !!cut.summary), ['■', 'warn']);
});

test('a stopped run shows how far it got', () => {
  const plan = [{ est_s: 30 }, { est_s: 810 }];
  const v = viewOf(plan, [[0, 0, { ev: 'step' }], [0, 29, { ev: 'step_end', status: 'stopped' }],
    [-1, 29, { ev: 'summary', verdict: 'stopped', reason: 'user' }]]);
  assert.equal(P.runOutcome(v), 'stopped');
  assert.ok(Math.abs(P.progress(v) - 29 / 840) < 1e-9);
  const t = viewOf(plan, [[-1, 5, { ev: 'summary', verdict: 'fail', reason: 'temperature' }]]);
  assert.equal(P.runOutcome(t), 'stopped');
  const done = viewOf(plan, [[-1, 5, { ev: 'summary', verdict: 'pass', reason: '' }]]);
  assert.equal(P.runOutcome(done), 'done');
  assert.equal(P.progress(done), 1);
  const error = viewOf(plan, [[0, 0, { ev: 'step' }], [0, 2, { ev: 'step_end', status: 'error' }],
    [1, 2, { ev: 'step' }], [1, 812, { ev: 'step_end', status: 'ok' }], [-1, 812, { ev: 'summary', verdict: 'stopped', reason: 'error' }]]);
  assert.equal(P.runOutcome(error), 'error');
  assert.equal(P.progress(error), 1);
  assert.equal(P.runChipText(v, 'live', 0.356), '● Test în curs · 35 %');
  assert.equal(P.runChipText(v, 'stopped', 0), '■ Test oprit');
});

test('crash advice follows the test that crashed', () => {
  const plan = [{ id: 'alu', group: 'cores' }, { id: 'isolate_alu', group: 'isolate' }];
  const allOnly = [{ id: 'alu', group: 'cores' }];
  const c = (step, sm) => ({ step, sm, msg: 'launch failed' });
  // All SMs at once, no per-SM test in the plan: the hint to run one.
  assert.deepEqual(P.crashNotes({ crash_list: [c('alu', -1), c('alu', -1)] }, allOnly),
    ['Placa s-a blocat de 2 ori în timp ce lucrau toate nucleele. Planurile Complet sau Maxim testează apoi fiecare nucleu separat, ca să afli care a blocat placa.']);
  // The per-SM test crashed on every launch: no hint to run itself.
  const iso = P.crashNotes({ crash_list: Array.from({ length: 13 }, () => c('isolate_alu', -1)) }, plan);
  assert.equal(iso.length, 1);
  assert.match(iso[0], /^În testul pe fiecare nucleu, placa s-a blocat de 13 ori la calculul de comparație/);
  assert.doesNotMatch(iso[0], /Complet|lucrau toate/);
  // Crashes that named an SM are listed with it, not here; CPU crashes neither.
  assert.deepEqual(P.crashNotes({ crash_list: [c('alu', 4), { step: 'c', cpu: 2 }] }, plan), []);
});

// A run cut short says what it had checked: a disk test still writing and a
// RAM test before its first verify have checked nothing; errors that a cut
// RAM test's ticks counted are stated, never denied. A file from a tester
// that did not tell a disk's read-back cannot say its disk test checked
// nothing.
test('a run cut short before anything was checked says so', () => {
  const disk = { id: 'disk0', label: 'Disc /', group: 'disk', est_s: 20 };
  const ram = { id: 'ram', label: 'RAM: 2 treceri', group: 'ram', est_s: 60 };
  const perf = { id: 'perf', label: 'Performanță', group: 'perf', est_s: 10 };
  const write = { ev: 'disk_tick', phase: 'write', mb: 0 };
  const read = { ev: 'disk_tick', phase: 'read', mb: 0 };
  const ramTick = errors => ({ ev: 'ram_tick', pass: 1, pattern: 0, errors, write_gbps: 9, read_gbps: 11 });
  const stopped = { ev: 'step_end', status: 'stopped' };
  const NOTHING = /^Testul a fost oprit înainte să apuce să verifice ceva, deci nu are un rezultat\.$/;
  const CLEAN = /^Testul a fost oprit înainte de final\. Până acolo nu am găsit erori\.$/;
  const FOUND = /^Testul a fost oprit înainte de final\. Până acolo am găsit erori: vezi pașii de mai sus\.$/;
  const older = { disk_read_tick: undefined };
  const cases = [
    ['disk while writing', [disk], [[0, { ev: 'step' }], [0, write], [0, stopped]], NOTHING],
    ['disk reading back', [disk], [[0, { ev: 'step' }], [0, write], [0, read], [0, stopped]], CLEAN],
    ['RAM before its first verify', [ram], [[0, { ev: 'step' }], [0, { ev: 'ram_info', tested_mb: 1024 }], [0, stopped]], NOTHING],
    ['RAM after a clean verify', [ram], [[0, { ev: 'step' }], [0, ramTick(0)], [0, stopped]], CLEAN],
    ['RAM with errors', [ram], [[0, { ev: 'step' }], [0, ramTick(2)], [0, ramTick(5)], [0, stopped]], FOUND],
    ['a speed test, then a disk while writing', [perf, disk],
      [[0, { ev: 'step' }], [0, { ev: 'result', kind: 'perf', fp32_tflops: 80 }], [0, { ev: 'step_end', status: 'ok' }],
        [1, { ev: 'step' }], [1, write], [1, stopped]], NOTHING],
    ['a RAM test, then a disk while writing', [ram, disk],
      [[0, { ev: 'step' }], [0, { ev: 'result', kind: 'ram', errors: 0, tested_mb: 1024, passes: 1 }],
        [0, { ev: 'step_end', status: 'ok' }], [1, { ev: 'step' }], [1, write], [1, stopped]], CLEAN],
    ['an older file: disk while writing', [disk], [[0, { ev: 'step' }], [0, write], [0, stopped]], CLEAN, older],
    ['an older file: disk without a tick', [disk], [[0, { ev: 'step' }], [0, stopped]], CLEAN, older],
    ['an older file: RAM before its first verify', [ram], [[0, { ev: 'step' }], [0, stopped]], NOTHING, older],
    ['an older file: RAM before its first verify, the disk not begun', [ram, disk], [[0, { ev: 'step' }], [0, stopped]], NOTHING, older],
    ['a header that says it otherwise', [disk], [[0, { ev: 'step' }], [0, write], [0, stopped]], CLEAN, { disk_read_tick: 'yes' }],
  ];
  for (const [name, plan, events, want, header] of cases) {
    const v = viewOf(plan, events.map(([st, d], k) => [st, k + 1, d]), header);
    const vd = P.verdictOf({ verdict: 'stopped', reason: 'user' }, v.header, P.testedKinds(v));
    assert.equal(vd.title, '■ Test oprit', name);
    assert.match(vd.text, want, name);
  }
  // The cut RAM step's row shows the errors its ticks counted.
  const bad = viewOf([ram], [[0, 1, { ev: 'step' }], [0, 2, ramTick(5)], [0, 3, stopped]]);
  assert.deepEqual(P.stepResult(bad, 0), { text: '5 erori', cls: 'bad' });
  // A file that ends while the disk was writing: interrupted, nothing checked;
  // one that ends after RAM ticks with errors keeps them.
  const file = (plan, events, header) => [ev(0, -1, 0, { ev: 'run', id: 'c', plan, ...header })]
    .concat(events.map(([st, d], k) => ev(k + 1, st, k + 1, d))).map(e => JSON.stringify(e)).join('\n');
  const cutDisk = P.viewFromReport('c', file([disk], [[0, { ev: 'step' }], [0, write]], { disk_read_tick: true }));
  assert.match(P.verdictOf(cutDisk.summary, cutDisk.header, P.testedKinds(cutDisk)).text, /Nu apucase încă să verifice ceva\.$/);
  const olderDisk = P.viewFromReport('c', file([disk], [[0, { ev: 'step' }], [0, write]]));
  assert.match(P.verdictOf(olderDisk.summary, olderDisk.header, P.testedKinds(olderDisk)).text, / Până acolo nu am găsit erori\.$/);
  const cutRam = P.viewFromReport('c', file([ram], [[0, { ev: 'step' }], [0, ramTick(4)]]));
  assert.equal(cutRam.summary.ram_errors, 4);
  const vd = P.verdictOf(cutRam.summary, cutRam.header, P.testedKinds(cutRam));
  assert.equal(vd.cls, 'fail');
  assert.match(vd.text, /Până acolo am găsit erorile de mai jos\.$/);
});

// The sensor readings are the card's: a run that tests no card shows none.
test('sensor readings only for a run that tests the card', () => {
  const cases = [
    [[{ id: 'cpu_mix', group: 'cpu' }, { id: 'ram', group: 'ram' }, { id: 'disk0', group: 'disk' }], false],
    [[{ id: 'cpu_mix', group: 'cpu' }, { id: 'alu', group: 'cores' }], true],
    [[{ id: 'vram', group: 'vram' }], true],
    [[], true],
  ];
  for (const [plan, want] of cases) assert.equal(P.runTestsCard(viewOf(plan, [])), want, JSON.stringify(plan));
});

test('a killed processor, RAM or disk test is that test\'s crash, not the card\'s', () => {
  const plan = [{ id: 'alu', label: 'Nuclee', group: 'cores', est_s: 24 },
    { id: 'cpu_mix', label: 'Procesor: stres toate nucleele', group: 'cpu', est_s: 185 },
    { id: 'ram', label: 'RAM: 2 treceri', group: 'ram', est_s: 60 }];
  const killed = { step: 'cpu_mix', sm: -1, msg: 'test process ended unexpectedly (code 137)' };
  const v = viewOf(plan, [
    [-1, 1, { ev: 'sensor', temp: 70, clk: 1800, power: 200 }],
    [1, 2, { ev: 'step' }], [1, 3, Object.assign({ ev: 'crash', target: -1 }, { msg: killed.msg })], [1, 3, { ev: 'step_end', status: 'crash' }],
  ]);
  // The error row names the processor and carries no reading of the card.
  assert.deepEqual(v.timeline.map(e => [e.sm, e.unit, e.crash, e.step, e.temp, e.clk, e.power]),
    [[-1, 'procesor', true, 'Procesor: stres toate nucleele', -1, -1, -1]]);
  assert.equal(v.sms.size, 0);
  const s = { verdict: 'fail', reason: '', crash_list: [killed], crashes: 1 };
  const vd = P.verdictOf(s, { plan });
  assert.equal(vd.title, '✕ Calculatorul are probleme');
  assert.deepEqual(P.crashNotes(s, plan), []);
  assert.deepEqual(P.sysCrashNotes(s, plan), ['Testul „Procesor: stres toate nucleele” s-a oprit brusc: procesul testului s-a încheiat cu codul 137.']);
  // The card's own crash in the same run still makes it the card's problem.
  const both = { verdict: 'fail', reason: '', crash_list: [killed, { step: 'alu', sm: -1, msg: 'x' }] };
  assert.equal(P.verdictOf(both, { plan }).title, '✕ Placa are probleme');
  assert.equal(P.crashNotes(both, plan).length, 1);
  // A RAM step's crash, and a thread named by a one-at-a-time step (listed
  // with its thread, not here).
  assert.deepEqual(P.sysCrashNotes({ crash_list: [{ step: 'ram', sm: -1, msg: '' }, { step: 'c', cpu: 2, msg: 'z' }] }, plan),
    ['Testul „RAM: 2 treceri” s-a oprit brusc.']);
  // A cut file (no summary) keeps the crash as the processor's.
  const cut = P.viewFromReport('r1', JSON.stringify(ev(0, -1, 0, { ev: 'run', id: 'r1', plan })) + '\n' +
    JSON.stringify(ev(1, 1, 2, { ev: 'step' })) + '\n' + JSON.stringify(ev(2, 1, 3, { ev: 'crash', target: -1, msg: 'k' })) + '\n');
  assert.deepEqual(P.sysCrashNotes(cut.summary, plan), ['Testul „Procesor: stres toate nucleele” s-a oprit brusc: k.']);
});

test('after a reset only later runs test the cores; cleared cores say when', () => {
  const st = (id, from, events) => ({ id, status: 'done', events: events.map((e, k) => ({ n: from + k, s: e[0], t: k, d: e[1] })) });
  const runA = [[-1, { ev: 'run', started: 1000 }], [0, { ev: 'step' }], [0, { ev: 'tick', kind: 'alu' }], [0, { ev: 'step_end', status: 'ok' }]];
  const cores = { reset: 2000, resets: { gpu: 2000 }, incidents: [inc(1500, { sm: 3, n: 4930 }), inc(2500, { sm: 5 })] };
  let rt = P.foldRunTests(null, st('a', 0, runA), 0);
  assert.equal(P.coreTestedBy([rt.sm], cores, 1), false);          // the run from before the reset
  assert.equal(P.coreTestedBy([rt.sm], { reset: 0 }, 1), true);    // every SM once the stress step ended well
  // A later run that tests SMs one at a time, its events in two answers.
  const runB = [[-1, { ev: 'run', started: 2500 }], [0, { ev: 'iso', sm: 1 }], [0, { ev: 'iso', sm: 2 }]];
  assert.equal(P.foldRunTests(rt, st('b', 1, runB.slice(1)), 1), rt);  // not from its first event: kept for later
  rt = P.foldRunTests(rt, st('b', 0, runB.slice(0, 2)), 0);
  rt = P.foldRunTests(rt, st('b', 1, runB.slice(1)), 2);             // event 1 again: folded once
  assert.deepEqual([0, 1, 2, 3].filter(sm => P.coreTestedBy([rt.sm], cores, sm)), [1, 2]);
  assert.equal(rt.since, 3);
  const a = P.aggregateCores(cores, 8);
  assert.equal(a.groups.has(3), false);
  assert.equal(a.cleared.get(3), 2000);
  assert.equal(a.cleared.has(5), false);
});

// The answer's "cleared" lists every unit with records before the reset,
// however many lines followed them (SM 5's records are not among those the
// answer holds); an older tester's answer without it clears the units of
// the pre-reset records it holds.
test('the cores a reset cleared, by the answer\'s list or its records', () => {
  const held = [inc(1500, { sm: 3 }), inc(2500, { sm: 4 })];
  const cases = [
    [{ incidents: held }, [3]],
    [{ incidents: held, cleared: [] }, []],
    [{ incidents: held, cleared: [{ dev: 'gpu', sm: 5, records: 7548, n: 7548, last: 1800.5 }] }, [5]],
    // A location the map names is its core; a crash without an SM is the
    // card's place without one; another device's unit is no core.
    [{ incidents: [], map: { 2: 'GPC0 / TPC1 / SM0' }, cleared: [{ dev: 'gpu', loc: 'GPC0 / TPC1 / SM0', records: 1, n: 0, last: 10 },
      { dev: 'gpu', test: 'Nuclee', records: 2, n: 0, last: 11 }, { dev: 'cpu', cpu: 1, records: 1, n: 1, last: 12 },
      { dev: 'gpu', sm: 'x' }, null] }, [2, 'loc:placa, fără nucleu anume']],
    // Nothing before a reset that never was.
    [{ incidents: held, reset: 0, resets: { gpu: 0 } }, []],
  ];
  for (const [answer, want] of cases) {
    const a = P.aggregateCores({ reset: 2000, resets: { gpu: 2000 }, ...answer }, 8);
    assert.deepEqual([...a.cleared.entries()], want.map(k => [k, 2000]), JSON.stringify(answer));
  }
});

// The core answer's results: an all-SM result since the reset (all SMs at
// once, or each alone) tests every SM with no run known, as after a tester
// restart; an older one, or a RAM result, none.
test('the core answer\'s results test every SM after the reset', () => {
  const cores = results => ({ reset: 2000, resets: { gpu: 2000 }, results, incidents: [] });
  const rec = (t, kind) => ({ t, run: 'r0', step: 'Nuclee', r: { ev: 'result', kind } });
  const cases = [
    [[rec(2500, 'sgemm')], true], [[rec(2500, 'isolate_smem')], true], [[rec(1999, 'sgemm')], false],
    [[rec(2500, 'ram')], false], [[], false], [undefined, false],
  ];
  for (const [results, want] of cases) {
    assert.deepEqual([0, 3].map(sm => P.coreTestedBy([], cores(results), sm)), [want, want], JSON.stringify(results));
  }
  // The reset of the card counts, "resets.gpu" before "reset".
  assert.equal(P.coreTestedBy([], { reset: 0, resets: { gpu: 3000 }, results: [rec(2500, 'alu')] }, 0), false);
});

// A crash that named no SM is kept with the places that have no number,
// never as a core; its place says so, and so do a processor's or disk's.
test('crashes that name no unit', () => {
  const cores = { incidents: [inc(10, { kind: 'crash', n: 0, test: 'Viteza', msg: 'test process ended unexpectedly (code 137)',
    clk: 1800, temp: 70, power: 200 }), inc(11, { dev: 'cpu', kind: 'crash', n: 0 }), inc(12, { dev: 'disk', kind: 'crash', n: 0, msg: 'x' })] };
  const a = P.aggregateCores(cores, 4);
  assert.deepEqual(a.shown, [0, 1, 2, 3]);
  assert.deepEqual(a.locGroups.map(g => [g.loc, g.crash]), [['placa, fără nucleu anume', 1]]);
  assert.deepEqual(P.coreWindowCounts(a.locGroups[0]), ['Erori fără un nucleu anume:', 'a blocat placa o dată.']);
  assert.deepEqual(P.newsPlaces(cores.incidents, {}).map(p => [p.name, p.units]),
    [['placa video', ['o blocare fără nucleu anume']], ['procesor', ['un test s-a oprit brusc']], ['disc', ['un test s-a oprit brusc']]]);
});

// The toast and the desktop notification name each place with its device,
// with the counts of each place, and "Vezi" leads to the first place.
test('news of new incidents: places with their devices', () => {
  const sm3 = [inc(10, { sm: 3, n: 1000 }), inc(11, { sm: 3, n: 950 })];
  const cpuCrash = inc(12, { run: 'r9', dev: 'cpu', kind: 'crash', n: 0, msg: 'test process ended unexpectedly (code 137)' });
  const cardCrash = inc(13, { kind: 'crash', n: 0, msg: 'x' });
  const map = { 12: 'GPC1 / TPC4 / SM1' };
  const diskRoot = 'Disc: / (vda, 275 GB)', diskA = 'Disc: /mnt/a (sdb1, 1 TB) (date, vechi)';
  const diskCrash = (t, test, f) => inc(t, { run: 'd', dev: 'disk', kind: 'crash', n: 0, msg: 'test process ended unexpectedly (code 9)', test, ...f });
  const cases = [
    [[...sm3, cpuCrash], 'placa video: nucleul 3 · procesor: un test s-a oprit brusc',
      'Noi de când le-ai văzut ultima dată: placa video – 1\u00a0950 de rezultate greșite · procesor – 1 test oprit brusc.', { core: 3 }],
    // The card's own place without an SM holds no comma that splits the list.
    [[cpuCrash, ...sm3, cardCrash], 'placa video: nucleul 3 și o blocare fără nucleu anume · procesor: un test s-a oprit brusc',
      'Noi de când le-ai văzut ultima dată: placa video – 1\u00a0950 de rezultate greșite și 1 blocare · procesor – 1 test oprit brusc.', { core: 3 }],
    [[cpuCrash], 'procesor: un test s-a oprit brusc', 'Noi de când le-ai văzut ultima dată: 1 test oprit brusc.', { run: 'r9' }],
    [[cardCrash], 'placa video: o blocare fără nucleu anume', 'Noi de când le-ai văzut ultima dată: 1 blocare.', { core: 'loc:placa, fără nucleu anume' }],
    // A location the map knows is its SM.
    [[inc(5, { loc: 'GPC1 / TPC4 / SM1', n: 2 }), inc(6, { sm: 7, n: 1 })], 'placa video: nucleele 7 și 12',
      'Noi de când le-ai văzut ultima dată: 3 rezultate greșite.', { core: 7 }],
    // Processor, RAM, disks, whatever the order of their records; each disk
    // by its test's label, the one name of its errors and its crashes.
    [[inc(3, { run: 'c', dev: 'disk', kind: 'disk', n: 2, path: '/mnt/a/tmp', msg: 'Disc /mnt/a (date, vechi)', test: diskA }),
      inc(4, { run: 'c', dev: 'disk', kind: 'crash', n: 0, msg: 'test process ended unexpectedly (code 9)', test: diskRoot }),
      inc(5, { run: 'a', dev: 'cpu', cpu: 5, n: 4 }), inc(6, { run: 'b', dev: 'cpu', cpu: 2, n: 1 }),
      inc(7, { run: 'b', dev: 'ram', kind: 'ram', n: 3, msg: 'erori la verificarea memoriei' }),
      inc(8, { run: 'b', dev: 'ram', kind: 'crash', n: 0 }),
      inc(9, { run: 'c', dev: 'disk', kind: 'crash', n: 0, msg: 'x', test: diskA })],
      'procesor: firele 2 și 5 · memoria RAM: un test s-a oprit brusc · disc /mnt/a (sdb1, 1 TB) (date, vechi): un test s-a oprit brusc · ' +
        'disc / (vda, 275 GB): un test s-a oprit brusc',
      'Noi de când le-ai văzut ultima dată: procesor – 5 rezultate greșite · memoria RAM – 1 test oprit brusc și 3 erori · ' +
        'disc /mnt/a (sdb1, 1 TB) (date, vechi) – 1 test oprit brusc și 2 erori · disc / (vda, 275 GB) – 1 test oprit brusc.',
      { run: 'b' }],
    // Two crashes of one disk's tests: no card is blocked.
    [[diskCrash(20, diskRoot), diskCrash(21, diskRoot)], 'disc / (vda, 275 GB): 2 teste s-au oprit brusc',
      'Noi de când le-ai văzut ultima dată: 2 teste oprite brusc.', { run: 'd' }],
    // An older record with no label of its test: the path it tested, else
    // the label of its errors, else only the device.
    [[diskCrash(22, 'Nuclee', { path: '/srv' }), inc(23, { run: 'd', dev: 'disk', kind: 'disk', n: 1, msg: 'Disc /home' }),
      diskCrash(24, '')], 'disc /srv: un test s-a oprit brusc · disc /home · disc: un test s-a oprit brusc',
      'Noi de când le-ai văzut ultima dată: disc /srv – 1 test oprit brusc · disc /home – 1 eroare · disc – 1 test oprit brusc.', { run: 'd' }],
  ];
  for (const [incs, what, body, see] of cases) {
    assert.deepEqual(P.newsWords(incs, map), { what, body, see }, what);
  }
});

// The core window says each count once, in one sentence.
test('core window counts', () => {
  const cases = [
    [{ sm: 3, mis: 0, crash: 5, other: 0 }, 'Acest nucleu a dat erori: a blocat placa de 5 ori.'],
    [{ sm: 3, mis: 5070, crash: 2, other: 0 }, 'Acest nucleu a dat erori: 5\u00a0070 de rezultate greșite și a blocat placa de 2 ori.'],
    [{ sm: 3, mis: 1, crash: 0, other: 2 }, 'Acest nucleu a dat erori: 1 rezultat greșit și 2 alte erori.'],
  ];
  for (const [g, want] of cases) assert.equal(P.coreWindowCounts(g).join(' '), want);
});

// A run with more errors than the core memory keeps of a run marks what it
// keeps past its limit: the window of each core with errors of that run, and
// its report, say that the stored count is part of the run's.
test('a run that kept only part of its errors says so', () => {
  const cores = { resets: { gpu: 50 }, incidents: [
    inc(40, { sm: 3, run: 'r0', capped: true }),          // hidden by the reset, still tells of r0
    inc(60, { sm: 3, run: 'r0' }),
    inc(100, { sm: 3, run: 'r1', n: 6 }), inc(101, { sm: 3, run: 'r1', capped: true }),
    inc(102, { sm: 9, run: 'r1', capped: true }),
    inc(103, { sm: 5, run: 'r2' }), inc(104, { kind: 'crash', n: 0, run: 'r2' }),
    inc(105, { dev: 'cpu', cpu: 1, run: 'r2', capped: true }),  // the other devices' limit
  ] };
  const a = P.aggregateCores(cores, 12);
  assert.deepEqual([3, 9, 5].map(sm => a.groups.get(sm).capped), [['r0', 'r1'], ['r1'], []]);
  assert.deepEqual(a.locGroups.map(g => g.capped), [[]]);
  assert.equal(P.aggregateCores({ incidents: [inc(1, { sm: 2 })] }, 4).groups.get(2).capped.length, 0);
  assert.equal(P.cappedNote(1), 'Numărul de aici e doar o parte din cel al testului: testul a dat mai multe erori ' +
    'decât se memorează pentru un test. Raportul lui le numără pe toate.');
  assert.equal(P.cappedNote(20), 'Numărul de aici e doar o parte din cel al testelor: 20 de teste au dat mai multe erori ' +
    'decât se memorează pentru un test. Rapoartele lor le numără pe toate.');
  // The report knows it from the tester's own word in the run's events.
  const notice = { ev: 'log', text: 'incident records dropped: more than 3000 in this run; each unit keeps its first, and the summary still counts every incident' };
  assert.equal(viewOf([], [[0, 5, notice]]).capped, true);
  // Only a tester that keeps each unit's first says so; older ones, with the
  // same notice's start, kept none past the limit.
  const older = { ev: 'log', text: 'incident records dropped: more than 3000 in this run; the summary still counts every incident' };
  assert.deepEqual([notice, older].map(n => viewOf([], [[0, 5, n]]).cappedKeepsFirst), [true, false]);
  assert.equal(viewOf([], [[0, 5, older]]).capped, true);
  assert.equal(viewOf([], [[0, 5, { ev: 'log', text: 'segfault in incident records dropped' }]]).capped, false);
  const file = [{ n: 0, s: -1, t: 0, d: { ev: 'run', id: 'r1', plan: [] } }, { n: 1, s: 0, t: 9, d: notice }];
  assert.equal(P.viewFromReport('r1', file.map(e => JSON.stringify(e)).join('\n')).capped, true);
});

test('a desktop notification once for new errors, again after a look or a new run', () => {
  let mark = null, told = 0;
  // A page opened on stored errors it was never told of tells once.
  for (const n of [3, 3, 20, 40, 900]) {
    const r = P.newsNotice(mark, 0, n, 'r1');
    mark = r.mark;
    if (r.notify) told++;
  }
  assert.equal(told, 1);
  assert.equal(P.newsNotice(mark, 900, 900, 'r1').notify, false);       // looked: nothing new
  const seen = P.newsNotice(mark, 900, 900, 'r1').mark;
  assert.equal(P.newsNotice(seen, 900, 901, 'r1').notify, true);        // new after the look
  assert.equal(P.newsNotice(mark, 0, 950, 'r2').notify, true);          // a new run
  assert.equal(P.newsNotice(mark, 0, 950, '').notify, false);           // a run not known is no new run
  assert.equal(P.newsNotice(null, null, 5, 'r1').notify, false);        // first look without a count
});

test('stop temperature and refusals', () => {
  assert.deepEqual(P.stopTempOf('87'), { value: 87, note: '' });
  assert.deepEqual(P.stopTempOf('120'), { value: 95, note: 'Limita cea mai mare este 95 °C: testul se oprește la 95 °C.' });
  assert.equal(P.stopTempOf('40').value, 60);
  assert.equal(P.stopTempOf('').value, 87);
  assert.equal(P.stopTempOf('95').note, '');
  assert.equal(P.refusalText('a test is already running'), 'un test rulează deja.');
  assert.equal(P.refusalText('disk folder busy'), 'disk folder busy');
});

test('processor steps show their result', () => {
  const plan = [{ id: 'cpu_mix', label: 'Procesor: stres toate nucleele', group: 'cpu', est_s: 10 },
    { id: 'cpu_single_mix', label: 'Fiecare nucleu: calcule mixte', group: 'cpu_iso', est_s: 10 }];
  const v = viewOf(plan, [[0, 1, { ev: 'step' }], [0, 2, { ev: 'cpu_tick', kind: 'mix', mismatch: 0, badcpu: {} }]]);
  assert.deepEqual(P.stepResult(v, 0), { text: '0 greșeli', cls: 'ok' });
  P.foldEvent(v, ev(9, 0, 3, { ev: 'result', kind: 'cpu_mix', cpus: 8, mismatch: 0, badcpu: {} }));
  assert.deepEqual(P.stepResult(v, 0), { text: 'corect', cls: 'ok' });
  for (let i = 0; i < 8; i++) {
    P.foldEvent(v, ev(10, 1, 4, { ev: 'cpu_iso_start', cpu: i }));
    P.foldEvent(v, ev(11, 1, 4, { ev: 'cpu_iso', cpu: i, mismatch: 0 }));
  }
  P.foldEvent(v, ev(12, 1, 5, { ev: 'result', kind: 'cpu_single_mix', cpus: 8 }));
  assert.deepEqual(P.stepResult(v, 1), { text: '8 fire testate separat', cls: 'ok' });
  P.foldEvent(v, ev(13, 1, 6, { ev: 'cpu_iso', cpu: 3, mismatch: 2 }));
  assert.deepEqual(P.stepResult(v, 1), { text: '9 fire testate separat · 2 rezultate greșite pe firul 3', cls: 'bad' });
});
