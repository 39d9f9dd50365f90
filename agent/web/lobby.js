'use strict';
// The header, the lobby, charts and gauges.

// ---- header ----
function drawHeader() {
  const tabs = h('div', { cls: 'tabrow' },
    h('a', { href: '#/', cls: 'tab' + (S.sel === null ? ' on' : ''), 'data-tab': 'lobby' }, 'Lobby'),
    S.agents.map((ag, i) => h('a', { href: '#/m/' + i, cls: 'tab' + (S.sel === i ? ' on' : ''), 'data-tab': String(i) },
      dot({ online: 'ok', offline: 'crit' }[agentStatus(S.A, i)] || 'dim'), ag.name)));
  patch($('tabs'), tabs);
  let unacked = 0, paused = false;
  const lists = [];
  S.A.forEach(a => {
    if (!a.alerts) return;
    unacked += Number(a.alerts.unacked) || 0;
    lists.push(a.alerts.alerts);
    if (arr(obj(a.alerts.guard).paused).length) paused = true;
  });
  $('alertBadge').hidden = unacked === 0;
  $('alertBadge').textContent = String(unacked);
  $('alertBadge').className = 'badge ' + (worstLevel(lists) || 'info');
  $('pauseBadge').hidden = !paused;
  document.documentElement.style.setProperty('--hh', $('top').offsetHeight + 'px');
}

// ---- lobby ----
function towerIcon(mini, color) {
  const body = mini ? s('rect', { x: 6, y: 12, width: 20, height: 12, rx: 2 }) : s('rect', { x: 9, y: 4, width: 14, height: 24, rx: 2 });
  const g = s('g', { fill: 'none', stroke: color, 'stroke-width': 2 }, body,
    mini ? s('path', { d: 'M10 18h6' }) : s('path', { d: 'M13 9h6M13 13h6' }));
  return s('svg', { viewBox: '0 0 32 32', width: 34, height: 34, class: 'pcicon' }, g);
}
function lobbyCard(i) {
  const ag = S.agents[i], a = S.A[i], r = a.lite;
  if (!online(a)) {
    const head = h('div', { cls: 'lhead' }, towerIcon(/mini/i.test(ag.name), css('--dim')),
      h('div', null, h('div', { cls: 'lname' }, ag.name), h('div', { cls: 'muted small' }, ag.url || 'acest calculator')));
    // Before its first answer a machine is neither online nor offline.
    if (!a.answered) {
      return h('a', { cls: 'lcard off', href: '#/m/' + i, 'data-agent': String(i) }, head, h('div', { cls: 'muted small' }, 'se conectează…'));
    }
    // Nor is a peer while the agent that serves the page does not answer.
    if (downVia(i)) {
      return h('a', { cls: 'lcard off', href: '#/m/' + i, 'data-agent': String(i) }, head,
        h('div', { cls: 'warn small' }, 'stare necunoscută'),
        h('p', { cls: 'muted' }, 'Nu se poate citi acum: ' + downVia(i) + '.'),
        a.seenAt ? h('p', { cls: 'muted small' }, 'văzut ultima dată ' + fmtWhen(a.seenAt / 1000)) : null);
    }
    return h('a', { cls: 'lcard off', href: '#/m/' + i, 'data-agent': String(i) }, head,
      h('div', { cls: 'crit small' }, 'offline'),
      h('p', { cls: 'muted' }, offlineText()),
      a.seenAt ? h('p', { cls: 'muted small' }, 'văzut ultima dată ' + fmtWhen(a.seenAt / 1000)) : null);
  }
  const cpu = obj(r.cpu), g = mainGpu(r), al = a.alerts;
  const disks = arr(r.disks);
  const hotDisk = disks.reduce((m, d) => (has(d.temp) && !(m >= d.temp) ? d.temp : m), NaN);
  const busy = disks.reduce((m, d) => (has(d.busy) && !(m >= d.busy) ? d.busy : m), NaN);
  const gpus = arr(r.gpus).filter(x => !x.integrated).map(x => shortGpuName(x.name)).filter(Boolean);
  const badges = [];
  if (al && arr(obj(al.guard).paused).length) badges.push(h('span', { cls: 'badge warn' }, icon('pause'), 'pauză'));
  if (al && Number(al.unacked) > 0) badges.push(h('span', { cls: 'badge ' + (worstLevel([al.alerts]) || 'info') }, String(al.unacked)));
  const v = (label, value, cls) => h('div', { cls: 'lv' }, h('span', { cls: 'lvl' }, label), h('span', { cls: 'lvv ' + (cls || '') }, value));
  return h('a', { cls: 'lcard', href: '#/m/' + i, 'data-agent': String(i) },
    h('div', { cls: 'lhead' }, towerIcon(!ag.self && /mini/i.test(ag.name), ag.self ? css('--cpu') : css('--gpu')),
      h('div', { cls: 'grow' }, h('div', { cls: 'ok small' }, 'online · ' + fmtUptime(r.uptime)), h('div', { cls: 'lname' }, ag.name),
        h('div', { cls: 'muted small' }, [str(r.cpu_model)].concat(gpus).filter(Boolean).join(' · '))),
      h('div', { cls: 'badges' }, badges)),
    h('div', { cls: 'lvals' },
      v('CPU', fmt(cpu.pct, 0, '%'), loadCls(cpu.pct)),
      v('Temp CPU', fmt(cpu.temp, 0, '°C'), tempCls(cpu.temp, cpu.temp_crit)),
      v('Priză≈', fmt(obj(r.power).wall_w, 0, ' W')),
      v('GPU', g ? fmt(g.util, 0, '%') : '–', g ? loadCls(g.util) : 'dim'),
      v('Temp GPU', g ? fmt(g.temp, 0, '°C') : '–', g ? tempCls(g.temp, 90) : 'dim'),
      v('RAM', fmt(obj(r.mem).pct, 0, '%'), loadCls(obj(r.mem).pct)),
      v('Temp SSD', fmt(hotDisk, 0, '°C'), tempCls(hotDisk, 80)),
      v('Disc', fmt(busy, 0, '%'), loadCls(busy)),
      v('Rețea ↓', fmtRate(sum(r.net, n => n.rx)))),
    h('canvas', { cls: 'spark', 'data-spark': String(i), height: 36 }));
}
function drawLobby() {
  const box = $('lobby');
  if (!box._built) {
    box._built = true;
    box.replaceChildren(h('h1', null, 'Lobby'), h('p', { cls: 'muted' }, 'Alege calculatorul pe care vrei să-l urmărești'),
      h('div', { id: 'lobbySum', cls: 'sumline' }), h('div', { id: 'lobbyCards', cls: 'lgrid' }));
  }
  patch($('lobbySum'), h('span', null, lobbyLine(S.A)));
  patch($('lobbyCards'), h('div', { cls: 'lgrid-in' }, S.agents.map((_, i) => lobbyCard(i))));
  for (const c of box.querySelectorAll('canvas[data-spark]')) drawSpark(c, S.A[Number(c.dataset.spark)].spark, Number(c.dataset.spark) === 0 ? css('--cpu') : css('--gpu'));
}

// ---- charts ----
function sizeCanvas(c) {
  const dpr = Math.min(2, window.devicePixelRatio || 1);
  const w = Math.max(50, c.clientWidth), hh = Math.max(20, c.clientHeight || Number(c.getAttribute('height')) || 150);
  if (c.width !== Math.round(w * dpr) || c.height !== Math.round(hh * dpr)) { c.width = Math.round(w * dpr); c.height = Math.round(hh * dpr); }
  const x = c.getContext('2d');
  x.setTransform(dpr, 0, 0, dpr, 0, 0);
  x.clearRect(0, 0, w, hh);
  return { x, w, h: hh };
}
function fillGrad(x, color, top, bottom) {
  const g = x.createLinearGradient(0, top, 0, bottom);
  g.addColorStop(0, hexA(color, 0.25));
  g.addColorStop(1, hexA(color, 0));
  return g;
}
function hexA(hex, a) {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  return m ? 'rgba(' + parseInt(m[1], 16) + ',' + parseInt(m[2], 16) + ',' + parseInt(m[3], 16) + ',' + a + ')' : hex;
}
function drawSpark(c, vals, color) {
  const { x, w, h: hh } = sizeCanvas(c);
  if (vals.length < 2) return;
  const px = i => (i * w) / (vals.length - 1), py = v => hh - (Math.min(100, Math.max(0, v)) / 100) * (hh - 2) - 1;
  x.beginPath();
  vals.forEach((v, i) => (i ? x.lineTo(px(i), py(v)) : x.moveTo(px(i), py(v))));
  x.strokeStyle = color; x.lineWidth = 1.5; x.stroke();
  x.lineTo(w, hh); x.lineTo(0, hh); x.closePath();
  x.fillStyle = fillGrad(x, color, 0, hh); x.fill();
}
function drawChart(c, spec, hist) {
  const { x, w, h: hh } = sizeCanvas(c);
  const L = spec.bytes ? 70 : 40, R = 14, T = 8, B = 20, pw = w - L - R, ph = hh - T - B;
  const now = Date.now() / 1000, from = now - S.range;
  const t = hist.t;
  let max = spec.max, axis = null;
  if (!max) {
    let top = 0;
    for (const sr of spec.series) hist[sr.key].forEach((v, i) => { if (v != null && t[i] >= from && v > top) top = v; });
    if (spec.bytes) { axis = rateAxis(top); max = axis.max; } else max = niceCeil(top);
  }
  x.font = '11px system-ui, sans-serif';
  x.fillStyle = css('--dim'); x.strokeStyle = css('--line');
  x.lineWidth = 1;
  for (let k = 0; k <= 4; k++) {
    const y = T + ph - (k / 4) * ph;
    x.beginPath(); x.moveTo(L, y); x.lineTo(L + pw, y); x.stroke();
    const v = (max * k) / 4;
    x.textAlign = 'right'; x.textBaseline = 'middle';
    x.fillText(axis ? axis.labels[k] : Math.round(v) + (spec.unit || ''), L - 4, y);
  }
  x.textBaseline = 'top';
  for (const ago of axisMarks(S.range)) {
    x.textAlign = ago === 0 ? 'right' : ago === S.range ? 'left' : 'center';
    x.fillText(markLabel(ago), L + pw - (ago / S.range) * pw, T + ph + 4);
  }
  const px = tt => L + ((tt - from) / S.range) * pw, py = v => T + ph - (Math.min(v, max) / max) * ph;
  // Each run of samples on its own: a span without samples stays empty.
  for (const sr of spec.series) {
    const color = css(sr.color);
    for (const run of chartRuns(t, hist[sr.key], from)) {
      if (run.length < 2) continue;
      const pts = run.map(([tt, v]) => [px(tt), py(Math.max(0, v))]);
      x.beginPath();
      pts.forEach((p, i) => (i ? x.lineTo(p[0], p[1]) : x.moveTo(p[0], p[1])));
      x.strokeStyle = color; x.lineWidth = sr.thin ? 1 : 1.8; x.stroke();
      if (sr.fill) {
        x.lineTo(pts[pts.length - 1][0], T + ph); x.lineTo(pts[0][0], T + ph); x.closePath();
        x.fillStyle = fillGrad(x, color, T, T + ph); x.fill();
      }
    }
  }
}
const CHARTS = {
  use: { title: 'Utilizare %', max: 100, unit: '%', series: [{ key: 'cpu', color: '--cpu', fill: 1 }, { key: 'gpu', color: '--gpu' }, { key: 'ram', color: '--ram', thin: 1 }] },
  temp: { title: 'Temperatură °C', max: 100, unit: '°', series: [{ key: 'cpu_temp', color: '--cpu', fill: 1 }, { key: 'gpu_temp', color: '--gpu' }] },
  pow: { title: 'Putere W', series: [{ key: 'wall_w', color: '--pow', fill: 1 }, { key: 'cpu_w', color: '--cpu' }, { key: 'gpu_w', color: '--gpu' }] },
  cpu: { title: 'Procesor în timp', max: 100, series: [{ key: 'cpu', color: '--cpu', fill: 1 }, { key: 'cpu_temp', color: '--warn' }] },
  gpu: { title: 'Placa video principală în timp', max: 100, series: [{ key: 'gpu', color: '--gpu', fill: 1 }, { key: 'gpu_temp', color: '--warn' }] },
  ram: { title: 'RAM folosit în timp', max: 100, unit: '%', series: [{ key: 'ram', color: '--ram', fill: 1 }] },
  net: { title: 'Trafic rețea (toate plăcile)', bytes: 1, series: [{ key: 'net_rx', color: '--net', fill: 1 }, { key: 'net_tx', color: '--info' }] },
};
const chartPart = id => h('div', { cls: 'card chart' }, h('div', { cls: 'ctitle' }, CHARTS[id].title), h('canvas', { 'data-chart': id, height: 170 }));

// ---- gauges ----
function arcPath(frac) {
  const cx = 50, cy = 50, r = 40, a0 = (135 * Math.PI) / 180, a1 = a0 + (270 * Math.PI / 180) * Math.max(0, Math.min(1, frac));
  const p = a => (cx + r * Math.cos(a)).toFixed(2) + ' ' + (cy + r * Math.sin(a)).toFixed(2);
  return 'M' + p(a0) + ' A40 40 0 ' + (a1 - a0 > Math.PI ? 1 : 0) + ' 1 ' + p(a1);
}
function gauge(label, value, max, text, cls, extra) {
  const frac = has(value) && max > 0 ? num(value) / max : 0;
  return h('div', { cls: 'gauge' },
    s('svg', { viewBox: '0 0 100 92', width: 120, height: 110 },
      s('path', { d: arcPath(1), class: 'gtrack' }),
      frac > 0 ? s('path', { d: arcPath(frac), class: 'garc ' + cls }) : null),
    h('div', { cls: 'gval ' + cls }, text), h('div', { cls: 'glabel' }, label), extra ? h('div', { cls: 'gextra' }, extra) : null);
}
