'use strict';
// The agent dashboard's pure functions (agent/web) under Node's test runner.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadScripts } = require('./load_scripts.js');

// The dashboard's pure scripts, joined as the page holds them, with the kinds
// of all-SM stress test the build puts in (generated/all_sm_stress_kinds.js).
const kinds = fs.readFileSync(path.resolve(process.env.ORVEL_STRESS_KINDS_JS || 'ORVEL_STRESS_KINDS_JS is not set'), 'utf8');
const d = loadScripts(['common/web/words.js', 'common/web/news.js', 'common/web/test_groups.js', 'common/web/reasons.js',
  'common/web/sm_tested.js', 'common/web/run_estimate.js', 'common/web/capped_runs.js', 'common/web/unit_summary.js', ...['format.js', 'history.js', 'tester_files.js', 'run_state.js', 'limits.js'].map(f => 'agent/web/' + f)],
{ '@ORVEL_ALL_SM_STRESS_KINDS@': kinds.replace(/\n+$/, '') });

test('formats: bytes, rates, durations and missing values', () => {
  const cases = [
    [d.fmtBytes(512), '512 B'], [d.fmtBytes(1536), '1.5 KB'], [d.fmtBytes(17179869184), '16.0 GB'], [d.fmtBytes(null), '–'],
    [d.fmtDiskBytes(1000204886016), '1.0 TB'], [d.fmtDiskBytes(500e9), '500.0 GB'],
    [d.fmtRate(1048576), '1.0 MB/s'], [d.fmtRate(1500.75), '1 KB/s'], [d.fmtRate(undefined), '–'],
    [d.fmtUptime(59), '0m'], [d.fmtUptime(3600.5), '1h 0m'], [d.fmtUptime(90061), '1z 1h 1m'], [d.fmtUptime(86400 + 120), '1z 0h 2m'],
    [d.fmtTestDur(7400), '2 h 3 min'], [d.fmtTestDur(94), '1 min 34 s'], [d.fmtTestDur(600), '10 min'], [d.fmtTestDur(605), '10 min'],
    [d.fmtTestDur(8), '8 s'], [d.fmtEventDur(300), '5m'], [d.fmtEventDur(42.4), '42s'],
    [d.fmt('12'), '–'], [d.fmt(12.345, 1, '%'), '12.3%'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
  const now = new Date(2024, 4, 10, 15, 0).getTime();
  assert.match(d.fmtWhen(new Date(2024, 4, 10, 9, 5).getTime() / 1000, now), /^azi 09:05$/);
  assert.doesNotMatch(d.fmtWhen(new Date(2024, 4, 9, 9, 5).getTime() / 1000, now), /^azi/);
});

test('nice ceiling and colour classes', () => {
  for (const [v, want] of [[0, 1], [0.4, 1], [1, 1], [1.2, 2], [2, 2], [2.2, 2.5], [3, 5], [7, 10], [10, 10], [238.8, 250], [1200, 2000], [60000, 100000]]) {
    assert.equal(d.niceCeil(v), want, 'niceCeil(' + v + ')');
  }
  const temps = [[70, 100, 'ok'], [80, 100, 'warn'], [95, 100, 'crit'], [84, 90, 'warn'], [85, 90, 'crit'], [64, 80, 'ok'], [65, 80, 'warn'], [75, 80, 'crit'],
    [74, 0, 'ok'], [80, undefined, 'warn'], [90, null, 'crit'], [null, 90, 'dim']];
  for (const [v, c, want] of temps) assert.equal(d.tempCls(v, c), want, 'tempCls(' + v + ', ' + c + ')');
  assert.deepEqual([69, 70, 89.9, 90, NaN].map(d.loadCls), ['ok', 'warn', 'warn', 'crit', 'dim']);
});

test('routes: agent and section, or the lobby', () => {
  assert.deepEqual(d.parseRoute('#/m/7', 3), { agent: null, sec: 'rez' });
  assert.deepEqual(d.parseRoute('#/m/1/xyz', 3), { agent: 1, sec: 'rez' });
  assert.deepEqual(d.parseRoute('#/m/2/log', 3), { agent: 2, sec: 'log' });
  assert.deepEqual(d.parseRoute('#/m/0', 1), { agent: 0, sec: 'rez' });
  for (const h of ['', '#/', '#/alerte', '#/m/', '#/m/x', '#/m/1/cpu/x']) assert.equal(d.parseRoute(h, 3).agent, null, h);
});

test('schedule: light reports, alerts and events by tick', () => {
  const plan = (detail, forced) => Array.from({ length: 15 }, (_, k) => d.tickPlan(k + 1, forced, detail));
  const count = (list, key) => list.filter(p => p[key]).length;
  assert.equal(count(plan(true, false), 'lite'), 3);
  assert.equal(count(plan(false, false), 'lite'), 7);
  assert.equal(count(plan(true, false), 'alerts'), 3);
  assert.equal(count(plan(true, false), 'events'), 1);
  assert.equal(count(plan(false, false), 'events'), 0);
  // A peer that stops answering is red after its next light report: at most
  // five ticks (seconds) away in the detail view and two in the lobby,
  // whichever tick the page is at.
  const longestWait = detail => {
    let last = 0, most = 0;
    for (let k = 1; k <= 60; k++) if (d.tickPlan(k, false, detail).lite) { most = Math.max(most, k - last); last = k; }
    return Math.max(most, 61 - last);
  };
  assert.equal(longestWait(true), 5);
  assert.equal(longestWait(false), 2);
  const forced = d.tickPlan(1, true, true);
  assert.deepEqual(forced, { lite: true, alerts: true, events: false });
  assert.equal(d.due(0, 5000, 10000, false), true);
  assert.equal(d.due(1000, 5000, 10000, false), false);
  assert.equal(d.due(1000, 5000, 10000, true), true);
  assert.deepEqual(d.axisMarks(300).map(d.markLabel), ['-5m', '-4m', '-3m', '-2m', '-1m', 'acum']);
  assert.deepEqual(d.axisMarks(3600).map(d.markLabel), ['-60m', '-45m', '-30m', '-15m', 'acum']);
  assert.equal(d.markLabel(90), '-90s');
  assert.deepEqual(['300', '3600', '0', null, 'x'].map(d.readRange), [300, 3600, 900, 900, 900]);
});

test('client history: newer reports only, the main GPU, the cap', () => {
  const r = (ts, gpus) => ({ ts, cpu: { pct: 10, temp: 50 }, mem: { pct: 40 }, power: { cpu_w: 20, gpu_w: null, wall_w: 90 },
    gpus, net: [{ rx: 100, tx: 5 }, { rx: 50, tx: null }] });
  const h = d.emptyHistory();
  assert.equal(d.appendHistory(h, r(100, [{ integrated: true, util: 1, temp: 40 }, { integrated: false, util: 70, temp: 66 }])), true);
  assert.equal(d.appendHistory(h, r(100, [])), false);
  assert.equal(d.appendHistory(h, r(99, [])), false);
  assert.equal(d.appendHistory(h, r(101, [])), true);
  assert.deepEqual(h.t, [100, 101]);
  assert.deepEqual(h.gpu, [70, null]);
  assert.deepEqual(h.gpu_temp, [66, null]);
  assert.deepEqual(h.gpu_w, [null, null]);
  assert.deepEqual(h.net_rx, [150, 150]);
  assert.deepEqual(h.net_tx, [5, 5]);
  const big = d.emptyHistory();
  for (let k = 0; k < 3701; k++) d.appendHistory(big, r(k + 1, []));
  assert.equal(big.t.length, 3600);
  assert.equal(big.t[0], 102);
  assert.equal(big.cpu.length, 3600);
  // Served history: arrays padded or cut to the times, non-numbers as gaps.
  const n = d.normHistory({ t: [1, 2, 3], cpu: [5, 'x'], gpu: [1, 2, 3, 4] });
  assert.deepEqual(n.cpu, [5, null, null]);
  assert.deepEqual(n.gpu, [1, 2, 3]);
  assert.equal(d.normHistory({ cpu: [] }), null);
  // The chart draws runs of measured samples: no line across a span
  // without any (a hidden tab, an agent that did not answer), nor before
  // the chart's start; a missing value alone breaks nothing.
  const runs = (t, v, from = 0) => d.chartRuns(t, v, from).map(r => r.map(p => p[0]));
  const chartCases = [
    ['one sample a second', [1, 2, 3, 4], [5, 6, 7, 8], [[1, 2, 3, 4]]],
    ['a tick late', [1, 2, 12, 13], [5, 6, 7, 8], [[1, 2, 12, 13]]],
    ['six minutes hidden', [1, 2, 363, 364], [5, 6, 7, 8], [[1, 2], [363, 364]]],
    ['missing values', [1, 2, 3, 4, 20], [5, null, 'x', 8, 9], [[1, 4], [20]]],
  ];
  for (const [name, t, v, want] of chartCases) assert.deepEqual(runs(t, v), want, name);
  assert.deepEqual(runs([1, 2, 3], [1, 1, 1], 2), [[2, 3]]);
  assert.deepEqual(d.chartRuns([1, 2], [30, 40], 0), [[[1, 30], [2, 40]]]);
  assert.equal(d.pushSpark(Array.from({ length: 90 }, (_, k) => k), 7).length, 90);
  assert.equal(d.mainGpu({ gpus: [{ integrated: true, name: 'i' }] }).name, 'i');
  assert.equal(d.mainGpu({}), null);
  assert.equal(d.shortGpuName('NVIDIA GeForce RTX 4070 (12 GB)'), 'RTX 4070');
});

test('journal pairs starts and ends per key', () => {
  const ev = [
    { t: 1, ev: 'start', key: 'agent', lvl: 'info', text: 'pornit' },
    { t: 2, ev: 'start', key: 'hot:cpu', lvl: 'warn', text: 'cald 1' },
    { t: 3, ev: 'start', key: 'hot:cpu', lvl: 'warn', text: 'cald 2' },
    { t: 4, ev: 'end', key: 'hot:cpu', lvl: 'ok', dur: 61, peak: 93 },
    { t: 5, ev: 'end', key: 'agent', lvl: 'ok', dur: 5 },
    { t: 6, ev: 'start', key: 'ram', lvl: 'crit', text: 'RAM' },
    { t: 7, ev: 'end', key: 'disk', lvl: 'ok' },
    // The user's limit change: a note like the agent's own.
    { t: 8, ev: 'start', key: 'limits', lvl: 'info', text: 'limite' },
  ];
  const j = d.journalItems(ev);
  assert.deepEqual(j.items.map(i => [i.text, i.open, i.lvl, i.note]),
    [['limite', false, 'info', true], ['RAM', true, 'crit', false], ['cald 2', false, 'ok', false],
      ['cald 1', true, 'warn', false], ['pornit', false, 'info', true]]);
  assert.equal(j.items[2].dur, 61);
  assert.equal(j.items[2].peak, 93);
  assert.equal(j.problems, 3);
  assert.deepEqual(d.journalItems([]), { items: [], problems: 0 });
});

test('GPU core map: locations, reset time, grouping per SM', () => {
  const smmap = '# head\n0 GPC0 GPCCLIENT_T1_0\n1 GPC0 GPCCLIENT_T1_3\n2 (GPC 1, TPC 2, SM 1)\n3 nothing here\n\n';
  const m = d.parseSmmap(smmap);
  assert.deepEqual([...m.bySm.entries()], [[0, 'GPC0/T1_0'], [1, 'GPC0/T1_3'], [2, 'GPC1/T1_5']]);
  assert.equal(d.placeLabel('GPC1/T1_5'), 'GPC1 / TPC2 / SM1');
  const gc = {
    smmap, reset: 100, resets: { cpu: 0, ram: 0, disk: 0 },
    incidents: [
      { t: 50, sm: 0, kind: 'mismatch', n: 9 },               // before the reset: hidden
      { t: 150, sm: 1, kind: 'mismatch', n: 3 },
      { t: 160, sm: 1, kind: 'crash', n: 0 },
      { t: 170, sm: -1, loc: 'GPC1/T1_5', kind: 'mismatch', n: 2 },
      { t: 180, sm: -1, loc: 'GPC9 ?', kind: 'xid', n: 0 },
      { t: 190, sm: 30, kind: 'mismatch', n: 1 },             // beyond the map: still shown
      { t: 200, dev: 'cpu', cpu: 1, kind: 'mismatch', n: 1 },  // another device
    ],
  };
  const c = d.gpuCores(gc, 8, [{ started: 1000, all: false, alone: [0, 1] }]);
  assert.equal(c.incs.length, 5);
  assert.deepEqual(c.grid, [0, 1, 2, 30]);  // the map's SMs, not the count
  assert.deepEqual([0, 1, 2, 30].map(c.state), ['good', 'bad', 'bad', 'bad']);
  assert.deepEqual(c.bad, [1, 2, 30]);
  assert.deepEqual(c.loose, ['GPC9 ?']);
  const sm1 = c.per.get(1);
  assert.deepEqual([sm1.mismatch, sm1.crash, sm1.other, sm1.first, sm1.last], [3, 1, 0, 150, 160]);
  assert.equal(c.per.get('GPC9 ?').other, 1);
  assert.equal(d.incidentsOf(gc, 'cpu').length, 1);
  assert.equal(d.incidentsOf({ resets: { cpu: 300 }, incidents: gc.incidents }, 'cpu').length, 0);
  // Without a map: every SM of the card, one with errors among them; an SM
  // no run was seen testing is untested.
  const bare = d.gpuCores({ smmap: '', incidents: [{ t: 1, sm: 3, kind: 'mismatch', n: 6936 }] }, 8, [{ all: false, alone: [0, 1, 2, 3, 4, 5] }]);
  assert.deepEqual(bare.grid, [0, 1, 2, 3, 4, 5, 6, 7]);
  assert.deepEqual(bare.grid.map(bare.state).join(' '), 'good good good bad good good untested untested');
  assert.deepEqual(d.gpuCores({ incidents: [{ t: 1, sm: 9, kind: 'crash' }] }, 0).grid, [9]);
  assert.deepEqual(d.gpuCores({}, 2).grid.map(d.gpuCores({}, 2).state), ['untested', 'untested']);
});

// The core window of an SM with errors of a run that kept only part of
// them says so, in the tester page's words.
test('GPU core map: runs that kept only part of their errors', () => {
  const gc = { reset: 50, incidents: [
    { t: 40, sm: 3, run: 'r0', kind: 'mismatch', n: 1, capped: true },  // hidden by the reset, still tells of r0
    { t: 60, sm: 3, run: 'r0', kind: 'mismatch', n: 1 },
    { t: 100, sm: 9, run: 'r1', kind: 'mismatch', n: 2, capped: true },
    { t: 101, sm: 5, run: 'r2', kind: 'mismatch', n: 2 },
    { t: 102, dev: 'disk', run: 'r2', kind: 'disk', n: 2, capped: true },  // the other devices' limit
  ] };
  const c = d.gpuCores(gc, 12, []);
  assert.deepEqual([3, 9, 5].map(sm => c.per.get(sm).capped), [['r0'], ['r1'], []]);
  assert.equal(d.cappedNote(2), 'Numărul de aici e doar o parte din cel al testelor: 2 teste au dat mai multe erori ' +
    'decât se memorează pentru un test. Rapoartele lor le numără pe toate.');
});

// The processor's threads, the RAM and the disks share one limit of the
// records of a run: a run past it is capped for each of them, never for the
// card, and a reset hides only the records, not what they tell of the run.
test('processor, RAM and disk panels: runs that kept only part of their errors', () => {
  const gc = { resets: { cpu: 50, ram: 0, disk: 0 }, incidents: [
    { t: 40, dev: 'cpu', cpu: 0, run: 'r0', kind: 'mismatch', n: 1, capped: true },  // hidden by the reset, still tells of r0
    { t: 60, dev: 'cpu', cpu: 0, run: 'r0', kind: 'mismatch', n: 1 },
    { t: 100, dev: 'cpu', cpu: 1, run: 'r1', kind: 'mismatch', n: 3 },
    { t: 101, dev: 'disk', run: 'r1', kind: 'disk', n: 2, capped: true },
    { t: 102, dev: 'ram', run: 'r1', kind: 'ram', n: 7 },
    { t: 103, dev: 'cpu', run: 'r1', kind: 'crash', n: 0, test: 'Procesor' },
    { t: 104, dev: 'cpu', cpu: 2, run: 'r2', kind: 'mismatch', n: 1 },
    { t: 105, sm: 3, run: 'r2', kind: 'mismatch', n: 9, capped: true },  // the card's limit
  ] };
  const t = d.cpuThreads(gc, { present: [0, 1, 2, 3] });
  assert.deepEqual(t.threads.map(x => x.capped), [['r0'], ['r1'], [], []]);
  assert.deepEqual(t.looseCapped, ['r1']);
  assert.deepEqual(['ram', 'disk'].map(dev => d.deviceCapped(gc, dev)), [['r1'], ['r1']]);
  // A reset of the RAM hides its records, and with them the note.
  assert.deepEqual(d.deviceCapped(Object.assign({}, gc, { resets: { ram: 200 } }), 'ram'), []);
  assert.deepEqual(d.deviceCapped({}, 'disk'), []);
});

// The core memory never forgets: an SM on record since the card's reset
// stays red with its own first date and totals, from the answer's "units",
// however many records of another SM follow it (the answer's incidents hold
// only the newest); its tile's title and its window say one count in the
// same words; the table says when it holds less than the totals; the capped
// note is only for a unit whose records a run dropped. An answer without
// "units" (an older tester or peer) is read as before.
test('GPU core map: an SM on record stays red with its own date and totals, whatever follows it', () => {
  const at = (h, m) => new Date(2024, 4, 10, h, m).getTime() / 1000;
  const sm9 = { t: at(19, 32), src: 'run', run: 'r1', sm: 9, kind: 'mismatch', n: 152, test: 'og_alu' };
  const sm3 = Array.from({ length: 6000 }, (_, k) => ({ t: at(19, 40) + k / 100, src: 'run', run: k < 3000 ? 'r2' : 'r3', sm: 3,
    kind: 'mismatch', n: 13, test: 'og_alu' }));
  const held = sm3.slice(-5000);
  const units = [
    { dev: 'gpu', sm: 9, first: sm9.t, last: sm9.t, records: 1, n: 152, mismatch: 152, crash: 0, runs: 1, partial_runs: [] },
    { dev: 'gpu', sm: 3, first: sm3[0].t, last: sm3[5999].t, records: 6000, n: 78000, mismatch: 78000, crash: 0, runs: 2, partial_runs: ['r3'] },
    { dev: 'ram', test: 'RAM: 2 treceri', first: at(20, 0), last: at(20, 0), records: 1, n: 7, mismatch: 0, crash: 0, runs: 1, partial_runs: [] },
    { dev: 'cpu', cpu: 1, first: at(20, 1), last: at(20, 2), records: 3000, n: 3000, mismatch: 3000, crash: 0, runs: 1, partial_runs: ['r4'] },
  ];
  const gc = { reset: 0, resets: {}, smmap: '', units, results: [], incidents: [...held,
    { t: at(20, 0), run: 'r4', dev: 'ram', kind: 'ram', n: 7, test: 'RAM: 2 treceri', path: '', msg: '' },
    { t: at(20, 2), run: 'r4', dev: 'cpu', cpu: 1, kind: 'mismatch', n: 1, capped: true }] };
  const c = d.gpuCores(gc, 16, []);
  assert.deepEqual(c.bad, [3, 9]);
  assert.equal(c.state(9), 'bad');
  const w9 = c.per.get(9), w3 = c.per.get(3);
  assert.deepEqual([w9.first, w9.last, w9.mismatch, w9.records, w9.incs.length], [sm9.t, sm9.t, 152, 1, 0]);
  assert.deepEqual([w3.first, w3.mismatch, w3.records, w3.incs.length], [sm3[0].t, 78000, 6000, 5000]);
  assert.deepEqual(d.coreTags(c, true), { count: '16 nuclee', cls: 'crit', text: '2 nuclee cu erori' });
  // One count, in the same words, on the tile's title and in the window.
  assert.equal(d.placeCountText(w9, 'gpu'), '152 de rezultate greșite');
  assert.equal(d.coreTileTitle(c, 9), 'SM 9 · 152 de rezultate greșite');
  assert.equal(d.coreTileTitle(c, 3), 'SM 3 · 78\u00a0000 de rezultate greșite');
  assert.equal(d.coreTileTitle(c, 5), 'SM 5 · netestat');
  // The tables hold part of the records (the newest lines, and a unit's
  // first record kept before them), and say so in the tester page's words,
  // with the counts' plural forms.
  const note = (shown, records) => d.tableNote(d.groupIncidents(sm3.slice(0, shown), 300), records);
  for (const [shown, records, want] of [
    [5000, 6000, '5\u00a0000 de înregistrări din cele 6\u00a0000 memorate'],
    [1, 1258, '1 înregistrare din cele 1\u00a0258 memorate'],
    [2, 19, '2 înregistrări din cele 19 memorate'],
    [19, 20, '19 înregistrări din cele 20 memorate'],
    [20, 101, '20 de înregistrări din cele 101 memorate'],
  ]) assert.equal(note(shown, records), 'Tabelul cuprinde doar ' + want + '; numerele de mai sus le cuprind pe toate.', want);
  assert.match(d.tableNote(d.groupIncidents(w9.incs, 300), w9.records), /^Tabelul arată doar cele mai noi înregistrări, iar ale acestui loc nu mai sunt/);
  assert.equal(d.tableNote(d.groupIncidents(held.slice(0, 2), 300), 2), null);
  // The capped note only for the unit a run dropped records of: SM 3 and
  // thread 1, not SM 9, nor the RAM whose record holds all its errors.
  assert.deepEqual([w9.capped, w3.capped], [[], ['r3']]);
  const t = d.cpuThreads(gc, { present: [0, 1] });
  assert.deepEqual(t.threads.map(x => [x.cls, x.records, x.capped]), [['untested', 0, []], ['bad', 3000, ['r4']]]);
  assert.equal(d.placeCountText(t.threads[1], 'cpu'), '3\u00a0000 de rezultate greșite');
  assert.deepEqual([d.deviceTotals(gc, 'ram').errors, d.deviceCapped(gc, 'ram')], [7, []]);
  // The news counts what the summaries count.
  assert.equal(d.newsTotal(c), 78152);
  // An older answer without "units": what its incidents hold, as before,
  // with the capped note for every unit of the run's class.
  const old = d.gpuCores(Object.assign({}, gc, { units: undefined }), 16, []);
  assert.deepEqual([old.bad, old.per.get(3).records, old.per.get(3).mismatch], [[3], 5000, 65000]);
  const oldCpu = d.cpuThreads(Object.assign({}, gc, { units: undefined }), { present: [0, 1] });
  assert.deepEqual([oldCpu.threads[1].records, d.deviceCapped(Object.assign({}, gc, { units: undefined }), 'ram')], [1, ['r4']]);
  // After the card's reset no unit of it is listed: the map is clean again.
  const after = d.gpuCores({ reset: at(21, 0), units: units.filter(u => u.dev !== 'gpu'), incidents: gc.incidents }, 16, []);
  assert.deepEqual([after.bad, after.cleared.has(3)], [[], true]);
});

test('new GPU incidents: stored count, first look, shrink, one notification until the user looks', () => {
  // The first look at a machine with no stored count marks what it finds.
  const first = d.incidentNews(null, 4, null, 'r1');
  assert.deepEqual([first.store, first.fresh, first.notify], [null, 4, false]);
  // A reload keeping what the last check kept does not notify again.
  assert.equal(d.incidentNews(null, 4, first.mark, 'r1').notify, false);
  // A shrunk list (a reset) lowers the stored count without a notification.
  const shrunk = d.incidentNews('4', 2, first.mark, 'r1');
  assert.deepEqual([shrunk.store, shrunk.fresh, shrunk.notify], [2, 0, false]);
  // A faulty card under test: the errors grow on every poll, one
  // notification in all (the toast and the tag keep the live count).
  let mark = d.incidentNews('0', 0, null, 'r1').mark, told = 0, last;
  for (const total of [20, 60, 140, 300, 814]) {
    last = d.incidentNews('0', total, mark, 'r1');
    mark = last.mark;
    if (last.notify) told++;
  }
  assert.equal(told, 1);
  assert.equal(last.fresh, 814);
  // Once the user has looked (the stored count is the total), new errors
  // notify again, once.
  const looked = d.incidentNews('814', 814, mark, 'r1');
  assert.equal(looked.notify, false);
  const again = d.incidentNews('814', 891, looked.mark, 'r1');
  assert.equal(again.notify, true);
  assert.equal(d.incidentNews('814', 900, again.mark, 'r1').notify, false);
  // A new run re-arms it without a look.
  assert.equal(d.incidentNews('814', 950, again.mark, 'r2').notify, true);
  // After a reset to none a new error notifies; so does a count kept by an
  // older page (a plain number).
  const reset = d.incidentNews('4', 0, again.mark, 'r1');
  assert.equal(reset.store, 0);
  assert.equal(d.incidentNews('0', 1, reset.mark, 'r1').notify, true);
  assert.equal(d.incidentNews('2', 5, 2, 'r1').notify, true);
  // A reset after the user's last look, then new errors before the next
  // check (a hidden tab): every error on record is newer than that look, so
  // all are news, fewer or more than the count seen; none seen of them is
  // stored. The next check goes on from there.
  const cases = [
    ['fewer than seen', '7548', 314, 314, true],
    ['more than seen', '100', 150, 150, true],
    ['none yet', '7548', 0, 0, false],
  ];
  for (const [name, stored, total, fresh, notify] of cases) {
    const n = d.incidentNews(stored, total, again.mark, 'r1', true);
    assert.deepEqual([n.store, n.cleared, n.fresh, n.notify], [0, true, fresh, notify], name);
    const next = d.incidentNews('0', total + 5, n.mark, 'r1', false);
    assert.deepEqual([next.fresh, next.notify], [total + 5, !notify && total + 5 > 0], name);
  }
  // No reset since the look: a shrunk count is lowered silently.
  assert.deepEqual([d.incidentNews('7548', 314, again.mark, 'r1', false).fresh, d.incidentNews('7548', 314, again.mark, 'r1', false).cleared], [0, false]);
  // A mark kept while the run was unknown is no look of every later run: a
  // new run's errors notify again; while the run stays unknown, once.
  const unknown = d.newsNotice(null, 0, 5, '');
  assert.deepEqual([unknown.notify, unknown.mark.run], [true, '']);
  assert.equal(d.newsNotice(unknown.mark, 0, 9, '').notify, false);
  const r2 = d.newsNotice(unknown.mark, 0, 9, 'r2');
  assert.equal(r2.notify, true);
  assert.equal(d.newsNotice(r2.mark, 0, 12, 'r2').notify, false);
});

// The notification names the places of the records that are new, each
// with its count: never only places that had nothing new.
// The notification and the tag beside the map count the same thing, the
// errors (wrong results and crashes) new since the user looked, and the
// notification names the places of the new ones, each with its count: never
// only places that had nothing new.
test('the notification of new GPU errors names each place that has new ones', () => {
  const older = Array.from({ length: 150 }, (_, k) => ({ t: 10 + k, sm: 3, kind: 'mismatch', n: 13 }));
  const crash = { t: 500, kind: 'crash', n: 0, test: 'Viteza', msg: 'test process ended unexpectedly (code 137)' };
  const before = d.gpuCores({ incidents: older }, 8);
  const c = d.gpuCores({ incidents: [...older, crash] }, 8);
  assert.deepEqual([d.newsTotal(before), d.newsTotal(c)], [1950, 1951]);
  // Nothing was seen yet; a new run brings the card's crash.
  const n = d.incidentNews('0', d.newsTotal(c), { total: 1950, seen: 0, run: 'r1', told: true }, 'r2');
  assert.deepEqual([n.notify, n.fresh], [true, 1951]);
  assert.equal(d.newsText(c, null), 'Nucleul 3 – 1\u00a0950 de erori noi · placa, fără nucleu anume – 1 eroare nouă');
  // The SM 3 errors were seen: only the crash is named, as the tag counts.
  const seen = d.placeErrors(before);
  assert.equal(d.newsText(c, seen), 'placa, fără nucleu anume – 1 eroare nouă');
  assert.equal(d.incidentNews(String(d.newsTotal(before)), d.newsTotal(c), null, 'r2').fresh, 1);
  // SMs in order, a location the map knows as its SM, one it does not know
  // as itself; a place seen with all it has is not named.
  const mapped = d.gpuCores({ smmap: '12 GPC1 GPCCLIENT_T1_9\n', incidents: [{ t: 1, sm: 30, kind: 'mismatch', n: 1 },
    { t: 2, sm: 7, kind: 'crash', n: 0 }, { t: 3, loc: 'GPC1/T1_9', kind: 'mismatch', n: 2 }, { t: 4, loc: 'GPC9 ?', kind: 'mismatch', n: 1 }] }, 0);
  assert.equal(d.newsText(mapped, { 'sm:30': 1 }), 'Nucleul 7, 12 – 3 erori noi · GPC9 ? – 1 eroare nouă');
  // The answer's summaries count what its newest records no longer hold:
  // new errors past them are still news, on the SM that has them.
  const units = n3 => ({ units: [{ dev: 'gpu', sm: 9, first: 1, last: 1, records: 1, n: 4, mismatch: 4, crash: 0, runs: 1, partial_runs: [] },
    { dev: 'gpu', sm: 3, first: 2, last: 9000, records: n3, n: n3 * 13, mismatch: n3 * 13, crash: 0, runs: 2, partial_runs: [] }],
  incidents: older.slice(-5) });
  const was = d.gpuCores(units(6000), 0), now = d.gpuCores(units(6010), 0);
  assert.equal(d.newsTotal(now) - d.newsTotal(was), 130);
  assert.equal(d.newsText(now, d.placeErrors(was)), 'Nucleul 3 – 130 de erori noi');
});

test('core map tags: no count before the SMs are known, green only after a test', () => {
  const tags = (gc, sms, tested) => d.coreTags(d.gpuCores(gc, sms, tested), sms > 0 || d.parseSmmap(gc.smmap).bySm.size > 0);
  assert.deepEqual(tags({}, 0, []), { count: null, cls: 'dim', text: 'netestat încă' });
  assert.deepEqual(tags({}, 8, []), { count: '8 nuclee', cls: 'dim', text: 'netestat încă' });
  assert.deepEqual(tags({}, 8, [{ all: false, alone: [0, 1] }]), { count: '8 nuclee', cls: 'ok', text: 'fără erori' });
  // A crash that named no SM is memorated: never "fără erori", and no tile.
  const loose = { incidents: [{ t: 1, kind: 'crash', n: 0, test: 'Viteza', msg: 'x' }] };
  assert.deepEqual(tags(loose, 8, [{ all: true, alone: [] }]), { count: '8 nuclee', cls: 'crit', text: 'erori fără număr de nucleu' });
  assert.deepEqual(d.gpuCores(loose, 8, []).grid, [0, 1, 2, 3, 4, 5, 6, 7]);
  assert.deepEqual(d.gpuCores(loose, 8, []).loose, ['']);
  assert.equal(d.looseLabel(''), 'placa, fără nucleu anume');
  assert.deepEqual(tags({ incidents: [{ t: 1, sm: 3, kind: 'mismatch', n: 2 }] }, 8, [0]), { count: '8 nuclee', cls: 'crit', text: 'nucleul 3 cu erori' });
  // The card's SMs not known yet: its faulty SM alone is no count of the card.
  assert.equal(tags({ incidents: [{ t: 1, sm: 3, kind: 'mismatch', n: 2 }] }, 0, []).count, null);
});

// Which SMs a run tested: every SM once a stress step over all of them ended
// well, else those a one-at-a-time step reported on; a run from before the
// card's reset tests none (the rule both pages share).
test('the SMs a run tested', () => {
  const run = (events, started = 1000) => d.foldRunEvents(null, { id: 'r1', events: [
    { n: 0, s: -1, t: 0, d: { ev: 'run', started, plan: [] } },
    ...events.map(([s, dd], k) => ({ n: k + 1, s, t: k + 1, d: dd }))] }).sm;
  const tested = (rec, reset) => [0, 1, 2, 3].filter(sm => d.smTested([rec], reset, sm));
  const stress = [[0, { ev: 'step' }], [0, { ev: 'tick', kind: 'alu', bad: { 3: 2 } }]];
  const cases = [
    ['all SMs at once, ended well', [...stress, [0, { ev: 'step_end', status: 'ok' }]], 0, [0, 1, 2, 3]],
    ['all SMs at once, crashed', [...stress, [0, { ev: 'step_end', status: 'crash' }]], 0, []],
    ['all SMs at once, stopped', [...stress, [0, { ev: 'step_end', status: 'stopped' }]], 0, []],
    ['a test that is no stress of every SM', [[0, { ev: 'tick', kind: 'tex' }], [0, { ev: 'step_end', status: 'ok' }],
      [1, { ev: 'result', kind: 'perf' }], [1, { ev: 'step_end', status: 'ok' }]], 0, []],
    ['each alone, cut short', [[0, { ev: 'iso', sm: 1 }], [0, { ev: 'iso', sm: 2, mismatch: 3 }], [0, { ev: 'step_end', status: 'stopped' }]], 0, [1, 2]],
    ['another step ended well', [...stress, [1, { ev: 'step_end', status: 'ok' }]], 0, []],
    ['a run from before the reset', [...stress, [0, { ev: 'step_end', status: 'ok' }], [1, { ev: 'iso', sm: 1 }]], 2000, []],
    ['a run after the reset', [...stress, [0, { ev: 'step_end', status: 'ok' }]], 900, [0, 1, 2, 3]],
  ];
  for (const [name, events, reset, want] of cases) assert.deepEqual(tested(run(events), reset), want, name);
  assert.deepEqual(tested(null, 0), []);
});

test('after a reset: only a later run tests the cores, cleared errors are named', () => {
  const log = d.foldRunEvents(null, { id: 'r1', events: [
    { n: 0, s: -1, t: 0, d: { ev: 'run', started: 1000, plan: [] } }, { n: 1, s: 0, t: 1, d: { ev: 'iso', sm: 3 } },
    { n: 2, s: 0, t: 2, d: { ev: 'iso', sm: 4 } }] });
  const gc = { reset: 2000, incidents: [{ t: 1500, sm: 3, kind: 'mismatch', n: 4930 }] };
  const c = d.gpuCores(gc, 8, [log.sm]);
  assert.equal(c.state(3), 'untested');   // not green: the run that tested it is the one cleared
  assert.equal(c.cleared.get(3), 2000);
  assert.equal(c.cleared.has(4), false);
  // The answer's "cleared" names every unit with records before the reset,
  // though it holds none of them (their lines were long followed by others):
  // each is cleared with the reset's date, a location as the map places it;
  // a unit with records on both sides is on the map too; another device's
  // is not the card's; a unit with nothing on record at all is not cleared.
  const answer = { reset: 2000, smmap: '5 GPC2 GPCCLIENT_T1_4\n', incidents: [{ t: 2100, sm: 7, kind: 'mismatch', n: 1 }],
    units: [{ dev: 'gpu', sm: 7, first: 2100, last: 2100, records: 1, n: 1, mismatch: 1, crash: 0, runs: 1, partial_runs: [] }],
    cleared: [{ dev: 'gpu', loc: 'GPC2/T1_4', records: 7548, n: 7548, last: 1999.5 }, { dev: 'gpu', sm: 7, records: 2, n: 2, last: 1900 },
      { dev: 'gpu', loc: 'GPC9 ?', records: 1, n: 1, last: 1000 }, { dev: 'cpu', cpu: 3, records: 1, n: 1, last: 1000 }] };
  const now = d.gpuCores(answer, 8, []);
  assert.deepEqual([...now.cleared.entries()], [[5, 2000], [7, 2000], ['GPC9 ?', 2000]]);
  assert.deepEqual([now.bad, now.cleared.has(3)], [[7], false]);
  // The tile's title says so as its window does.
  assert.equal(d.coreTileTitle(now, 5), 'GPC2 / TPC2 / SM0 · netestat · erorile memorate au fost șterse ' + d.fmtWhen(2000));
  assert.equal(d.coreTileTitle(now, 4), 'SM 4 · netestat');
  // An answer with "cleared" is read by it alone; one without it (an older
  // tester or peer) by its records from before the reset.
  assert.deepEqual([...d.gpuCores(Object.assign({}, gc, { cleared: [] }), 8, []).cleared.keys()], []);
  assert.deepEqual([...d.gpuCores(Object.assign({}, answer, { cleared: undefined }), 8, []).cleared.keys()], []);
  // The processor's threads alike: cleared by the answer's "cleared", or by
  // the records held from before its reset; one with records since is not.
  const cpu = { resets: { cpu: 2000 }, incidents: [{ t: 2100, dev: 'cpu', cpu: 2, kind: 'mismatch', n: 1 }],
    units: [{ dev: 'cpu', cpu: 2, first: 2100, last: 2100, records: 1, n: 1, mismatch: 1, crash: 0, runs: 1, partial_runs: [] }],
    cleared: [{ dev: 'cpu', cpu: 1, records: 900, n: 900, last: 1900 }, { dev: 'cpu', cpu: 2, records: 1, n: 1, last: 1900 }, { dev: 'gpu', sm: 0, records: 1, n: 1, last: 1 }] };
  const threads = ans => d.cpuThreads(ans, { present: [0, 1, 2] }).threads.map(x => x.clearedAt);
  assert.deepEqual(threads(cpu), [0, 2000, 0]);
  assert.deepEqual(threads({ resets: { cpu: 2000 }, incidents: [{ t: 1500, dev: 'cpu', cpu: 0, kind: 'crash', n: 0 }] }), [2000, 0, 0]);
});

// The tester's results file keeps the result of every test over all SMs:
// one written since the card's reset tests every SM with no run known (the
// rule both pages share); an older one, or any other result, none.
test('the results file: an all-SM result since the reset tests every SM', () => {
  const rec = (t, kind) => ({ t, run: 'r0', step: 'Nuclee', r: { ev: 'result', kind, mismatch: 0 } });
  const cases = [
    ['all SMs at once, after the reset', [rec(2500, 'alu')], ['good', 'good', 'bad', 'good']],
    ['all SMs at once, at the reset', [rec(2000, 'gemm')], ['good', 'good', 'bad', 'good']],
    ['all SMs at once, before the reset', [rec(1500, 'alu')], ['untested', 'untested', 'bad', 'untested']],
    ['each alone, after the reset', [rec(2500, 'isolate_alu')], ['good', 'good', 'bad', 'good']],
    ['a RAM, processor or texture result', [rec(2500, 'ram'), rec(2500, 'cpu_mix'), rec(2500, 'tex'), rec(2500, 'isolate_tex')],
      ['untested', 'untested', 'bad', 'untested']],
    ['a record without its time', [{ r: { kind: 'alu' } }], ['untested', 'untested', 'bad', 'untested']],
  ];
  for (const [name, results, want] of cases) {
    const c = d.gpuCores({ reset: 2000, results, incidents: [{ t: 2100, sm: 2, kind: 'mismatch', n: 1 }] }, 4, []);
    assert.deepEqual(c.grid.map(c.state), want, name);
  }
  const clean = d.gpuCores({ reset: 2000, results: [rec(2500, 'isolate_gemm')] }, 4, []);
  assert.deepEqual(d.coreTags(clean, true), { count: '4 nuclee', cls: 'ok', text: 'fără erori' });
  // The processor grid, the RAM and the disk panels pass over them.
  const gc = { results: [rec(2500, 'alu'), rec(2600, 'isolate_alu')] };
  assert.equal(d.cpuThreads(gc, { present: [0] }).tested, false);
  assert.equal(d.ramTest(gc).result, null);
  assert.deepEqual(d.diskTests(gc), []);
});

test('incident groups: same kind, test and message, ids and hex numbers folded', () => {
  const incs = [
    { t: 1, kind: 'crash', test: 'og_alu', msg: 'fault at 0x7f00 pid 123', run: 'a' },
    { t: 5, kind: 'crash', test: 'og_alu', msg: 'fault at 0x1234 pid 99', run: 'b' },
    { t: 3, kind: 'mismatch', test: 'og_alu', n: 4, run: 'b' },
    { t: 4, kind: 'mismatch', test: 'og_alu', n: 2, run: 'c' },
  ];
  const g = d.groupIncidents(incs);
  assert.deepEqual(g.map(x => [x.kind, x.items.length, x.n, x.first, x.last]), [['crash', 2, 0, 1, 5], ['mismatch', 2, 6, 3, 4]]);
  assert.equal(g[0].msg, 'fault at 0x…');
  assert.deepEqual(d.runLinks(incs).map(l => l.id), ['b', 'c', 'a']);
  assert.equal(d.runLinks([{ t: 1, run: 'x y#' }], 'http://localhost:7880/')[0].href, 'http://localhost:7880/#report=x%20y%23');
  assert.equal(d.runLinks([{ t: 1, run: 'x' }], null)[0].href, null);  // a tester this browser cannot reach
  // Only the card can be blocked; a processor, RAM or disk test stops
  // abruptly, in the tables, the counts and the verdict alike.
  assert.deepEqual(['gpu', 'cpu', 'ram', 'disk'].map(dev => d.kindLabel('crash', dev)),
    ['a blocat placa', 's-a oprit brusc', 's-a oprit brusc', 's-a oprit brusc']);
  const crashes = { mismatch: 2, crash: 3, other: 0, records: 5 };
  assert.deepEqual(['gpu', 'cpu'].map(dev => d.placeCountText(crashes, dev)),
    ['2 rezultate greșite, a blocat placa de 3 ori', '2 rezultate greșite, testul s-a oprit brusc de 3 ori']);
  assert.deepEqual(d.boxFaults({ summary: { bad_cpus: { 4: { mismatch: 0, crash: 1 } } } }, 'cpu'), ['firul 4: testul s-a oprit brusc o dată']);
});

test('processor, RAM and disk panels read the newest results', () => {
  const gc = {
    resets: { cpu: 10 },
    results: [{ t: 15, r: { kind: 'cpu_all' } }, { t: 6, r: { kind: 'disk', path: '/a', label: 'A', errors: 0 } },
      { t: 8, r: { kind: 'disk', path: '/a', label: 'A2' } }, { t: 7, r: { kind: 'disk', path: '/b' } }, { t: 9, r: { kind: 'ram', errors: 0 } }],
    incidents: [{ t: 5, dev: 'cpu', cpu: 0 }, { t: 20, dev: 'cpu', cpu: 1 }],
  };
  const cc = { present: [0, 1, 2, 3], core: { 0: 0, 1: 0, 2: 2, 3: 2 } };
  const t = d.cpuThreads(gc, cc);
  assert.deepEqual(t.threads.map(x => x.cls), ['good', 'bad', 'good', 'good']);
  assert.equal(t.bad, 1);
  assert.deepEqual(d.cpuThreads({}, cc).threads.map(x => x.cls), ['untested', 'untested', 'untested', 'untested']);
  // A reset means untested, as on the card, RAM and disk panels: a processor
  // result from before it tests no thread; one at its time or after it does,
  // one without a time only while there was no reset.
  const cpuAfter = (reset, x) => d.cpuThreads({ resets: { cpu: reset }, results: [x] }, cc);
  const resetCases = [
    ['before the reset', 100, { t: 99, r: { kind: 'cpu_all' } }, false],
    ['at the reset', 100, { t: 100, r: { kind: 'cpu_mix' } }, true],
    ['after the reset', 100, { t: 101, r: { kind: 'cpu_all' } }, true],
    ['without a time, after a reset', 100, { r: { kind: 'cpu_all' } }, false],
    ['without a time, no reset', 0, { r: { kind: 'cpu_all' } }, true],
    ['another device\'s result', 0, { t: 101, r: { kind: 'ram' } }, false],
  ];
  for (const [name, reset, x, tested] of resetCases) {
    const c = cpuAfter(reset, x);
    assert.deepEqual([c.tested, c.threads[0].cls], [tested, tested ? 'good' : 'untested'], name);
  }
  // A crash that named no thread: kept apart, on no thread.
  const killed = d.cpuThreads({ incidents: [{ t: 5, dev: 'cpu', kind: 'crash', n: 0, test: 'Procesor' }] }, cc);
  assert.deepEqual([killed.loose.length, killed.bad], [1, 0]);
  assert.deepEqual(d.siblingsOf(cc, 3), { phys: 2, sibs: [2, 3] });
  assert.deepEqual(d.siblingsOf({}, 3), { phys: null, sibs: [] });
  assert.deepEqual(d.diskTests(gc).map(x => x.label), ['A2', '/b']);
  assert.equal(d.ramTest(gc).result.t, 9);
});

test('RAM and disk panels: a crash newer than the last result is the last test', () => {
  const at = (h, m) => new Date(2024, 4, 10, h, m).getTime() / 1000;
  const when = t => d.fmtWhen(t);
  const lines = l => l.map(x => x.cls + ': ' + x.text);
  const killed = 'test process ended unexpectedly (code 137)';
  const ram = { t: at(9, 0), run: 'r1', step: 'RAM: 2 treceri', r: { kind: 'ram', tested_mb: 8192, passes: 2, write_gbps: 20, verify_gbps: 18, errors: 0 } };
  const disk = (t, path, label, more) => ({ t, run: 'r1', step: label, r: Object.assign({ kind: 'disk', path, label, tested_mb: 2048, errors: 0,
    write_gbps: 1.5, read_gbps: 2.25, iops_4k: 45000, error: '' }, more) });
  const crash = (t, dev, test) => ({ t, src: 'run', run: 'r2', dev, kind: 'crash', n: 0, test, msg: killed });
  // RAM: an older clean result, a newer crash of a RAM test.
  const gc = { resets: { ram: 0, disk: 0 }, results: [ram, disk(at(9, 10), '/', 'Disc /'), disk(at(9, 20), '/home', 'Disc /home')],
    incidents: [crash(at(10, 0), 'ram', 'RAM: 2 treceri'), crash(at(10, 5), 'disk', 'Disc /home'), crash(at(10, 6), 'disk', 'Disc /mnt')] };
  const r = d.ramTest(gc);
  assert.deepEqual(lines(d.lastTestLines(r, d.ramFigures)), [
    'crit: Ultimul test (' + when(at(10, 0)) + '): s-a oprit brusc – procesul testului s-a încheiat cu codul 137',
    ': Testul dinainte (' + when(at(9, 0)) + ')',
    'muted small: 8.0 GB × 2 treceri · scriere 20.0 GB/s · verificare 18.0 GB/s',
    'muted: fără erori']);
  // Disks: the crash of a test of /home is that disk's last test; / keeps
  // its clean result, and a crash of a disk never tested to the end is a row.
  const disks = d.diskTests(gc);
  assert.deepEqual(disks.map(x => x.label), ['Disc /', 'Disc /home', 'Disc /mnt']);
  assert.deepEqual(lines(d.lastTestLines(disks[0], d.diskFigures)), [': Ultimul test (' + when(at(9, 10)) + ')',
    'muted small: 2.0 GB · scriere 1.50 GB/s · citire 2.25 GB/s · 45.0k citiri mici/s', 'ok: fără erori']);
  assert.deepEqual(lines(d.lastTestLines(disks[1], d.diskFigures)).slice(0, 2), [
    'crit: Ultimul test (' + when(at(10, 5)) + '): s-a oprit brusc – procesul testului s-a încheiat cu codul 137',
    ': Testul dinainte (' + when(at(9, 20)) + ')']);
  assert.equal(d.lastTestLines(disks[1], d.diskFigures)[3].cls, 'muted');
  assert.deepEqual(lines(d.lastTestLines(disks[2], d.diskFigures)), [
    'crit: Ultimul test (' + when(at(10, 6)) + '): s-a oprit brusc – procesul testului s-a încheiat cu codul 137']);
  // A crash older than the newest result: the result is the last test, but
  // while the crash is on record it is not a green "fără erori".
  const older = d.ramTest({ results: [Object.assign({}, ram, { t: at(11, 0) })], incidents: [crash(at(10, 0), 'ram', 'RAM')] });
  assert.deepEqual(lines(d.lastTestLines(older, d.ramFigures)).map(l => l.split(' (')[0]), [': Ultimul test', 'muted small: 8.0 GB × 2 treceri · scriere 20.0 GB/s · verificare 18.0 GB/s', 'muted: fără erori']);
  // A reset hides the crash: the clean result is green again.
  const reset = d.ramTest({ resets: { ram: at(10, 30) }, results: [Object.assign({}, ram, { t: at(11, 0) })], incidents: [crash(at(10, 0), 'ram', 'RAM')] });
  assert.deepEqual([reset.end, reset.crashed, d.lastTestLines(reset, d.ramFigures)[2].cls], [null, false, 'ok']);
  // The last run's crash that the incident file lacks, timed by the run's
  // start, or newest of all when that is not known; errors stay red; a disk
  // test that ended in an error checked nothing.
  const unknown = d.ramTest({ results: [ram] }, [{ t: NaN, kind: 'crash', test: 'RAM', msg: '' }]);
  assert.equal(d.lastTestLines(unknown, d.ramFigures)[0].text, 'Ultimul test: s-a oprit brusc');
  const bad = d.ramTest({ results: [{ t: at(9, 0), r: Object.assign({}, ram.r, { errors: 4 }) }] });
  assert.deepEqual(d.lastTestLines(bad, d.ramFigures)[2], { cls: 'crit', text: '4 erori' });
  const failed = d.diskTests({ results: [disk(at(9, 0), '/x', 'Disc /x', { error: 'cannot create test file (error 13)', tested_mb: 0 })] });
  assert.deepEqual(lines(d.lastTestLines(failed[0], d.diskFigures)).slice(1), ['muted small: cannot create test file (error 13)']);
  // A RAM test that ended without its result after its ticks counted
  // errors leaves a "ram" record (path "") and no result: a later one is the
  // last test with its errors, over a clean older result; a result's own
  // record, or an older one, is no end; the last run's crash of that step
  // carries its errors.
  const ticks = (t, run, test, n) => ({ t, run, dev: 'ram', kind: 'ram', n, test, path: '', msg: 'RAM errors' });
  const cases = [
    ['stopped after the result', [ticks(at(10, 0), 'r2', 'RAM: 1 trecere', 5)], [],
      ['warn: Ultimul test (' + when(at(10, 0)) + '): oprit înainte de final', 'crit: 5 erori', ': Testul dinainte (' + when(at(9, 0)) + ')']],
    ['the result\'s own record', [ticks(at(9, 0), 'r1', 'RAM: 2 treceri', 3)], [], [': Ultimul test (' + when(at(9, 0)) + ')']],
    ['older than the result', [ticks(at(8, 0), 'r0', 'RAM', 3)], [], [': Ultimul test (' + when(at(9, 0)) + ')']],
    ['its crash', [ticks(at(10, 1), 'r2', 'RAM', 2), Object.assign(crash(at(10, 0), 'ram', 'RAM'), { msg: '' })], [],
      ['crit: Ultimul test (' + when(at(10, 0)) + '): s-a oprit brusc', 'crit: 2 erori', ': Testul dinainte (' + when(at(9, 0)) + ')']],
    ['its stop in the last run', [ticks(at(10, 1), 'r3', 'RAM', 2)], [{ t: at(10, 0), kind: 'stopped', test: 'RAM', run: 'r3', reason: 'temperature' }],
      ['warn: Ultimul test (' + when(at(10, 0)) + '): oprit: temperatură prea mare', 'crit: 2 erori', ': Testul dinainte (' + when(at(9, 0)) + ')']],
  ];
  for (const [name, incidents, ends, want] of cases) {
    assert.deepEqual(lines(d.lastTestLines(d.ramTest({ results: [ram], incidents }, ends), d.ramFigures)).slice(0, want.length), want, name);
  }
  // Past the newest lines the answer holds a unit's first and newest record
  // only: its summary counts the rest, the test's whole count when its run is
  // the unit's only one, else what is held is a part.
  const held = [ticks(at(10, 0), 'r2', 'RAM: 1 trecere', 2), ticks(at(10, 2), 'r2', 'RAM: 1 trecere', 1)];
  const unit = runs => ({ dev: 'ram', test: 'RAM: 1 trecere', first: at(10, 0), last: at(10, 2), records: 3, n: 6, mismatch: 0, crash: 0, runs, partial_runs: [] });
  for (const [runs, want] of [[1, 'crit: 6 erori'], [2, 'crit: cel puțin 3 erori']]) {
    assert.equal(lines(d.lastTestLines(d.ramTest({ results: [ram], incidents: held, units: [unit(runs)] }), d.ramFigures))[1], want, 'runs ' + runs);
  }
});

// A stopped test writes no result: as after a crash, it is the last test,
// and an older result is the earlier one; a disk test stopped while writing
// checked nothing, as the tester's report says (only a run whose header says
// that its disk tests tell their read-back can tell it).
test('RAM and disk panels: a stopped test is the last test, an older result says it is older', () => {
  const at = (h, m) => new Date(2024, 4, 10, h, m).getTime() / 1000;
  const lines = l => l.map(x => x.cls + ': ' + x.text);
  const plan = [{ id: 'ram', label: 'RAM: 2 treceri', group: 'ram' }, { id: 'd_0', label: 'Disc: / (vda, 275 GB)', group: 'disk' },
    { id: 'd_1', label: 'Disc: /home (vdb, 1 TB)', group: 'disk' }, { id: 'd_2', label: 'Disc: /mnt (vdc, 64 GB)', group: 'disk' }];
  const started = at(19, 40);
  // RAM and / stopped while / wrote; /home had begun reading back; /mnt
  // never began (the stop came first).
  const logOf = (header, stopAt = 0) => {
    const ev = [[-1, 0, Object.assign({ ev: 'run', started, plan }, header)],
      [0, 1, { ev: 'step', id: 'ram' }], [0, 2, { ev: 'ram_tick', pass: 1, errors: 0 }], [0, 60, { ev: 'step_end', status: stopAt === 0 ? 'stopped' : 'ok' }],
      [1, 61, { ev: 'step' }], [1, 62, { ev: 'disk_tick', phase: 'write', mb: 512 }], [1, 120, { ev: 'step_end', status: 'stopped' }],
      [2, 121, { ev: 'step' }], [2, 122, { ev: 'disk_tick', phase: 'write', mb: 512 }], [2, 130, { ev: 'disk_tick', phase: 'read', mb: 0 }],
      [2, 180, { ev: 'step_end', status: 'stopped' }], [-1, 181, { ev: 'summary', verdict: 'stopped', reason: 'user' }]];
    return d.foldRunEvents(null, { id: 'r2', events: ev.map(([s, t, dd], n) => ({ n, s, t, d: dd })) });
  };
  const log = logOf({ disk_read_tick: true });
  const ramOld = { t: at(19, 36), run: 'r1', step: 'RAM: 2 treceri', r: { kind: 'ram', tested_mb: 8192, passes: 2, write_gbps: 20, verify_gbps: 18, errors: 0 } };
  const diskOld = { t: at(19, 37), run: 'r1', step: 'Disc: / (vda, 275 GB)', r: { kind: 'disk', path: '/', label: 'Disc /', tested_mb: 2048, errors: 0,
    write_gbps: 1.5, read_gbps: 2.25, iops_4k: 45000, error: '' } };
  const gc = { resets: {}, results: [ramOld, diskOld], incidents: [] };
  const ram = d.ramTest(gc, d.runEnds(log, 'ram'));
  assert.deepEqual(lines(d.lastTestLines(ram, d.ramFigures)), [
    'warn: Ultimul test (' + d.fmtWhen(started + 1) + '): oprit înainte de final',
    ': Testul dinainte (' + d.fmtWhen(at(19, 36)) + ')',
    'muted small: 8.0 GB × 2 treceri · scriere 20.0 GB/s · verificare 18.0 GB/s',
    'ok: fără erori']);
  assert.equal(ram.crashed, false);
  const nothing = 'muted small: Testul a fost oprit înainte să apuce să verifice ceva, deci nu are un rezultat.';
  const disks = d.diskTests(gc, d.runEnds(log, 'disk'));
  assert.deepEqual(disks.map(x => x.label), ['Disc: / (vda, 275 GB)', 'Disc: /home (vdb, 1 TB)']);
  assert.deepEqual(lines(d.lastTestLines(disks[0], d.diskFigures)).slice(0, 3), [
    'warn: Ultimul test (' + d.fmtWhen(started + 61) + '): oprit înainte de final', nothing, ': Testul dinainte (' + d.fmtWhen(at(19, 37)) + ')']);
  // One that had begun reading back checked something.
  assert.deepEqual(lines(d.lastTestLines(disks[1], d.diskFigures)), ['warn: Ultimul test (' + d.fmtWhen(started + 121) + '): oprit înainte de final']);
  // A run file of an older tester, whose header does not promise read-back
  // lines, is not said to have checked nothing.
  assert.deepEqual(d.runEnds(logOf({}), 'disk').map(x => x.unchecked), [false, false]);
  // A step that ended well, or a run not ended yet, stopped nothing; a
  // result newer than the stop is the last test; the stop's reason is told.
  assert.deepEqual(d.runEnds(logOf({ disk_read_tick: true }, 1), 'ram'), []);
  assert.deepEqual(d.runEnds(d.foldRunEvents(null, { id: 'r', events: [] }), 'ram'), []);
  const newer = d.ramTest({ results: [Object.assign({}, ramOld, { t: at(20, 0) })] }, d.runEnds(log, 'ram'));
  assert.deepEqual([newer.end, newer.result.t], [null, at(20, 0)]);
  const hot = d.runEnds(log, 'ram').map(x => Object.assign(x, { reason: 'temperature' }));
  assert.equal(d.lastTestLines(d.ramTest({}, hot), d.ramFigures)[0].text, 'Ultimul test (' + d.fmtWhen(started + 1) + '): oprit: temperatură prea mare');
});

// A RAM or disk test that ended without its result (stopped, or unable to
// run) leaves an end record in the results file: it stays that device's
// last test in every later view, whichever run the page follows, until a
// newer test of that device. The run the page follows tells a stop's reason.
test('RAM and disk panels: a test that ended without its result stays the last test', () => {
  const at = (h, m) => new Date(2024, 4, 10, h, m).getTime() / 1000;
  const when = t => d.fmtWhen(t);
  const lines = l => l.map(x => x.cls + ': ' + x.text);
  const threads = 'cannot start the RAM test\'s threads';
  const ram = (t, run) => ({ t, run, step: 'RAM: 2 treceri', r: { kind: 'ram', tested_mb: 8192, passes: 2, write_gbps: 20, verify_gbps: 18, errors: 0 } });
  const end = (t, run, step, dev, status, path = '', msg = '') => ({ t, run, step, end: { dev, path, status, msg } });
  const before = ': Testul dinainte (' + when(at(9, 0)) + ')';
  const cases = [
    ['stopped, in a later view', [end(at(10, 0), 'r2', 'RAM', 'ram', 'stopped')], [], [],
      ['warn: Ultimul test (' + when(at(10, 0)) + '): oprit înainte de final', before]],
    ['could not run', [end(at(10, 0), 'r2', 'RAM', 'ram', 'error', '', threads)], [], [],
      ['warn: Ultimul test (' + when(at(10, 0)) + '): nu a putut rula – ' + d.reasonText(threads), before]],
    ['older than the result', [end(at(8, 0), 'r0', 'RAM', 'ram', 'stopped')], [], [], [': Ultimul test (' + when(at(9, 0)) + ')']],
    ['a newer test of the RAM', [end(at(10, 0), 'r2', 'RAM', 'ram', 'error'), ram(at(11, 0), 'r3')], [], [], [': Ultimul test (' + when(at(11, 0)) + ')']],
    ['a disk\'s end', [end(at(10, 0), 'r2', 'Disc /', 'disk', 'stopped', '/')], [], [], [': Ultimul test (' + when(at(9, 0)) + ')']],
    ['an end of another kind', [{ t: at(10, 0), run: 'r2', step: 'RAM', end: { dev: 'ram', status: 'later', path: '', msg: '' } }], [], [],
      [': Ultimul test (' + when(at(9, 0)) + ')']],
    ['with the errors its ticks counted', [end(at(10, 1), 'r2', 'RAM', 'ram', 'stopped')],
      [{ t: at(10, 0), run: 'r2', dev: 'ram', kind: 'ram', n: 5, test: 'RAM', path: '', msg: 'RAM errors' }], [],
      ['warn: Ultimul test (' + when(at(10, 1)) + '): oprit înainte de final', 'crit: 5 erori', before]],
    ['the followed run tells the reason, once', [end(at(10, 1), 'r3', 'RAM', 'ram', 'stopped')], [],
      [{ t: at(10, 0), kind: 'stopped', test: 'RAM', run: 'r3', reason: 'temperature' }],
      ['warn: Ultimul test (' + when(at(10, 0)) + '): oprit: temperatură prea mare', before, 'muted small: 8.0 GB × 2 treceri · scriere 20.0 GB/s · verificare 18.0 GB/s']],
  ];
  for (const [name, results, incidents, ends, want] of cases) {
    const t = d.ramTest({ results: [ram(at(9, 0), 'r1'), ...results], incidents }, ends);
    assert.deepEqual(lines(d.lastTestLines(t, d.ramFigures)).slice(0, want.length), want, name);
  }
  // Only since the RAM's reset, and never a result of its own.
  const gone = d.ramTest({ resets: { ram: at(9, 30) }, results: [end(at(9, 20), 'r2', 'RAM', 'ram', 'error')] });
  assert.deepEqual([gone.end, gone.result], [null, null]);
  assert.deepEqual(d.endRecords({ results: [end(at(9, 40), 'r2', 'RAM', 'ram', 'error', '', 'x'), ram(at(9, 0), 'r1')] }, 'ram'),
    [{ t: at(9, 40), kind: 'error', test: 'RAM', run: 'r2', path: '', reason: '', msg: 'x' }]);
  // Disks: an end is its path's disk's (whatever its step's label, which
  // names the row as the newest of its records), one row however many ends
  // it has; a disk never tested to the end is a row of its own.
  const disk = (t, path, label) => ({ t, run: 'r1', step: label, r: { kind: 'disk', path, label, tested_mb: 2048, errors: 0,
    write_gbps: 1.5, read_gbps: 2.25, iops_4k: 45000, error: '' } });
  const gc = { results: [disk(at(9, 0), '/', 'Disc: / (vda)'), disk(at(9, 10), '/home', 'Disc: /home (vdb)'),
    end(at(10, 0), 'r2', 'Disc: / (vda, 275 GB)', 'disk', 'error', '/', 'cannot create test file (error 13)'),
    end(at(10, 5), 'r2', 'Disc: /mnt (vdc)', 'disk', 'stopped', '/mnt'), end(at(10, 6), 'r3', 'Disc: /mnt (vdc)', 'disk', 'stopped', '/mnt')] };
  const disks = d.diskTests(gc);
  assert.deepEqual(disks.map(x => [x.label, lines(d.lastTestLines(x, d.diskFigures))[0]]), [
    ['Disc: / (vda, 275 GB)', 'warn: Ultimul test (' + when(at(10, 0)) + '): nu a putut rula – cannot create test file (error 13)'],
    ['Disc: /home (vdb)', ': Ultimul test (' + when(at(9, 10)) + ')'],
    ['Disc: /mnt (vdc)', 'warn: Ultimul test (' + when(at(10, 6)) + '): oprit înainte de final']]);
  assert.equal(lines(d.lastTestLines(disks[0], d.diskFigures))[1], ': Testul dinainte (' + when(at(9, 0)) + ')');
});

// A run in which a test could not run was stopped by nobody: its box says
// which test could not run and why, and that test is the RAM's last one.
test('a test that could not run is told as such, with its reason', () => {
  const plan = [{ id: 'g_iso', label: 'Nuclee', group: 'isolate' }, { id: 'ram', label: 'RAM: 2 treceri', group: 'ram' },
    { id: 'd_0', label: 'Disc /', group: 'disk' }];
  const threads = 'cannot start the RAM test\'s threads';
  const started = new Date(2024, 4, 10, 23, 40).getTime() / 1000;
  const logOf = steps => {
    const events = [{ n: 0, s: -1, t: 0, d: { ev: 'run', started, plan } }];
    for (const [s, status, msg] of steps) {
      events.push({ n: events.length, s, t: s * 10 + 1, d: { ev: 'step', id: plan[s].id } });
      for (const m of [].concat(msg || [])) events.push({ n: events.length, s, t: s * 10 + 2, d: { ev: 'error', msg: m } });
      events.push({ n: events.length, s, t: s * 10 + 3, d: { ev: 'step_end', status } });
    }
    events.push({ n: events.length, s: -1, t: 40, d: { ev: 'summary', verdict: 'stopped', reason: 'error' } });
    return d.foldRunEvents(null, { id: 'r2', events });
  };
  const text = v => (v ? v.tag + ' · ' + v.text : null);
  const noRam = '„RAM: 2 treceri” nu a putut rula: ' + d.reasonText(threads);
  const log = logOf([[0, 'ok'], [1, 'error', threads], [2, 'ok']]);
  assert.deepEqual(['ram', 'all', 'gpu', 'disk'].map(box => text(d.boxVerdict(log, box))),
    ['NU A RULAT · ' + noRam, 'INCOMPLET · ' + noRam, 'TRECUT · nicio eroare găsită', 'TRECUT · nicio eroare găsită']);
  assert.equal(text(d.boxVerdict(logOf([[1, 'error']]), 'ram')), 'NU A RULAT · „RAM: 2 treceri” nu a putut rula');
  // A step of the box whose end is not known: no pass is claimed.
  assert.equal(text(d.boxVerdict(logOf([[0, ''], [1, 'error', threads]]), 'gpu')), 'INCOMPLET · un test nu a putut rula');
  // The RAM panel: the newest test, over an older clean result; the end
  // record the tester wrote of the same step is that end, told once.
  const ends = d.runEnds(log, 'ram');
  assert.deepEqual(ends.map(e => [e.kind, e.test, e.msg]), [['error', 'RAM: 2 treceri', threads]]);
  // A step that told more than one error is told by its first, as the tester's own end record of it.
  assert.equal(d.runEnds(logOf([[1, 'error', [threads, 'a later error']]]), 'ram')[0].msg, threads);
  const older = { t: started - 3600, run: 'r1', step: 'RAM: 2 treceri', r: { kind: 'ram', tested_mb: 8192, passes: 2, errors: 0 } };
  const record = { t: started + 13, run: 'r2', step: 'RAM: 2 treceri', end: { dev: 'ram', path: '', status: 'error', msg: threads } };
  for (const results of [[older], [older, record]]) {
    const l = d.lastTestLines(d.ramTest({ results }, ends), d.ramFigures);
    assert.deepEqual(l.slice(0, 2).map(x => x.cls + ': ' + x.text), ['warn: Ultimul test (' + d.fmtWhen(started + 11) + '): nu a putut rula – ' +
      d.reasonText(threads), ': Testul dinainte (' + d.fmtWhen(started - 3600) + ')'], String(results.length));
  }
});

// One disk has one name, its test's, whether a result, a crash or a stop is
// on record of it.
test('disk panel: one name per disk, whatever is on record', () => {
  const res = (t, path, step, label) => ({ t, run: 'r1', step, r: { kind: 'disk', path, label, errors: 0 } });
  const crash = (t, test) => ({ t, run: 'r2', dev: 'disk', kind: 'crash', n: 0, test, msg: 'x' });
  const cases = [
    ['a result', [res(5, '/', 'Disc: / (vda, 275 GB)', 'Disc /')], [], ['Disc: / (vda, 275 GB)']],
    ['a crash only', [], [crash(5, 'Disc: / (vda, 275 GB)')], ['Disc: / (vda, 275 GB)']],
    ['a result, then a crash', [res(5, '/', 'Disc: / (vda, 275 GB)', 'Disc /')], [crash(6, 'Disc: / (vda, 275 GB)')], ['Disc: / (vda, 275 GB)']],
    ['a crash, then a result', [res(7, '/', 'Disc: / (vda, 275 GB)', 'Disc /')], [crash(6, 'Disc: / (vda, 275 GB)')], ['Disc: / (vda, 275 GB)']],
    ['a result without its step', [{ t: 5, r: { kind: 'disk', path: '/x', label: 'Disc /x' } }], [], ['Disc /x']],
    ['two disks, one with a result', [res(5, '/', 'Disc: / (vda, 275 GB)', 'Disc /')], [crash(6, 'Disc: /home (vdb, 1 TB)')],
      ['Disc: / (vda, 275 GB)', 'Disc: /home (vdb, 1 TB)']],
  ];
  for (const [name, results, incidents, want] of cases) assert.deepEqual(d.diskTests({ results, incidents }).map(x => x.label), want, name);
});

test('RAM and disk panels with nothing on record say since when', () => {
  // After a reset whose only test crashed, a test did run: nothing is on
  // record since the reset, not "none yet".
  const reset = new Date(2024, 4, 10, 10, 30).getTime() / 1000;
  const gc = { resets: { ram: reset, disk: 0 }, results: [],
    incidents: [{ t: reset - 60, dev: 'ram', kind: 'crash', n: 0, test: 'RAM', msg: 'x' }] };
  const t = d.ramTest(gc);
  assert.deepEqual([t.result, t.end, t.crashed], [null, null, false]);
  assert.equal(d.noTestText('ram', d.resetOf(gc, 'ram')), 'Niciun test RAM de la ultimul reset (' + d.fmtWhen(reset) + ').');
  assert.equal(d.noTestText('ram', 0), 'Niciun test RAM încă.');
  assert.equal(d.noTestText('disk', d.resetOf(gc, 'disk')), 'Niciun disc testat încă.');
  assert.equal(d.noTestText('disk', reset), 'Niciun disc testat de la ultimul reset (' + d.fmtWhen(reset) + ').');
});

// A reset hides the device's results as it hides its errors: the RAM's
// tag (no error since the reset) and its last test never disagree.
test('RAM and disk panels: only the results since the device\'s reset', () => {
  const reset = 1000;
  const ram = (t, errors) => ({ t, run: 'r1', step: 'RAM', r: { kind: 'ram', tested_mb: 8192, passes: 1, errors } });
  const disk = (t, path) => ({ t, run: 'r1', step: 'Disc ' + path, r: { kind: 'disk', path, label: 'Disc ' + path, errors: 0 } });
  const cases = [
    ['before the reset', ram(reset - 1, 4), null],
    ['at the reset', ram(reset, 4), reset],
    ['after the reset', ram(reset + 1, 0), reset + 1],
    ['without a time', { r: { kind: 'ram', errors: 4 } }, null],
  ];
  for (const [name, x, want] of cases) {
    const t = d.ramTest({ resets: { ram: reset }, results: [x], incidents: [] });
    assert.equal(t.result ? x.t : null, want, name);
  }
  assert.notEqual(d.ramTest({ results: [{ r: { kind: 'ram', errors: 0 } }] }).result, null, 'without a time and a reset');
  // Errors of an older test: no error stored since the reset, none shown.
  const gc = { resets: { ram: reset, disk: reset }, results: [ram(reset - 60, 4), disk(reset - 30, '/'), disk(reset, '/home')],
    incidents: [{ t: reset - 60, run: 'r1', dev: 'ram', kind: 'ram', n: 4 }] };
  assert.deepEqual([d.incidentsOf(gc, 'ram').length, d.ramTest(gc).result], [0, null]);
  assert.deepEqual(d.diskTests(gc).map(x => x.label), ['Disc /home']);
  // One device's reset leaves the other's results.
  const ramOnly = Object.assign({}, gc, { resets: { ram: reset } });
  assert.deepEqual(d.diskTests(ramOnly).map(x => x.label), ['Disc /', 'Disc /home']);
  assert.deepEqual(d.diskTests(Object.assign({}, gc, { resets: { disk: reset + 1 } })), []);
});

test('test boxes: stored ticks, defaults without ai_hunt, run progress', () => {
  const cat = [{ id: 'g1', cat: 'gpu' }, { id: 'ai_hunt', cat: 'ai' }, { id: 'c1', cat: 'cpu' }, { id: 'r1', cat: 'ram' }];
  assert.deepEqual(d.boxEntries(cat, 'gpu').map(e => e.id), ['g1', 'ai_hunt']);
  assert.deepEqual([...d.boxTicks(null, d.boxEntries(cat, 'all'))], ['g1', 'c1', 'r1']);
  assert.deepEqual([...d.boxTicks('["ai_hunt"]', cat)], ['ai_hunt']);
  assert.deepEqual([...d.boxTicks('{bad', cat)], ['g1', 'c1', 'r1']);
  const st = { status: 'running', step: 2, plan: [{ label: 'a', est_s: 10 }, { label: 'b', est_s: 30 }, { label: 'c', est_s: 60 }] };
  assert.deepEqual(d.runProgress(st), { running: true, done: false, k: 2, n: 3, label: 'c', left: 60, pct: 40, over: null, skipAhead: 0 });
  assert.equal(d.runProgress(Object.assign({}, st, { step: -1 })).k, 0);
  assert.equal(d.runProgress({ status: 'done' }).done, true);
  assert.equal(d.runProgress(null).done, false);
});

test('run events: progress inside a step, capped, and the verdict at the end', () => {
  const env = (n, s, t, dd) => ({ n, s, t, d: dd });
  const plan = [{ label: 'Nuclee', est_s: 91 }];
  let log = d.foldRunEvents(null, { id: 'r1', status: 'running', step: 0, plan, events: [
    env(0, -1, 0, { ev: 'run' }), env(1, 0, 0.5, { ev: 'step', id: 'g_iso', label: 'Nuclee', est_s: 91 }),
    env(2, 0, 30.5, { ev: 'sensor', temp: 60 }), env(3, 0, 31, { ev: 'iso', sm: 0 }), env(4, 0, 31, { ev: 'iso', sm: 1 })] });
  assert.equal(log.since, 5);
  assert.deepEqual(log.sm.alone, [0, 1]);
  const p = d.runProgress({ id: 'r1', status: 'running', step: 0, plan }, log);
  assert.deepEqual([p.left, Math.round(p.pct)], [60.5, 34]);  // 30.5 s of 91 in the step
  // Events already folded are skipped; time past the estimate stays below 100 %.
  log = d.foldRunEvents(log, { id: 'r1', status: 'running', step: 0, plan, events: [env(4, 0, 31, { ev: 'iso', sm: 1 }), env(5, 0, 400, { ev: 'sensor' })] });
  assert.deepEqual(log.sm.alone, [0, 1]);
  const late = d.runProgress({ id: 'r1', status: 'running', step: 0, plan }, log);
  assert.equal(late.pct, 98);
  assert.ok(late.left > 0);
  // Past its estimate the step says by how much.
  assert.deepEqual(late.over, { spent: 399.5, est: 91 });
  assert.equal(p.over, null);
  // Another run starts a new log.
  assert.equal(d.foldRunEvents(log, { id: 'r2', events: [] }).since, 0);
  const verdicts = [['pass', '', 'TRECUT'], ['fail', '', 'PROBLEME'], ['stopped', 'user', 'OPRIT'], ['stopped', 'temperature', 'OPRIT']];
  for (const [verdict, reason, tag] of verdicts) {
    const L = d.foldRunEvents(null, { id: 'r', events: [env(0, -1, 9, { ev: 'summary', verdict, reason })] });
    const end = d.runProgress({ id: 'r', status: 'done' }, L);
    assert.equal(d.verdictText(end).tag, tag, verdict);
  }
  // An agent that sends no events: no verdict to show.
  assert.equal(d.verdictText(d.runProgress({ id: 'r', status: 'done' }, null)), null);
});

test('an error found in the error hunt takes the rounds it skips out of the time left', () => {
  const env = (n, s, t, dd) => ({ n, s, t, d: dd });
  const round = r => ({ id: 'hunt_sgemm_' + r, label: 'runda ' + r, group: 'hunt', est_s: 304 });
  const plan = [{ id: 'perf', label: 'Performanță', group: 'perf', est_s: 8 }, round(1), round(2), round(3),
    { id: 'isolate_sgemm', label: 'Fiecare nucleu', group: 'isolate', est_s: 60 }];
  const first = { id: 'r1', status: 'running', step: 1, plan, events: [env(0, -1, 0, { ev: 'run', plan }), env(1, 0, 0, { ev: 'step' }),
    env(2, 0, 8, { ev: 'step_end', status: 'ok' }), env(3, 1, 8, { ev: 'step' }), env(4, 1, 20, { ev: 'tick', bad: { 3: 2 } }),
    env(5, -1, 82, { ev: 'sensor' })] };
  let log = d.foldRunEvents(null, first);
  // A tester that does not say what it will skip: as before.
  const older = d.runProgress(first, log);
  assert.equal(older.left, 8 + 3 * 304 + 60 - 82);
  assert.equal(older.skipAhead, 0);
  // 74 s into round 1, with rounds 2 and 3 to be skipped: 4 min 50 s left of 6 min 12 s.
  const p = d.runProgress(Object.assign({}, first, { will_skip: [2, 3] }), log);
  assert.deepEqual([p.left, p.pct.toFixed(3), p.skipAhead], [290, (82 * 100 / 372).toFixed(3), 2]);
  assert.equal(d.skipAheadText(p.skipAhead), 'eroarea a fost găsită: se sar 2 pași');
  assert.equal(d.skipAheadText(1), 'eroarea a fost găsită: se sare un pas');
  // The rounds skipped and the per-core step 30 s in: neither done nor left.
  const next = { id: 'r1', status: 'running', step: 4, plan, events: [env(6, 1, 312, { ev: 'step_end', status: 'ok' }),
    env(7, 2, 312, { ev: 'step', est_s: 0 }), env(8, 2, 312, { ev: 'skip', why: 'error found - going to per-core tests' }),
    env(9, 2, 312, { ev: 'step_end', status: 'skipped' }), env(10, 3, 312, { ev: 'step', est_s: 0 }),
    env(11, 3, 312, { ev: 'skip', why: 'error found - going to per-core tests' }), env(12, 3, 312, { ev: 'step_end', status: 'skipped' }),
    env(13, 4, 312, { ev: 'step' }), env(14, -1, 342, { ev: 'sensor' })] };
  log = d.foldRunEvents(log, next);
  const q = d.runProgress(next, log);
  assert.deepEqual([q.left, q.pct.toFixed(3), q.skipAhead], [30, (342 * 100 / 372).toFixed(3), 0]);
});

test('a test box tells the verdict of its own tests only', () => {
  const plan = [{ id: 'g_iso', label: 'Nuclee', group: 'isolate' }, { id: 'vram', label: 'VRAM', group: 'vram' },
    { id: 'cpu_mix', label: 'Procesor: stres toate nucleele', group: 'cpu' }, { id: 'ram', label: 'RAM: 2 treceri', group: 'ram' },
    { id: 'hunt', label: 'Până la eroare', group: 'hunt' }, { id: 'd_0', label: 'Disc /home', group: 'disk' }];
  // ran: the step indexes that ran; skipped ones passed over.
  const logOf = (ran, summary, skipped = []) => {
    const events = [{ n: 0, s: -1, t: 0, d: { ev: 'run', started: 10, plan } }];
    for (const s of ran) events.push({ n: events.length, s, t: s + 1, d: { ev: 'step', id: plan[s].id } });
    for (const s of skipped) events.push({ n: events.length, s, t: 9, d: { ev: 'skip', why: 'error found' } });
    events.push({ n: events.length, s: -1, t: 20, d: Object.assign({ ev: 'summary', reason: '' }, summary) });
    return d.foldRunEvents(null, { id: 'r', events });
  };
  const text = v => (v ? v.tag + ' – ' + v.text : null);
  // A GPU-only run with errors: the GPU and whole-machine boxes say what
  // failed; the processor, RAM and disk boxes say nothing of it.
  const gpuFail = logOf([0, 1], { verdict: 'fail', bad_sms: { 3: { mismatch: 4930, crash: 0 } }, vram_errors: 2 });
  assert.equal(text(d.boxVerdict(gpuFail, 'gpu')), 'PROBLEME – nucleul 3: 4\u00a0930 de rezultate greșite; VRAM: 2 erori');
  assert.equal(text(d.boxVerdict(gpuFail, 'all')), text(d.boxVerdict(gpuFail, 'gpu')));
  for (const box of ['cpu', 'ram', 'disk']) assert.equal(d.boxVerdict(gpuFail, box), null, box);
  // A disk-only run that passed says nothing under the red SM.
  const diskPass = logOf([5], { verdict: 'pass' });
  assert.equal(d.boxVerdict(diskPass, 'gpu'), null);
  assert.equal(text(d.boxVerdict(diskPass, 'disk')), 'TRECUT – nicio eroare găsită');
  // A run with errors on the card only: its clean processor test passed.
  const mixed = logOf([0, 2], { verdict: 'fail', bad_sms: { 1: { mismatch: 1, crash: 2 } } });
  assert.equal(d.boxVerdict(mixed, 'cpu').tag, 'TRECUT');
  assert.equal(text(d.boxVerdict(mixed, 'gpu')), 'PROBLEME – nucleul 1: 1 rezultat greșit, a blocat placa de 2 ori');
  // A killed processor test is the processor's crash, not the card's.
  const killed = logOf([0, 2], { verdict: 'fail', crash_list: [{ step: 'cpu_mix', sm: -1, msg: 'test process ended unexpectedly (code 137)' }],
    bad_cpus: { 5: { mismatch: 7, crash: 0 } } });
  assert.equal(text(d.boxVerdict(killed, 'cpu')), 'PROBLEME – firul 5: 7 rezultate greșite; „Procesor: stres toate nucleele” s-a oprit brusc');
  assert.equal(d.boxVerdict(killed, 'gpu').tag, 'TRECUT');
  assert.deepEqual(d.runCrashes(killed).map(c => [c.box, c.label]), [['cpu', 'Procesor: stres toate nucleele']]);
  // A card crash with no SM named, RAM and disk errors, stopped runs.
  const many = logOf([0, 3, 5], { verdict: 'fail', crash_list: [{ step: 'g_iso', sm: -1 }], ram_errors: 3, disk_errors: 1 });
  assert.equal(text(d.boxVerdict(many, 'gpu')), 'PROBLEME – placa s-a blocat o dată');
  assert.equal(text(d.boxVerdict(many, 'ram')), 'PROBLEME – RAM: 3 erori');
  assert.equal(text(d.boxVerdict(many, 'disk')), 'PROBLEME – discuri: 1 eroare');
  assert.equal(d.boxVerdict(logOf([3], { verdict: 'stopped', reason: 'user' }), 'ram').tag, 'OPRIT');
  // A step passed over did not test its box.
  assert.equal(d.boxVerdict(logOf([0], { verdict: 'fail', bad_sms: { 2: { mismatch: 1 } } }, [4]), 'gpu').tag, 'PROBLEME');
  assert.equal(d.runTested(logOf([], { verdict: 'pass' }, [4]), 'gpu'), false);
  // No summary seen (an agent that sends no events): no verdict.
  assert.equal(d.boxVerdict(d.foldRunEvents(null, { id: 'r', plan, events: [] }), 'gpu'), null);
  // Counts keep their thousands apart, as on the tester's page.
  assert.equal(text(d.boxVerdict(logOf([3], { verdict: 'fail', ram_errors: 123456 }), 'ram')), 'PROBLEME – RAM: 123\u00a0456 de erori');
  assert.equal(d.plural(999, 'eroare', 'erori'), '999 de erori');
});

test('the box of the whole machine names what the last run tested and when', () => {
  const plan = [{ id: 'g_iso', label: 'Nuclee', group: 'isolate' }, { id: 'vram', label: 'VRAM', group: 'vram' },
    { id: 'cpu_mix', label: 'Procesor: stres', group: 'cpu' }, { id: 'ram', label: 'RAM: 2 treceri', group: 'ram' },
    { id: 'd_0', label: 'Disc /', group: 'disk' }, { id: 'd_1', label: 'Disc /home', group: 'disk' }];
  const end = new Date(2024, 4, 10, 18, 27).getTime() / 1000;
  const logOf = (ran, skipped = [], started = end - 20) => {
    const events = [{ n: 0, s: -1, t: 0, d: { ev: 'run', started, plan } }];
    for (const s of ran) events.push({ n: events.length, s, t: s + 1, d: { ev: 'step', id: plan[s].id } });
    for (const s of skipped) events.push({ n: events.length, s, t: 9, d: { ev: 'skip', why: 'error found' } });
    events.push({ n: events.length, s: -1, t: 20, d: { ev: 'summary', verdict: 'pass', reason: '' } });
    return d.foldRunEvents(null, { id: 'r', events });
  };
  const when = d.fmtWhen(end);
  // A disk-only run: not the whole computer's pass.
  assert.equal(d.verdictHead(logOf([4]), 'all'), 'Ultimul test (Disc /, ' + when + '): ');
  // Each device once, in the plan's order; a step passed over tested nothing.
  assert.equal(d.verdictHead(logOf([0, 1, 2, 4, 5], [3]), 'all'), 'Ultimul test (placa video, procesor, Disc /, Disc /home, ' + when + '): ');
  assert.equal(d.verdictHead(logOf([3], [], NaN), 'all'), 'Ultimul test (RAM): ');
  // A device's own box names only its own tests already.
  assert.equal(d.verdictHead(logOf([4]), 'disk'), 'Ultimul test: ');
});

test('a run whose every step was passed over gives no box a verdict', () => {
  // The tester's own events, recorded from a core-map run on this platform:
  // its one step is begun, passed over and ended as skipped, and the run
  // still ends with a clean summary. The state answer carries the same lines.
  const lines = fs.readFileSync(path.join(__dirname, 'map_only_run.jsonl'), 'utf8').split('\n').filter(l => l);
  const events = lines.map(l => JSON.parse(l));
  assert.deepEqual(events.map(e => e.d.ev), ['run', 'step', 'skip', 'step_end', 'summary']);
  const log = d.foldRunEvents(null, { id: events[0].d.id, status: 'done', events });
  assert.equal(log.summary.verdict, 'pass');
  for (const box of ['gpu', 'cpu', 'ram', 'disk', 'all']) {
    assert.equal(d.runTested(log, box), false, box);
    assert.equal(d.boxVerdict(log, box), null, box);
  }
});

test('lobby summary while connecting, limits with a decimal comma', () => {
  assert.equal(d.lobbyLine([{}, {}, {}]), '–/3 online · total ≈ – W la priză');
  assert.equal(d.lobbyLine([{ answered: true, lite: { power: { wall_w: 230.4 } } }, { answered: true, failed: true, lite: { power: { wall_w: 90 } } }, {}]),
    '1/3 online · total ≈ 230 W la priză');
  assert.equal(d.lobbyLine([{ answered: true, failed: true }]), '0/1 online · total ≈ – W la priză');
  assert.equal(d.limitsQuery({ ram_alert_pct: '7,5', disk_full_pct: ' 90,25 ', pause_after_s: '1,2,3' }),
    'pause_after_s=1%2C2%2C3&ram_alert_pct=7.5&disk_full_pct=90.25');
});

test('peers behind a serving agent that does not answer are unknown, not offline', () => {
  const up = { answered: true, lite: { power: { wall_w: 100 } } }, down = { answered: true, failed: true, lite: { power: { wall_w: 90 } } };
  const cases = [
    // serving agent, peer, what the page tells of each, the lobby's summary
    [up, down, ['online', 'offline'], '1/2 online · total ≈ 100 W la priză'],
    [down, down, ['offline', 'unknown'], '0/2 online · 1 în stare necunoscută · total ≈ – W la priză'],
    // Its last report kept: the serving agent is down all the same.
    [down, { answered: true, failed: true }, ['offline', 'unknown'], '0/2 online · 1 în stare necunoscută · total ≈ – W la priză'],
    [down, up, ['offline', 'online'], '1/2 online · total ≈ 100 W la priză'],
    [down, {}, ['offline', 'connecting'], '0/2 online · total ≈ – W la priză'],
    [{}, down, ['connecting', 'offline'], '0/2 online · total ≈ – W la priză'],
  ];
  for (const [home, peer, want, line] of cases) {
    const states = [home, peer];
    assert.deepEqual([0, 1].map(i => d.agentStatus(states, i)), want, JSON.stringify(states));
    assert.equal(d.lobbyLine(states), line);
  }
  assert.equal(d.lobbyLine([down, down, down]), '0/3 online · 2 în stare necunoscută · total ≈ – W la priză');
  assert.equal(d.viaDownText('birou'), 'pagina ajunge la el doar prin „birou”, care nu răspunde');
});

test('limits are stated as they are in force: decimals after a comma, never rounded', () => {
  const cases = [[7.5, '%', '7,5%'], [85.5, '°C', '85,5°C'], [86, '°C', '86°C'], [85.25, ' W', '85,25 W'], ['7.125', '%', '7,125%'],
    [' 90 ', '%', '90%'], [null, '°C', '–'], ['', '%', '–'], ['auto', '°C', '–'], [0, '%', '0%'],
    // The agent's text of a limit is the shortest that reads back as it: every digit of it is stated.
    ['85.1234567', '°C', '85,1234567°C'], ['85.12345678901235', '°C', '85,12345678901235°C'],
    // Its plain decimal text as it is, whatever Number would write of it; any other text goes through Number.
    ['0.0000001', '%', '0,0000001%'], [' 0.000001 ', '%', '0,000001%'], ['1000000000000000000000', ' s', '1000000000000000000000 s'],
    ['-0.0000005', '°C', '-0,0000005°C'], ['1e-7', '%', '1e-7%'], ['.5', '%', '0,5%'], ['1.2.3', '%', '–']];
  for (const [v, unit, want] of cases) assert.equal(d.fmtLimit(v, unit), want, JSON.stringify(v));
  // The agent's text of a limit holds all its decimals; the status's
  // figures only two. An automatic limit is its effective value.
  const g = { enabled: true, alerts_only: true, cpu_temp: 95.5, gpu_temp: 85.5, disk_temp: 80, after_s: 30, ram_pct: 7.13, disk_full_pct: 97,
    pause_on: { cpu: true, gpu: true, disk: true },
    cfg: { pause_cpu_temp: 'auto', pause_gpu_temp: '85.5', pause_disk_temp: '80', pause_after_s: '30', ram_alert_pct: '7.125', disk_full_pct: '97' } };
  assert.equal(d.guardLine(g), 'Alertă la CPU ≥ 95,5°C, GPU ≥ 85,5°C, SSD ≥ 80°C ținut 30 s');
  assert.deepEqual(d.guardLimits(g), { cpu: '95,5°C', cpuAuto: true, gpu: '85,5°C', disk: '80°C', after: '30 s', ram: '7,125%', diskFull: '97%' });
  const set = d.guardLimits(Object.assign({}, g, { cfg: Object.assign({}, g.cfg, { pause_cpu_temp: '90.5' }) }));
  assert.equal(set.cpu + ' ' + set.cpuAuto, '90,5°C false');
  // An agent without the texts: the status's figures.
  assert.equal(d.guardLimits({ ram_pct: 7.5, gpu_temp: 88 }).ram + ' ' + d.guardLimits({ gpu_temp: 88 }).gpu, '7,5% 88°C');
});

test('Romanian counts, disk space, alert level and the rate axis', () => {
  const counts = [[0, '0 discuri'], [1, '1 disc'], [2, '2 discuri'], [19, '19 discuri'], [20, '20 de discuri'], [101, '101 discuri'], [120, '120 de discuri']];
  for (const [n, want] of counts) assert.equal(d.plural(n, 'disc', 'discuri'), want);
  // df's own figures when the agent sends them, else size minus used.
  assert.deepEqual(d.fsUse({ size: 1000, used: 500, avail: 450, used_pct: 53 }), { pct: 53, free: 450 });
  assert.deepEqual(d.fsUse({ size: 1000, used: 500, used_pct: null }), { pct: 50, free: 500 });
  assert.ok(Number.isNaN(d.fsUse({}).pct));
  assert.equal(d.worstLevel([[{ lvl: 'info' }, { lvl: 'crit', acked: true }], [{ lvl: 'warn' }]]), 'warn');
  assert.equal(d.worstLevel([[{ lvl: 'crit' }], null]), 'crit');
  assert.equal(d.worstLevel([[{ lvl: 'info' }]]), 'info');
  assert.equal(d.worstLevel([]), '');
  // One unit per axis, labels that match the ceiling.
  const axes = [[1800, 2048, ['0 KB/s', '0.5 KB/s', '1 KB/s', '1.5 KB/s', '2 KB/s']], [900, 1000, ['0 B/s', '250 B/s', '500 B/s', '750 B/s', '1000 B/s']],
    [0, 4, ['0 B/s', '1 B/s', '2 B/s', '3 B/s', '4 B/s']], [3 * 1048576, 5 * 1048576, ['0 MB/s', '1.25 MB/s', '2.5 MB/s', '3.75 MB/s', '5 MB/s']]];
  for (const [top, max, labels] of axes) assert.deepEqual(d.rateAxis(top), { max, labels }, String(top));
});

test('limits: every key in the query, emptied automatic fields as auto', () => {
  const cfg = {};
  for (const k of d.LIMIT_KEYS) cfg[k] = 'on';
  cfg.pause_cpu_temp = ' ';
  cfg.pause_gpu_temp = '';
  cfg.ram_alert_pct = '5&x=1';
  const q = d.limitsQuery(cfg);
  assert.equal(q.split('&').length, 25);
  assert.ok(q.startsWith('guard=on&throttle=on&'));
  assert.ok(q.includes('&pause_cpu_temp=auto&'));
  assert.ok(q.includes('&pause_gpu_temp=&'));
  assert.ok(q.includes('&ram_alert_pct=5%26x%3D1&'));
  const g = { enabled: true, cpu_temp: 90, gpu_temp: 88, disk_temp: 80, after_s: 30, pause_on: { cpu: true, gpu: false, disk: true }, stop: { on: false } };
  assert.equal(d.guardLine(g), 'Pauză la CPU ≥ 90°C, SSD ≥ 80°C ținut 30 s · limita de oprire e oprită');
  assert.equal(d.guardLine(Object.assign({}, g, { pause_on: {} })), 'Pauză la nicio limită ținut 30 s · limita de oprire e oprită');
  assert.equal(d.guardLine({ enabled: false, stop: { on: true } }), 'Pauza automată e oprită');
  // A guard that only alerts promises nothing more.
  assert.equal(d.guardLine(Object.assign({ alerts_only: true }, g)), 'Alertă la CPU ≥ 90°C, SSD ≥ 80°C ținut 30 s');
  assert.equal(d.guardLine({ alerts_only: true, enabled: false }), 'Alertele de temperatură sunt oprite');
  // The agent's refusal in the form's words, with the range and unit.
  const errs = [['valoare greșită pentru pause_after_s: 0', 'pause_after_s', '„Ținut cel puțin”: „0” nu e o valoare permisă – alege între 1 și 3600 s.'],
    ['valoare greșită pentru pause_cpu_temp: 0', 'pause_cpu_temp', '„Alertă CPU”: „0” nu e o valoare permisă – alege între 40 și 110°C sau lasă gol pentru auto.'],
    ['valoare greșită pentru disk_full_pct: ', 'disk_full_pct', '„Disc plin peste”: câmp gol – alege între 50 și 100%.'],
    ['cheie necunoscută: x', null, 'cheie necunoscută: x']];
  for (const [text, key, want] of errs) assert.deepEqual(d.limitsError(text), { key, text: want });
});

// The reasons both pages know, in Romanian, without the file's path; others
// as they came. A span inside one minute reads as one time.
test('known reasons in Romanian, spans of one time', () => {
  const cases = [
    ['test process ended unexpectedly (code 137)', 'procesul testului s-a încheiat cu codul 137'],
    ['GPU stopped responding (no output for 120 s)', 'testul nu a mai răspuns (niciun semn de la el timp de 120 s)'],
    ['cannot write the reset time: open /home/u/.local/share/OrvelGPU/cores-reset-cpu.txt.tmp: Operation not permitted',
      'nu pot scrie în dosarul de date al Orvel GPU (permisiune refuzată)'],
    ['cannot write the reset time: rename /x/cores-reset.txt.tmp: Read-only file system',
      'nu pot scrie în dosarul de date al Orvel GPU (discul e doar pentru citire)'],
    ['cannot write the reset time: open /x/y: Something else', 'nu pot scrie în dosarul de date al Orvel GPU'],
    ['cannot reserve memory for the RAM test', 'nu pot rezerva memorie pentru testul RAM'],
    ["cannot start the RAM test's threads", 'nu pot porni firele testului RAM'],
    ["not enough memory left to start the RAM test's threads",
      'nu a mai rămas destulă memorie pentru a porni firele testului RAM'],
    ['CUDA_ERROR_LAUNCH_FAILED in og_alu', 'CUDA_ERROR_LAUNCH_FAILED in og_alu'],
    [undefined, ''],
  ];
  for (const [msg, want] of cases) assert.equal(d.reasonText(msg), want, msg);
  assert.equal(d.rangeText('azi 13:33', 'azi 13:33'), 'azi 13:33');
  assert.equal(d.rangeText('azi 13:33', 'azi 13:34'), 'azi 13:33 – azi 13:34');
});

// The page's requests with the agent's answers given by the test: `fetch`
// records each request and returns a promise that the test settles.
function requestsPage() {
  const r = loadScripts(['common/web/words.js', 'agent/web/format.js', 'agent/web/page.js', 'agent/web/history.js',
    'agent/web/requests.js', 'tests/web/dashboard_requests.js']);
  const sent = [];
  globalThis.fetch = (url, init) => new Promise((resolve, reject) => {
    sent.push({ url, method: (init && init.method) || 'GET', resolve, reject });
  });
  r.S.agents = [{ name: 'birou', self: true }];
  r.S.A = [r.agentState()];
  const answer = (req, status, body) => req.resolve({ ok: status === 200, status, json: async () => body });
  // Lets every settled promise run its continuations.
  const settle = () => new Promise(done => setImmediate(done));
  return { r, sent, answer, settle };
}

// An "Am văzut" is never undone by a poll that left before it, and one that
// fails is said, never taken for done.
test('an acknowledgement: the alerts as they are after it, or why it failed', async t => {
  t.after(() => { delete globalThis.fetch; });
  const { r, sent, answer, settle } = requestsPage();
  const before = { alerts: [{ id: 7, acked: false }], unacked: 1 };
  const after = { alerts: [{ id: 7, acked: true }], unacked: 0 };
  // A poll in flight when the box is ticked: its answer predates the ack.
  const poll = r.loadAlerts(0);
  const ack = r.ackAlerts(0, '7');
  await settle();
  assert.deepEqual(sent.map(x => x.method + ' ' + x.url), ['GET /api/alerts', 'POST /api/alerts/ack?id=7']);
  answer(sent[1], 200, { ok: true });
  await settle();
  answer(sent[0], 200, before);
  await poll;
  await settle();
  assert.equal(sent.length, 3, 'asked again after the poll that left before the ack');
  assert.equal(sent[2].url, '/api/alerts');
  answer(sent[2], 200, after);
  assert.equal(await ack, true);
  assert.equal(r.S.A[0].alerts.unacked, 0);
  assert.equal(r.S.A[0].ackMsg, '');

  // Refused, or no answer at all: said in words, and the alerts read
  // again. A machine that does not answer is named, as the lobby says it;
  // a peer is reached only through the agent that serves the page.
  r.S.agents.push({ name: 'mini', self: false });
  r.S.A.push(r.agentState());
  const lost = req => req.reject(new TypeError('Failed to fetch'));
  const cases = [
    [0, req => answer(req, 500, {}), ': HTTP 500'],
    [0, lost, '. Agentul de pe „birou” nu răspunde. Verifică dacă PC-ul e pornit și conectat.'],
    [1, req => answer(req, 502, null), '. Agentul de pe „mini” nu răspunde. Verifică dacă PC-ul e pornit și conectat.'],
    [1, req => answer(req, 503, null), ': HTTP 503'],
    [1, req => answer(req, 200, { ok: false, error: 'alertă necunoscută' }), ': alertă necunoscută'],
    [1, lost, ': pagina ajunge la el doar prin „birou”, care nu răspunde.'],
  ];
  for (const [i, fail, why] of cases) {
    const n = sent.length;
    const failed = r.ackAlerts(i, 'all');
    await settle();
    assert.equal(sent[n].url, (i ? '/peer/1' : '') + '/api/alerts/ack?id=all');
    fail(sent[n]);
    await settle();
    answer(sent[n + 1], 200, before);
    assert.equal(await failed, false);
    assert.equal(r.S.A[i].ackMsg, 'Nu am putut marca „am văzut”' + why, why);
    assert.equal(r.S.A[i].alerts.unacked, 1);
  }
  assert.equal(r.offlineText(), 'Agentul nu răspunde. Verifică dacă PC-ul e pornit și conectat.');
});
