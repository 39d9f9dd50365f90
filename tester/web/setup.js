'use strict';
// Choosing and starting: the controls, GPUs, presets, the test list, starting
// a plan and polling the run.

// Buttons that need the tester, or that must wait for the run to end.
function updateControls() {
  if (closed) return;
  const busy = liveMode || !online;
  $('startBtn').disabled = busy || starting;
  if (sel) renderBar();
  $('stopBtn').disabled = !online;
  $('quitBtn').disabled = !online;
  $('coreReset').disabled = !online;
  $('reprobeBtn').disabled = !online || reprobing;
  const r = $('coreWinReset');
  if (r) r.disabled = !online;
  const dl = $('dlLink');
  if (dl) {
    dl.classList.toggle('off', !online);
    if (online) { dl.removeAttribute('aria-disabled'); dl.removeAttribute('tabindex'); }
    else { dl.setAttribute('aria-disabled', 'true'); dl.setAttribute('tabindex', '-1'); }
  }
}

// ---- information ----
function firstGpuSms() {
  return info && Array.isArray(info.gpus) && info.gpus[0] ? int(info.gpus[0].sms, 0) : 0;
}

function selectedGpu() {
  if (!usable) return null;
  const idx = int($('devSel').value, NaN);
  return info.gpus.find(g => int(g.index, 0) === idx) || info.gpus[0];
}

function renderNoGpu(detail) {
  show($('noGpu'), true);
  $('noGpuDetail').textContent = detail ? 'Detaliu: ' + detail : '';
  show($('noGpuDetail'), !!detail);
  $('noGpuWhy').textContent = PLATFORM_TEXT.noGpuWhy;
  show($('gpuPanel'), false);
  show($('presetPanel'), false);
}

function applyInfo() {
  $('dataDir').textContent = str(info.data_dir);
  usable = info.cuda === true && Array.isArray(info.gpus) && info.gpus.length > 0;
  if (!usable) {
    renderNoGpu(str(info.error));
  } else {
    show($('noGpu'), false);
    const selEl = $('devSel'), prev = selEl.value;
    selEl.replaceChildren(...info.gpus.map(g => h('option', { value: int(g.index, 0) }, int(g.index, 0) + ': ' + str(g.name))));
    if (prev && info.gpus.some(g => String(int(g.index, 0)) === prev)) selEl.value = prev;
    show(selEl, info.gpus.length >= 2);
    renderGpuTiles();
    const note = $('clockNote');
    note.replaceChildren();
    if (!str(info.clock_lock)) {
      note.append('Testul pe frecvențe fixe din planurile Complet și Maxim are nevoie de drepturi de administrator. ',
        'Pornește Orvel GPU cu ', h('b', null, PLATFORM_TEXT.adminHow), ' dacă vrei și acest test. ',
        'Celelalte teste merg normal.');
    }
    show(note, !str(info.clock_lock));
    show($('gpuPanel'), true);
    renderPresets();
    show($('presetPanel'), !(view && !view.report && liveMode));
  }
  renderList();
  renderCores();
  updateControls();
}

function renderGpuTiles() {
  const g = selectedGpu();
  if (!g) return;
  const tile = (k, v) => h('div', { cls: 'tile' }, h('div', { cls: 'k' }, k), h('div', { cls: 'v' }, v));
  $('gpuTiles').replaceChildren(
    tile('Model', str(g.name)),
    tile('Memorie video', fmtNum(num(g.vram_mb, 0) / 1024, 1) + ' GB'),
    tile('Nuclee (SM)', String(int(g.sms, 0))),
    tile('Arhitectură CUDA', str(g.cc)),
    tile('Frecvență maximă', num(g.max_clock, -1) > 0 ? Math.round(num(g.max_clock, 0)) + ' MHz' : '–'),
    tile('Driver', str(info.driver) || '–'),
    tile('CUDA', str(info.cuda_version) || '–'),
    tile('Slot PCIe', str(g.bus) || '–'));
}

function renderPresets() {
  const list = Array.isArray(info.presets) ? info.presets.filter(p => p && p.id != null) : [];
  if (list.length && !list.some(p => str(p.id) === preset)) preset = str(list[0].id);
  $('presetCards').replaceChildren(...list.map(p => {
    const id = str(p.id);
    return h('button', { cls: 'card' + (id === preset ? ' on' : ''), 'data-preset': id, type: 'button',
      'aria-pressed': id === preset ? 'true' : 'false', onclick: () => choosePreset(id) },
      h('div', { cls: 'cardhead' }, h('span', { cls: 'name' }, presetName(id)),
        h('span', { cls: 'dur' }, '~' + fmtDur(p.est_s))),
      PRESETS[id] && PRESETS[id].desc ? h('div', { cls: 'desc' }, PRESETS[id].desc) : null);
  }));
}

// The cards are marked in place: drawing them again would take the focus
// away from the card just chosen.
function choosePreset(id) {
  preset = id;
  for (const c of $('presetCards').querySelectorAll('.card')) {
    const on = c.getAttribute('data-preset') === id;
    c.classList.toggle('on', on);
    c.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
}

function showStopTempNote() {
  const r = stopTempOf($('stopTemp').value);
  $('stopTempNote').textContent = r.note;
  show($('stopTempNote'), !!r.note);
}

// ---- test list ----
function catalog() { return info && Array.isArray(info.catalog) ? info.catalog.filter(g => g && g.id != null) : []; }
function catName(cat) { const c = CATS.find(x => x.cat === cat); return c ? c.name : str(cat); }
function visibleGroups() { return catalog().filter(g => ttab === 'all' || g.cat === ttab); }
function saveSel() { lsSet('og-sel', JSON.stringify([...sel])); }

function renderList() {
  const cat = catalog();
  show($('listPanel'), cat.length > 0);
  if (!cat.length) return;
  if (sel === null) {
    let stored = null;
    try { stored = JSON.parse(lsGet('og-sel') || 'null'); } catch (e) { stored = null; }
    if (Array.isArray(stored) && stored.length) sel = new Set(stored.map(str));
    else sel = new Set(cat.filter(g => g.id !== 'ai_hunt').map(g => str(g.id)));
    ttab = lsGet('og-tab') || 'all';
  }
  const present = CATS.filter(c => cat.some(g => g.cat === c.cat));
  if (ttab !== 'all' && !present.some(c => c.cat === ttab)) ttab = 'all';
  $('tabs').replaceChildren(
    h('button', { cls: 'tab' + (ttab === 'all' ? ' on' : ''), 'data-tab': 'all', type: 'button', onclick: () => setTab('all') },
      'Toate', h('span', { cls: 'cnt' }, String(cat.length))),
    ...present.map(c => h('button', { cls: 'tab' + (ttab === c.cat ? ' on' : ''), 'data-tab': c.cat, type: 'button',
      onclick: () => setTab(c.cat) }, c.name, h('span', { cls: 'cnt' }, String(cat.filter(g => g.cat === c.cat).length)))));
  const vis = visibleGroups();
  const blocks = [];
  for (const c of CATS) {
    const gs = vis.filter(g => g.cat === c.cat);
    if (!gs.length) continue;
    blocks.push(h('div', { cls: 'cat' },
      h('div', { cls: 'cathead' }, h('b', null, c.name), ' ', h('span', { cls: 'muted' }, c.sub + ' · ' + plural(gs.length, 'test', 'teste'))),
      ...gs.map(g => {
        const id = str(g.id);
        const box = h('input', { type: 'checkbox', 'data-id': id });
        box.checked = sel.has(id);
        box.addEventListener('change', () => {
          if (box.checked) sel.add(id); else sel.delete(id);
          saveSel();
          renderBar();
        });
        return h('label', { cls: 'grp' }, box,
          h('span', { cls: 'gtext' }, h('span', { cls: 'gname' }, str(g.name)), h('span', { cls: 'gdesc' }, str(g.desc))),
          h('span', { cls: 'dur' }, '~' + fmtDur(g.est_s)));
      })));
  }
  $('groups').replaceChildren(...blocks);
  renderBar();
}

function setTab(t) {
  ttab = t;
  lsSet('og-tab', t);
  renderList();
  const b = $('tabs').querySelector('[data-tab="' + t + '"]');
  if (b) b.focus();
}

function renderBar() {
  const vis = visibleGroups();
  const chosen = vis.filter(g => sel.has(str(g.id)));
  const suffix = ttab !== 'all' ? ' (' + catName(ttab) + ')' : '';
  const est = gs => gs.reduce((a, g) => a + Math.max(0, num(g.est_s, 0)), 0);
  const n = chosen.length;
  $('selCount').textContent = (n === 1 ? '1 test bifat' : plural(n, 'test', 'teste') + ' bifate') + suffix +
    ' · durată estimată ~' + fmtDur(est(chosen));
  const all = vis.filter(g => g.id !== 'ai_hunt');
  const busy = liveMode || !online || starting;
  $('runAllBtn').textContent = '▶ Toate' + suffix + ' (~' + fmtDur(est(all)) + ')';
  $('runAllBtn').disabled = all.length === 0 || busy;
  $('runSelBtn').disabled = n === 0 || busy;
  $('listBusy').textContent = liveMode ? 'Un test rulează: poți porni altul după ce se termină.' : '';
  show($('listBusy'), liveMode);
}

// ---- starting ----
function askNotify() {
  try {
    if ('Notification' in window && Notification.permission === 'default') {
      const p = Notification.requestPermission();
      if (p && p.catch) p.catch(() => {});
    }
  } catch (e) { /* not offered */ }
}

async function startPlan(fields, btn, refusal) {
  if (starting || liveMode || !online) return;
  askNotify();
  closeReport();
  const g = selectedGpu();
  fields.device = g ? String(int(g.index, 0)) : '0';
  fields.stop_temp = $('stopTemp').value;
  starting = true;
  btn.disabled = true;
  try {
    await api('/api/start', fields);
    since = 0; view = null; liveMode = true; bringRun = true;
    poll();
  } catch (e) {
    msgBox(refusal + refusalText(e.message), btn);
  } finally {
    starting = false;
    updateControls();
  }
}

// ---- polling ----
async function poll() {
  if (polling || closed) return;
  if (!online && (offlineTicks++ % 3) !== 0) return;
  polling = true;
  try {
    const asked = since;
    let st;
    try {
      st = await api('/api/state?since=' + asked);
    } catch (e) {
      noteFailure(e);
      return;
    }
    noteSuccess();
    if (closed || !st || typeof st !== 'object') return;
    const tested = JSON.stringify(runTestsList());
    runTests = foldRunTests(runTests, st, asked);
    if (cores && JSON.stringify(runTestsList()) !== tested) renderCores();
    const total = int(st.total, 0);
    // The run this page followed is not the tester's run any more: the
    // tester ended during it and a new one answers. Show what its file holds.
    if (liveMode && view && !view.report && str(st.id) !== view.id && st.status !== 'running') {
      const lost = view.id;
      liveMode = false;
      await showEndedRun(lost);
      return;
    }
    if (!(st.status === 'running' || (liveMode && total !== 0))) return;
    const events = Array.isArray(st.events) ? st.events : [];
    if (!view || view.report || view.id !== str(st.id) || total < since) {
      view = newView(st.id);
      since = 0;
      // Events counted from another run's position would fold into the
      // wrong place: ask again from the start.
      if (asked !== 0) return;
    }
    for (const e of events) foldEvent(view, e);
    view.willSkip = willSkip(st);
    since = total;
    liveMode = true;
    show($('presetPanel'), usable && st.status !== 'running');
    drawRun();
    if (st.status !== 'running') {
      liveMode = false;
      show($('presetPanel'), usable);
      drawRun();
      // The history and the core grid above the verdict change with the
      // run's end: scroll once they are drawn, or the verdict lands off
      // its place.
      await loadHistory();
      if (closed) return;
      updateControls();
      bringVerdict();
    } else if (bringRun) {
      bringRun = false;
      $('runPanel').scrollIntoView({ behavior: 'smooth', block: 'start' });
      const stop = $('stopBtn');
      if (focusable(stop)) stop.focus({ preventScroll: true });
    }
  } finally {
    polling = false;
    updateControls();
  }
}

// The end of a followed run: its verdict is brought into view, and the
// focus, when it was on the stop button, moves to the verdict. Called once
// everything above it is drawn: a smooth scroll keeps the place it set out
// for.
function bringVerdict() {
  bringRun = false;
  if ($('modal').open || $('resultPanel').hidden) return;
  const a = document.activeElement;
  const box = $('verdict').querySelector('.verdict');
  $('resultPanel').scrollIntoView({ behavior: 'smooth', block: 'start' });
  if (box && (!a || a === document.body || a === $('stopBtn') || !focusable(a))) box.focus({ preventScroll: true });
}

async function showEndedRun(id) {
  const history = loadHistory();
  show($('presetPanel'), usable);
  const text = await fetchReport(id);
  await history;
  if (closed) return;
  if (text == null) {
    view = null;
    hideRun();
  } else {
    view = viewFromReport(id, text);
    view.ended = true;
    drawRun();
  }
  updateControls();
  if (view) bringVerdict();
}
