'use strict';
// The modal window: opening and closing it, where the focus goes, and the
// message box.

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
