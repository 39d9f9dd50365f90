'use strict';
// The alerts drawer and the limits editor.

// ---- alerts drawer ----
function drawDrawer() {
  let keep = 4;
  const blocks = S.agents.map((ag, i) => {
    const al = S.A[i].alerts;
    if (!al) {
      const via = downVia(i);
      return h('div', { cls: 'dagent' }, h('div', { cls: 'dname' }, dot(via ? 'dim' : 'crit'), ag.name),
        h('p', { cls: 'muted' }, via ? 'Alertele lui nu se pot citi acum: ' + via + '.' : 'Nu răspunde, alertele lui nu se pot citi acum.'));
    }
    if (has(Number(al.keep_days))) keep = Number(al.keep_days);
    const list = arr(al.alerts);
    return h('div', { cls: 'dagent', 'data-agent': String(i) },
      h('div', { cls: 'dname' }, dot('ok'), ag.name, h('span', { cls: 'tag' }, String(Number(al.unacked) || 0))),
      S.A[i].ackMsg ? h('p', { cls: 'small crit', role: 'alert' }, S.A[i].ackMsg) : null,
      al.guard ? h('div', { cls: 'small muted' }, guardLine(al.guard), ' ', h('a', { href: '#', 'data-act': 'edit', 'data-agent': String(i) }, '✎ limite')) : null,
      arr(obj(al.guard).paused).length ? h('div', { cls: 'pbox' }, 'Pus pe pauză: ' + arr(al.guard.paused).map(p => str(p.name || p)).join(', '), btn('▶ Reia acum', 'resume', { 'data-agent': String(i) }, 'small')) : null,
      list.length ? list.map(x => h('div', { cls: 'arow' + (x.acked ? ' acked' : ''), tabindex: '-1', 'data-key': i + ':' + str(x.id) },
        h('label', { cls: 'ack' }, h('input', { type: 'checkbox', 'data-act': 'ack', 'data-agent': String(i), 'data-id': str(x.id), checked: !!x.acked, disabled: !!x.acked }), 'Am văzut'),
        dot(lvlCls(x.lvl)),
        h('div', { cls: 'atext' }, h('div', { cls: 'muted small' }, fmtWhen(x.t) + (x.acked ? ' · văzut' : '')), h('div', null, str(x.text)),
          x.paused ? h('div', { cls: 'small warn' }, 'Pus pe pauză: ' + str(x.paused)) : null,
          num(x.resolved_t) > 0 ? h('div', { cls: 'small ok' }, '✓ ' + fmtWhen(x.resolved_t) + ' – ' + str(x.resolved_text)) : null)))
        : h('p', { cls: 'muted' }, 'Nicio alertă. ', icon('check')));
  });
  // An acknowledged row is redrawn: the focus stays on that row.
  const a = document.activeElement;
  const row = a && a.closest ? a.closest('#drawerBody .arow') : null;
  const key = row ? row.dataset.key : null;
  patch($('drawerBody'), h('div', null, blocks));
  if (key && !$('drawerBody').contains(document.activeElement)) {
    const now = [...$('drawerBody').querySelectorAll('.arow')].find(x => x.dataset.key === key);
    if (now) { const cb = now.querySelector('input:not([disabled])'); (cb || now).focus(); }
  }
  $('drawerFoot').textContent = 'Bifează „am văzut” ca să dispară din numărătoare. Cele nebifate rămân până le bifezi; cele bifate se șterg după ' + keep + ' zile.';
}
// A modal dialog, as the limits editor: while it is open the page behind
// it is inert, so the focus stays in it. The focus goes into it when it
// opens and back to the header button when it closes (unless it moves on,
// as to the limits editor).
function openDrawer() {
  S.drawer = true;
  const d = $('drawer');
  if (!d.open) d.showModal();
  $('alertBtn').setAttribute('aria-expanded', 'true');
  drawDrawer();
  $('drawerTitle').focus();
  pollAlerts().then(render);
}
function closeDrawer(refocus) {
  const d = $('drawer');
  const inside = d.contains(document.activeElement);
  S.drawer = false;
  if (d.open) d.close();
  $('alertBtn').setAttribute('aria-expanded', 'false');
  if (refocus !== false && (inside || document.activeElement === document.body)) $('alertBtn').focus();
}

// ---- limits editor ----
// A native modal dialog: the focus goes into it and comes back to the
// control that opened it; it closes with Escape and on navigation.
let editorOpener = null;
function openEditor(i) {
  const al = S.A[i].alerts;
  const a = document.activeElement;
  editorOpener = a && a !== document.body ? a : null;
  if (S.drawer) closeDrawer(false);
  // An agent that does not answer: the editor says so.
  const g = al && al.guard ? al.guard : null;
  S.editor = { i, cfg: Object.assign({}, obj(g && g.cfg)), g, msg: '', bad: null };
  drawEditor();
  const d = $('editor');
  if (!d.open) d.showModal();
  const first = d.querySelector('input:not([disabled]), button');
  if (first) first.focus();
}
// The focus is back on the opener as the editor closes, not a moment later
// when the dialog's close event comes (a redraw may come first).
function closeEditor() {
  const d = $('editor');
  if (d.open) d.close();
  onEditorClosed();
}
function onEditorClosed() {
  if (!S.editor) return;
  const i = S.editor.i;
  S.editor = null;
  $('editor').replaceChildren();
  // The opener may have been redrawn meanwhile: the same control again.
  let back = editorOpener;
  editorOpener = null;
  const shown = e => e && e.isConnected && e.getClientRects().length > 0;
  if (!shown(back)) back = [...document.querySelectorAll('[data-act="edit"][data-agent="' + i + '"]')].find(shown) || $('alertBtn');
  if (back && back.isConnected && back.getClientRects().length) back.focus();
}
function drawEditor() {
  if (!S.editor.g) {
    $('editor').replaceChildren(h('div', { cls: 'ed' },
      h('div', { cls: 'ctitle' }, h('h2', { id: 'edTitle' }, 'Limite · ' + S.agents[S.editor.i].name),
        h('button', { type: 'button', cls: 'btn ghost', 'data-act': 'closeEditor', 'aria-label': 'Închide' }, '✕')),
      h('p', { id: 'edMsg', cls: 'edmsg crit', role: 'status' }, downVia(S.editor.i) ? 'Limitele lui nu se pot citi acum: ' + downVia(S.editor.i) + '.'
        : 'Agentul nu răspunde sau e o versiune veche: limitele lui nu se pot citi acum.'),
      h('div', { cls: 'trow' }, h('button', { type: 'button', cls: 'btn', 'data-act': 'closeEditor' }, 'Închide'))));
    return;
  }
  const E = S.editor, c = E.cfg, g = obj(E.g), th = obj(g.throttle), st = obj(g.stop);
  const onOf = k => c[k] === 'on';
  const sw = (k, label) => h('label', { cls: 'switch' }, h('input', { type: 'checkbox', 'data-act': 'sw', 'data-key': k, checked: onOf(k), 'aria-label': label || null }), h('span', null, onOf(k) ? 'pornit' : 'oprit'));
  const auto = { pause_cpu_temp: g.cpu_temp, throttle_temp: th.temp, throttle_release: th.release, stop_cpu_temp: st.cpu };
  const field = (label, k, disabled, swk) => {
    const f = LIMIT_FIELDS[k];
    const hint = f ? f[1] + '–' + f[2] + ' ' + f[3] : '';
    return h('div', { cls: 'frow' + (E.bad === k ? ' bad' : '') }, h('label', { cls: 'fl', for: 'ed-' + k }, label, hint ? h('span', { cls: 'muted small' }, ' (' + hint + ')') : null),
      swk ? sw(swk, label) : null,
      h('input', { id: 'ed-' + k, type: 'text', inputmode: 'decimal', 'data-key': k, value: c[k] === 'auto' ? '' : str(c[k]), disabled: disabled || (swk && !onOf(swk)),
        'aria-invalid': E.bad === k ? 'true' : null, placeholder: AUTO_KEYS.has(k) ? 'auto' + (has(auto[k]) ? ' ' + fmtLimit(auto[k]) : '') : null }),
      h('span', { cls: 'unit' }, f ? f[3] : ''));
  };
  const choice = (k, opts) => h('div', { cls: 'choice' }, opts.map(([v, l]) => h('button', { type: 'button', cls: 'btn small' + (c[k] === v ? ' on' : ''), 'data-act': 'choice', 'data-key': k, 'data-val': v }, l)));
  const thOff = c.throttle === 'off', gOff = !onOf('guard'), sOff = !onOf('stop');
  const legend = (ico, text, ...rest) => h('legend', null, icon(ico), text, ...rest);
  // A guard that only raises alerts gets only what it does.
  const sets = g.alerts_only ? [
    h('fieldset', null, legend('bell', 'Alertă temperatură', sw('guard', 'Alertă temperatură')),
      field('Alertă la CPU', 'pause_cpu_temp', gOff, 'pause_cpu_on'), field('Alertă la placa video', 'pause_gpu_temp', gOff, 'pause_gpu_on'),
      field('Alertă la SSD', 'pause_disk_temp', gOff, 'pause_disk_on'), field('Ținut cel puțin', 'pause_after_s', gOff),
      field('Se încheie după răcire de', 'resume_after_s', gOff)),
    h('fieldset', null, legend('bell', 'Alerte RAM și disc'), h('p', { cls: 'muted small' }, 'Alertele apar în aplicație.'),
      field('RAM liber sub', 'ram_alert_pct', false), field('Disc plin peste', 'disk_full_pct', false)),
  ] : [
    h('fieldset', null, legend('slow', 'Încetinire CPU'), choice('throttle', [['auto', 'Auto'], ['on', 'Pornit'], ['off', 'Oprit']]),
      th.writable ? null : h('p', { cls: 'muted small' }, 'Fără permisiune de frecvență pe acest PC'),
      field('Începe să încetinească la', 'throttle_temp', thOff), field('Revine la viteză maximă sub', 'throttle_release', thOff)),
    h('fieldset', null, legend('pause', 'Pauză procese grele', sw('guard')),
      field('CPU', 'pause_cpu_temp', gOff, 'pause_cpu_on'), field('Placă video', 'pause_gpu_temp', gOff, 'pause_gpu_on'),
      field('SSD', 'pause_disk_temp', gOff, 'pause_disk_on'), field('Ținut cel puțin', 'pause_after_s', gOff), field('Reia după răcire de', 'resume_after_s', gOff)),
    h('fieldset', null, legend('stop', 'Limită de oprire', sw('stop')),
      choice('stop_action', [['slow', 'Încetinește'], ['kill', 'Oprește']]),
      h('p', { cls: 'muted small' }, c.stop_action === 'kill' ? 'Procesul cel mai greu e oprit.' : 'Procesul cel mai greu e încetinit.'),
      field('CPU', 'stop_cpu_temp', sOff, 'stop_cpu_on'), field('Placă video', 'stop_gpu_temp', sOff, 'stop_gpu_on'),
      field('SSD', 'stop_disk_temp', sOff, 'stop_disk_on'), field('Ținut cel puțin', 'stop_after_s', sOff),
      c.stop_action === 'slow' ? field('Procesul încetinit rulează', 'slow_pct', sOff) : null),
    h('fieldset', null, legend('bell', 'Alerte', sw('notify')), h('p', { cls: 'muted small' }, 'Notificări pe desktop. Alertele apar oricum în aplicație.'),
      field('RAM liber sub', 'ram_alert_pct', false), field('Disc plin peste', 'disk_full_pct', false)),
  ];
  const node = h('div', { cls: 'ed' },
    h('div', { cls: 'ctitle' }, h('h2', { id: 'edTitle' }, 'Limite · ' + S.agents[E.i].name), h('button', { type: 'button', cls: 'btn ghost', 'data-act': 'closeEditor', 'aria-label': 'Închide' }, '✕')),
    sets,
    h('div', { cls: 'trow' }, h('button', { type: 'button', cls: 'btn primary', 'data-act': 'save' }, 'Salvează'),
      h('button', { type: 'button', cls: 'btn', 'data-act': 'defaults', title: 'Înapoi la valorile din orvel.conf' }, '↺ Implicite'),
      h('span', { id: 'edMsg', cls: 'edmsg ' + (E.msg.startsWith('✗') ? 'crit' : 'ok'), role: 'status' }, E.msg)));
  // Redrawn in place: the focus stays on the same control.
  const a = document.activeElement, box = $('editor');
  const key = a && box.contains(a) ? (a.dataset.key ? 'key:' + a.dataset.key + ':' + (a.dataset.act || '') + ':' + (a.dataset.val || '') : 'act:' + (a.dataset.act || '')) : null;
  box.replaceChildren(node);
  if (key) {
    const found = [...box.querySelectorAll('input, button')].find(e => (e.dataset.key ? 'key:' + e.dataset.key + ':' + (e.dataset.act || '') + ':' + (e.dataset.val || '') : 'act:' + (e.dataset.act || '')) === key);
    if (found && !found.disabled) found.focus();
  }
}
async function saveLimits() {
  const E = S.editor, i = E.i;
  const r = await post(i, '/api/limits?' + limitsQuery(E.cfg));
  if (!S.editor || S.editor !== E) return;
  if (r && r.ok === true) {
    E.msg = '✓ Salvat pe ' + S.agents[i].name;
    await loadAlerts(i, true);
    const g = S.A[i].alerts && S.A[i].alerts.guard;
    if (g) { E.g = g; E.cfg = Object.assign({}, obj(g.cfg)); }
    render();
    E.bad = null;
  } else if (r && r.ok === false) {
    const le = limitsError(r.error);
    E.msg = '✗ ' + le.text;
    E.bad = le.key;
  } else {
    E.msg = '✗ Nu am putut salva (agent offline sau versiune veche)';
  }
  drawEditor();
  const badField = E.bad && $('editor').querySelector('input[data-key="' + E.bad + '"]');
  if (badField && !badField.disabled) badField.focus();
}
async function resetLimits() {
  const E = S.editor, i = E.i;
  await post(i, '/api/limits?reset');
  await loadAlerts(i, true);
  if (S.editor !== E) return;
  const g = S.A[i].alerts && S.A[i].alerts.guard;
  if (g) { E.g = g; E.cfg = Object.assign({}, obj(g.cfg)); }
  E.msg = '↺ Valori din orvel.conf';
  E.bad = null;
  drawEditor();
  render();
}
