'use strict';
// The run panel and the report: steps, result tables, sensors and SMs.

// ---- run panel ----
function hideRun() {
  for (const id of ['runPanel', 'resultPanel', 'sensorPanel', 'smPanel']) show($(id), false);
  show($('runChip'), false);
}

function closeReport() {
  if (view && view.report) { view = null; hideRun(); }
}

const OUTCOME_TITLE = { done: 'Test terminat: ', stopped: 'Test oprit: ', interrupted: 'Test întrerupt: ', error: 'Test incomplet: ' };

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
  // The card is named only for a run that tests it.
  if (str(gpu.name) && runTestsCard(v)) title += ' · ' + str(gpu.name);
  if (v.report && fmtDate(hd.started)) title += ' · ' + fmtDate(hd.started);
  $('runTitle').textContent = title;
  show($('stopBtn'), live);
  $('runTime').textContent = live ? fmtDur(v.t) + ' / ~' + fmtDur(runTotal(v))
    : fmtDur(v.summary ? v.summary.duration : v.t);
  const pct = progress(v);
  $('progBar').style.width = (pct * 100).toFixed(1) + '%';
  $('progBar').className = outcome === 'live' || outcome === 'done' ? '' : 'halt';
  $('stepList').replaceChildren(...v.plan.map((p, i) => {
    const [ic, cls] = stepIcon(v.steps[i], stepHasErrors(v, i), !!v.summary);
    const res = stepResult(v, i);
    return h('li', { cls: 'step' + (!v.summary && v.steps[i] && v.steps[i].status === 'running' ? ' cur' : '') },
      h('span', { cls: 'icon ' + cls }, ic),
      h('span', { cls: 'label' }, str(p.label)),
      h('span', { cls: 'res ' + (res ? res.cls : '') }, res ? res.text : ''));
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

// What the report says when the run had more errors than the core memory
// keeps of one run; that each unit's first is kept, only when the tester's
// notice says so (older testers kept none past the limit), with its bound:
// past the limit a run keeps the first of at most 1 024 more units of the
// card, and as many of its other devices.
const CAPPED_REPORT_NOTE = 'Numerele de aici sunt ale întregului test; în memoria erorilor e păstrată doar o parte, fiindcă testul ' +
  'a dat mai multe erori decât se memorează pentru un test';
const CAPPED_KEEPS_FIRST = ' (prima eroare a fiecărui nucleu, fir, memorie RAM și disc e păstrată, pentru până la ' + groupDigits(1024) +
  ' de nuclee ale plăcii și ' + groupDigits(1024) + ' de fire, memorii RAM și discuri într-un test)';

function drawResult() {
  const v = view, s = v.summary;
  if (!s) { show($('resultPanel'), false); return; }
  const hd = v.header || {};
  const tested = testedKinds(v);
  const vd = verdictOf(s, hd, tested);
  const items = [];
  // A test that could not run in a run whose verdict is of something else
  // (errors found, a stop) is listed with it.
  if (s.reason !== 'error') for (const t of failedNotes(tested)) items.push(h('li', null, t));
  for (const [sm, b] of countEntriesAny(s.bad_sms)) items.push(badSmLine(v, sm, b));
  for (const t of crashNotes(s, v.plan)) items.push(h('li', null, t));
  if (num(s.vram_errors, 0) > 0) items.push(h('li', null, errorCount(num(s.vram_errors, 0)) + ' în memoria video (VRAM)'));
  if (num(s.pcie_errors, 0) > 0) items.push(h('li', null, errorCount(num(s.pcie_errors, 0)) + ' la transferul PCIe'));
  for (const [cpu, b] of countEntriesAny(s.bad_cpus)) {
    let t = 'Procesor, firul ' + cpu + ': ' + wrongResults(num(b.mismatch, 0));
    if (num(b.crash, 0) > 0) t += ', testul s-a oprit brusc ' + times(num(b.crash, 0));
    if (str(b.first_step)) t += ' (prima dată la ' + str(b.first_step) + ')';
    items.push(h('li', null, t));
  }
  for (const t of sysCrashNotes(s, v.plan)) items.push(h('li', null, t));
  if (num(s.ram_errors, 0) > 0) items.push(h('li', null, errorCount(num(s.ram_errors, 0)) + ' în memoria RAM'));
  if (num(s.disk_errors, 0) > 0) items.push(h('li', null, errorCount(num(s.disk_errors, 0)) + ' pe disc'));
  if (v.capped) items.push(h('li', { id: 'reportCapped' }, CAPPED_REPORT_NOTE + (v.cappedKeepsFirst ? CAPPED_KEEPS_FIRST : '') + '.'));
  if (num(s.skipped, 0) > 0) {
    const n = num(s.skipped, 0);
    items.push(h('li', null, (n === 1 ? '1 test pe frecvență fixă sărit' : plural(n, 'test', 'teste') + ' pe frecvență fixă sărite') +
      ' (au nevoie de administrator)'));
  }
  const id = str(hd.id) || v.id;
  const foot = h('div', { cls: 'vfoot' },
    id ? h('a', { cls: 'btn', id: 'dlLink', href: '/api/report?dl=1&id=' + encodeURIComponent(id) }, 'Descarcă raportul') : null,
    v.report ? h('button', { cls: 'btn', id: 'closeReport', type: 'button', onclick: closeReportByUser }, 'Închide raportul') : null,
    h('span', { cls: 'muted' }, 'Durată: ' + fmtDur(s.duration)));
  $('verdict').replaceChildren(h('div', { cls: 'verdict ' + vd.cls, tabindex: '-1' },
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
  return h('div', { cls: 'panel tbl' + (wide ? ' wide' : '') }, h('h3', null, title),
    rows.length ? h('table', null, head ? h('thead', null, h('tr', null, head.map(x => h('th', null, x)))) : null,
      h('tbody', null, rows.map(r => h('tr', null, r.map(c => h('td', null, c))))))
      : h('p', { cls: 'muted' }, '–'),
    note ? h('p', { cls: 'muted' }, note) : null);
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
    const rows = v.timeline.slice(0, 200).map(e => [fmtDur(e.t), e.sm >= 0 ? 'SM ' + e.sm : e.unit || 'toate', e.step,
      timelineWhat(e), fmtUnit(e.clk, 0, ' MHz') || '–', fmtUnit(e.temp, 0, ' °C') || '–',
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
  const shown = !!v && v.samples.length > 0 && runTestsCard(v);
  show($('sensorPanel'), shown);
  if (!shown) return;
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
    return h('button', { cls: 'sm ' + st + (cur ? ' cur' : ''), type: 'button', 'data-sm': sm, title: 'SM ' + sm,
      onclick: () => openCoreWindow(sm) }, String(sm));
  });
  $('smSub').textContent = ids.length + ' nuclee · ' + v.isolated.size + ' testate separat' + (bad ? ' · ' + bad + ' cu probleme' : '');
  replaceKeyed($('smGrid'), tiles, 'data-sm');
}
