'use strict';
// The limits view, the journal and the tester's panels: test boxes, incident
// groups, the GPU core map, the processor, RAM and disk panels.

// ---- limits view and journal ----
function partsLim(r, i) {
  const al = S.A[i].alerts, g = al && al.guard;
  const edit = btn('✎ Editează', 'edit', { 'data-agent': String(i) }, 'small');
  if (!g) return [['lim', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Limite', edit),
    h('p', null, downVia(i) ? 'Limitele lui nu se pot citi acum: ' + downVia(i) + '.' : 'Agentul nu răspunde.'))]];
  const on = obj(g.pause_on);
  const row = (label, value, off) => h('div', { cls: 'lrow' + (off ? ' struck' : '') }, h('span', null, label), h('b', null, value));
  const state = v => h('span', { cls: 'tag ' + (v ? 'ok' : 'dim') }, v ? 'PORNIT' : 'OPRIT');
  const L = guardLimits(g);
  const boxes = [];
  if (g.alerts_only) {
    boxes.push(h('p', { cls: 'note' }, PLATFORM_TEXT.limitsNote[0], h('b', null, PLATFORM_TEXT.limitsNote[1]), PLATFORM_TEXT.limitsNote[2]));
  }
  boxes.push(h('div', { cls: 'lbox' }, h('div', { cls: 'ctitle' }, icon('bell'), 'Alertă temperatură', state(g.enabled)),
    row('CPU', L.cpuAuto ? 'auto (' + L.cpu + ')' : L.cpu, !on.cpu), row('Placă video', L.gpu, !on.gpu), row('SSD', L.disk, !on.disk),
    row('ținut', L.after)));
  boxes.push(h('div', { cls: 'lbox' }, h('div', { cls: 'ctitle' }, icon('bell'), g.alerts_only ? 'Alerte RAM și disc' : 'Alerte', g.alerts_only ? null : state(g.notify)),
    row('RAM liber sub', L.ram), row('disc plin peste', L.diskFull)));
  return [['lim', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Limite', edit),
    h('div', { cls: 'lboxes' }, boxes))]];
}

function partsLog(r, i) {
  const ev = S.A[i].events;
  if (!Array.isArray(ev)) return [['log', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Jurnal probleme · ultimele 48 h'), h('p', { cls: 'muted' }, 'Jurnalul nu e disponibil.'))]];
  const j = journalItems(ev);
  return [['log', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Jurnal probleme · ultimele 48 h', h('span', { cls: 'tag' }, plural(j.problems, 'problemă', 'probleme'))),
    j.items.length ? h('div', { cls: 'journal' }, j.items.map(it => h('div', { cls: 'jrow' },
      h('span', { cls: 'jt muted' }, fmtWhen(it.t)), dot(lvlCls(it.lvl)), h('span', { cls: 'jtext' }, it.text),
      it.note ? null : it.open ? h('span', { cls: 'jd ' + lvlCls(it.lvl) }, 'în curs')
        : h('span', { cls: 'jd muted' }, 'a durat ' + fmtEventDur(it.dur)),
      !it.note && /hot|crit/.test(it.key) && has(it.peak) ? h('span', { cls: 'jd muted' }, ' · maxim ' + fmt(it.peak, 0) + '°C') : null)))
      : h('p', { cls: 'muted' }, 'Nicio problemă în ultimele 48 de ore. ', icon('check')))]];
}

// ---- tester: test boxes ----
function testBox(i, box) {
  const a = S.A[i], B = BOXES[box];
  if (!a.catalog) {
    return h('div', { cls: 'card tbox' }, h('div', { cls: 'ctitle' }, B.title),
      btn('Arată lista de teste', 'showTests', { 'data-agent': String(i) }, 'primary'),
      h('p', { cls: 'muted small' }, a.catErr === 'off' || !a.catErr ? 'pornește aplicația de teste Orvel GPU în fundal' : a.catErr));
  }
  const entries = boxEntries(a.catalog, box);
  if (!entries.length) return null;
  const ticks = boxTicks(ls.get('orvel-tl-' + box), entries);
  const run = runProgress(a.ts, a.run);
  const picked = entries.filter(e => ticks.has(str(e.id)));
  const allDur = entries.filter(e => e.id !== 'ai_hunt').reduce((t, e) => t + (num(e.est_s) || 0), 0);
  const pickDur = picked.reduce((t, e) => t + (num(e.est_s) || 0), 0);
  const entry = e => h('label', { cls: 'tentry' },
    h('input', { type: 'checkbox', 'data-act': 'tick', 'data-box': box, 'data-id': str(e.id), checked: ticks.has(str(e.id)) }),
    h('span', null, h('b', null, str(e.name)), h('span', { cls: 'muted small' }, ' ~' + fmtTestDur(e.est_s)), h('br'), h('span', { cls: 'muted small' }, str(e.desc))));
  const cats = B.cats.filter(c => entries.some(e => e.cat === c));
  const msg = a.boxMsg[box] || '';
  return h('div', { cls: 'card tbox' }, h('div', { cls: 'ctitle' }, B.title),
    cats.length > 1 ? cats.map(c => h('div', { cls: 'tcat' }, h('div', { cls: 'tcatn' }, CATS[c]), entries.filter(e => e.cat === c).map(entry)))
      : entries.map(entry),
    h('div', { cls: 'trow' }, h('span', { cls: 'muted small' }, (picked.length === 1 ? '1 bifat' : plural(picked.length, 'bifat', 'bifate')) + ' · ~' + fmtTestDur(pickDur)),
      h('button', { type: 'button', cls: 'btn', 'data-act': 'startAll', 'data-box': box, 'data-agent': String(i), disabled: run.running || a.starting }, '▶ Toate (~' + fmtTestDur(allDur) + ')'),
      h('button', { type: 'button', cls: 'btn primary', 'data-act': 'startPicked', 'data-box': box, 'data-agent': String(i), disabled: run.running || a.starting || !picked.length }, '▶ Pornește bifate')),
    msg ? h('p', { cls: 'tmsg ' + (msg.startsWith('Nu a pornit') ? 'crit' : 'muted') }, msg) : null,
    run.running ? h('div', { cls: 'trun' },
      h('div', null, 'Test în curs · pasul ' + (run.k + 1) + ' din ' + run.n + ': ' + run.label),
      h('div', { cls: 'muted small' }, run.over ? 'depășește estimarea · ' + fmtTestDur(run.over.spent) + ' din ~' + fmtTestDur(run.over.est)
        : 'rămas ~' + fmtTestDur(run.left)),
      run.skipAhead ? h('div', { cls: 'muted small' }, skipAheadText(run.skipAhead)) : null, bar(run.pct, 'info'),
      h('div', { cls: 'trow' }, testerLink(i, 'detalii în Orvel GPU'),
        btn('Oprește', 'stopTests', { 'data-agent': String(i), 'data-box': box }, 'danger')))
      : run.done ? doneLine(i, box) : null);
}
// The end of the last run as this box tells it: a verdict only when the run
// tested something of the box.
function doneLine(i, box) {
  const a = S.A[i];
  const v = a.run && a.ts && a.run.id === str(a.ts.id) ? boxVerdict(a.run, box) : null;
  return h('div', { cls: 'trun verdict', tabindex: '-1', 'data-verdict': box },
    v ? h('div', null, verdictHead(a.run, box), h('b', { cls: v.cls }, v.tag), (v.tag === 'PROBLEME' ? ' – ' : ' · ') + v.text)
      : h('div', null, 'Ultimul test s-a terminat · rezultatul complet în Orvel GPU'),
    testerLink(i, 'detalii în Orvel GPU'));
}
// The last run's crashes in the tests of one device (cpu, ram, disk) that no
// unit took the blame for, unless the device's errors were reset after it.
// A tester that keeps such a crash in its incident file lists it there, with
// the device's other errors: it is not told twice.
function deviceCrashes(i, box) {
  const a = S.A[i], L = a.run;
  if (!L || !L.summary) return [];
  const reset = resetOf(a.gc, box);
  if (!sinceReset(L.started, reset)) return [];
  const kept = incidentsOf(a.gc, box).filter(r => r.kind === 'crash' && str(r.run) === L.id);
  return runCrashes(L).filter(c => c.box === box && !(box === 'cpu' && c.cpu >= 0) && !kept.some(r => str(r.test) === c.label));
}
const crashLines = list => list.map(c => h('p', { cls: 'crit' }, 'Ultimul test: „' + c.label + '” s-a oprit brusc' + (c.msg ? ': ' + reasonText(c.msg) + '.' : '.')));
const resetLine = (i, dev) => (S.A[i].resetMsg[dev] ? h('p', { cls: 'crit', role: 'alert' }, S.A[i].resetMsg[dev]) : null);

// ---- tester: incident groups (shared by the four panels) ----
function groupTable(i, groups, gpu) {
  const a = S.A[i];
  if (!groups.length) return null;
  // On a narrow screen the message goes under its row, across the table,
  // so that the other columns keep their words whole.
  return h('div', { cls: 'tscroll' }, h('table', { cls: 'tbl groups' },
    h('tr', null, h('th', null, 'De câte ori'), h('th', null, 'Când'), h('th', null, 'Ce'), h('th', null, 'Unde'), gpu ? h('th', null, 'Placa atunci') : null, h('th', { cls: 'msg' }, 'Mesaj')),
    groups.map(g => {
      const last = g.items.reduce((m, x) => (num(x.t) >= num(m.t) ? x : m), g.items[0]);
      const open = { 'data-act': 'group', 'data-agent': String(i), 'data-group': g.key };
      const msg = reasonText(g.msg);
      const rows = [h('tr', Object.assign({ cls: 'grow-row' + (msg ? ' hasmsg' : '') }, open),
        h('td', null, groupDigits(g.items.length)), h('td', null, rangeText(fmtWhen(g.first), fmtWhen(g.last))),
        h('td', null, kindLabel(g.kind, incDev(g.items[0])) + (g.n > 0 && g.kind !== 'crash' ? ' ×' + groupDigits(g.n) : '')), h('td', null, g.test),
        gpu ? h('td', null, [neg(last.clk, ' MHz'), neg(last.temp, '°C'), neg(last.power, ' W')].join(' · ')) : null,
        h('td', { cls: 'msg' }, msg))];
      if (msg) rows.push(h('tr', Object.assign({ cls: 'grow-row gmsg' }, open), h('td', { colspan: gpu ? 5 : 4, cls: 'msg' }, msg)));
      if (a.selGroup === g.key) rows.push(h('tr', { cls: 'grec' }, h('td', { colspan: gpu ? 6 : 5 }, groupRecord(i, g))));
      return rows;
    })));
}
const neg = (v, u) => (has(v) && v >= 0 ? fmt(v, 0, u) : '–');
const KIND_EXPLAIN = {
  mismatch: 'Rezultate greșite = nucleul a calculat aceleași date ca celelalte nuclee, dar a dat alt rezultat (biți greșiți). Nu apare niciun mesaj de eroare: programele primesc pur și simplu numere greșite (la antrenare AI: pierderi NaN, rețea stricată; în jocuri: artefacte).',
  crash: 'Blocare = testul s-a oprit brusc (procesul a murit sau placa n-a mai răspuns) în timp ce lucra acest nucleu.',
  // A crash on the card that named no unit.
  crashLoose: 'Blocare = testul s-a oprit brusc (procesul a murit sau nu a mai răspuns), fără să numească un nucleu anume.',
  // A processor, RAM or disk test's: "blocare" is the card's alone.
  crashTest: 'Testul s-a oprit brusc: procesul lui a murit sau nu a mai răspuns.',
  crashThread: 'Testul s-a oprit brusc (procesul a murit sau nu a mai răspuns) în timp ce lucra acest fir.',
  ram: 'Erori RAM = datele citite din memorie nu sunt cele scrise.',
  disk: 'Erori disc = datele citite de pe disc nu sunt cele scrise.',
};
// The tester's page of agent i, when this browser can reach it: only the
// machine the viewer sits at has it on its own loopback address.
function testerUrl(i) {
  const ag = S.agents[i];
  return ag && ag.self && /^(localhost|127\.0\.0\.1|\[::1\])$/.test(location.hostname) ? TESTER_URL : null;
}
function testerLink(i, text) {
  const u = testerUrl(i);
  return u ? h('a', { href: u, target: '_blank', rel: 'noopener noreferrer' }, text)
    : h('span', { cls: 'muted small' }, 'rezultatele complete sunt în Orvel GPU, pe ' + S.agents[i].name);
}
function groupRecord(i, g) {
  const items = [...g.items].sort((p, q) => num(q.t) - num(p.t));
  const shown = items.slice(0, 500);
  const r0 = items[0] || {};
  const explain = g.kind !== 'crash' ? KIND_EXPLAIN[g.kind] : incDev(r0) !== 'gpu' ? KIND_EXPLAIN[has(r0.cpu) ? 'crashThread' : 'crashTest']
    : !has(r0.sm) && !str(r0.loc) ? KIND_EXPLAIN.crashLoose : KIND_EXPLAIN.crash;
  return h('div', { cls: 'record' },
    explain ? h('p', null, explain) : null,
    h('div', { cls: 'facts' }, fact('Prima dată', fmtWhen(g.first)), fact('Ultima dată', fmtWhen(g.last)),
      fact('Loc', str(r0.loc) || (has(r0.sm) ? 'SM ' + r0.sm : has(r0.cpu) ? 'CPU ' + r0.cpu : str(r0.path))),
      fact('Program', g.test), fact('Mesaj', reasonText(r0.msg))),
    h('div', { cls: 'links' }, runLinks(items, testerUrl(i)).map(l => (l.href ? h('a', { href: l.href, target: '_blank', rel: 'noopener noreferrer' }, 'raport ' + l.id)
      : h('span', { cls: 'muted small' }, 'raport ' + l.id + ' '))),
      testerUrl(i) ? null : h('span', { cls: 'muted small' }, '(rapoartele sunt în Orvel GPU, pe ' + S.agents[i].name + ')')),
    h('table', { cls: 'tbl' }, h('tr', null, h('th', null, 'Când'), h('th', null, 'Ce'), h('th', null, 'Test'), h('th', null, 'MHz'), h('th', null, '°C'), h('th', null, 'W')),
      shown.map(x => h('tr', null, h('td', null, fmtWhen(x.t)), h('td', null, kindLabel(str(x.kind), incDev(x)) + (has(x.n) && x.n > 0 && x.kind !== 'crash' ? ' ×' + groupDigits(x.n) : '')),
        h('td', null, str(x.test || x.prog)), h('td', null, neg(x.clk, '')), h('td', null, neg(x.temp, '')), h('td', null, neg(x.power, ''))))),
    items.length > 500 ? h('p', { cls: 'muted small' }, '… afișate ultimele 500') : null);
}

// ---- tester: GPU core map ----
// The news of new errors on the card: the count the user has seen, each
// place's errors then and the card's reset then are stored per machine, so
// a reload does not notify again and a later reset is known; the tag beside
// the map and the notification count the same errors (newsTotal, newsText).
function coreNews(i) {
  const a = S.A[i];
  const c = gpuCores(a.gc);
  const total = newsTotal(c);
  const key = 'orvel-gce-' + i;
  // What the last check kept is stored too, so a reload does not notify again.
  const nkey = 'orvel-gcen-' + i;
  let mark = a.newsMark;
  if (mark === null) { try { mark = JSON.parse(ls.get(nkey)); } catch (e) { mark = null; } }
  const run = a.run ? a.run.id : mark && typeof mark === 'object' ? str(mark.run) : '';
  // A count stored by an older page, without its reset, is taken as of the
  // reset in force now.
  const reset = resetOf(a.gc, 'gpu'), rkey = key + '-reset';
  if (ls.get(key) != null && ls.get(rkey) == null) ls.set(rkey, String(reset));
  const was = ls.get(rkey);
  const n = incidentNews(ls.get(key), total, mark, run, was != null && reset > Number(was));
  if (n.store !== null) storeSeen(i, n.store, n.cleared ? {} : placeErrors(c), reset);
  a.fresh = n.fresh;
  if (n.notify && typeof Notification !== 'undefined' && Notification.permission === 'granted') {
    try { new Notification('Orvel: erori pe placa video', { body: newsText(c, seenByPlace(i)), icon: '/icon.svg' }); } catch (e) { /* not allowed here */ }
  }
  a.newsMark = n.mark;
  ls.set(nkey, JSON.stringify(n.mark));
}
// Each place's errors when the user last looked, or null.
function seenByPlace(i) {
  if (ls.get('orvel-gce-' + i) == null) return null;
  try { return JSON.parse(ls.get('orvel-gce-' + i + '-by')); } catch (e) { return null; }
}
// The count of the card's errors the user has seen, each place's errors
// then and the card's reset then (coreNews).
function storeSeen(i, count, byPlace, reset) {
  const key = 'orvel-gce-' + i;
  ls.set(key, String(count));
  ls.set(key + '-by', JSON.stringify(byPlace));
  ls.set(key + '-reset', String(reset));
}
// The user has looked at the core map: what it holds now is seen.
function coresSeen(i) {
  const a = S.A[i];
  const c = gpuCores(a.gc);
  storeSeen(i, newsTotal(c), placeErrors(c), resetOf(a.gc, 'gpu'));
  a.fresh = 0;
}
// A table of grouped records, with the note that says when it holds fewer
// than the place has on record (tableNote).
function recordsTable(i, incs, records, gpu) {
  const groups = groupIncidents(incs, 300);
  const note = tableNote(groups, records);
  return [note ? h('p', { cls: 'muted small', 'data-table-note': '' }, note) : null, groupTable(i, groups, gpu)];
}
function coreMap(i) {
  const a = S.A[i];
  if (!a.gc) return h('div', { cls: 'card' }, h('p', { cls: 'muted' }, 'Se încarcă nucleele plăcii…'));
  const c = gpuCores(a.gc, a.sms, a.run ? [a.run.sm] : []);
  const tags = coreTags(c, a.sms > 0 || c.map.bySm.size > 0);
  const head = h('div', { cls: 'ctitle', id: 'coresTitle', tabindex: '-1' }, 'Nucleele plăcii video (SM)', tags.count ? h('span', { cls: 'tag' }, tags.count) : null,
    h('span', { cls: 'tag ' + tags.cls }, tags.text),
    a.fresh > 0 ? h('span', { cls: 'tag warn' }, newsCount(a.fresh)) : null,
    a.fresh > 0 ? btn('am văzut', 'seen', { 'data-agent': String(i) }, 'small') : null,
    btn('Reset', 'reset', { 'data-agent': String(i), 'data-dev': 'gpu' }, 'small danger'));
  const body = [];
  body.push(resetLine(i, 'gpu'));
  if (!c.map.bySm.size) {
    body.push(h('p', { cls: 'muted' }, 'Harta nucleelor lipsește: nucleele apar după număr, fără locul lor pe placă.' +
      (a.sms > 0 ? '' : ' Apasă „Arată lista de teste” ca să apară toate nucleele plăcii.')));
  }
  if (c.grid.length) {
    body.push(h('div', { cls: 'smgrid' }, c.grid.map(sm => h('button', {
      type: 'button', cls: 'sm ' + c.state(sm) + (a.selCore === sm ? ' sel' : ''), 'data-act': 'core', 'data-agent': String(i), 'data-core': String(sm),
      title: coreTileTitle(c, sm),
    }, String(sm)))));
    body.push(h('p', { cls: 'muted small' }, 'verde = testat fără erori · roșu = a dat erori (memorat) · gri = netestat de la ultimul reset'));
  }
  if (c.loose.length) {
    body.push(h('p', { cls: 'small' }, 'Erori pe locuri fără număr: ', c.loose.map(l => h('a', { href: '#', 'data-act': 'core', 'data-agent': String(i), 'data-core': 'loc:' + l }, looseLabel(l) + ' '))));
  }
  if (a.selCore !== null) {
    const key = typeof a.selCore === 'string' && a.selCore.startsWith('loc:') ? a.selCore.slice(4) : a.selCore;
    const place = typeof key === 'number' && c.map.bySm.has(key) ? ' (' + placeLabel(c.map.bySm.get(key)) + ')' : '';
    const name = typeof key === 'number' ? 'Nucleul ' + key + place : key === '' ? NO_SM_PLACE[0].toUpperCase() + NO_SM_PLACE.slice(1) : 'Locul ' + key;
    const st = c.per.get(key);
    if (!st) {
      // Errors a reset cleared were found all the same: say when they went.
      const gone = c.cleared.get(key);
      body.push(h('p', { cls: c.state(key) === 'good' ? 'ok' : 'muted' }, name + ' – ' +
        (gone ? 'erorile memorate au fost șterse ' + fmtWhen(gone) + '; nicio eroare nouă de atunci.' : 'nicio eroare găsită vreodată.')));
    } else {
      body.push(h('div', { cls: 'coredet' }, h('b', null, name), h('p', { 'data-count': '' }, placeCountText(st, 'gpu')),
        h('div', { cls: 'facts' }, fact('Rezultate greșite', groupDigits(st.mismatch)), fact('Blocări', groupDigits(st.crash)), fact('Erori driver', groupDigits(st.other)),
          fact('Prima dată', fmtWhen(st.first)), fact('Ultima dată', fmtWhen(st.last))),
        cappedLine(st.capped),
        h('p', { cls: 'warn small' }, 'Memorat permanent. Un nucleu care greșește sau blochează placa înseamnă de obicei defect hardware (garanție).'),
        recordsTable(i, st.incs, st.records, true)));
    }
  }
  return h('div', { cls: 'card' }, head, body);
}

// ---- tester: processor, RAM and disk panels ----
function cpuPanel(i) {
  const a = S.A[i];
  if (!a.gc || !a.cc) return null;
  const t = cpuThreads(a.gc, a.cc);
  const sel = t.threads.find(x => x.cpu === a.selThread);
  const body = [];
  if (sel) {
    const sb = siblingsOf(a.cc, sel.cpu);
    body.push(h('div', { cls: 'coredet' }, h('b', null, 'Firul ' + sel.cpu + ' · nucleul fizic ' + (sb.phys === null ? '–' : sb.phys) + ' (fire: ' + sb.sibs.join(', ') + ')'),
      sel.bad ? h('p', { 'data-count': '' }, placeCountText(sel, 'cpu')) : null,
      cappedLine(sel.capped),
      sel.bad ? h('div', null, recordsTable(i, sel.incs, sel.records, false)) : h('p', { cls: sel.clearedAt && sel.cls !== 'good' ? 'muted' : 'ok' }, 'Nicio eroare memorată pe acest fir' +
        (sel.clearedAt ? '; erorile memorate au fost șterse ' + fmtWhen(sel.clearedAt) + '.' : '.')),
      obj(a.cc).ctl ? null : h('p', { cls: 'muted small' }, PLATFORM_TEXT.threadBlock)));
  }
  const crashed = deviceCrashes(i, 'cpu');
  return h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Nucleele procesorului · teste', h('span', { cls: 'tag' }, plural(t.threads.length, 'fir', 'fire')),
    h('span', { cls: 'tag ' + (t.bad || t.looseTotals || crashed.length ? 'crit' : t.tested ? 'ok' : 'dim') },
      t.bad ? plural(t.bad, 'fir', 'fire') + ' cu erori' : t.looseTotals || crashed.length ? 'testul s-a oprit brusc' : t.tested ? 'fără erori' : 'netestat încă'),
    btn('Reset', 'reset', { 'data-agent': String(i), 'data-dev': 'cpu' }, 'small danger')),
  resetLine(i, 'cpu'), crashLines(crashed),
  h('div', { cls: 'smgrid' }, t.threads.map(x => h('button', { type: 'button', cls: 'sm ' + x.cls + (a.selThread === x.cpu ? ' sel' : ''), 'data-act': 'thread', 'data-agent': String(i), 'data-cpu': String(x.cpu),
    title: 'Firul ' + x.cpu + (x.bad ? ' · ' + placeCountText(x, 'cpu') : x.cls === 'untested' ? ' · netestat' : '') +
      (x.clearedAt ? ' · erorile memorate au fost șterse ' + fmtWhen(x.clearedAt) : '') }, String(x.cpu)))),
  h('p', { cls: 'muted small' }, obj(a.cc).ctl ? 'verde = fără erori · roșu = a dat erori (memorat) · tăiat = blocat · gri = netestat. Apasă pe un fir pentru detalii și blocare.'
    : 'verde = fără erori · roșu = a dat erori (memorat) · gri = netestat. Apasă pe un fir pentru detalii.'),
  t.looseTotals ? h('div', { cls: 'loose' }, h('p', { cls: 'small' }, 'Erori pe locuri fără număr: ' + placeCountText(t.looseTotals, 'cpu')), cappedLine(t.looseCapped),
    recordsTable(i, t.loose, t.looseTotals.records, false)) : null,
  body);
}
// The last run's ends of the box's tests that the incident file does not
// hold, as records: its crashes (deviceCrashes), timed by the run's start,
// and its steps stopped or that could not run (runEnds), unless the
// device's errors were reset after the run began. The ends of other runs
// are the end records of the results file (ramTest, diskTests).
function runEndRecords(i, box) {
  const a = S.A[i], L = a.run;
  const crashes = deviceCrashes(i, box).map(c => ({ t: num(L.started), kind: 'crash', test: c.label, msg: c.msg, run: str(L.id) }));
  const reset = resetOf(a.gc, box);
  const ends = L && sinceReset(L.started, reset) ? runEnds(L, box) : [];
  return crashes.concat(ends);
}
// Under a unit's stored errors: when runs they come from kept only part of theirs.
const cappedLine = runs => (runs.length ? h('p', { cls: 'small', 'data-capped': '' }, cappedNote(runs.length)) : null);
const testLines = (t, figures) => lastTestLines(t, figures).map(l => h('div', l.cls ? { cls: l.cls } : null, l.text));
function ramPanel(i) {
  const a = S.A[i];
  if (!a.gc) return null;
  const incs = incidentsOf(a.gc, 'ram');
  const all = deviceTotals(a.gc, 'ram');
  const n = all.errors - all.crash;
  const t = ramTest(a.gc, runEndRecords(i, 'ram'));
  return h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Test RAM',
    n ? h('span', { cls: 'tag crit' }, plural(n, 'eroare memorată', 'erori memorate')) : t.crashed ? h('span', { cls: 'tag crit' }, 'testul s-a oprit brusc')
      : t.end ? h('span', { cls: 'tag warn' }, t.end.kind === 'error' ? 'ultimul test ' + NOT_RUN : 'ultimul test oprit')
        : t.result ? h('span', { cls: 'tag ok' }, 'fără erori') : null,
    btn('Reset', 'reset', { 'data-agent': String(i), 'data-dev': 'ram' }, 'small danger')),
  resetLine(i, 'ram'),
  t.result || t.end ? h('div', null, testLines(t, ramFigures))
    : all.records ? null : h('p', { cls: 'muted' }, noTestText('ram', resetOf(a.gc, 'ram'))),
  cappedLine(all.capped), recordsTable(i, incs, all.records, false));
}
function diskPanel(i) {
  const a = S.A[i];
  if (!a.gc) return null;
  const disks = diskTests(a.gc, runEndRecords(i, 'disk'));
  const incs = incidentsOf(a.gc, 'disk');
  const all = deviceTotals(a.gc, 'disk');
  return h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Rezultate teste discuri',
    disks.some(x => x.crashed) ? h('span', { cls: 'tag crit' }, 'testul s-a oprit brusc') : null,
    btn('Reset', 'reset', { 'data-agent': String(i), 'data-dev': 'disk' }, 'small danger')),
    resetLine(i, 'disk'),
    disks.length ? disks.map(x => h('div', { cls: 'drow dres' }, h('b', null, x.label), h('div', { cls: 'dtest' }, testLines(x, diskFigures))))
      : all.records ? null : h('p', { cls: 'muted' }, noTestText('disk', resetOf(a.gc, 'disk'))),
    cappedLine(all.capped), recordsTable(i, incs, all.records, false));
}
