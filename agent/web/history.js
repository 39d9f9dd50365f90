'use strict';
// The client history, routing and the tick's schedule, and the event journal.

// ---- client history -------------------------------------------------------

function emptyHistory() {
  const h = {};
  for (const k of HIST_KEYS) h[k] = [];
  return h;
}

// The /api/history answer as eleven arrays of equal length, or null.
function normHistory(j) {
  if (!j || typeof j !== 'object' || !Array.isArray(j.t)) return null;
  const h = {};
  for (const k of HIST_KEYS) {
    const a = arr(j[k]).slice(0, j.t.length);
    while (a.length < j.t.length) a.push(null);
    h[k] = a.map(v => (has(v) ? v : null));
  }
  return h;
}

// Appends one full report to the client history unless it is not newer than
// the last sample; past 3700 values the arrays keep their newest 3600.
function appendHistory(h, r) {
  if (!h || !r || !has(r.ts)) return false;
  const last = h.t.length ? h.t[h.t.length - 1] : null;
  if (h.t.length && has(last) && !(r.ts > last)) return false;
  const g = mainGpu(r), p = obj(r.power);
  const val = {
    t: r.ts, cpu: obj(r.cpu).pct, cpu_temp: obj(r.cpu).temp, gpu: g ? g.util : null, gpu_temp: g ? g.temp : null,
    ram: obj(r.mem).pct, cpu_w: p.cpu_w, gpu_w: p.gpu_w, wall_w: p.wall_w,
    net_rx: sum(r.net, n => n.rx), net_tx: sum(r.net, n => n.tx),
  };
  for (const k of HIST_KEYS) h[k].push(has(val[k]) ? val[k] : null);
  if (h.t.length > 3700) for (const k of HIST_KEYS) h[k] = h[k].slice(-3600);
  return true;
}

// The measured values of one chart series from time `from` on, as runs of
// [t, v] to draw as lines: a run breaks where two measured samples are
// further apart than CHART_GAP_S (a sample comes every second; a gap is a
// tab that was hidden, an agent that did not answer), so no line is drawn
// across a span that was not measured.
const CHART_GAP_S = 10;
function chartRuns(t, vals, from) {
  const runs = [];
  const vs = arr(vals);
  let run = null, last = -Infinity;
  arr(t).forEach((tt, i) => {
    const v = vs[i];
    if (!has(v) || !has(tt) || !(tt >= from)) return;
    if (!run || tt - last > CHART_GAP_S) runs.push(run = []);
    run.push([tt, v]);
    last = tt;
  });
  return runs;
}

function pushSpark(list, v) {
  if (!has(v)) return list;
  list.push(v);
  while (list.length > SPARK_MAX) list.shift();
  return list;
}

// ---- routing and schedule -------------------------------------------------

// "#/m/<i>" or "#/m/<i>/<section>" with i below the number of agents; all
// else is the lobby.
function parseRoute(hash, agents) {
  const m = /^#\/m\/(\d+)(?:\/([^/]*))?$/.exec(str(hash));
  if (!m) return { agent: null, sec: 'rez' };
  const i = Number(m[1]);
  if (!(i < agents)) return { agent: null, sec: 'rez' };
  return { agent: i, sec: SECTION_KEYS.has(m[2]) ? m[2] : 'rez' };
}

// What one tick asks for besides the selected agent's full report.
function tickPlan(tick, forced, detail) {
  return {
    lite: forced || tick % (detail ? 5 : 2) === 0,
    alerts: forced || tick % 5 === 0,
    events: detail && !forced && tick % 15 === 0,
  };
}

// Whether a throttled call is due.
function due(lastMs, nowMs, periodMs, forced) {
  return forced || !lastMs || nowMs - lastMs >= periodMs;
}

function axisMarks(range) {
  if (range === 300) return [300, 240, 180, 120, 60, 0];
  if (range === 3600) return [3600, 2700, 1800, 900, 0];
  return [900, 600, 300, 0];
}
function markLabel(ago) {
  if (ago === 0) return 'acum';
  return ago % 60 === 0 ? '-' + ago / 60 + 'm' : '-' + ago + 's';
}
function readRange(stored) {
  const v = Number(stored);
  return v === 300 || v === 3600 ? v : 900;
}

// ---- event journal --------------------------------------------------------

// Keys of the journal's notes (the agent's own, the user's limit changes):
// they never stay open and are no problems.
const kNoteKeys = new Set(['agent', 'limits']);

// Items from the event records, newest first: a "start" opens an item of its
// key (notes never stay open), an "end" closes the open one of its key and
// gives it its level.
function journalItems(events) {
  const items = [], open = new Map();
  for (const e of arr(events)) {
    if (!e || typeof e !== 'object') continue;
    const key = str(e.key);
    if (e.ev === 'end') {
      const it = open.get(key);
      if (it) {
        it.open = false;
        it.lvl = str(e.lvl) || it.lvl;
        it.dur = e.dur;
        if (has(e.peak)) it.peak = e.peak;
        open.delete(key);
      }
      continue;
    }
    if (e.ev !== 'start') continue;
    const note = kNoteKeys.has(key);
    const it = { t: e.t, key, note, lvl: str(e.lvl), text: str(e.text), open: !note, dur: null, peak: has(e.peak) ? e.peak : null };
    items.push(it);
    if (!note) open.set(key, it);
  }
  items.reverse();
  return { items, problems: items.filter(i => !i.note).length };
}
