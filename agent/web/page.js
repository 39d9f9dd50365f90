'use strict';
// The page's state and its building blocks (elements, icons, small parts).

const S = {
  agents: [], A: [], sel: null, sec: 'rez', range: 900, tick: 0, drawer: false, editor: null,
  skel: null, editorMsg: '', focusNext: null,
};
const ls = {
  get(k) { try { return localStorage.getItem(k); } catch (e) { return null; } },
  set(k, v) { try { localStorage.setItem(k, v); } catch (e) { /* private mode */ } },
};

// ---- DOM helpers: text only (h() is in common/web/dom.js) ----
const NS = 'http://www.w3.org/2000/svg';
function s(tag, props, ...kids) {
  const e = document.createElementNS(NS, tag);
  for (const k in props || {}) if (props[k] != null) e.setAttribute(k, String(props[k]));
  for (const c of kids) if (c) e.append(c);
  return e;
}
// Replaces a part only when what it would show has changed, so inputs,
// open details and scroll positions survive the per-second redraw; a
// control that had the focus hands it to the same control redrawn.
function patch(box, node) {
  const sig = node ? node.outerHTML : '';
  if (box._sig === sig) return false;
  box._sig = sig;
  const a = document.activeElement;
  const key = a && a !== box && box.contains(a) ? focusKey(a) : null;
  box.replaceChildren(...(node ? [node] : []));
  if (key) {
    const now = [...box.querySelectorAll('[id], [data-act], [data-verdict], a[href]')].find(e => focusKey(e) === key);
    if (now && !now.disabled) now.focus({ preventScroll: true });
  }
  return true;
}
// A control's identity across redraws: its id, else its tag, data and link.
function focusKey(e) {
  if (e.id) return '#' + e.id;
  const data = Object.keys(e.dataset).sort().map(k => k + '=' + e.dataset[k]).join('&');
  const href = e.getAttribute('href') || '';
  return data || href ? e.tagName + '?' + data + '|' + href : null;
}
// A control that a redraw to come will show (a run's stop button once it
// runs, its verdict once it ends) takes the focus then, unless the user has
// moved on to another control meanwhile.
function focusWhenShown(css) { S.focusNext = { css, until: Date.now() + 20000 }; }
function focusPending() {
  const p = S.focusNext;
  if (!p) return;
  if (Date.now() > p.until) { S.focusNext = null; return; }
  const el = document.querySelector(p.css);
  if (!el || el.disabled || !el.getClientRects().length) return;
  const a = document.activeElement;
  const box = el.closest('.part');
  if (a && a !== document.body && !a.disabled && a.isConnected && !(box && box.contains(a))) { S.focusNext = null; return; }
  S.focusNext = null;
  el.focus({ preventScroll: true });
}
// Line icons drawn by the page itself: emoji fonts are not everywhere.
const ICONS = {
  bell: ['M6 9a6 6 0 0 1 12 0c0 6 2.5 8 2.5 8h-17S6 15 6 9z', 'M10 20.5a2.2 2.2 0 0 0 4 0'],
  slow: ['M3.5 16a8.5 8.5 0 0 1 17 0', 'M12 16 8 11.5'],
  pause: ['M9 5v14', 'M15 5v14'],
  stop: ['M8 2.5h8l5.5 5.5v8L16 21.5H8L2.5 16V8z', 'M8 12h8'],
  check: ['M5 12.5l4.5 4.5L19 7.5'],
};
const icon = name => s('svg', { viewBox: '0 0 24 24', class: 'ico', 'aria-hidden': 'true' },
  ...ICONS[name].map(d => s('path', { d })));
const dot = cls => h('span', { cls: 'dot ' + cls });
const tile = (label, value, cls, sub) => h('div', { cls: 'tile' }, h('div', { cls: 'tl' }, label),
  h('div', { cls: 'tv ' + (cls || '') }, value), sub ? h('div', { cls: 'ts' }, sub) : null);
// A fact of a few words beside its name; a `wide` one (a sentence) under it,
// across the whole card.
const fact = (k, v, cls) => (v === '' || v == null ? null : h('div', { cls: 'fact' + (cls ? ' ' + cls : '') }, h('span', { cls: 'fk' }, k), h('span', { cls: 'fv' }, v)));
const card = (cls, ...kids) => h('div', { cls: 'card ' + (cls || '') }, ...kids);
const btn = (text, act, data, cls) => h('button', Object.assign({ type: 'button', cls: 'btn ' + (cls || ''), 'data-act': act }, data || {}), text);
const bar = (pct, cls) => h('div', { cls: 'bar' }, h('div', { cls: 'fill ' + (cls || ''), style: 'width:' + Math.max(0, Math.min(100, num(pct) || 0)).toFixed(1) + '%' }));
const tempSpan = (v, c) => h('span', { cls: tempCls(v, c) }, fmt(v, 0, '°C'));

function css(name) { return getComputedStyle(document.documentElement).getPropertyValue(name).trim(); }
