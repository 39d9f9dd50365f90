'use strict';
// What the tester's files tell: the SM map, incidents and the core map, the
// processor grid and the disks.

// ---- tester files ---------------------------------------------------------

// SM number -> location key from smmap.txt, and the key's shown place.
function parseSmmap(text) {
  const bySm = new Map(), byKey = new Map();
  for (const raw of str(text).split('\n')) {
    const line = raw.trim();
    if (!line || line[0] === '#') continue;
    const n = /^(\d+)/.exec(line);
    if (!n) continue;
    let key = null;
    let m = /GPC(\d+)\s+GPCCLIENT_T1_(\d+)/.exec(line);
    if (m) key = 'GPC' + m[1] + '/T1_' + m[2];
    else if ((m = /\(GPC\s*(\d+),\s*TPC\s*(\d+),\s*SM\s*(\d+)\)/.exec(line))) {
      key = 'GPC' + m[1] + '/T1_' + (2 * Number(m[2]) + Number(m[3]));
    }
    if (!key) continue;
    const sm = Number(n[1]);
    bySm.set(sm, key);
    byKey.set(key, sm);
  }
  return { bySm, byKey };
}
function placeLabel(key) {
  const m = /^GPC(\d+)\/T1_(\d+)$/.exec(str(key));
  if (!m) return str(key);
  const t = Number(m[2]);
  return 'GPC' + m[1] + ' / TPC' + Math.floor(t / 2) + ' / SM' + (t % 2);
}

function incDev(inc) { return inc && inc.dev != null ? str(inc.dev) : 'gpu'; }
function resetOf(gc, dev) {
  const v = dev === 'gpu' ? obj(gc).reset : obj(obj(gc).resets)[dev];
  return has(v) ? v : 0;
}
// Whether a test or run that began (or a result written) at time t counts
// since a device's reset at `reset`: at or after it; one whose time is not
// known only while there was no reset.
function sinceReset(t, reset) { return !(reset > 0 && !(num(t) >= reset)); }
function incidentsOf(gc, dev) {
  const from = resetOf(gc, dev);
  return arr(obj(gc).incidents).filter(r => r && typeof r === 'object' && incDev(r) === dev && !(num(r.t) < from));
}

// What one place (an SM, a location, the card's crashes without a unit; a
// processor thread; the RAM; the disks) has on record since its device's
// reset: the sums of its unit summaries (`units`, unitSummaries), which count
// every record of the incident file, else of the records `incs` the answer
// holds. mismatch: its wrong results; crash: its crash records; other: the
// records held of other kinds; errors: its wrong results, crashes and the
// counts of other kinds (what the news of new errors counts); capped: the
// runs that kept only part of its records.
function placeTotals(units, incs) {
  const m = mergeUnits(arr(units).length ? units : unitsFromIncidents({ incidents: arr(incs) }));
  const other = arr(incs).filter(r => r.kind !== 'mismatch' && r.kind !== 'crash').length;
  if (!m) return { mismatch: 0, crash: 0, other, records: 0, errors: 0, first: Infinity, last: -Infinity, capped: [] };
  return { mismatch: m.mismatch, crash: m.crash, other, records: m.records, errors: m.n + m.crash, first: m.first, last: m.last,
    capped: m.partial_runs };
}
// The GPU core map: one tile per SM of the card (the SMs of smmap.txt when
// it names any, else 0..smCount-1), plus every SM on record; what each SM
// (or place without a number: a record that names no SM is never a tile) has
// on record since the card's reset (placeTotals), with the records of it the
// answer holds (`incs`, the newest ones). An SM on record stays bad until a
// reset, however many records follow. An SM without any is good when one of
// `runs` (the records of foldSmTests of the runs this page read) or a record
// of the results in `gc` tested it (smTested), else untested.
// `cleared`: the places whose errors the card's reset cleared
// (clearedUnits), with the reset's time.
function gpuCores(gc, smCount, runs) {
  const map = parseSmmap(obj(gc).smmap);
  const incs = incidentsOf(gc, 'gpu');
  const per = new Map();
  const place = key => {
    if (!per.has(key)) per.set(key, { key, incs: [], units: [] });
    return per.get(key);
  };
  for (const u of devUnits(unitSummaries(gc), 'gpu')) place(unitPlace(u, map)).units.push(u);
  for (const r of incs) place(incidentKey(r, map)).incs.push(r);
  for (const c of per.values()) Object.assign(c, placeTotals(c.units, c.incs));
  const reset = resetOf(gc, 'gpu');
  const cleared = new Map();
  for (const u of clearedUnits(gc, 'gpu')) cleared.set(unitPlace(u, map), reset);
  const count = Math.max(0, Math.trunc(num(smCount)) || 0);
  const sms = new Set(map.bySm.size ? map.bySm.keys() : Array.from({ length: count }, (_, k) => k));
  for (const k of per.keys()) if (typeof k === 'number') sms.add(k);
  const grid = [...sms].sort((a, b) => a - b);
  const loose = [...per.keys()].filter(k => typeof k !== 'number');
  const state = sm => (per.has(sm) ? 'bad' : smTested(runs, reset, sm, obj(gc).results) ? 'good' : 'untested');
  return { map, incs, per, grid, loose, state, cleared, bad: [...per.keys()].filter(k => typeof k === 'number').sort((a, b) => a - b) };
}
// The place of a unit summary on the core map, as incidentKey places its
// records: its SM, the SM the map gives its location, its location, or ''
// for a crash that named no SM (every step's, one place).
function unitPlace(u, map) {
  if (u.sm != null) return u.sm;
  if (u.loc != null) return map.byKey.has(u.loc) ? map.byKey.get(u.loc) : u.loc;
  return '';
}
function incidentKey(r, map) {
  if (has(r.sm) && r.sm >= 0) return r.sm;
  if (map.byKey.has(str(r.loc))) return map.byKey.get(str(r.loc));
  return str(r.loc);
}
// The shown place of incidents without an SM number: their location, or
// NO_SM_PLACE without one.
function looseLabel(key) { return key === '' ? NO_SM_PLACE : key; }
// The core map's count and colour tags: no count before the card's SMs are
// known, "netestat încă" while no SM has been tested, "fără erori" only when
// some SM was tested and no error is memorated, on an SM or off them.
function coreTags(c, smsKnown) {
  const k = c.bad.length;
  const count = smsKnown ? plural(c.grid.length, 'nucleu', 'nuclee') : null;
  if (k) return { count, cls: 'crit', text: k === 1 ? 'nucleul ' + c.bad[0] + ' cu erori' : k + ' nuclee cu erori' };
  if (c.loose.length) return { count, cls: 'crit', text: 'erori fără număr de nucleu' };
  if (c.grid.some(sm => c.state(sm) === 'good')) return { count, cls: 'ok', text: 'fără erori' };
  return { count, cls: 'dim', text: 'netestat încă' };
}

// What a place has on record (placeTotals) in one text, the same on its
// tile's title and in its window: its wrong results, its crashes (on the
// card they blocked it; elsewhere the test stopped abruptly) and its errors
// of other kinds (on the card the driver's), as the window's facts name them.
function placeCountText(c, dev) {
  const parts = [];
  if (c.mismatch > 0) parts.push(plural(c.mismatch, 'rezultat greșit', 'rezultate greșite'));
  if (c.crash > 0) parts.push((dev === 'gpu' ? 'a blocat placa ' : 'testul s-a oprit brusc ') + timesText(c.crash));
  if (c.other > 0) parts.push(plural(c.other, dev === 'gpu' ? 'eroare driver' : 'altă eroare', dev === 'gpu' ? 'erori driver' : 'alte erori'));
  return parts.length ? parts.join(', ') : plural(c.records, 'eroare memorată', 'erori memorate');
}
// The title of SM `sm`'s tile on the core map `c`: its place on the card,
// then what it has on record (placeCountText) or that it is untested.
function coreTileTitle(c, sm) {
  const where = c.map.bySm.has(sm) ? placeLabel(c.map.bySm.get(sm)) : 'SM ' + sm;
  const st = c.per.get(sm);
  // As its window: errors a reset cleared were found all the same.
  const gone = !st && c.cleared.get(sm);
  return where + (st ? ' · ' + placeCountText(st, 'gpu') : c.state(sm) === 'untested' ? ' · netestat' : '') +
    (gone ? ' · erorile memorate au fost șterse ' + fmtWhen(gone) : '');
}
// Under a table of grouped records that holds fewer of a place's records
// than it has on record (the answer holds the newest lines and the first
// records of each unit, the table at most `limit` groups): that the counts
// above count them all, in the tester page's words. Null when it holds
// them all.
function tableNote(groups, records) {
  const shown = arr(groups).reduce((k, g) => k + g.items.length, 0);
  if (shown >= records) return null;
  return shown
    ? 'Tabelul cuprinde doar ' + plural(shown, 'înregistrare', 'înregistrări') + ' din cele ' + groupDigits(records) +
      ' memorate; numerele de mai sus le cuprind pe toate.'
    : 'Tabelul arată doar cele mai noi înregistrări, iar ale acestui loc nu mai sunt printre ele; numerele de mai sus le cuprind pe toate.';
}

// Seen-count bookkeeping of the GPU errors (each place's `errors`, summed
// by newsTotal). stored: the count the user
// has seen (null: never looked at this machine); mark: what the last check
// kept (null: none yet); run: the tester's current or last run; resetSince:
// the card was reset after that count was stored. After a reset the count
// seen is of errors cleared: every error on record came after the user's
// last look, so all are new (`cleared`: the count and each place's are
// stored as none seen). A list shrunk otherwise lowers the stored count
// silently; the first look at a machine without a stored count marks what
// it finds without notifying; new errors notify once, then not again until
// the user has looked or a new run started (newsNotice, common/web/news.js).
function incidentNews(stored, total, mark, run, resetSince) {
  const known = stored != null && stored !== '' && Number.isFinite(Number(stored));
  const seen = known ? Math.max(0, Number(stored)) : null;
  if (seen !== null && resetSince) {
    const n = newsNotice(null, 0, total, run);
    return { store: 0, cleared: true, fresh: total, notify: n.notify, mark: n.mark };
  }
  if (seen !== null && total < seen) {
    return { store: total, cleared: false, fresh: 0, notify: false, mark: newsNotice(mark, total, total, run).mark };
  }
  const n = newsNotice(mark, seen, total, run);
  return { store: null, cleared: false, fresh: total - (seen || 0), notify: n.notify, mark: n.mark };
}
// The card's errors on record since its reset, all places (gpuCores), and
// each place's, by an id that keeps across reloads ("sm:3", "loc:GPC9 ?").
const placeId = key => (typeof key === 'number' ? 'sm:' + key : 'loc:' + key);
function newsTotal(c) { return [...c.per.values()].reduce((k, p) => k + p.errors, 0); }
function placeErrors(c) {
  const out = {};
  for (const [key, p] of c.per) out[placeId(key)] = p.errors;
  return out;
}

// The notification's words on the errors of the core map `c` (gpuCores)
// that are new since the user looked, when each place had `seen`
// (placeErrors then; null when never looked): the SMs with new errors
// ("Nucleul 3, 5") and each place without a number (NO_SM_PLACE for a crash
// that named no SM), each with its count of new errors, apart by " · ", so
// no place is named for errors that are not new, and no new error goes
// unnamed. The tag beside the map counts the same errors.
function newsText(c, seen) {
  const was = obj(seen), sms = [], loose = [];
  let onSms = 0;
  for (const [key, p] of c.per) {
    const fresh = p.errors - (num(was[placeId(key)]) || 0);
    if (!(fresh > 0)) continue;
    if (typeof key === 'number') { sms.push(key); onSms += fresh; } else loose.push([key, fresh]);
  }
  const parts = sms.length ? ['Nucleul ' + sms.sort((a, b) => a - b).join(', ') + ' – ' + newsCount(onSms)] : [];
  for (const [key, n] of loose) parts.push(looseLabel(key) + ' – ' + newsCount(n));
  return parts.join(' · ');
}
const newsCount = n => plural(n, 'eroare nouă', 'erori noi');

function normMsg(msg) {
  return str(msg).replace(/\b(pid|proces(ul)?)[=: ]*\d+/gi, '').replace(/\b(ch(annel)?|canal)[=: ]*[\w-]+/gi, '')
    .replace(/0x[0-9a-f]+/gi, '0x…').replace(/\s+/g, ' ').trim();
}
// Incidents of the same kind, Xid number, test or program and message, newest
// group first.
function groupIncidents(incs, limit) {
  const groups = new Map();
  for (const r of arr(incs)) {
    const key = [str(r.kind), str(r.xid), str(r.test || r.prog), normMsg(r.msg)].join('\u0001');
    let g = groups.get(key);
    if (!g) groups.set(key, g = { key, kind: str(r.kind), test: str(r.test || r.prog), msg: normMsg(r.msg), items: [], n: 0, first: Infinity, last: -Infinity });
    g.items.push(r);
    g.n += has(r.n) ? r.n : 0;
    if (has(r.t)) { g.first = Math.min(g.first, r.t); g.last = Math.max(g.last, r.t); }
  }
  return [...groups.values()].sort((a, b) => b.last - a.last).slice(0, limit || 300);
}
// dev: the device of the incident; only the card itself can be blocked, a
// processor, RAM or disk test stops abruptly.
function kindLabel(kind, dev) {
  if (kind === 'mismatch') return 'rezultate greșite';
  if (kind === 'crash') return dev === 'gpu' ? 'a blocat placa' : 's-a oprit brusc';
  if (kind === 'ram' || kind === 'disk') return 'rezultate greșite';
  return 'eroare driver';
}
// The last run ids of a group's records, newest first, at most five.
// url: the tester's page for this machine, or null when the viewer cannot
// reach it (the links then name only the runs).
function runLinks(items, url) {
  const out = [];
  for (const r of [...arr(items)].sort((a, b) => num(b.t) - num(a.t))) {
    const id = str(r.run);
    if (id && !out.includes(id)) out.push(id);
    if (out.length === 5) break;
  }
  return out.map(id => ({ id, href: url ? url + '#report=' + encodeURIComponent(id) : null }));
}

// The processor grid: one entry per present thread, red with anything on
// record since the processor's reset (its totals: placeTotals, and the
// records held, `incs`), green once a CPU test result exists since that
// reset (as the card, RAM and disk panels follow theirs), grey before;
// `loose`: the records held that name no thread (a crash of a test on all of
// them), never a tile, and `looseTotals` what such places have on record
// (null when none). `capped` of a thread, `looseCapped` of the loose ones:
// the runs that kept only part of their records; `clearedAt` of a thread
// with nothing on record: the reset's time when the reset cleared errors of
// it, else 0.
function cpuThreads(gc, cc) {
  const incs = incidentsOf(gc, 'cpu');
  const units = devUnits(unitSummaries(gc), 'cpu');
  const loose = incs.filter(r => !has(r.cpu));
  const looseUnits = units.filter(u => u.cpu == null);
  const tested = resultsOf(gc, 'cpu', kind => kind.startsWith('cpu_')).length > 0;
  const group = (list, key) => {
    const m = new Map();
    for (const x of list) if (has(x[key])) { if (!m.has(x[key])) m.set(x[key], []); m.get(x[key]).push(x); }
    return m;
  };
  const heldBy = group(incs, 'cpu'), unitsBy = group(units, 'cpu');
  // The threads whose errors the processor's reset cleared, as gpuCores
  // tells the card's (clearedUnits).
  const reset = resetOf(gc, 'cpu');
  const cleared = clearedUnits(gc, 'cpu').map(u => u.cpu);
  const threads = arr(obj(cc).present).filter(has).map(c => {
    const held = heldBy.get(c) || [], mine = unitsBy.get(c) || [];
    const t = placeTotals(mine, held);
    const bad = mine.length > 0 || held.length > 0;
    return Object.assign(t, { cpu: c, incs: held, bad, cls: bad ? 'bad' : tested ? 'good' : 'untested', clearedAt: !bad && cleared.includes(c) ? reset : 0 });
  });
  const looseTotals = looseUnits.length || loose.length ? placeTotals(looseUnits, loose) : null;
  return { threads, tested, loose, looseTotals, looseCapped: looseTotals ? looseTotals.capped : [], bad: threads.filter(t => t.bad).length };
}
// What the RAM's or the disks' units have on record since their reset
// (placeTotals, with the records held), and the runs that kept only part of
// their records.
function deviceTotals(gc, dev) {
  return placeTotals(devUnits(unitSummaries(gc), dev), incidentsOf(gc, dev));
}
function deviceCapped(gc, dev) { return deviceTotals(gc, dev).capped; }
function siblingsOf(cc, c) {
  const core = obj(obj(cc).core);
  const p = core[String(c)];
  if (!has(p)) return { phys: null, sibs: [] };
  return { phys: p, sibs: Object.keys(core).filter(k => core[k] === p).map(Number).sort((a, b) => a - b) };
}

// ---- the last test of the RAM and of each disk ------------------------------

const isCrash = r => r && r.kind === 'crash';
// A record's time for ordering: a crash of the last run whose start is not
// known is the newest there is.
const recTime = x => (Number.isFinite(num(x.t)) ? num(x.t) : Infinity);
// The newest of records (the last of equal times), null for none.
const newestRecord = l => arr(l).reduce((m, x) => (!m || recTime(x) >= recTime(m) ? x : m), null);
// Whether a result or an end record is of the test of run `run` and step
// `test` (a result names its step, a record of an end its test).
const sameTest = (x, run, test) => str(x.run) === run && str(x.test || x.step) === test;
// One device's last test on record. results: its result records ({t, step,
// r}); ends: the records of its tests that ended without a result since its
// reset: crashes ({t, kind: 'crash', test, msg}), tests stopped ({t, kind:
// 'stopped', test, reason, unchecked}) or that could not run ({t, kind:
// 'error', test, msg}), from the last run (runEnds) or the end records of
// the results file (endRecords). The last test is the newest one: the
// newest result unless an end is newer, and then that result is an earlier
// test. `crashed`: a crash is on record, so no result is told as "fără
// erori" in green.
function lastTest(results, ends) {
  const result = newestRecord(results), end = newestRecord(ends);
  const endLast = !!end && (!result || recTime(end) > recTime(result));
  return { end: endLast ? end : null, result, crashed: arr(ends).some(isCrash) };
}
// The results of `dev` (cpu, ram, disk) on record since its reset
// (sinceReset), those whose kind `isKind` takes (by default the device's
// own).
function resultsOf(gc, dev, isKind) {
  const reset = resetOf(gc, dev);
  const want = isKind || (kind => kind === dev);
  return arr(obj(gc).results).filter(x => x && want(str(obj(x.r).kind)) && sinceReset(x.t, reset));
}
// The end records of `dev`'s tests (ram, disk) in the results since its
// reset: a test that ended without its result, because the run was stopped
// or because it could not run, as the results file tells it (a line with
// "end" in place of "r"; its time is the test's end), each as a record of
// its end ({t, kind: 'stopped' | 'error', test, run, path, reason, msg}).
// The stop's reason is not in the file: only the last run tells it.
function endRecords(gc, dev) {
  const reset = resetOf(gc, dev);
  return arr(obj(gc).results).filter(x => x && typeof x === 'object' && obj(x.end).dev === dev && ['stopped', 'error'].includes(x.end.status) &&
    sinceReset(x.t, reset)).map(x => ({ t: num(x.t), kind: x.end.status, test: str(x.step), run: str(x.run), path: str(x.end.path),
    reason: '', msg: x.end.status === 'error' ? str(x.end.msg) : '' }));
}
// The ends of `dev`'s tests: the last run's (`moreEnds`, which tell a
// stop's reason) and the end records of other runs and steps.
function testEnds(gc, dev, moreEnds) {
  const more = arr(moreEnds);
  return more.concat(endRecords(gc, dev).filter(e => !more.some(m => sameTest(m, e.run, e.test))));
}
// moreEnds: the last run's ends that the incident file does not hold. A RAM
// test that ended without its result (stopped, or its worker gone) after
// its ticks counted errors leaves a "ram" record with no result of its run
// and step: that test is an end too, with those errors, newer than the
// newest result; an end of the same run and step (its crash, its stop)
// carries its errors in its place.
function ramTest(gc, moreEnds) {
  const results = resultsOf(gc, 'ram');
  const ends = incidentsOf(gc, 'ram').filter(isCrash).concat(testEnds(gc, 'ram', moreEnds)).map(e => Object.assign({}, e));
  const newest = newestRecord(results);
  for (const r of incidentsOf(gc, 'ram')) {
    if (r.kind !== 'ram' || !(num(r.n) > 0)) continue;
    const run = str(r.run), test = str(r.test);
    if (results.some(x => sameTest(x, run, test)) || (newest && !(recTime(r) > recTime(newest)))) continue;
    let end = ends.find(e => sameTest(e, run, test));
    if (end) end.errors = (num(end.errors) || 0) + num(r.n);
    else ends.push(end = { t: r.t, kind: 'stopped', test, run, reason: '', errors: num(r.n) });
    end.unit = r;
  }
  // The answer holds only some records of a unit past its newest lines: the
  // unit's summary counts them all, the whole test's count when the test's
  // run is the unit's only one; else what is held is a part of it.
  const units = devUnits(unitSummaries(gc), 'ram');
  for (const e of ends.filter(x => x.unit)) {
    const key = unitKey(unitOfRecord(e.unit)), u = findUnit(units, unitOfRecord(e.unit));
    const held = incidentsOf(gc, 'ram').filter(r => unitKey(unitOfRecord(r)) === key).length;
    if (u && u.runs === 1) e.errors = u.n;
    else if (u && held < u.records) e.partCount = true;
    delete e.unit;
  }
  return lastTest(results, ends);
}
// One entry per disk, in the order the results first name it: its name and
// last test. A crash record (or a stopped step of the last run) names no
// path: it is the end of the disk whose results a step of its test label
// took; an end record is the end of its path's disk; the end of a disk with
// no result yet is an entry of its own. A disk has one name, its
// test's (the step label, "Disc: / (vda, 275 GB)", as the test list and the
// verdicts name it), whatever is on record of it; a result without its step
// is named by its label or path.
function diskTests(gc, moreEnds) {
  const by = new Map();
  for (const x of resultsOf(gc, 'disk')) {
    const p = str(x.r.path);
    if (!by.has(p)) by.set(p, { results: [], ends: [], steps: new Set() });
    const d = by.get(p);
    d.results.push(x);
    d.steps.add(str(x.step));
  }
  for (const c of incidentsOf(gc, 'disk').filter(isCrash).concat(testEnds(gc, 'disk', moreEnds))) {
    const test = str(c.test), key = str(c.path) || '\u0001' + test;
    let d = by.get(key) || [...by.values()].find(e => e.steps.has(test));
    if (!d) by.set(key, d = { results: [], ends: [], steps: new Set([test]) });
    if (test) d.steps.add(test);
    d.ends.push(c);
  }
  return [...by.values()].map(d => {
    const t = lastTest(d.results, d.ends);
    const named = [...d.results.map(x => ({ t: x.t, name: str(x.step) })), ...d.ends.map(c => ({ t: c.t, name: str(c.test) }))]
      .filter(x => x.name).reduce((m, x) => (!m || recTime(x) >= recTime(m) ? x : m), null);
    const r = t.result ? obj(t.result.r) : {};
    return Object.assign(t, { label: named ? named.name : str(r.label) || str(r.path) });
  });
}
const ramFigures = r => fmt(num(r.tested_mb) / 1024, 1) + ' GB × ' + (has(r.passes) ? plural(r.passes, 'trecere', 'treceri') : '– treceri') +
  ' · scriere ' + fmt(r.write_gbps, 1) + ' GB/s · verificare ' + fmt(r.verify_gbps, 1) + ' GB/s';
const diskFigures = r => (r.error ? str(r.error) : fmt(num(r.tested_mb) / 1024, 1) + ' GB · scriere ' + fmt(r.write_gbps, 2) + ' GB/s · citire ' +
  fmt(r.read_gbps, 2) + ' GB/s · ' + fmt(num(r.iops_4k) / 1000, 1) + 'k citiri mici/s');
// What the RAM panel or a disk row says of a last test (lastTest), as lines
// {cls, text}: the crash, the stop or the error that ended it (a test that
// could not run, NOT_RUN, with its reason), then the result, with its time,
// its figures (figures(r)) and its errors; a result older than that end is
// the earlier test. A disk test that ended in an error checked nothing: no
// "fără erori" for it; one stopped while writing checked nothing either,
// and says so as the tester's report does.
const STOPPED_UNCHECKED = 'Testul a fost oprit înainte să apuce să verifice ceva, deci nu are un rezultat.';
function lastTestLines(t, figures) {
  const when = x => (recTime(x) > 0 && recTime(x) < Infinity ? ' (' + fmtWhen(x.t) + ')' : '');
  const out = [];
  const end = t.end;
  if (end && isCrash(end)) {
    out.push({ cls: 'crit', text: 'Ultimul test' + when(end) + ': s-a oprit brusc' + (str(end.msg) ? ' – ' + reasonText(end.msg) : '') });
  } else if (end && end.kind === 'error') {
    // Nobody stopped it: it could not run, for the worker's reason.
    out.push({ cls: 'warn', text: 'Ultimul test' + when(end) + ': ' + NOT_RUN + (str(end.msg) ? ' – ' + reasonText(end.msg) : '') });
  } else if (end) {
    out.push({ cls: 'warn', text: 'Ultimul test' + when(end) + ': ' + verdictText({ verdict: 'stopped', reason: str(end.reason) }).text });
    if (end.unchecked) out.push({ cls: 'muted small', text: STOPPED_UNCHECKED });
  }
  if (end && num(end.errors) > 0) out.push({ cls: 'crit', text: (end.partCount ? 'cel puțin ' : '') + plural(end.errors, 'eroare', 'erori') });
  if (t.result) {
    const r = obj(t.result.r), bad = num(r.errors) > 0;
    out.push({ cls: '', text: (end ? 'Testul dinainte' : 'Ultimul test') + when(t.result) });
    out.push({ cls: 'muted small', text: figures(r) });
    if (bad || !str(r.error)) out.push({ cls: bad ? 'crit' : t.crashed ? 'muted' : 'ok', text: bad ? plural(r.errors, 'eroare', 'erori') : 'fără erori' });
  }
  return out;
}
// The RAM or disk panel with nothing on record: since the device's reset
// when there was one (a test that ran before it is no longer shown).
function noTestText(dev, reset) {
  const what = dev === 'ram' ? 'Niciun test RAM' : 'Niciun disc testat';
  return reset > 0 ? what + ' de la ultimul reset (' + fmtWhen(reset) + ').' : what + ' încă.';
}
