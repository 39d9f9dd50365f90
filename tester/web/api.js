'use strict';
// The API client and the connection state: a tester that stops answering,
// and everything reloaded when it answers again.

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
