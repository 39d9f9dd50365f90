'use strict';
// Building the document, the same way in both pages. h(tag, props, ...kids):
// `cls` sets the class, a function under `on<event>` listens to the event,
// every other prop is an attribute (true: present; null or false: left out).
// Kids are flattened; null and false are skipped, and text is put in as text,
// never as markup.

const $ = id => document.getElementById(id);

function h(tag, props, ...kids) {
  const e = document.createElement(tag);
  if (props) {
    for (const k of Object.keys(props)) {
      const v = props[k];
      if (v == null || v === false) continue;
      if (k === 'cls') e.className = v;
      else if (k.startsWith('on') && typeof v === 'function') e.addEventListener(k.slice(2), v);
      else e.setAttribute(k, v === true ? '' : String(v));
    }
  }
  for (const c of kids.flat(Infinity)) {
    if (c == null || c === false) continue;
    e.append(c instanceof Node ? c : String(c));
  }
  return e;
}
