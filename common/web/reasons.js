'use strict';
// The reasons the tester's files and answers give in English, as both pages
// say them. The files keep their own text; a reason the pages do not know is
// shown as it came. A reason may hold parentheses of its own, so a sentence
// brings one in after a colon, never inside parentheses.

// What the system's error texts mean, for the folder the tester keeps its
// data in.
const WRITE_FAILURES = [
  [/permission denied|operation not permitted/i, 'permisiune refuzată'],
  [/read-only file system/i, 'discul e doar pentru citire'],
  [/no space left/i, 'discul e plin'],
  [/no such file or directory/i, 'dosarul lipsește'],
];

// Why a RAM test could not run or go on, as its worker says it.
const RAM_TEST_FAILURES = new Map([
  ['cannot reserve memory for the RAM test', 'nu pot rezerva memorie pentru testul RAM'],
  ["cannot start the RAM test's threads", 'nu pot porni firele testului RAM'],
  ["not enough memory left to start the RAM test's threads",
    'nu a mai rămas destulă memorie pentru a porni firele testului RAM'],
]);

function reasonText(msg) {
  const s = msg == null ? '' : String(msg).trim();
  let m = /^test process ended unexpectedly \(code (-?\d+)\)$/i.exec(s);
  // The sentence that brings it in says the test stopped abruptly ("brusc");
  // the reason only says how.
  if (m) return 'procesul testului s-a încheiat cu codul ' + m[1];
  m = /^GPU stopped responding \(no output for (\d+) s\)$/i.exec(s);
  if (m) return 'testul nu a mai răspuns (niciun semn de la el timp de ' + m[1] + ' s)';
  if (RAM_TEST_FAILURES.has(s)) return RAM_TEST_FAILURES.get(s);
  if (/^cannot write the reset time\b/i.test(s)) {
    // The system's text ends the line, after the file's path: the page
    // shows neither the path nor the English.
    const tail = s.slice(s.lastIndexOf(': ') + 2);
    const why = WRITE_FAILURES.find(([re]) => re.test(tail));
    return 'nu pot scrie în dosarul de date al Orvel GPU' + (why ? ' (' + why[1] + ')' : '');
  }
  return s;
}

// What is said of a test that could not run, or not to its end (`partly`:
// it had checked something), with the reason its error gave.
const NOT_RUN = 'nu a putut rula';
function notRunText(msg, partly) {
  const why = msg == null ? '' : String(msg);
  return NOT_RUN + (partly ? ' până la capăt' : '') + (why ? ': ' + reasonText(why) : '');
}
