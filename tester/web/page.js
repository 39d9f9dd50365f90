'use strict';
// The document's building blocks (elements come from common/web/dom.js):
// icons, stored settings and the page state.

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
// Page state.
let info = null, preset = 'rapid', since = 0, view = null, polling = false, liveMode = false;
let sel = null, ttab = 'all', cores = null, coreAgg = null, histRows = [];
// The tester's current or last run, for the SMs it tested (foldRunTests).
let runTests = null;
const runTestsList = () => (runTests ? [runTests.sm] : []);
let usable = false, starting = false, reprobing = false;
let timers = [], closed = false;
// Connection: polls that failed in a row; while offline only every third
// state tick asks, and the first answer reloads everything.
let online = true, failures = 0, offlineTicks = 0;
// Set by a start from this page: bring the run into view when it is drawn.
let bringRun = false;
