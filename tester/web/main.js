'use strict';
// Quitting, wiring the controls, and start-up.

// ---- quit ----
// Closing ends the program, not just the tab: it is asked for first, with
// the safe choice focused, so a stray Enter or click never quits.
function quit() {
  const text = liveMode ? 'Un test rulează. Îl opresc și închid aplicația?' : 'Închid aplicația Orvel GPU?';
  openModal($('quitBtn'), h('p', { cls: 'msg' }, text),
    h('div', { cls: 'actions' },
      h('button', { cls: 'btn', type: 'button', 'data-autofocus': true, onclick: closeModal }, 'Renunță'),
      h('button', { id: 'quitYes', cls: 'btn danger', type: 'button', onclick: quitNow }, 'Închide')));
}

async function quitNow() {
  closeModal();
  try { await api('/api/quit', {}); } catch (e) { /* closing anyway */ }
  closed = true;
  for (const t of timers) clearInterval(t);
  closeModal();
  document.body.classList.remove('offline');
  document.body.replaceChildren(h('div', { cls: 'closed' }, h('h1', null, 'Orvel GPU s-a închis'), h('p', null, 'Poți închide această filă.')));
}

// ---- wiring and start-up ----
async function reprobe() {
  const b = $('reprobeBtn'), note = $('reprobeNote');
  reprobing = true;
  b.disabled = true;
  b.textContent = 'Caut…';
  note.textContent = 'Caut plăcile video din nou…';
  show(note, true);
  try {
    info = await api('/api/info?refresh=1');
    applyInfo();
    note.textContent = usable ? '' : 'Am căutat din nou (' + new Date().toLocaleTimeString('ro-RO') + '): tot nu am găsit o placă video compatibilă.';
  } catch (e) {
    renderNoGpu(e.message);
    note.textContent = 'Căutarea nu a reușit: ' + e.message;
  } finally {
    reprobing = false;
    b.textContent = 'Caută din nou';
    show(note, !!note.textContent);
    updateControls();
  }
}

function wire() {
  const m = $('modal');
  m.addEventListener('close', onModalClosed);
  // A click on the backdrop lands on the dialog itself, outside its box.
  m.addEventListener('click', ev => { if (ev.target === m) closeModal(); });
  $('reprobeBtn').addEventListener('click', reprobe);
  $('devSel').addEventListener('change', renderGpuTiles);
  $('stopTemp').addEventListener('input', showStopTempNote);
  $('startBtn').addEventListener('click', () => startPlan({ preset }, $('startBtn'), 'Nu am putut porni testul: '));
  $('runSelBtn').addEventListener('click', () => {
    const ids = visibleGroups().filter(g => sel.has(str(g.id))).map(g => str(g.id));
    startPlan({ preset: 'lista', tests: ids.join(',') }, $('runSelBtn'), 'Nu am putut porni: ');
  });
  $('runAllBtn').addEventListener('click', () => {
    const f = ttab === 'all' ? { preset: 'tot' }
      : { preset: 'lista', tests: visibleGroups().filter(g => g.id !== 'ai_hunt').map(g => str(g.id)).join(',') };
    startPlan(f, $('runAllBtn'), 'Nu am putut porni: ');
  });
  $('selAll').addEventListener('click', () => { for (const g of visibleGroups()) sel.add(str(g.id)); saveSel(); renderList(); });
  $('selNone').addEventListener('click', () => { for (const g of visibleGroups()) sel.delete(str(g.id)); saveSel(); renderList(); });
  $('stopBtn').addEventListener('click', () => { api('/api/stop', {}).catch(noteFailure); });
  $('coreReset').addEventListener('click', resetCores);
  $('coreChip').addEventListener('click', () => $('corePanel').scrollIntoView({ behavior: 'smooth', block: 'start' }));
  $('runChip').addEventListener('click', () => {
    const target = view && view.summary && !$('resultPanel').hidden ? $('resultPanel') : $('runPanel');
    target.scrollIntoView({ behavior: 'smooth', block: 'start' });
    const box = $('verdict').querySelector('.verdict');
    if (target === $('resultPanel') && box) box.focus({ preventScroll: true });
  });
  $('quitBtn').addEventListener('click', quit);
  document.addEventListener('focusin', placeToast);
  window.addEventListener('scroll', placeToast, { passive: true });
  // Panels scrolled into view stop below the sticky header, whatever its
  // height at this width.
  const head = document.querySelector('header.top');
  const setHead = () => document.documentElement.style.setProperty('--head-h', head.offsetHeight + 'px');
  setHead();
  if ('ResizeObserver' in window) new ResizeObserver(setHead).observe(head);
  let rt = 0;
  window.addEventListener('resize', () => {
    clearTimeout(rt);
    rt = setTimeout(() => { setHead(); placeToast(); if (view && !closed) drawSensors(); }, 100);
  });
}

async function boot() {
  wire();
  try {
    info = await api('/api/info');
    if (!info || typeof info !== 'object') throw new Error('răspuns greșit');
    applyInfo();
  } catch (e) {
    info = null;
    renderNoGpu(e.message);
  }
  loadHistory();
  loadLive();
  poll();
  loadCores();
  const rid = reportIdFromHash(window.location.hash);
  if (rid) setTimeout(() => openReport(rid), 600);
  timers = [setInterval(loadCores, 5000), setInterval(loadLive, 2000), setInterval(poll, 1000)];
}

boot();
