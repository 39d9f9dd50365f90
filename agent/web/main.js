'use strict';
// Actions, the click wiring, routing and start-up.

// ---- actions ----
async function startTests(i, box, picked) {
  const a = S.A[i];
  const entries = boxEntries(a.catalog, box);
  const ticks = boxTicks(ls.get('orvel-tl-' + box), entries);
  const ids = entries.filter(e => (picked ? ticks.has(str(e.id)) : e.id !== 'ai_hunt')).map(e => str(e.id));
  if (!ids.length) return;
  const what = picked ? 'testele bifate' : 'toate testele din această secțiune';
  if (!confirm('Pornesc ' + what + '?\nPlaca/procesorul vor lucra la maximum. Închide antrenările și jocurile înainte.')) return;
  a.boxMsg[box] = 'Pornesc…';
  a.starting = true;
  render();
  const r = await post(i, '/api/gputest/start?preset=lista&tests=' + encodeURIComponent(ids.join(',')), 30000);
  a.starting = false;
  a.boxMsg[box] = r && r.ok ? '' : 'Nu a pornit: ' + (r ? str(r.error) : 'agentul nu a răspuns');
  // The focus follows the run: to its stop button once it shows.
  if (r && r.ok) focusWhenShown('button[data-act="stopTests"][data-box="' + box + '"]');
  await loadTesterState(i, true);
  render();
}
async function showTests(i) {
  const a = S.A[i];
  a.catErr = 'Pornesc Orvel GPU…';
  render();
  // A POST: only the page's own request may make the agent start the tester.
  const r = await post(i, '/api/gputest/info?start=1', 30000);
  takeInfo(a, r);
  if (!r) a.catErr = 'Orvel GPU nu răspunde';
  a.infoAt = Date.now();
  await loadTesterState(i, true);
  render();
}
const RESET_TEXT = {
  gpu: 'Ștergi toate erorile memorate pentru nucleele plăcii video?\n(se păstrează o copie de siguranță; erorile vechi din jurnalul driverului nu mai sunt readăugate)',
  cpu: 'Ștergi erorile memorate pentru procesor? (nu se șterge nimic din fișiere, doar nu mai sunt afișate cele vechi)',
  ram: 'Ștergi erorile memorate pentru RAM? (nu se șterge nimic din fișiere, doar nu mai sunt afișate cele vechi)',
  disk: 'Ștergi erorile memorate pentru discuri? (nu se șterge nimic din fișiere, doar nu mai sunt afișate cele vechi)',
};
async function resetCores(i, dev) {
  if (!confirm(RESET_TEXT[dev])) return;
  const a = S.A[i];
  const r = await postAnswer(i, '/api/gpucores/reset' + (dev === 'gpu' ? '' : '?dev=' + dev));
  a.resetMsg[dev] = r.ok === false ? 'Nu am putut șterge' + refusalWhy(i, r, reasonText) : '';
  await loadCores(i, true);
  render();
}
function askNotify() {
  if (typeof Notification !== 'undefined' && Notification.permission === 'default') {
    try { Notification.requestPermission(); } catch (e) { /* older browsers */ }
  }
}

document.addEventListener('click', e => {
  const t = e.target.closest('[data-act]');
  if (!t) return;
  const act = t.dataset.act, i = Number(t.dataset.agent);
  const a = S.A[Number.isFinite(i) ? i : S.sel];
  switch (act) {
    case 'range':
      S.range = Number(t.dataset.range); ls.set('orvel.range', String(S.range)); render(); break;
    case 'pkg': a.pkg = Number(t.dataset.pkg); render(); break;
    case 'edit': e.preventDefault(); openEditor(i); break;
    case 'closeEditor': closeEditor(); break;
    case 'choice': S.editor.cfg[t.dataset.key] = t.dataset.val; drawEditor(); break;
    case 'save': saveLimits(); break;
    case 'defaults': resetLimits(); break;
    case 'resume': post(i, '/api/resume').then(() => setTimeout(() => pollAlerts().then(render), 600)); break;
    case 'showTests': showTests(i); break;
    case 'startAll': startTests(i, t.dataset.box, false); break;
    case 'startPicked': startTests(i, t.dataset.box, true); break;
    case 'stopTests':
      // The focus goes to the run's verdict once the box shows it.
      focusWhenShown('[data-verdict="' + t.dataset.box + '"]');
      post(i, '/api/gputest/stop').then(() => loadTesterState(i, true)).then(render); break;
    case 'reset': resetCores(i, t.dataset.dev); break;
    case 'seen': {
      // The button goes with the news: the focus goes to the map's title.
      coresSeen(i); render();
      const title = $('coresTitle');
      if (title) title.focus({ preventScroll: true });
      break;
    }
    case 'core': {
      e.preventDefault();
      const v = t.dataset.core;
      const key = v.startsWith('loc:') ? v : Number(v);
      a.selCore = a.selCore === key ? null : key; a.selGroup = null;
      coresSeen(i);
      askNotify(); render(); break;
    }
    case 'thread': a.selThread = a.selThread === Number(t.dataset.cpu) ? null : Number(t.dataset.cpu); a.selGroup = null; render(); break;
    case 'group': a.selGroup = a.selGroup === t.dataset.group ? null : t.dataset.group; render(); break;
    default: break;
  }
});
document.addEventListener('change', e => {
  const t = e.target;
  if (t.dataset.act === 'ack') {
    const i = Number(t.dataset.agent), id = t.dataset.id;
    ackAlerts(i, id).then(ok => {
      // One that failed is said in the drawer and its box unticked, never
      // left to look done.
      const box = [...document.querySelectorAll('#drawerBody input[data-act="ack"]')].find(x => x.dataset.agent === String(i) && x.dataset.id === id);
      if (!ok && box) box.checked = false;
      if (S.drawer) drawDrawer();
      render();
    });
  } else if (t.dataset.act === 'tick') {
    const box = t.dataset.box, a = S.A[S.sel];
    const ticks = boxTicks(ls.get('orvel-tl-' + box), boxEntries(a.catalog, box));
    if (t.checked) ticks.add(t.dataset.id); else ticks.delete(t.dataset.id);
    ls.set('orvel-tl-' + box, JSON.stringify([...ticks]));
    render();
  } else if (t.dataset.act === 'sw' && S.editor) {
    S.editor.cfg[t.dataset.key] = t.checked ? 'on' : 'off';
    drawEditor();
  }
});
document.addEventListener('input', e => {
  const t = e.target;
  if (S.editor && t.closest('#editor') && t.dataset.key && t.type === 'text') S.editor.cfg[t.dataset.key] = t.value;
});
$('alertBtn').addEventListener('click', () => (S.drawer ? closeDrawer() : openDrawer()));
$('drawerClose').addEventListener('click', () => closeDrawer());
// The drawer, like the editor: Escape and a click on the backdrop close it;
// a close of the browser's own (a second Escape) leaves the state right.
$('drawer').addEventListener('cancel', e => { e.preventDefault(); closeDrawer(); });
$('drawer').addEventListener('click', e => { if (e.target === $('drawer')) closeDrawer(); });
$('drawer').addEventListener('close', () => { if (S.drawer) closeDrawer(); });
$('editor').addEventListener('close', onEditorClosed);
// Escape closes it the same way as its close button.
$('editor').addEventListener('cancel', e => { e.preventDefault(); closeEditor(); });
// A click on the backdrop (the dialog itself, outside its content) closes it.
$('editor').addEventListener('click', e => { if (e.target === $('editor')) closeEditor(); });
$('ackAllBtn').addEventListener('click', async () => {
  await Promise.all(S.agents.map((_, i) => (S.A[i].alerts && Number(S.A[i].alerts.unacked) > 0 ? ackAlerts(i, 'all') : null)));
  if (S.drawer) drawDrawer();
  render();
});

// ---- routing and boot ----
async function route() {
  const r = parseRoute(location.hash, S.agents.length);
  const changed = r.agent !== S.sel || r.sec !== S.sec;
  const opened = r.agent !== null && r.agent !== S.sel;
  S.sel = r.agent; S.sec = r.sec;
  if (changed && S.editor) closeEditor();
  if (changed) { S.skel = null; window.scrollTo(0, 0); }
  if (opened) await Promise.all([loadHistory(r.agent), loadEvents(r.agent)]);
  render();
  await tick(true);
}
window.addEventListener('hashchange', route);
window.addEventListener('resize', render);

async function boot() {
  const clock = () => { $('clock').textContent = new Date().toLocaleTimeString('ro-RO'); };
  clock();
  setInterval(clock, 1000);
  S.range = readRange(ls.get('orvel.range'));
  const peers = await getJSON(0, '/api/peers', 2500);
  S.agents = Array.isArray(peers) && peers.length ? peers.map(p => ({ name: str(obj(p).name), url: str(obj(p).url), self: !!obj(p).self }))
    : [{ name: 'Acest PC', url: '', self: true }];
  S.A = S.agents.map(agentState);
  await Promise.all(S.agents.map(async (_, i) => {
    const hs = normHistory(await getJSON(i, '/api/history?last=90', 2500));
    if (hs) S.A[i].spark = hs.cpu.filter(v => v != null).slice(-SPARK_MAX);
  }));
  if (location.hash === '#/alerte') {
    history.replaceState(null, '', '#/');
    setTimeout(openDrawer, 300);
  }
  await route();
  setInterval(() => { if (!document.hidden) tick(false); }, 1000);
  // A hidden tab takes no samples: back after a gap, the charts take that
  // span from the agent's history (it keeps an hour).
  let hiddenAt = 0;
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) { hiddenAt = Date.now(); return; }
    if (S.sel !== null && hiddenAt && Date.now() - hiddenAt > CHART_GAP_S * 1000) loadHistory(S.sel).then(render);
  });
}
boot();
