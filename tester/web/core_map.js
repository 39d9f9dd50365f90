'use strict';
// The core memory: incidents, resets and how the map groups them; and what
// the pure files export for Node's test runner.

// ---- core memory ---------------------------------------------------------

function incidentDev(inc) {
  return inc.dev == null || inc.dev === '' ? 'gpu' : str(inc.dev);
}

// Incidents that no reset hides, in file order. A reset deletes no line, so
// counting every incident would bring the old ones back as new after a reset.
function visibleIncidents(cores) {
  const list = cores && Array.isArray(cores.incidents) ? cores.incidents : [];
  return list.filter(inc => inc && typeof inc === 'object' && !(num(inc.t, 0) < unitResetTime(cores, incidentDev(inc))));
}

// The card's places with errors since its reset, by the tester's summary
// of each unit (unitSummaries: every unit on record, however long the
// incident file grew; for an older tester, the incidents it sent): an SM,
// or a location that the SM map names as one, is a core; another location
// is a place without a number; the card's crashes that named no SM are one
// place (NO_SM_PLACE). A group: {sm, loc, units, first, last, records, mis,
// crash, other, capped (its partial runs), incs (the records the answer
// holds of it, since the reset, oldest first)}.
function aggregateCores(cores, gpuSms) {
  const map = cores && cores.map && typeof cores.map === 'object' ? cores.map : {};
  const locSm = new Map(), mapIds = [];
  for (const k of Object.keys(map)) {
    const sm = parseInt(k, 10);
    if (!Number.isInteger(sm) || sm < 0) continue;
    mapIds.push(sm);
    if (!locSm.has(str(map[k]))) locSm.set(str(map[k]), sm);
  }
  const keyOf = u => (u.sm != null ? u.sm : u.loc != null && locSm.has(str(u.loc)) ? locSm.get(str(u.loc))
    : 'loc:' + (u.loc != null && str(u.loc) ? str(u.loc) : NO_SM_PLACE));
  const groups = new Map();
  for (const u of devUnits(unitSummaries(cores), 'gpu')) {
    const key = keyOf(u);
    if (!groups.has(key)) {
      const sm = typeof key === 'number' ? key : -1;
      groups.set(key, { sm, loc: sm >= 0 ? (map[sm] != null ? str(map[sm]) : str(u.loc)) : key.slice(4), units: [], incs: [] });
    }
    groups.get(key).units.push(u);
  }
  for (const g of groups.values()) {
    const m = mergeUnits(g.units);
    Object.assign(g, { first: m.first, last: m.last, records: m.records, mis: m.mismatch, crash: m.crash,
      other: otherErrors(m), capped: m.partial_runs });
    // A record of a kind without a count still tells of an error.
    if (!g.mis && !g.crash && !g.other) g.other = g.records;
  }
  for (const inc of visibleIncidents(cores)) {
    const g = incidentDev(inc) === 'gpu' ? groups.get(keyOf(unitOfRecord(inc))) : null;
    if (g) g.incs.push(inc);
  }
  const shown = new Set(mapIds.length ? mapIds : Array.from({ length: Math.max(0, int(gpuSms, 0)) }, (_, i) => i));
  for (const g of groups.values()) if (g.sm >= 0) shown.add(g.sm);
  const smGroups = [...groups.values()].filter(g => g.sm >= 0).sort((a, b) => a.sm - b.sm);
  const locGroups = [...groups.values()].filter(g => g.sm < 0);
  // The places whose errors the card's reset cleared (clearedUnits), with
  // the reset's time.
  const cleared = new Map();
  const reset = unitResetTime(cores, 'gpu');
  if (reset > 0) for (const u of clearedUnits(cores, 'gpu')) cleared.set(keyOf(u), reset);
  return { groups, shown: [...shown].sort((a, b) => a - b), smGroups, locGroups, mapped: mapIds.length > 0, map, cleared };
}

// The tester's current or last run as far as the SMs it tested, kept up from
// the state answers: {id, since, sm} with sm a record of foldSmTests. An
// answer of another run is folded only when it holds its events from the
// first (`asked`: the since of its request).
function foldRunTests(rt, st, asked) {
  const s = st && typeof st === 'object' ? st : {};
  const id = str(s.id);
  if (!id) return rt;
  let r = rt;
  if (!r || r.id !== id) {
    if (asked !== 0) return rt;
    r = { id, since: 0, sm: newSmTests() };
  }
  for (const e of Array.isArray(s.events) ? s.events : []) {
    if (!e || typeof e !== 'object') continue;
    const n = int(e.n, -1);
    if (n >= 0 && n < r.since) continue;
    foldSmTests(r.sm, int(e.s, -1), e.d);
    if (n >= 0) r.since = n + 1;
  }
  return r;
}

// Whether SM `sm` counts as tested (smTested) by the runs the page folded
// (records of foldSmTests) or the core answer's results, after the core
// map's last reset.
function coreTestedBy(runs, cores, sm) {
  return smTested(runs, unitResetTime(cores, 'gpu'), sm, cores && cores.results);
}

// What a place of the card has on record since the reset, in the words
// its tile's title and its window both use: each count once ("1\u00a0950
// de rezultate greșite și a blocat placa de 2 ori").
function coreCountText(g) {
  return joinAnd([g.mis ? wrongResults(g.mis) : '', g.crash ? 'a blocat placa ' + times(g.crash) : '',
    g.other ? plural(g.other, 'altă eroare', 'alte erori') : '']);
}

// A core tile's title and label: what its errors count (`g`, its group of
// aggregateCores), else "fără erori" when it was tested since the reset,
// else "netestat" (a grey tile); and for a core without errors since the
// reset whose earlier ones it cleared, when (`gone`, of aggregateCores'
// cleared).
function coreTileTip(sm, loc, g, tested, gone) {
  return 'Nucleul ' + sm + (loc ? ' · ' + loc : '') + ' · ' + (g ? coreCountText(g) : tested ? 'fără erori' : 'netestat') +
    (!g && gone ? ' · erorile memorate au fost șterse pe ' + fmtDate(gone) : '');
}

// The core window's sentence on a core's errors, its lead and the rest:
// each count once ("Acest nucleu a dat erori:", "a blocat placa de 5 ori.").
function coreWindowCounts(g) {
  return [g.sm < 0 && g.loc === NO_SM_PLACE ? 'Erori fără un nucleu anume:' : 'Acest nucleu a dat erori:', coreCountText(g) + '.'];
}

// What the core window says above its table when the rows hold `shown` of
// the place's `total` records (the answer holds only the newest records,
// and the table at most 300 rows): '' when they hold them all.
function coreTableNote(shown, total) {
  if (!(shown < total)) return '';
  return 'Tabelul cuprinde doar ' + plural(shown, 'semnalare', 'semnalări') + ' din cele ' + groupDigits(total) +
    ' memorate; numerele de mai sus le cuprind pe toate.';
}

function groupKey(inc) {
  const msg = str(inc.msg)
    .replace(/pid=\d+/gi, '')
    .replace(/0x[0-9a-f]+/gi, '#')
    .replace(/\bchannel\b[\s:=]*[0-9a-fx#]*/gi, '')
    .replace(/\s+/g, ' ').trim();
  return str(inc.kind) + '\u0001' + str(inc.test) + '\u0001' + msg;
}

function groupIncidents(incs) {
  const m = new Map();
  for (const inc of incs) {
    const k = groupKey(inc);
    if (!m.has(k)) m.set(k, { count: 0, n: 0, first: Infinity, last: -Infinity, latest: inc });
    const g = m.get(k), t = num(inc.t, 0);
    g.count += 1;
    g.n += num(inc.n, 0);
    if (t < g.first) g.first = t;
    if (t >= g.last) { g.last = t; g.latest = inc; }
  }
  return [...m.values()].sort((a, b) => b.last - a.last);
}

// New incidents by place, each place named with its device, in the order
// card, processor, RAM, disks: [{dev, name, units, incs, see}]. `name` is
// the device ("placa video", "procesor", "memoria RAM", each disk by its
// name, diskPlaceName); `units`, what on it: cores,
// threads, a test that stopped without naming one; `see`, where the page
// shows them: the core window of the card's first place (`core`: a key of
// aggregateCores) or the run of the newest record (`run`), whose result
// lists it. Places are told apart by " · ": a disk's label may hold commas.
function newsPlaces(incs, map) {
  const crashed = n => (n === 1 ? 'un test s-a' : plural(n, 'test', 'teste') + ' s-au') + ' oprit brusc';
  const out = [];
  const gpu = incs.filter(i => incidentDev(i) === 'gpu');
  if (gpu.length) {
    const a = aggregateCores({ map, incidents: gpu }, 0);
    const sms = a.smGroups.map(g => g.sm);
    const units = [sms.length === 1 ? 'nucleul ' + sms[0] : sms.length ? 'nucleele ' + joinAnd(sms.map(String)) : ''];
    for (const g of a.locGroups) {
      if (g.loc !== NO_SM_PLACE) { units.push('locul ' + g.loc); continue; }
      if (g.crash) units.push((g.crash === 1 ? 'o blocare' : plural(g.crash, 'blocare', 'blocări')) + ' fără nucleu anume');
      if (g.mis || g.other) units.push('erori fără nucleu anume');
    }
    out.push({ dev: 'gpu', name: 'placa video', units: units.filter(Boolean), incs: gpu,
      see: { core: sms.length ? sms[0] : 'loc:' + a.locGroups[0].loc } });
  }
  const places = new Map();
  for (const inc of incs) {
    const dev = incidentDev(inc);
    if (dev === 'gpu') continue;
    const name = dev === 'cpu' ? 'procesor' : dev === 'ram' ? 'memoria RAM' : dev === 'disk' ? diskPlaceName(inc) : dev;
    if (!places.has(name)) places.set(name, { dev, name, cpus: new Set(), crash: 0, incs: [] });
    const p = places.get(name);
    if (dev === 'cpu' && int(inc.cpu, -1) >= 0) p.cpus.add(int(inc.cpu, -1));
    else if (inc.kind === 'crash') p.crash++;
    p.incs.push(inc);
  }
  // Another device (one this page does not know) comes last.
  const rank = p => { const k = ['cpu', 'ram', 'disk'].indexOf(p.dev); return k < 0 ? 3 : k; };
  for (const p of [...places.values()].sort((x, y) => rank(x) - rank(y))) {
    const cpus = [...p.cpus].sort((x, y) => x - y);
    out.push({ dev: p.dev, name: p.name, incs: p.incs, see: { run: str(p.incs[p.incs.length - 1].run) }, units: [
      cpus.length === 1 ? 'firul ' + cpus[0] : cpus.length ? 'firele ' + joinAnd(cpus.map(String)) : '',
      p.crash ? crashed(p.crash) : ''].filter(Boolean) });
  }
  return out;
}

// A disk as the toast names it, one name for its errors and its crashes:
// its test's step label ("Disc: / (vda, 275 GB)" reads "disc / (vda, 275
// GB)"), which every record of the disk's test carries; else the path it
// tested, else the label its errors carry as their message, else "disc".
function diskPlaceName(inc) {
  const label = str(inc.test).replace(/^Disc:? /, '');
  if (label && label !== str(inc.test)) return 'disc ' + label;
  if (str(inc.path)) return 'disc ' + str(inc.path);
  if (inc.kind !== 'crash' && /^Disc /.test(str(inc.msg))) return str(inc.msg).replace(/^Disc /, 'disc ');
  return 'disc';
}

// The toast's and the desktop notification's words on new incidents: what
// (the places, "placa video: nucleul 3 · procesor: un test s-a oprit
// brusc"), the body (what they add up to, by place when there are several)
// and where "Vezi" leads (the first place's `see`). `units`, when every
// record on file is new (the first look, or the first since a reset): the
// summaries (unitSummaries) that the body then adds up, every record of
// the places named, as their windows count them ("Memorate acum"); without
// them the body counts only what came since the user last saw the errors,
// and says so; `part`, when the answer holds only some of the new records:
// the body then says "cel puțin".
function newsWords(incs, map, units, part) {
  const places = newsPlaces(incs, map);
  const what = places.map(p => p.name + (p.units.length ? ': ' + joinAnd(p.units) : '')).join(' · ');
  const tallyOf = p => {
    if (!units) return incidentTally(p.incs);
    const keys = new Set(p.incs.map(i => unitKey(unitOfRecord(i))));
    return unitTally(units.filter(u => keys.has(unitKey(u))));
  };
  const tally = places.length === 1 ? tallyOf(places[0]) : places.map(p => p.name + ' – ' + tallyOf(p)).join(' · ');
  const lead = units ? 'Memorate acum' : 'Noi de când le-ai văzut ultima dată' + (part ? ', cel puțin' : '');
  return { what, body: lead + ': ' + tally + '.', see: places.length ? places[0].see : null };
}

// A page before the units summary stored a seen count of at most the 5 000
// newest records its answer held. One at that bound had been told all it
// could be: the records on file when it first loads this page are not news.
const OLDER_PAGE_RECORDS = 5000;
function upgradedSeen(seen, cores) {
  if (seen < OLDER_PAGE_RECORDS) return seen;
  return Math.max(seen, unitSummaries(cores).reduce((k, u) => k + u.records, 0));
}

// The answer holds the newest lines of the incident file, and before them the
// first record of each unit whose first is older. Those may be records the
// user has seen, however many are new: one is news when every record on file
// is, or when it is newer than the newest record the user was told of
// (`seenT`, a time; without it, none is).
const CORE_ANSWER_LINES = 5000;
function newestIncidents(cores, seenT) {
  const list = cores && Array.isArray(cores.incidents) ? cores.incidents : [];
  const from = Math.max(0, list.length - CORE_ANSWER_LINES);
  const firsts = list.slice(0, from).filter(i => i && typeof i === 'object' && num(i.t, 0) > seenT);
  return visibleIncidents({ ...cores, incidents: [...firsts, ...list.slice(from)] });
}

// The time of the newest record on file since the resets: the `seenT` to
// keep once the user has seen them all.
function newestIncidentTime(cores) {
  return unitSummaries(cores).reduce((m, u) => Math.max(m, u.last), 0);
}

// What to do after a core-map load, given the stored count of incidents the
// user has been told about: "lower" (store n), "none", or "new" with the new
// incidents (the newest n - seen that no reset hides, as far as the answer
// holds them: `part` when it holds fewer), and when every record on file is
// new, the `units` that add them all up. n counts every record on file since
// the resets (the units' records), which keeps growing when the answer holds
// only the newest.
// seenT: the time of the newest record the user was told of, null when
// not stored (newestIncidents).
// A reset since the newest record the user was told of hid records that
// the seen count holds: the records newer than that one are then the news
// (newsSince), however the count went.
function incidentNews(cores, seen, seenT) {
  const units = unitSummaries(cores);
  const n = units.reduce((k, u) => k + u.records, 0);
  if (seen > 0 && seenT != null && resetSince(cores, seenT)) return newsSince(cores, units, n, seen, seenT);
  if (n < seen) return { action: 'lower', n };
  if (n === seen) return { action: 'none', n };
  const vis = seen === 0 ? visibleIncidents(cores) : newestIncidents(cores, seenT == null ? Infinity : seenT);
  const k = n - seen, incs = vis.slice(Math.max(0, vis.length - k));
  return { action: 'new', n, k, incs, part: incs.length < k, units: seen === 0 ? units : null };
}

// Whether a device's records were reset after time t.
function resetSince(cores, t) {
  return Object.keys(DEVICE_GROUPS).some(dev => unitResetTime(cores, dev) > t);
}

// The news after a reset: the records newer than seenT. A unit whose
// first record is newer is new with all its records; of one with older
// records too, its records newer than seenT that the answer holds. No news
// stores the count on file ("lower", or "none" when it is the seen one).
function newsSince(cores, units, n, seen, seenT) {
  const incs = visibleIncidents(cores).filter(i => num(i.t, 0) > seenT);
  const whole = units.filter(u => u.first > seenT);
  const wholeKeys = new Set(whole.map(unitKey));
  const k = whole.reduce((a, u) => a + u.records, 0) + incs.filter(i => !wholeKeys.has(unitKey(unitOfRecord(i)))).length;
  if (k === 0) return { action: n === seen ? 'none' : 'lower', n };
  return { action: 'new', n, k, incs, part: incs.length < k, units: whole.length === units.length ? units : null };
}

// What incidents add up to, in words: wrong results (the sum of their
// counts), crashes (the card's block it; a processor's, RAM's or disk's
// test stops), and other errors (RAM, disks).
function incidentTally(incs) {
  let mis = 0, crash = 0, stopped = 0, other = 0;
  for (const i of incs) {
    if (i.kind === 'mismatch') mis += num(i.n, 0);
    else if (i.kind === 'crash' && incidentDev(i) === 'gpu') crash += 1;
    else if (i.kind === 'crash') stopped += 1;
    else other += Math.max(1, num(i.n, 0));
  }
  return tallyWords(mis, crash, stopped, other);
}

// The same words for units' summaries (unitSummaries): all their records.
function unitTally(units) {
  let mis = 0, crash = 0, stopped = 0, other = 0;
  for (const u of units) {
    mis += u.mismatch;
    if (u.dev === 'gpu') crash += u.crash; else stopped += u.crash;
    other += otherErrors(u);
  }
  return tallyWords(mis, crash, stopped, other);
}

function tallyWords(mis, crash, stopped, other) {
  return joinAnd([mis ? wrongResults(mis) : '', crash ? plural(crash, 'blocare', 'blocări') : '',
    stopped ? plural(stopped, 'test oprit brusc', 'teste oprite brusc') : '', other ? errorCount(other) : '']);
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = {
    fmtDur, fmtNum, fmtUnit, plural, times, joinAnd, stopTempOf, refusalText, reportIdFromHash, newView,
    foldEvent, viewFromReport, runOutcome, progress, runTotal, willSkip, stepHasErrors, stepIcon, stepResult, smTileState,
    testedKinds, passText, verdictOf, crashNotes, runChipText, visibleIncidents, aggregateCores, groupKey,
    foldRunTests, reasonText, rangeText, coreWindowCounts, groupIncidents, incidentNews, newsPlaces, newsWords, incidentTally, coreTestedBy, crashEntries, sysCrashNotes, newsNotice,
    coreTileTip, stepChecked, runTestsCard, cappedNote, coreTableNote, coreCountText, diskPlaceName, unitTally,
    upgradedSeen, newestIncidentTime, fmtDate, timelineWhat, historyTag, historyTested, failedNotes,
  };
}
