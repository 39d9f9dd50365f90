'use strict';
// The document's building blocks (elements come from common/web/dom.js): icons, stored settings, the API
// client, the page state, the modal window and the online state.

function show(el, on) { el.hidden = !on; }

// Small line icons kept in the page itself (a template): emoji fonts are
// not everywhere.
function icon(name) {
  const t = $('icons');
  const s = t && t.content.querySelector('[data-ico="' + name + '"]');
  return s ? s.cloneNode(true) : null;
}

function lsGet(k) { try { return window.localStorage.getItem(k); } catch (e) { return null; } }
function lsSet(k, v) { try { window.localStorage.setItem(k, v); } catch (e) { /* storage refused */ } }

// Substituted at build time with the value the tester requires on every POST.
const API_HEADER_VALUE = '@ORVEL_API_HEADER_VALUE@';

// A request that did not reach the tester (refused connection, reset) is
// marked, so that polling can tell a silent tester from an error answer.
async function api(path, fields) {
  const opt = {};
  if (fields !== undefined) {
    opt.method = 'POST';
    opt.headers = { 'X-Orvel-GPU': API_HEADER_VALUE, 'Content-Type': 'application/x-www-form-urlencoded' };
    opt.body = new URLSearchParams(fields).toString();
  }
  let r, text;
  try {
    r = await fetch(path, opt);
    text = await r.text();
  } catch (e) {
    const err = new Error('Orvel GPU nu răspunde');
    err.network = true;
    throw err;
  }
  let data = text;
  try { data = JSON.parse(text); } catch (e) { /* kept as text */ }
  if (r.status < 200 || r.status > 299) {
    throw new Error(data && typeof data === 'object' && data.error != null ? str(data.error) : String(r.status));
  }
  return data;
}

// Page state.
let info = null, preset = 'rapid', since = 0, view = null, polling = false, liveMode = false;
let sel = null, ttab = 'all', cores = null, coreAgg = null, coreTested = false;
let usable = false, starting = false, reprobing = false;
let timers = [], closed = false;
// Connection: polls that failed in a row; while offline only every third
// state tick asks, and the first answer reloads everything.
let online = true, failures = 0, offlineTicks = 0;
// Set by a start from this page: bring the run into view when it is drawn.
let bringRun = false;

// ---- dialogs (message box, core window) ----
let modalOpener = null;
function focusable(el) {
  return el && el.isConnected && !el.disabled && el.getClientRects().length > 0 && !el.closest('[hidden]');
}
// Redraws a list of controls told apart by `attr`: the focus, and the
// control an open dialog returns the focus to, move to the new control
// with the same value.
function replaceKeyed(box, kids, attr) {
  const a = document.activeElement;
  const focused = a && a !== box && box.contains(a) ? a.getAttribute(attr) : null;
  const opener = modalOpener && box.contains(modalOpener) ? modalOpener.getAttribute(attr) : null;
  box.replaceChildren(...kids);
  const find = key => key == null ? null : [...box.querySelectorAll('[' + attr + ']')].find(x => x.getAttribute(attr) === key);
  const now = find(focused);
  if (now) now.focus({ preventScroll: true });
  if (opener != null) modalOpener = find(opener) || modalOpener;
}
function closeModal() {
  const m = $('modal');
  if (m.open) m.close();
}
function onModalClosed() {
  $('modalBox').replaceChildren();
  const back = modalOpener;
  modalOpener = null;
  if (focusable(back)) back.focus();
}
// back: where the focus returns when the control that opened the dialog
// no longer holds it (a button disabled during its request).
function openModal(back, ...kids) {
  const m = $('modal');
  if (!m.open) {
    const a = document.activeElement;
    modalOpener = a && a !== document.body ? a : back;
  }
  $('modalBox').replaceChildren(...kids);
  const title = $('modalBox').querySelector('h2, .msg');
  if (title) {
    title.id = 'modalTitle';
    m.setAttribute('aria-labelledby', 'modalTitle');
  }
  if (!m.open) m.showModal();
  const first = $('modalBox').querySelector('[data-autofocus]');
  if (first) first.focus();
}
function msgBox(text, back) {
  openModal(back || null, h('p', { cls: 'msg' }, text),
    h('div', { cls: 'actions' }, h('button', { cls: 'btn primary', type: 'button', 'data-autofocus': true, onclick: closeModal }, 'OK')));
}

// ---- connection ----
function setOnline(on) {
  if (closed || on === online) return;
  online = on;
  document.body.classList.toggle('offline', !on);
  show($('connChip'), !on);
  updateControls();
  if (view) drawRun();
  if (on) reloadAll();
}

// After the tester answers again: it may be another process with another
// machine, history and core map.
async function reloadAll() {
  try {
    const fresh = await api('/api/info');
    if (fresh && typeof fresh === 'object') { info = fresh; applyInfo(); }
  } catch (e) { /* the next tick tries again */ }
  loadHistory();
  loadLive();
  loadCores();
}

function noteFailure(e) {
  if (!e || !e.network) return;
  failures += 1;
  if (failures >= 2) setOnline(false);
}
function noteSuccess() {
  failures = 0;
  setOnline(true);
}

// Buttons that need the tester, or that must wait for the run to end.
