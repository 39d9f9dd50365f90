'use strict';
// The core memory by unit: what each unit (an SM, a processor thread, the
// RAM, a disk, a device's place without a unit) has on record since its
// device's reset. The tester's core answer (/api/cores, and the agent's
// /api/gpucores) sums every record of the incident file into "units", one
// summary per unit, however many lines the file holds; its "incidents" then
// hold only the newest lines plus the first of each unit. It lists a bounded
// number of units per device: a unit past that bound is summed here from
// the incidents the answer holds of it. An older tester's answer has no
// "units": its summaries are then all built here from the incidents it
// holds, as the pages read them before.
//
// A summary: {dev, one of sm | cpu | loc | path | test, first, last,
// records, n, mismatch, crash, runs, partial_runs}. dev is 'gpu', 'cpu',
// 'ram' or 'disk'; first and last are the times of its first and newest
// record since the reset; records counts its lines, n sums their counts,
// mismatch the counts of its wrong results, crash its crash records, runs
// its distinct runs; partial_runs (ids as text) are the runs that dropped
// some of this unit's records, so that its counts are part of theirs.

const UNIT_KEYS = ['sm', 'cpu', 'loc', 'path', 'test'];

// A number of the answer: a number, or a text that reads as one; else NaN.
function unitNumber(v) {
  const x = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(x) ? x : NaN;
}

// The device of a record or summary: one without "dev", or with "dev":"",
// is the card's.
function unitDev(x) {
  const d = x && typeof x === 'object' && x.dev != null ? String(x.dev) : '';
  return d === '' ? 'gpu' : d;
}

// The unit of one incident record, as the tester keys its summary: on the
// card its SM, else its location, else its step's label (a crash that named
// no SM); on the processor its thread, else its step's label; the RAM and a
// disk by the record's path, else its step's label. {dev, <key>: value}.
function unitOfRecord(rec) {
  const dev = unitDev(rec);
  const r = rec && typeof rec === 'object' ? rec : {};
  const text = v => (v == null ? '' : String(v));
  const whole = v => (typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : -1);
  if (dev === 'gpu' && whole(r.sm) >= 0) return { dev, sm: r.sm };
  if (dev === 'gpu' && text(r.loc)) return { dev, loc: text(r.loc) };
  if (dev === 'cpu' && whole(r.cpu) >= 0) return { dev, cpu: r.cpu };
  if ((dev === 'ram' || dev === 'disk') && text(r.path)) return { dev, path: text(r.path) };
  return { dev, test: text(r.test) };
}

// The key of a summary's unit (or of unitOfRecord's), one text per unit:
// equal keys, the same unit.
function unitKey(u) {
  const k = UNIT_KEYS.find(x => u && u[x] != null) || 'test';
  return unitDev(u) + '\u0001' + k + '\u0001' + (u && u[k] != null ? String(u[k]) : '');
}

// The time since which `dev`'s records count: its reset in the answer
// ("resets"; the card's may be only in the older "reset"), else 0.
function unitResetTime(answer, dev) {
  const a = answer && typeof answer === 'object' ? answer : {};
  const rs = a.resets && typeof a.resets === 'object' ? a.resets : {};
  const t = unitNumber(rs[dev]);
  if (!Number.isNaN(t)) return t;
  const old = dev === 'gpu' ? unitNumber(a.reset) : NaN;
  return Number.isNaN(old) ? 0 : old;
}

// Whether the answer carries the tester's summaries ("units").
function hasUnitSummary(answer) {
  return !!(answer && typeof answer === 'object' && Array.isArray(answer.units));
}

// A summary as the pages read it: numbers where numbers belong, the run ids
// as text, one unit key (the first of UNIT_KEYS it has). Null for what is no
// summary.
function cleanUnit(x) {
  if (!x || typeof x !== 'object') return null;
  const k = UNIT_KEYS.find(key => x[key] != null);
  if (!k) return null;
  const count = v => (unitNumber(v) > 0 ? unitNumber(v) : 0);
  const u = { dev: unitDev(x) };
  if (k === 'sm' || k === 'cpu') {
    const v = unitNumber(x[k]);
    if (!Number.isInteger(v) || v < 0) return null;
    u[k] = v;
  } else {
    u[k] = String(x[k]);
  }
  const first = unitNumber(x.first), last = unitNumber(x.last);
  u.first = !Number.isNaN(first) ? first : !Number.isNaN(last) ? last : 0;
  u.last = !Number.isNaN(last) ? Math.max(last, u.first) : u.first;
  for (const f of ['records', 'n', 'mismatch', 'crash', 'runs']) u[f] = count(x[f]);
  // A unit listed has a record at least.
  u.records = Math.max(1, u.records);
  u.partial_runs = Array.isArray(x.partial_runs) ? [...new Set(x.partial_runs.filter(r => r != null).map(String))] : [];
  return u;
}

// The summaries of an answer without "units", from the incidents it holds:
// the records each device's reset does not hide, by unit; a unit's partial
// runs are its runs that marked a record of its class as kept past the
// limit (cappedRuns), as older testers told it. `skip`: the keys (unitKey)
// of units not to sum (those the answer lists).
function unitsFromIncidents(answer, skip) {
  const list = answer && Array.isArray(answer.incidents) ? answer.incidents : [];
  const byKey = new Map(), recs = new Map();
  for (const r of list) {
    if (!r || typeof r !== 'object') continue;
    const dev = unitDev(r);
    const t = Number.isNaN(unitNumber(r.t)) ? 0 : unitNumber(r.t);
    if (t < unitResetTime(answer, dev)) continue;
    const unit = unitOfRecord(r), key = unitKey(unit);
    if (skip && skip.has(key)) continue;
    let u = byKey.get(key);
    if (!u) {
      byKey.set(key, u = { ...unit, first: t, last: t, records: 0, n: 0, mismatch: 0, crash: 0, runs: 0, partial_runs: [] });
      recs.set(key, []);
    }
    const n = unitNumber(r.n) > 0 ? unitNumber(r.n) : 0;
    u.first = Math.min(u.first, t);
    u.last = Math.max(u.last, t);
    u.records += 1;
    u.n += n;
    if (r.kind === 'mismatch') u.mismatch += n;
    else if (r.kind === 'crash') u.crash += 1;
    recs.get(key).push(r);
  }
  if (!byKey.size) return [];
  const capped = { gpu: cappedRuns(list, 'gpu'), other: cappedRuns(list, 'cpu') };
  for (const [key, u] of byKey) {
    const rs = recs.get(key);
    u.runs = new Set(rs.map(r => (r.run != null ? String(r.run) : ''))).size;
    u.partial_runs = cappedRunsOf(rs, u.dev === 'gpu' ? capped.gpu : capped.other);
  }
  return [...byKey.values()].sort((a, b) => a.first - b.first);
}

// Every unit on record since its device's reset, oldest first: the answer's
// "units", and the units its incidents hold since the reset that those do
// not list (past the tester's bound of units), summed from those records;
// for an answer without "units", what its incidents hold.
function unitSummaries(answer) {
  if (!hasUnitSummary(answer)) return unitsFromIncidents(answer);
  const listed = answer.units.map(cleanUnit).filter(Boolean);
  return listed.concat(unitsFromIncidents(answer, new Set(listed.map(unitKey)))).sort((a, b) => a.first - b.first);
}

// The summaries of one device ('gpu', 'cpu', 'ram', 'disk').
function devUnits(units, dev) {
  return (Array.isArray(units) ? units : []).filter(u => u && u.dev === dev);
}

// The units of `dev` whose records its reset cleared: those the answer's
// "cleared" lists (every unit with records before the reset, however many
// lines followed them), or for an answer without it (an older tester or
// peer), the units of the records it holds from before the reset.
function clearedUnits(answer, dev) {
  const a = answer && typeof answer === 'object' ? answer : {};
  if (Array.isArray(a.cleared)) return devUnits(a.cleared.map(cleanUnit).filter(Boolean), dev);
  const reset = unitResetTime(a, dev);
  const time = r => (Number.isNaN(unitNumber(r.t)) ? 0 : unitNumber(r.t));
  return (Array.isArray(a.incidents) ? a.incidents : [])
    .filter(r => r && typeof r === 'object' && unitDev(r) === dev && time(r) < reset).map(unitOfRecord);
}

// The summary of one unit ({dev, sm: 9}, a record, or another summary), or
// null when it has nothing on record since its reset.
function findUnit(units, which) {
  const key = unitKey(which);
  return (Array.isArray(units) ? units : []).find(u => unitKey(u) === key) || null;
}

// The runs that kept only part of a unit's records (of one summary, or of
// several the page shows as one): [] when none.
function partialRuns(u) {
  const list = Array.isArray(u) ? u : [u];
  const out = [];
  for (const x of list) {
    for (const r of x && Array.isArray(x.partial_runs) ? x.partial_runs : []) if (!out.includes(String(r))) out.push(String(r));
  }
  return out;
}

// Several summaries that a page shows as one place (a location that the SM
// map names as an SM, the card's crashes without a unit from several steps):
// their sums, their first and newest times and their partial runs. Runs is
// the most of any one (their runs may be the same). Null for none.
function mergeUnits(list) {
  const us = (Array.isArray(list) ? list : []).filter(Boolean);
  if (!us.length) return null;
  const m = { dev: us[0].dev, first: Infinity, last: -Infinity, records: 0, n: 0, mismatch: 0, crash: 0, runs: 0 };
  for (const u of us) {
    m.first = Math.min(m.first, u.first);
    m.last = Math.max(m.last, u.last);
    for (const f of ['records', 'n', 'mismatch', 'crash']) m[f] += u[f];
    m.runs = Math.max(m.runs, u.runs);
  }
  m.partial_runs = partialRuns(us);
  return m;
}

// A summary's errors of other kinds than wrong results and crashes (the
// counts of a RAM or disk result record).
function otherErrors(u) {
  return u ? Math.max(0, u.n - u.mismatch) : 0;
}
