'use strict';
// Counts, durations and the place of an error in the words both pages use.
// Each page turns its raw values into numbers first, by its own rules.

// A whole number with its thousands apart by a no-break space: "6\u00a0414".
function groupDigits(x) {
  return String(x).replace(/^(-?)(\d{4,})/, (m, sign, d) => sign + d.replace(/\B(?=(\d{3})+$)/g, '\u00a0'));
}

// Romanian counts of a whole number: "1 test", "2 teste", "20 de teste",
// "101 teste", "6\u00a0414 erori".
function countText(x, one, many) {
  if (x === 1) return '1 ' + one;
  const r = Math.abs(x) % 100;
  return groupDigits(x) + (x === 0 || (r >= 1 && r <= 19) ? ' ' : ' de ') + many;
}

// A span of two times already written out: one time when both read alike
// (two moments of the same minute).
function rangeText(first, last) {
  return first === last ? first : first + ' – ' + last;
}

// Test durations: "<h> h <m> min", "<m> min" (with seconds under ten
// minutes), "<s> s"; what is not above zero is "0 s".
function durationText(sec) {
  let s = Math.round(sec);
  if (!(s > 0)) s = 0;
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  if (h > 0) return h + ' h ' + m + ' min';
  if (m > 0) return m + ' min' + (r !== 0 && m < 10 ? ' ' + r + ' s' : '');
  return r + ' s';
}

// Where the errors are that name no SM and no location on the card: the
// card's crashes while no single SM was named.
const NO_SM_PLACE = 'placa, fără nucleu anume';
