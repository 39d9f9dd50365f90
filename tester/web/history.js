'use strict';
// The history of runs, opening a report, and the live chips.

// ---- history ----
const VERDICT_TAG = { pass: ['TRECUT', 'pass'], fail: ['PROBLEME', 'fail'], stopped: ['OPRIT', 'stop'], incomplete: ['NETERMINAT', 'inc'] };

// A history row's tag: a run that ended with a step that could not run was
// stopped by no one, and its result is incomplete.
function historyTag(r) {
  if (r.verdict === 'stopped' && r.reason === 'error') return ['INCOMPLET', 'stop'];
  return VERDICT_TAG[r.verdict] || [str(r.verdict), 'inc'];
}

// What a history row says the run tested: its devices in plan order, the
// card by its name; the card's name alone from an older tester's answer.
const DEVICE_NAMES = { cpu: 'procesor', ram: 'memoria RAM', disk: 'disc' };
function historyTested(r) {
  const devices = Array.isArray(r.devices) ? r.devices.map(str) : [];
  if (!devices.length) return str(r.gpu);
  return devices.map(d => (d === 'gpu' ? str(r.gpu) || 'placa video' : DEVICE_NAMES[d] || d)).join(', ');
}

async function loadHistory() {
  let rows;
  try { rows = await api('/api/history'); } catch (e) { return; }
  if (closed || !Array.isArray(rows)) return;
  rows = rows.filter(r => r && typeof r === 'object');
  histRows = rows;
  const body = $('histBody');
  if (!rows.length) {
    body.replaceChildren(h('tr', null, h('td', { colspan: 5, cls: 'muted' }, 'Niciun test încă.')));
  } else {
    replaceKeyed(body, rows.map(r => {
      const tag = historyTag(r);
      const id = str(r.id);
      const date = fmtDate(r.started) || id;
      // A row is one control: focusable, opened with Enter or Space.
      return h('tr', { cls: 'hrow', 'data-id': id, tabindex: '0', 'aria-label': 'Deschide raportul din ' + date,
        onclick: () => openReport(id),
        onkeydown: ev => { if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); openReport(id); } } },
        h('td', null, date),
        h('td', null, historyTested(r)),
        h('td', null, presetName(r.preset)),
        // Every run has a duration, in whole seconds: a run cut short has how far
        // it got, the figure its report states.
        h('td', null, Number.isFinite(r.duration) ? fmtDur(r.duration) : '–'),
        h('td', null, h('span', { cls: 'tag ' + tag[1] }, tag[0])));
    }), 'data-id');
  }
  renderCores();
}

// A run file's text, or null when there is none (or the tester is silent).
async function fetchReport(id) {
  try {
    const r = await fetch('/api/report?id=' + encodeURIComponent(id));
    if (!r.ok) return null;
    return await r.text();
  } catch (e) {
    return null;
  }
}

async function openReport(id) {
  if (liveMode) {
    msgBox('Un test rulează: rapoartele anterioare se pot deschide după ce se termină.');
    return;
  }
  const text = await fetchReport(id);
  if (closed) return;
  if (text == null) {
    msgBox(online ? 'Nu am găsit raportul „' + id + '”. Poate a fost șters din dosarul aplicației.'
      : 'Nu am putut deschide raportul: Orvel GPU nu răspunde.');
    return;
  }
  if (liveMode) return;
  view = viewFromReport(id, text);
  drawRun();
  $('runPanel').scrollIntoView({ behavior: 'smooth', block: 'start' });
  const box = $('verdict').querySelector('.verdict');
  if (box) box.focus({ preventScroll: true });
}

// ---- live chips ----
async function loadLive() {
  if (!online) return;
  let live;
  try { live = await api('/api/live'); } catch (e) { return; }
  if (closed) return;
  const g = Array.isArray(live) && live[0] && typeof live[0] === 'object' ? live[0] : null;
  if (!g) { $('chips').replaceChildren(); return; }
  const chip = (cls, ic, t, tip) => h('span', { cls: 'chip ' + cls, title: tip }, ic ? icon(ic) : null, t);
  $('chips').replaceChildren(
    chip('temp', 'temp', fmtNum(g.temp, 0) + '°C', 'Temperatura plăcii'),
    chip('pow', 'pow', fmtNum(g.power, 0) + ' W', 'Consumul plăcii'),
    chip('clk', 'clk', fmtNum(g.clk, 0) + ' MHz', 'Frecvența nucleelor'),
    chip('util', null, 'Încărcare ' + fmtNum(g.util, 0) + '%', 'Cât de ocupată e placa'));
}
