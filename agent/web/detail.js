'use strict';
// One machine's detail view: its sections and the frame that draws them.

// ---- detail view ----
const R = () => S.A[S.sel].live;
// A process name that does not fit is cut with an ellipsis; its whole
// text is the cell's title.
const pnameCell = p => h('td', { cls: 'pname', title: str(p.name) }, str(p.name));
const procTable = (list, withCmd) => {
  const rows = arr(list);
  if (!rows.length) return h('p', { cls: 'muted' }, '–');
  return h('div', { cls: 'tscroll' }, h('table', { cls: 'tbl' }, h('tr', null, h('th', null, 'Program'), h('th', { cls: 'num' }, 'PID'), withCmd ? h('th', { cls: 'cmd' }, 'Comandă') : null,
    h('th', { cls: 'num' }, 'CPU'), h('th', { cls: 'num' }, 'RAM')),
  rows.map(p => h('tr', null, pnameCell(p), h('td', { cls: 'num' }, fmt(p.pid)), withCmd ? h('td', { cls: 'cmd' }, str(p.cmd)) : null,
    h('td', { cls: 'num ' + loadCls(p.cpu) }, fmt(p.cpu, 1, '%')), h('td', { cls: 'num' }, fmtBytes(p.rss))))));
};

function partsRez(r, i) {
  const cpu = obj(r.cpu), mem = obj(r.mem), pw = obj(r.power);
  const gauges = [];
  const pk = arr(cpu.list);
  if (pk.length > 1) {
    pk.forEach(p => {
      gauges.push(gauge('CPU ' + p.id, p.pct, 100, fmt(p.pct, 0, '%'), loadCls(p.pct)));
      gauges.push(gauge('Temp CPU ' + p.id, p.temp, 100, fmt(p.temp, 0, '°C'), tempCls(p.temp, p.temp_crit)));
    });
  } else {
    gauges.push(gauge('CPU', cpu.pct, 100, fmt(cpu.pct, 0, '%'), loadCls(cpu.pct)));
    gauges.push(gauge('Temp CPU', cpu.temp, 100, fmt(cpu.temp, 0, '°C'), tempCls(cpu.temp, cpu.temp_crit)));
  }
  const gpus = arr(r.gpus);
  if (!gpus.length) gauges.push(gauge('fără GPU', NaN, 100, '–', 'dim'));
  gpus.forEach((g, k) => {
    const n = gpus.length > 1 ? ' ' + k : '';
    gauges.push(gauge('GPU' + n, g.util, 100, fmt(g.util, 0, '%'), loadCls(g.util)));
    gauges.push(gauge('Temp GPU' + n, g.temp, 100, fmt(g.temp, 0, '°C'), tempCls(g.temp, 90)));
  });
  gauges.push(gauge('RAM', mem.used, mem.total, fmt(mem.pct, 0, '%'), loadCls(mem.pct), fmtBytes(mem.used) + ' / ' + fmtBytes(mem.total)));
  gauges.push(gauge('Priză', pw.wall_w, Math.max(200, niceCeil(pw.wall_w)), fmt(pw.wall_w, 0, ' W'), 'pow', num(pw.measured_w) > 0 ? 'măsurat ' + fmt(pw.measured_w, 0) + ' W' : 'măsurat: fără date'));

  const disks = arr(r.disks);
  const hot = disks.reduce((m, d) => (has(d.temp) && !(m >= d.temp) ? d.temp : m), NaN);
  const smartBad = disks.some(d => obj(d.smart).ok === false || obj(d.smart).warn);
  const smartKnown = disks.some(d => Object.keys(obj(d.smart)).length > 0);
  const rx = sum(r.net, n => n.rx), tx = sum(r.net, n => n.tx);
  const sysLines = [];
  if (Number(obj(r.sys).failed) > 0) sysLines.push(plural(obj(r.sys).failed, 'serviciu căzut', 'servicii căzute'));
  if (Number(obj(r.sys).updates) > 0) sysLines.push(plural(obj(r.sys).updates, 'actualizare', 'actualizări'));
  if (obj(r.sys).reboot_required) sysLines.push('cere repornire');
  // Calm only when pressure was measured.
  if (!sysLines.length) sysLines.push(r.psi == null ? 'fără date' : 'Liniștit');
  const t = (go, title, main, sub) => h('a', { cls: 'tile link', href: '#/m/' + i + '/' + go, 'data-go': go },
    h('div', { cls: 'tl' }, title), h('div', { cls: 'tv' }, main), sub ? h('div', { cls: 'ts' }, sub) : null);
  const monthCost = pw.month_cost_est;
  return [
    ['asist', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Asistent'),
      arr(r.insights).length ? arr(r.insights).map(x => h('div', { cls: 'insight' }, dot(lvlCls(x.lvl)), h('span', null, str(x.text))))
        : h('p', { cls: 'muted' }, 'Nimic de semnalat acum.'))],
    ['gauges', h('div', { cls: 'gauges' }, gauges)],
    ['tiles', h('div', { cls: 'tiles' },
      t('disk', 'Discuri', smartBad ? '⚠ problemă SMART' : !disks.length ? '–' : smartKnown ? 'Sănătoase' : 'fără date SMART',
        plural(disks.length, 'disc', 'discuri') + ' · cel mai cald ' + fmt(hot, 0, '°C')),
      t('sys', 'Sistem', sysLines[0], sysLines.slice(1).join(' · ')),
      t('net', 'Rețea', '↓ ' + fmtRate(rx), '↑ ' + fmtRate(tx)),
      t('sys', 'Energie azi', fmt(pw.today_kwh, 2, ' kWh'), fmt(pw.today_cost, 2) + ' ' + str(pw.currency) + ' · lună ≈ ' + fmt(monthCost, 0) + ' ' + str(pw.currency)))],
    ['tests', testBox(i, 'all')],
    ['c1', chartPart('use')], ['c2', chartPart('temp')], ['c3', chartPart('pow')],
  ];
}
function lvlCls(l) { return l === 'crit' ? 'crit' : l === 'warn' ? 'warn' : l === 'ok' ? 'ok' : 'info'; }

function partsCpu(r, i) {
  const a = S.A[i], cpu = obj(r.cpu), list = arr(cpu.list);
  const pkg = list.length > 1 && a.pkg >= 0 ? list.find(p => p.id === a.pkg) : null;
  const cpus = pkg ? arr(pkg.cpus) : arr(cpu.cores).map((_, k) => k);
  const pct = pkg ? pkg.pct : cpu.pct, temp = pkg ? pkg.temp : cpu.temp, crit = pkg ? pkg.temp_crit : cpu.temp_crit;
  const fq = pkg ? pkg.freq_mhz : cpu.freq_mhz;
  const busy = cpus.filter(c => num(arr(cpu.cores)[c]) > 50).length;
  const load = arr(cpu.load);
  const out = [];
  if (list.length > 1) {
    out.push(['pkgs', h('div', { cls: 'pkgs' },
      h('button', { type: 'button', cls: 'pkg' + (a.pkg < 0 ? ' on' : ''), 'data-act': 'pkg', 'data-pkg': '-1' }, 'Toate'),
      list.map(p => h('button', { type: 'button', cls: 'pkg' + (a.pkg === p.id ? ' on' : ''), 'data-act': 'pkg', 'data-pkg': String(p.id) },
        h('b', null, 'Procesor ' + p.id), h('span', { cls: 'muted small' }, str(p.model)), h('span', null, fmt(p.pct, 0, '%') + ' · ', tempSpan(p.temp, p.temp_crit)))))]);
  }
  out.push(['tiles', h('div', { cls: 'tiles' },
    tile('Utilizare', fmt(pct, 0, '%'), loadCls(pct)),
    tile('Temperatură', fmt(temp, 0, '°C'), tempCls(temp, crit), 'limită ' + fmtLimit(crit, '°C')),
    tile('Frecvență', has(fq) ? (fq / 1000).toFixed(2) + ' GHz' : '–', '', has(cpu.freq_max_mhz) ? 'max ' + (cpu.freq_max_mhz / 1000).toFixed(2) + ' GHz' : ''),
    tile('Putere', fmt(cpu.power_w, 0, ' W'), '', str(cpu.power_src)))]);
  out.push(['facts', h('div', { cls: 'card facts' },
    fact('Model', str(r.cpu_model)), fact('Nuclee și fire', (has(cpu.cores_phys) ? plural(cpu.cores_phys, 'nucleu', 'nuclee') : '– nuclee') + ' · ' + (has(r.threads) ? plural(r.threads, 'fir', 'fire') : '– fire')),
    fact('Cache', str(cpu.cache)),
    fact('Frecvențe posibile', has(cpu.fmin_hw) && has(cpu.fmax_hw) ? (cpu.fmin_hw / 1000).toFixed(2) + ' – ' + (cpu.fmax_hw / 1000).toFixed(2) + ' GHz'
      : has(cpu.fmax_hw) ? 'până la ' + (cpu.fmax_hw / 1000).toFixed(2) + ' GHz' : '–'),
    fact('Mod energie', str(cpu.epp || cpu.gov) || '–'), fact('Boost', cpu.boost ? 'da' : '–'),
    fact('Încărcare (1/5/15 min)', load.map(v => fmt(v, 2)).join(' / ')),
    fact('Răcire automată', obj(obj(a.alerts).guard).alerts_only ? PLATFORM_TEXT.coolingAlertsOnly : '–'))]);
  out.push(['threads', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Fire', h('span', { cls: 'tag' }, plural(busy, 'fir ocupat', 'fire ocupate'))),
    h('div', { cls: 'tbars' }, cpus.map(c => {
      const v = num(arr(cpu.cores)[c]), f = num(arr(cpu.freqs)[c]);
      return h('div', { cls: 'tb', title: 'CPU ' + c },
        h('div', { cls: 'tbcol' }, h('div', { cls: 'tbfill' + (v > 90 ? ' hot' : ''), style: 'height:' + (Number.isFinite(v) ? Math.min(100, Math.max(0, v)) : 0).toFixed(0) + '%' })),
        h('div', { cls: 'tbl2' }, Number.isFinite(f) && f > 0 ? (f / 1000).toFixed(1) : '–'));
    })))]);
  out.push(['chart', chartPart('cpu')]);
  const sens = arr(r.temps).filter(t => has(t.sock) && t.sock >= 0 && (!pkg || t.sock === pkg.id));
  out.push(['sens', sens.length ? h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Senzori procesor'),
    sens.map(t => sensorRow(t, has(t.crit) && t.crit > 0 ? t.crit : crit))) : null]);
  out.push(['cputest', cpuPanel(i)]);
  out.push(['cpubox', testBox(i, 'cpu')]);
  out.push(['procs', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Ce folosește procesorul', h('span', { cls: 'tag' }, '100% = un nucleu întreg')), procTable(r.procs, true))]);
  return out;
}
function sensorRow(t, crit) {
  return h('div', { cls: 'srow' }, h('span', { cls: 'sl' }, str(t.label)), bar((num(t.v) / (crit || 100)) * 100, tempCls(t.v, crit)), tempSpan(t.v, crit));
}

function partsGpu(r, i) {
  const out = [];
  const gpus = arr(r.gpus);
  if (!gpus.length) out.push(['none', h('div', { cls: 'card' }, h('p', { cls: 'muted' }, 'fără GPU'))]);
  gpus.forEach((g, k) => {
    const nv = g.vendor === 'nvidia';
    const reasons = arr(g.throttle).filter(x => x !== 'repaus');
    const vr = num(g.vram_total) > 0 ? (num(g.vram_used) * 100) / g.vram_total : NaN;
    const top = gpus.flatMap(x => arr(x.procs)).filter(p => p).sort((p, q) => num(q.vram) - num(p.vram)).slice(0, 8);
    out.push(['g' + k, h('div', { cls: 'card gcard' },
      h('div', { cls: 'ctitle' }, str(g.name),
        h('span', { cls: 'tag' }, g.integrated ? 'integrată în procesor' : 'dedicată'), h('span', { cls: 'tag' }, str(g.vendor)),
        has(g.pstate) ? h('span', { cls: 'tag' }, 'P' + g.pstate) : null),
      h('div', { cls: 'tiles' },
        tile('Utilizare', fmt(g.util, 0, '%'), loadCls(g.util), has(g.enc) || has(g.dec) ? 'encoder ' + fmt(g.enc, 0, '%') + ' · decoder ' + fmt(g.dec, 0, '%') : ''),
        tile('Temperatură', fmt(g.temp, 0, '°C'), tempCls(g.temp, 90)),
        tile('Putere', fmt(g.power_w, 0, ' W'), '', has(g.limit_w) ? 'limită ' + fmtLimit(g.limit_w, ' W') + (has(g.limit_max_w) ? ' · max ' + fmtLimit(g.limit_max_w, ' W') : '') : ''),
        tile('Frecvență', fmt(g.clk, 0, ' MHz'), '', has(g.clk_max) ? 'max ' + fmt(g.clk_max, 0) + ' MHz' : ''),
        tile('Memorie', fmtBytes(g.vram_used), '', 'din ' + fmtBytes(g.vram_total)),
        tile('Ventilator', num(g.fan) === 0 ? 'oprit (e rece)' : fmt(g.fan, 0, '%'))),
      h('div', { cls: 'vram' }, h('span', { cls: 'small muted' }, 'VRAM'), bar(vr, loadCls(vr))),
      h('div', { cls: 'facts' }, fact('Legătură', str(g.link)), fact('Driver', str(g.driver)), fact('VBIOS', str(g.vbios))),
      nv && reasons.length ? h('p', { cls: 'warn' }, 'Merge mai încet din cauza: ' + reasons.join(', ')) : null,
      top.length ? h('table', { cls: 'tbl' }, top.map(p => h('tr', null, pnameCell(p), h('td', { cls: 'num' }, fmt(p.pid)), h('td', { cls: 'num' }, fmtBytes(p.vram))))) : null)]);
  });
  out.push(['cores', gpus.some(g => g.vendor === 'nvidia') ? coreMap(i) : null]);
  out.push(['gpubox', testBox(i, 'gpu')]);
  out.push(['chart', chartPart('gpu')]);
  return out;
}

function partsRam(r, i) {
  const m = obj(r.mem);
  const prog = num(m.total) - num(m.avail), cache = num(m.cached), free = num(m.free);
  const tot = num(m.total) || 1;
  const w = v => (Number.isFinite(v) ? Math.max(0, Math.min(100, (v * 100) / tot)).toFixed(1) : 0);
  const ramTemps = arr(r.temps).filter(t => /ram|dimm|memor/i.test(str(t.group) + ' ' + str(t.label)));
  return [
    ['tiles', h('div', { cls: 'tiles' },
      tile('Folosit', fmtBytes(m.used), loadCls(m.pct), fmt(m.pct, 0, '%') + ' din ' + fmtBytes(m.total)),
      tile('Disponibil', fmtBytes(m.avail)),
      tile('Swap', fmtBytes(m.swap_used), '', 'din ' + fmtBytes(m.swap_total)),
      tile('Presiune', r.psi == null ? '–' : 'da', '', r.psi == null ? PLATFORM_TEXT.noPsi : ''))],
    ['stack', h('div', { cls: 'card' }, h('div', { cls: 'stack' },
      h('div', { cls: 'sk ram', style: 'width:' + w(prog - (Number.isFinite(cache) ? 0 : 0)) + '%', title: 'programe' }),
      h('div', { cls: 'sk cache', style: 'width:' + w(Math.min(cache, Math.max(0, tot - prog))) + '%', title: 'cache' })),
    h('div', { cls: 'legend small' }, h('span', null, dot('ram'), 'programe ' + fmtBytes(prog)), h('span', null, dot('cache'), 'cache ' + fmtBytes(cache)),
      h('span', null, dot('dim'), 'liber ' + fmtBytes(free))))],
    ['facts', h('div', { cls: 'card facts' }, fact('Total', fmtBytes(m.total)), fact('Cache', fmtBytes(m.cached)), fact('Liber', fmtBytes(m.free)),
      fact('Swap', fmtBytes(m.swap_used) + ' / ' + fmtBytes(m.swap_total)))],
    ['dimms', arr(m.dimms).length ? h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Module de memorie'),
      h('table', { cls: 'tbl' }, arr(m.dimms).map(d => h('tr', null, h('td', null, str(d.slot || d.loc)), h('td', null, fmtBytes(d.size)), h('td', null, str(d.type)), h('td', null, fmt(d.speed, 0, ' MT/s')), h('td', null, str(d.maker))))))
      : ramTemps.length ? h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Temperatura memoriei'), ramTemps.map(t => sensorRow(t, 85))) : null],
    ['ramtest', ramPanel(i)], ['rambox', testBox(i, 'ram')], ['chart', chartPart('ram')],
    ['procs', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Ce ține RAM-ul ocupat'), procTable(r.procs_mem, true))],
  ];
}

function partsDisk(r, i) {
  const out = arr(r.disks).map((d, k) => ['d' + k, h('div', { cls: 'card' },
    h('div', { cls: 'ctitle' }, str(d.model || d.name), h('span', { cls: 'tag' }, str(d.kind)), h('span', { cls: 'tag' }, fmtDiskBytes(d.size)),
      has(d.temp) ? h('span', { cls: 'tag ' + tempCls(d.temp, 80) }, fmt(d.temp, 0, '°C')) : null),
    h('div', { cls: 'tiles' },
      tile('Ocupat', fmt(d.busy, 0, '%'), loadCls(d.busy)),
      tile('Citire', fmtRate(d.r), '', fmt(d.riops, 0) + ' op/s' + (has(d.rlat) ? ' · ' + fmt(d.rlat, 1) + ' ms' : '')),
      tile('Scriere', fmtRate(d.w), '', fmt(d.wiops, 0) + ' op/s' + (has(d.wlat) ? ' · ' + fmt(d.wlat, 1) + ' ms' : '')),
      tile('De la pornire', '↓ ' + fmtDiskBytes(d.read_total), '', '↑ ' + fmtDiskBytes(d.written_total))),
    arr(d.fs).map(f => {
      const u = fsUse(f);
      return h('div', { cls: 'fsrow' }, h('span', { cls: 'fsname' }, str(f.mount) + ' (' + str(f.type) + ')'), bar(u.pct, loadCls(u.pct)),
        h('span', { cls: 'small' }, fmtDiskBytes(f.used) + ' din ' + fmtDiskBytes(f.size) + (has(u.pct) ? ' (' + fmt(u.pct, 0, '%') + ')' : '') +
          ' · liber ' + fmtDiskBytes(u.free)));
    }),
    h('div', { cls: 'facts' }, fact('Legătură', str(d.link)), fact('Firmware', str(d.fw)), fact('Nume', str(d.name))),
    Object.keys(obj(d.smart)).length ? h('div', { cls: 'facts' }, Object.keys(d.smart).map(k => fact(k, str(d.smart[k])))) : null)]);
  if (!out.length) out.push(['none', h('div', { cls: 'card' }, h('p', { cls: 'muted' }, '–'))]);
  out.push(['disktest', diskPanel(i)], ['diskbox', testBox(i, 'disk')]);
  return out;
}

function partsNet(r) {
  const out = arr(r.net).map((n, k) => ['n' + k, h('div', { cls: 'card' },
    h('div', { cls: 'ctitle' }, n.wifi ? 'WiFi' : 'Cablu (Ethernet)', h('span', { cls: 'tag' }, str(n.name)), n.up === false ? h('span', { cls: 'tag crit' }, 'deconectat') : null),
    h('div', { cls: 'tiles' }, tile('Primit', fmtRate(n.rx)), tile('Trimis', fmtRate(n.tx)), tile('Viteză legătură', has(n.speed) && n.speed > 0 ? fmt(n.speed, 0, ' Mb/s') : '–'),
      has(n.signal) ? tile('Semnal', fmt(n.signal, 0, ' dBm')) : null, has(n.rate) ? tile('Viteză WiFi', fmt(n.rate, 0, ' Mb/s')) : null),
    h('div', { cls: 'facts' }, fact('SSID', str(n.ssid)), fact('Adrese', arr(n.ips).map(str).join(', ')),
      fact('Total', '↓ ' + fmtDiskBytes(n.rx_total) + ' · ↑ ' + fmtDiskBytes(n.tx_total))))]);
  if (!out.length) out.push(['none', h('div', { cls: 'card' }, h('p', { cls: 'muted' }, '–'))]);
  out.push(['chart', chartPart('net')]);
  return out;
}

function partsSys(r) {
  const y = obj(r.sys), pw = obj(r.power), ag = obj(r.agent);
  const groups = new Map();
  for (const t of arr(r.temps)) { const g = str(t.group); if (!groups.has(g)) groups.set(g, []); groups.get(g).push(t); }
  const gpuW = arr(r.gpus).map(g => fmt(g.power_w, 0, ' W')).join(' + ');
  const gpuL = arr(r.gpus).filter(g => has(g.limit_w)).map(g => fmtLimit(g.limit_w, ' W')).join(' + ');
  return [
    ['facts', h('div', { cls: 'card facts' },
      fact('Placă de bază', str(y.board)), fact('Model', [str(y.vendor), str(y.model)].filter(Boolean).join(' ')),
      fact('BIOS', [str(y.bios), str(y.bios_date)].filter(Boolean).join(' · ')), fact('Sistem', str(y.os)),
      y.temps_note ? fact('Temperaturi', str(y.temps_note), 'wide') : null, fact('Kernel', str(r.kernel)), fact('Nume calculator', str(r.host)),
      fact('Pornit la', fmtWhen(y.boot) + ' · de ' + fmtUptime(r.uptime)),
      Number(y.updates) >= 0 ? fact('Actualizări', String(y.updates)) : null, y.reboot_required ? fact('Repornire', 'necesară') : null,
      Number(y.failed) > 0 ? fact('Servicii căzute', arr(y.failed_units).map(str).join(', ') || String(y.failed)) : null,
      fact('Agent Orvel', fmt(ag.cpu, 1, '% CPU') + ' · ' + fmtBytes(ag.rss) + ' RAM'),
      r.psi == null ? h('p', { cls: 'muted small' }, PLATFORM_TEXT.noPsi) : null)],
    ['power', h('div', { cls: 'card facts' }, h('div', { cls: 'ctitle' }, 'Energie'),
      fact('La priză (estimat)', fmt(pw.wall_w, 0, ' W')), fact('Procesor', fmt(pw.cpu_w, 0, ' W')), fact('Plăci video', gpuW || '–'),
      gpuL ? fact('Limită plăci video', gpuL) : null, fact('Restul', fmt(pw.base_w, 0, ' W')),
      fact('Azi', fmt(pw.today_kwh, 2, ' kWh') + ' · ' + fmt(pw.today_cost, 2) + ' ' + str(pw.currency)),
      fact('Dacă merge așa o lună', fmt(pw.month_cost_est, 0) + ' ' + str(pw.currency)),
      fact('Preț', fmt(pw.price_kwh, 2) + ' ' + str(pw.currency) + '/kWh'), fact('Randament sursă', has(pw.psu_eff) ? Math.round(pw.psu_eff * 100) + '%' : '–'))],
    ['temps', groups.size || arr(r.fans).length ? h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Senzori'),
      [...groups.entries()].map(([g, list]) => h('div', { cls: 'sgroup' }, h('div', { cls: 'sgt' }, g), list.map(t => sensorRow(t, has(t.crit) && t.crit > 0 ? t.crit : 100)))),
      arr(r.fans).length ? h('div', { cls: 'sgroup' }, h('div', { cls: 'sgt' }, 'Ventilatoare'),
        arr(r.fans).map(f => h('div', { cls: 'srow' }, h('span', { cls: 'sl' }, str(f.label)), h('span', null, has(f.rpm) ? fmt(f.rpm, 0, ' rpm') : fmt(f.pct, 0, '%'))))) : null) : null],
    ['bat', arr(r.battery).length ? h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Baterie'), arr(r.battery).map(b => h('div', { cls: 'tiles' },
      tile('Încărcare', fmt(b.pct, 0, '%')), tile('Stare', str(b.status) || '–'), tile('Sănătate', fmt(b.health, 0, '%')), tile('Putere', fmt(b.power_w, 1, ' W'))))) : null],
  ];
}

function partsProc(r) {
  const gp = arr(r.gpus).flatMap(g => arr(g.procs)).sort((p, q) => num(q.vram) - num(p.vram));
  return [
    ['cpu', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Top procesor'), procTable(r.procs, true))],
    ['ram', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Top RAM'), procTable(r.procs_mem, true))],
    ['gpu', h('div', { cls: 'card' }, h('div', { cls: 'ctitle' }, 'Folosesc placa video'),
      gp.length ? h('table', { cls: 'tbl' }, gp.map(p => h('tr', null, pnameCell(p), h('td', { cls: 'num' }, fmt(p.pid)), h('td', { cls: 'num' }, fmtBytes(p.vram)))))
        : h('p', { cls: 'muted' }, '–'))],
  ];
}


// ---- detail frame ----
const PARTS = { rez: partsRez, cpu: partsCpu, gpu: partsGpu, ram: partsRam, disk: partsDisk, net: partsNet, sys: partsSys, proc: partsProc, lim: partsLim, log: partsLog };
function buildSkeleton() {
  const i = S.sel;
  const box = $('detail');
  S.skel = { agent: i, sec: S.sec, parts: new Map() };
  box.replaceChildren(
    h('div', { cls: 'dtitle' }, h('h1', { id: 'dName' }), h('div', { id: 'dSub', cls: 'muted' })),
    h('div', { cls: 'chiprow' }, h('div', { id: 'chips', cls: 'chips' }),
      RANGE_SECTIONS.has(S.sec) ? h('div', { cls: 'ranges' }, RANGES.map(([v, l]) => h('button', { type: 'button', cls: 'rng', 'data-act': 'range', 'data-range': String(v) }, l))) : null),
    h('div', { id: 'secBody', cls: 'secbody' }),
    h('footer', { id: 'dFoot', cls: 'muted small' }));
}
function drawDetail() {
  const i = S.sel, a = S.A[i], r = a.live, ag = S.agents[i];
  if (!S.skel || S.skel.agent !== i || S.skel.sec !== S.sec) buildSkeleton();
  $('dName').textContent = ag.name;
  if (r && !a.failed) {
    const g = mainGpu(r), y = obj(r.sys);
    const sub = [str(r.cpu_model), g && !g.integrated ? str(g.name).replace('NVIDIA GeForce ', '') : '',
      fmtBytes(obj(r.mem).total) + ' RAM', str(y.board), 'pornit de ' + fmtUptime(r.uptime)];
    patch($('dSub'), h('span', null, sub.filter(Boolean).join(' · ')));
  }
  // An agent that stopped answering: its last values, greyed.
  const stale = !!r && a.failed;
  if (downVia(i)) {
    patch($('dSub'), h('span', null, h('span', { cls: 'warn' }, 'stare necunoscută'), ' – nu se poate citi acum: ' + downVia(i) +
      (a.seenAt ? ' · văzut ultima dată ' + fmtWhen(a.seenAt / 1000) : '')));
  } else if (stale) {
    patch($('dSub'), h('span', null, h('span', { cls: 'crit' }, 'offline'), ' – agentul nu răspunde · văzut ultima dată ' + fmtWhen(a.seenAt / 1000)));
  } else if (!r) {
    patch($('dSub'), h('span', null, a.answered ? h('span', { cls: 'crit' }, 'offline') : 'se conectează…', a.answered ? ' – agentul nu răspunde' : null));
  }
  $('secBody').classList.toggle('stale', stale);
  const bad = a.gc && r && arr(r.gpus).some(g => g.vendor === 'nvidia') ? (c => c.bad.length + c.loose.length)(gpuCores(a.gc)) : 0;
  const chipsChanged = patch($('chips'), h('div', { cls: 'chips-in' }, SECTIONS.map(([k, l]) => h('a', { href: '#/m/' + i + '/' + k, cls: 'chip' + (S.sec === k ? ' on' : ''), 'data-sec': k },
    l, k === 'gpu' && bad ? h('span', { cls: 'badge crit' }, '!') : null))));
  if (chipsChanged) { const on = $('chips').querySelector('.chip.on'); if (on) on.scrollIntoView({ block: 'nearest', inline: 'nearest' }); }
  chipCue();
  for (const b of document.querySelectorAll('.rng')) b.classList.toggle('on', Number(b.dataset.range) === S.range);
  const body = $('secBody');
  const parts = r ? PARTS[S.sec](r, i) : (S.sec === 'lim' || S.sec === 'log' ? PARTS[S.sec](r, i) : []);
  for (const [k, node] of parts) {
    let el = S.skel.parts.get(k);
    if (!el) { el = h('div', { cls: 'part', 'data-part': k }); S.skel.parts.set(k, el); body.append(el); }
    patch(el, node);
  }
  const keep = new Set(parts.map(p => p[0]));
  for (const [k, el] of S.skel.parts) if (!keep.has(k)) patch(el, null);
  for (const c of body.querySelectorAll('canvas[data-chart]')) drawChart(c, CHARTS[c.dataset.chart], a.hist);
  patch($('dFoot'), r ? h('span', null, 'Agentul Orvel pe ' + str(r.host) + ' folosește ' + fmt(obj(r.agent).cpu, 1) + '% CPU și ' + fmtBytes(obj(r.agent).rss) + ' RAM · măsoară o dată pe secundă') : null);
}
// Chips that do not fit scroll sideways: a fade and an arrow at the edge
// that has more of them.
function chipCue() {
  const box = $('chips'), row = box && box.firstChild;
  if (!row) return;
  box.classList.toggle('more-right', row.scrollLeft + row.clientWidth < row.scrollWidth - 2);
  box.classList.toggle('more-left', row.scrollLeft > 2);
}
document.addEventListener('scroll', e => { if (e.target && e.target.classList && e.target.classList.contains('chips-in')) chipCue(); }, true);
function render() {
  drawHeader();
  $('lobby').hidden = S.sel !== null;
  $('detail').hidden = S.sel === null;
  if (S.sel === null) drawLobby(); else drawDetail();
  focusPending();
}
