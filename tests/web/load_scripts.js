'use strict';
// Loads page script files as the built page holds them: joined in order into
// one function body (common/web/build_page.py), with the build's marks
// replaced. Returns what the files export through `module.exports`, or,
// when `names` are given, those of their functions and constants.
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');

function loadScripts(files, marks = {}, names = null) {
  let body = files.map(f => fs.readFileSync(path.join(root, f), 'utf8').replace(/\n*$/, '\n')).join('');
  for (const [mark, text] of Object.entries(marks)) body = body.split(mark).join(text);
  if (names) body += 'module.exports = { ' + names.join(', ') + ' };\n';
  const module = { exports: {} };
  new Function('module', body)(module);
  return module.exports;
}

module.exports = { loadScripts };
