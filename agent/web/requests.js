'use strict';
// The requests to this agent and its peers, one of a kind at a time, and the
// tick that asks for what the page shows.

// ---- requests ----
function base(i) { const a = S.agents[i]; return !a || a.self ? '' : '/peer/' + i; }
async function getJSON(i, path, timeoutMs, method) {
  const ctl = timeoutMs ? new AbortController() : null;
  const timer = ctl ? setTimeout(() => ctl.abort(), timeoutMs) : 0;
  try {
    const init = { cache: 'no-store', signal: ctl ? ctl.signal : undefined };
    if (method === 'POST') { init.method = 'POST'; init.headers = { 'X-Orvel': '1' }; }
    const r = await fetch(base(i) + path, init).catch(lostServer);
    if (!r || !r.ok) return null;
    return await r.json();
  } catch (e) {
    return null;
  } finally {
    clearTimeout(timer);
  }
}
// Every request goes to the agent that served the page, the peers' through
// its proxy (which answers for a peer that is down): a request that gets no
// answer at all, not even a refusal, and was not cut off by its time-out,
// means that agent is down, whichever agent it was meant for.
function lostServer(e) {
  if (e && e.name !== 'AbortError' && S.A[0]) took(S.A[0], null);
  return null;
}
const post = (i, path, timeoutMs) => getJSON(i, path, timeoutMs || 10000, 'POST');
// A POST whose refusal the page shows: the answer, or {error} with the
// agent's reason, its status, or that it did not answer (`status` 0;
// `timedOut` when its time ran out).
async function postAnswer(i, path, timeoutMs) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), timeoutMs || 10000);
  const silent = () => ({ ok: false, error: 'agentul nu a răspuns', status: 0, timedOut: ctl.signal.aborted });
  try {
    const r = await fetch(base(i) + path, { method: 'POST', headers: { 'X-Orvel': '1' }, cache: 'no-store', signal: ctl.signal }).catch(lostServer);
    if (!r) return silent();
    let body = null;
    try { body = await r.json(); } catch (e) { body = null; }
    const o = obj(body);
    if (r.ok && o.ok !== false) return o;
    return { ok: false, error: o.error != null && str(o.error) !== '' ? str(o.error) : 'HTTP ' + r.status, status: r.status };
  } catch (e) {
    return silent();
  } finally {
    clearTimeout(timer);
  }
}
// What follows "Nu am putut …" when agent i refused a POST (postAnswer's
// refusal), as the lobby says it of a machine that does not answer: a peer
// that the serving agent cannot reach (502) or that did not answer in time,
// or the serving agent itself, named; a peer while the serving agent does
// not answer, through it. Else the agent's reason (in `words`) or the
// status.
function refusalWhy(i, r, words) {
  const peer = base(i) !== '';
  if (r.status === 0 && peer && !r.timedOut) return ': ' + viaDownText(S.agents[0].name) + '.';
  if (r.status === 0 || (peer && r.status === 502)) return '. ' + offlineText(S.agents[i].name);
  return ': ' + (words ? words(r.error) : str(r.error));
}

function agentState() {
  return {
    live: null, lite: null, spark: [], hist: emptyHistory(), events: null, alerts: null,
    gc: null, gcAt: 0, ts: null, tsAt: 0, catalog: null, catErr: '', infoAt: 0, cc: null, ccAt: 0,
    busy: {}, fresh: 0, newsMark: null, resetMsg: {}, selCore: null, selGroup: null, selThread: null, pkg: -1,
    boxMsg: {}, ackMsg: '', starting: false, run: null, sms: 0, seenAt: 0, failed: false,
  };
}
// One request of a kind per agent at a time, so a slow agent never piles
// up requests nor lets an old answer overwrite a newer one: a periodic
// load that finds one in flight skips its turn. A caller that needs what
// the agent holds after a change of its own (`after`) waits for the one
// in flight, which may have left before the change, and then asks again.
async function once(i, kind, fn, after) {
  const a = S.A[i];
  while (after && a.busy[kind]) await a.busy[kind];
  if (a.busy[kind]) return;
  const run = (async () => { try { await fn(a); } finally { a.busy[kind] = null; } })();
  a.busy[kind] = run;
  await run;
}

// An agent that stops answering keeps its last report, shown greyed with
// the time it was last seen; `lite` is null only before its first answer.
function took(a, r) {
  a.failed = !r;
  a.answered = true;
  if (r) { a.lite = r; a.seenAt = Date.now(); }
}
const online = a => !!a.lite && !a.failed;
// Why peer i cannot be read now (the serving agent does not answer), or null.
const downVia = i => (agentStatus(S.A, i) === 'unknown' ? viaDownText(S.agents[0].name) : null);
function loadFull(i) {
  return once(i, 'full', async a => {
    const r = await getJSON(i, '/api/metrics', 2500);
    took(a, r);
    if (r) { a.live = r; appendHistory(a.hist, r); pushSpark(a.spark, obj(r.cpu).pct); }
  });
}
function loadLite(i) {
  return once(i, 'lite', async a => {
    const r = await getJSON(i, '/api/metrics?lite=1', 2500);
    took(a, r);
    if (r) pushSpark(a.spark, obj(r.cpu).pct);
  });
}
function loadAlerts(i, after) {
  return once(i, 'alerts', async a => { a.alerts = await getJSON(i, '/api/alerts', 2500); }, after);
}
const pollAlerts = () => Promise.all(S.agents.map((_, i) => loadAlerts(i))).then(() => { if (S.drawer) drawDrawer(); });
// Acknowledges alert `id` ('all': every alert) of agent i, then reads that
// agent's alerts as they are after it: a poll that left before the ack is
// waited for and asked again, so its older answer never stands. Whether the
// agent took it; if not, why is kept for the drawer (ackMsg).
async function ackAlerts(i, id) {
  const r = await postAnswer(i, '/api/alerts/ack?id=' + encodeURIComponent(id));
  S.A[i].ackMsg = r.ok === false ? 'Nu am putut marca „am văzut”' + refusalWhy(i, r) : '';
  await loadAlerts(i, true);
  return r.ok !== false;
}
function loadEvents(i) {
  return once(i, 'events', async a => {
    const r = await getJSON(i, '/api/events', 4000);
    if (Array.isArray(r)) a.events = r;
    else if (a.events === null) a.events = undefined;
  });
}
function loadHistory(i) {
  return once(i, 'hist', async a => { const r = normHistory(await getJSON(i, '/api/history', 4000)); if (r) a.hist = r; });
}
function loadCores(i, forced) {
  const a = S.A[i];
  if (!due(a.gcAt, Date.now(), 10000, forced)) return null;
  return once(i, 'gc', async () => {
    a.gcAt = Date.now();
    const r = await getJSON(i, '/api/gpucores', 10000);
    if (r && typeof r === 'object') { a.gc = r; coreNews(i); }
  }, forced);
}
function loadTesterState(i, forced) {
  const a = S.A[i];
  if (!due(a.tsAt, Date.now(), 3000, forced)) return null;
  return once(i, 'ts', async () => {
    a.tsAt = Date.now();
    const since = () => (a.run ? a.run.since : 0);
    let r = await getJSON(i, '/api/gputest/state?since=' + since(), 10000);
    if (!r) return;
    // Another run than the one followed: its events from the start.
    if (r.status !== 'off' && a.run && str(r.id) !== a.run.id && a.run.since > 0) {
      a.run = null;
      r = await getJSON(i, '/api/gputest/state?since=0', 10000);
      if (!r) return;
    }
    if (r.status !== 'off' && r.id != null) a.run = foldRunEvents(a.run, r);
    const was = a.ts && a.ts.status;
    a.ts = r;
    if (was === 'running' && r.status !== 'running') await loadCores(i, true);
  }, forced);
}
function takeInfo(a, r) {
  if (r && Array.isArray(r.gpus) && r.gpus[0] && has(r.gpus[0].sms)) a.sms = r.gpus[0].sms;
  if (r && Array.isArray(r.catalog)) { a.catalog = r.catalog; a.catErr = ''; }
  else if (r) a.catErr = str(r.error || 'off');
}
function loadInfo(i) {
  const a = S.A[i];
  if (!due(a.infoAt, Date.now(), 60000, false)) return null;
  return once(i, 'info', async () => { a.infoAt = Date.now(); takeInfo(a, await getJSON(i, '/api/gputest/info', 10000)); });
}
function loadCpuCores(i) {
  const a = S.A[i];
  if (!due(a.ccAt, Date.now(), 10000, false)) return null;
  return once(i, 'cc', async () => { a.ccAt = Date.now(); const r = await getJSON(i, '/api/cpucores', 10000); if (r) a.cc = r; });
}

// ---- tick ----
async function tick(forced) {
  S.tick++;
  const detail = S.sel !== null;
  const plan = tickPlan(S.tick, forced, detail);
  const jobs = [];
  if (detail) {
    const i = S.sel;
    jobs.push(loadFull(i));
    if (plan.lite) S.agents.forEach((_, j) => { if (j !== i) jobs.push(loadLite(j)); });
    if (plan.events) jobs.push(loadEvents(i));
    jobs.push(loadCores(i, forced));
    if (TESTER_SECTIONS.has(S.sec)) { jobs.push(loadTesterState(i, forced)); jobs.push(loadInfo(i)); }
    if (S.sec === 'cpu') jobs.push(loadCpuCores(i));
  } else if (plan.lite) {
    S.agents.forEach((_, j) => jobs.push(loadLite(j)));
  }
  if (plan.alerts) jobs.push(pollAlerts());
  await Promise.all(jobs);
  render();
}
