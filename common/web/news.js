'use strict';
// When a page tells of new errors with a desktop notification: once when
// they first appear, then not again until the user has looked at them (the
// count they have seen changed) or a new run started; a notification on
// every poll would have them block the page's notifications.

// mark: what the last check kept ({total, seen, run, told}), null before the
// first; seen: the count of errors the user has seen, null when never
// stored; total: the errors now; run: the tester's current or last run, ''
// when unknown (an unknown run is no new one). A mark kept while the run was
// unknown is the same look only while it stays unknown: the first run known
// after it may be a new one, whose errors notify again. The first check of a
// page that has no seen count tells of nothing: what it finds is only marked
// as new. Returns whether to notify and the mark to keep.
function newsNotice(mark, seen, total, run) {
  const m = mark && typeof mark === 'object' && Number.isFinite(Number(mark.total)) ? mark : null;
  const sameLook = m !== null && m.seen === seen && (m.run === run || !run);
  const before = m !== null ? Number(m.total) : seen === null ? total : seen;
  const notify = total > before && total > (seen || 0) && !(sameLook && m.told === true);
  return { notify, mark: { total, seen, run: run || (m ? str(m.run) : ''), told: notify || (sameLook && m.told === true) } };
}
