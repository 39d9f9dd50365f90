'use strict';
// The core memory's map, its window, the reset and the news toast.

// ---- core memory ----
async function loadCores() {
  if (!online) return;
  let c;
  try { c = await api('/api/cores'); } catch (e) { return; }
  if (closed || !c || typeof c !== 'object') return;
  cores = c;
  renderCores();
  checkNews();
}

function renderCores() {
  if (!cores) return;
  coreAgg = aggregateCores(cores, firstGpuSms());
  const a = coreAgg;
  show($('corePanel'), a.shown.length > 0 || a.locGroups.length > 0);
  replaceKeyed($('coreGrid'), a.shown.map(sm => {
    const g = a.groups.get(sm);
    const loc = a.map[sm] != null ? str(a.map[sm]) : '';
    const tested = coreTestedBy(runTestsList(), cores, sm);
    const tip = coreTileTip(sm, loc, g, tested, a.cleared.get(sm));
    return h('button', { cls: 'core ' + (g ? 'bad' : tested ? 'ok' : 'none'), type: 'button', 'data-sm': sm, title: tip,
      'aria-label': tip, onclick: () => openCoreWindow(sm) }, String(sm), g ? h('span', { cls: 'bang', 'aria-hidden': 'true' }, '!') : null);
  }), 'data-sm');
  const sub = $('coreSub');
  sub.replaceChildren(plural(a.shown.length, 'nucleu', 'nuclee') + ' · ' + (a.smGroups.length ? a.smGroups.length + ' cu erori' : 'niciunul cu erori'));
  if (a.locGroups.length) {
    const first = a.locGroups[0];
    sub.append(' · ', h('a', { href: '#', id: 'locLink', onclick: ev => { ev.preventDefault(); openCoreWindow('loc:' + first.loc); } },
      plural(a.locGroups.length, 'loc fără număr', 'locuri fără număr')));
  }
  show($('coreMapNote'), a.mapped);
  const chip = $('coreChip');
  if (a.smGroups.length) {
    chip.textContent = '⚠ ' + (a.smGroups.length === 1 ? 'Nucleul ' + a.smGroups[0].sm : a.smGroups.length + ' nuclee') + ' cu erori';
  }
  show(chip, a.smGroups.length > 0);
}

function openCoreWindow(key) {
  const a = coreAgg || aggregateCores(cores || {}, firstGpuSms());
  const g = a.groups.get(key);
  const isSm = typeof key === 'number';
  const loc = isSm ? (a.map[key] != null ? str(a.map[key]) : g ? g.loc : '') : (g ? g.loc : str(key).slice(4));
  const place = loc === NO_SM_PLACE ? loc[0].toUpperCase() + loc.slice(1) : 'Locul ' + loc;
  const title = (isSm ? 'Nucleul (SM) ' + key : place) + (isSm && loc ? ' · ' + loc : '');
  const kids = [h('h2', null, title)];
  if (!g) {
    // Errors a reset cleared were found all the same: say when they went.
    const gone = a.cleared.get(key);
    const coreTested = isSm && coreTestedBy(runTestsList(), cores, key);
    kids.push(h('p', null, coreTested ? 'Fără erori.' : gone ? 'Nicio eroare memorată (netestat de la ștergere).' : 'Nicio eroare memorată (încă netestat).'),
      h('p', { cls: 'muted' }, gone ? 'Erorile memorate pe acest nucleu au fost șterse pe ' + fmtDate(gone) + (coreTested ? '; de atunci nu a mai dat erori.' : '.')
        : 'Pe acest nucleu nu s-a găsit niciodată nicio eroare.'));
  } else {
    const [lead, counts] = coreWindowCounts(g);
    kids.push(h('div', { cls: 'redbox' }, h('b', null, lead), ' ' + counts,
      h('br'), fmtDate(g.first) === fmtDate(g.last) ? 'Când: ' + fmtDate(g.first) + '.' : 'Prima dată: ' + fmtDate(g.first) + ' · ultima dată: ' + fmtDate(g.last) + '.',
      h('br'), 'Erorile rămân memorate chiar dacă nu mai apar; de obicei înseamnă un defect hardware al plăcii.'));
    if (g.capped.length) kids.push(h('p', { cls: 'muted', id: 'coreWinCapped' }, cappedNote(g.capped.length)));
    const shown = groupIncidents(g.incs).slice(0, 300);
    const part = coreTableNote(shown.reduce((k, x) => k + x.count, 0), g.records);
    if (part) kids.push(h('p', { cls: 'muted', id: 'coreWinPart' }, part));
    const rows = shown.map(x => {
      const i = x.latest;
      const what = i.kind === 'mismatch' ? wrongResults(x.n)
        : i.kind === 'crash' ? 'a blocat placa ' + times(x.count) : str(i.kind) + ' · ' + errorCount(Math.max(x.n, x.count));
      const range = rangeText(fmtDate(x.first), fmtDate(x.last));
      return h('tr', null, h('td', null, groupDigits(x.count)), h('td', null, range),
        h('td', null, what), h('td', null, str(i.test)),
        h('td', null, fmtUnit(i.clk, 0, ' MHz') || '–'), h('td', null, fmtUnit(i.temp, 0, ' °C') || '–'),
        h('td', null, fmtUnit(i.power, 0, ' W') || '–'), h('td', null, reasonText(i.msg)));
    });
    kids.push(h('div', { cls: 'scroll' }, h('table', null,
      h('thead', null, h('tr', null, ['Semnalări', 'Când', 'Ce', 'Test', 'Frecvență', 'Temp.', 'Consum', 'Mesaj'].map(x => h('th', null, x)))),
      h('tbody', null, rows))));
  }
  kids.push(h('div', { cls: 'actions' },
    g ? h('button', { cls: 'btn danger', id: 'coreWinReset', type: 'button', onclick: resetCores, disabled: !online }, 'Reset (șterge erorile memorate)') : null,
    h('button', { cls: 'btn', id: 'coreWinClose', type: 'button', 'data-autofocus': true, onclick: closeModal }, 'Închide')));
  openModal(null, ...kids);
}

async function resetCores() {
  if (!window.confirm('Ștergi toate erorile memorate pentru nuclee? (se păstrează o copie de siguranță în dosarul aplicației; erorile vechi din jurnalul driverului nu mai sunt readăugate)')) return;
  try {
    await api('/api/cores/reset', { dev: 'gpu' });
  } catch (e) {
    msgBox('Nu am putut șterge: ' + reasonText(e.message));
    return;
  }
  // The stored count is not zeroed: the next load finds fewer visible
  // incidents than it and lowers it, so old incidents are never new again.
  closeModal();
  loadCores();
}

function hideToast() {
  const t = $('toast');
  const had = t.contains(document.activeElement);
  t.hidden = true;
  document.body.style.paddingBottom = '';
  if (had && focusable($('coreChip'))) $('coreChip').focus();
}

function checkNews() {
  let seen = Math.max(0, int(lsGet('og-seen'), 0));
  // Once, the count an older page stored becomes a count of every record.
  if (lsGet('og-seen-of') !== 'units') {
    seen = upgradedSeen(seen, cores);
    lsSet('og-seen', String(seen));
    lsSet('og-seen-of', 'units');
  }
  // The newest record the user was told of, kept with the count they saw.
  const seenT = num(lsGet('og-seen-t'), NaN);
  const r = incidentNews(cores, seen, Number.isNaN(seenT) ? null : seenT);
  const newest = newestIncidentTime(cores);
  const saw = () => { lsSet('og-seen', String(r.n)); lsSet('og-seen-t', String(newest)); };
  if (r.action !== 'new') saw();
  // The desktop notification comes once for new errors, then not again
  // until the user has looked at them or a new run started; the toast keeps
  // its live count.
  let mark = null;
  try { mark = JSON.parse(lsGet('og-told')); } catch (e) { mark = null; }
  const run = view && !view.report ? view.id : mark && typeof mark === 'object' ? str(mark.run) : '';
  // What the user has seen of the records on file now: after a reset,
  // fewer than the count stored. A mark from before the reset (more errors
  // than are on file) comes down to it, so that new errors are told.
  const had = r.action === 'new' ? r.n - r.k : r.n;
  if (mark && typeof mark === 'object' && num(mark.total, 0) > r.n) mark = { total: had, seen: had, run: str(mark.run), told: false };
  const told = newsNotice(mark, had, r.n, run);
  lsSet('og-told', JSON.stringify(told.mark));
  if (r.action !== 'new') return;
  const words = newsWords(r.incs, coreAgg ? coreAgg.map : {}, r.units, r.part);
  const what = words.what, body = words.body;
  const t = $('toast');
  t.replaceChildren(
    h('div', { cls: 'ttitle' }, '⚠ Erori noi pe ' + what),
    h('div', null, body),
    h('div', { cls: 'actions' },
      h('button', { cls: 'btn primary', id: 'toastSee', type: 'button', onclick: () => {
        saw(); hideToast();
        seeNews(words.see);
      } }, 'Vezi'),
      h('button', { cls: 'btn', id: 'toastOk', type: 'button', onclick: () => { saw(); hideToast(); } }, 'Am înțeles')));
  t.hidden = false;
  placeToast();
  // The end of the page (the history's last rows) scrolls clear of the toast.
  document.body.style.paddingBottom = (t.getBoundingClientRect().height + 24) + 'px';
  try {
    if (told.notify && 'Notification' in window && Notification.permission === 'granted') {
      new Notification('Orvel GPU: erori pe ' + what, { body, icon: '/icon.svg' });
    }
  } catch (e) { /* not offered */ }
}

// Where "Vezi" leads: the core window of a place on the card; for a
// processor, RAM or disk record, the result of its run (the verdict lists
// it), opened as a report when the page shows another run; while another
// run is followed, the run's row in the history. The focus goes with it.
function seeNews(see) {
  if (see && see.core != null) { openCoreWindow(see.core); return; }
  const id = see ? see.run : '';
  if (view && id && view.id === id) {
    const box = view.summary ? $('verdict').querySelector('.verdict') : null;
    const at = box || $('runTitle');
    if (!box) at.tabIndex = -1;
    $(box ? 'resultPanel' : 'runPanel').scrollIntoView({ behavior: 'smooth', block: 'start' });
    at.focus({ preventScroll: true });
    return;
  }
  const row = [...$('histBody').querySelectorAll('.hrow')].find(x => x.getAttribute('data-id') === id);
  if (liveMode && row) {
    row.scrollIntoView({ behavior: 'smooth', block: 'center' });
    row.focus({ preventScroll: true });
    return;
  }
  // Opens the report, or says why it cannot.
  openReport(id);
}

// The toast keeps clear of the control that has the focus: it moves to the
// top of the window when it would cover it at the bottom.
function placeToast() {
  const t = $('toast');
  if (closed || !t || t.hidden) return;
  const a = document.activeElement;
  t.classList.remove('up');
  if (!a || a === document.body || t.contains(a)) return;
  const r = a.getBoundingClientRect(), q = t.getBoundingClientRect();
  const overlap = r.right > q.left && r.left < q.right && r.bottom > q.top && r.top < q.bottom;
  if (overlap) t.classList.add('up');
}
