#!/usr/bin/env python3
"""Joins a page's sources (index.html, style.css, its script files, icon.svg
and, for the agent's dashboard, manifest.json) into one self-contained HTML
document and writes it, with the icon and the manifest, as NUL-terminated C
arrays.

index.html names the style sheet and each script file so that the sources
stay readable; the served page must load nothing but its own icon (and
manifest), so they are put inline here. The script files are given in order
(--script, the order of index.html's tags) and joined into one function body,
so that they share one scope of their own and add no names to the window.
Both programs' pages are built by it: the tester's (tester/web) and the
agent's dashboard (agent/web), with the helpers they share (common/web).
"""
import json
import argparse
import os
import re
import sys

CSS_TAG = '<link rel="stylesheet" href="style.css">'
JS_TAG = re.compile(r'<script src="([^"]+)"></script>\n?')
VALUE_MARK = '@ORVEL_API_HEADER_VALUE@'


def fail(msg):
    sys.stderr.write('build_page: ' + msg + '\n')
    sys.exit(1)


def read(path):
    with open(path, encoding='utf-8') as f:
        return f.read()


def header_value(path):
    m = re.search(r'kApiHeaderValue\[\]\s*=\s*"([^"\\]*)"', read(path))
    if not m:
        fail('no kApiHeaderValue in ' + path)
    if not re.fullmatch(r'[A-Za-z0-9._-]+', m.group(1)):
        fail('kApiHeaderValue must be a short token')
    return m.group(1)


def define(arg):
    # NAME=FILE: the mark @NAME@ in the scripts becomes the file's text, which
    # another build step wrote (a JavaScript value).
    name, sep, path = arg.partition('=')
    if not sep or not re.fullmatch(r'[A-Z][A-Z0-9_]*', name):
        fail('--define wants NAME=FILE, not ' + arg)
    return '@' + name + '@', read(path).rstrip('\n')


def script(files, value, defines):
    # The script files in order, each starting on a line of its own, as one
    # function body (the first file's 'use strict' holds for all of them),
    # with the marks replaced: the POST header value and the defines.
    body = ''.join(read(f).rstrip('\n') + '\n' for f in files)
    if value is not None and body.count(VALUE_MARK) != 1:
        fail('the scripts must hold ' + VALUE_MARK + ' exactly once')
    if value is None and VALUE_MARK in body:
        fail(VALUE_MARK + ' in the scripts but no --header given')
    if value is not None:
        body = body.replace(VALUE_MARK, value)
    for mark, text in defines:
        if body.count(mark) != 1:
            fail('the scripts must hold ' + mark + ' exactly once')
        body = body.replace(mark, text)
    return '(function () {\n' + body + '})();\n'


def join(src, files, js):
    html, css = read(src + '/index.html'), read(src + '/style.css')
    if html.count(CSS_TAG) != 1:
        fail('index.html must name style.css exactly once')
    named = [os.path.realpath(os.path.join(src, m.group(1))) for m in JS_TAG.finditer(html)]
    if named != [os.path.realpath(f) for f in files]:
        fail('index.html must name the --script files, in their order')
    if re.search(r'</script', js, re.I) or re.search(r'</style', css, re.I):
        fail('a closing tag inside the inline code would end it early')
    html = html.replace(CSS_TAG, '<style>\n' + css + '</style>')
    first = JS_TAG.search(html)
    html = html[:first.start()] + '<script>\n' + js + '</script>\n' + JS_TAG.sub('', html[first.end():])
    return html


def c_array(name, data):
    # A string literal of printable ASCII with every other byte as a
    # three-digit octal escape; the compiler appends the NUL.
    lines, cur = [], ''
    for b in data:
        c = chr(b)
        if c in '"\\?':
            cur += '\\' + c
        elif 32 <= b < 127:
            cur += c
        else:
            cur += '\\%03o' % b
        if b == 10 or len(cur) >= 100:
            lines.append('  "' + cur + '"')
            cur = ''
    lines.append('  "' + cur + '"')
    return ('extern const char %s[] =\n%s;\n' % (name, '\n'.join(lines)) +
            'extern const std::size_t %sSize = %d;\n' % (name, len(data)))


def write_if_changed(path, data):
    try:
        with open(path, 'rb') as f:
            if f.read() == data:
                return
    except OSError:
        pass
    with open(path, 'wb') as f:
        f.write(data)


def manifest_text(path):
    # Served byte for byte: the file's text without its final line break.
    text = read(path).rstrip('\n')
    try:
        json.loads(text)
    except ValueError as e:
        fail('manifest.json is not JSON: %s' % e)
    return text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--src', required=True)
    ap.add_argument('--header', help='common/api_header.h, for pages that send its POST header value')
    ap.add_argument('--out-html', required=True)
    ap.add_argument('--out-cc', required=True)
    ap.add_argument('--assets-header', required=True, help='the header the generated file includes')
    ap.add_argument('--prefix', default='kTester', help='names of the arrays: <prefix>PageHtml, <prefix>IconSvg ...')
    ap.add_argument('--manifest', action='store_true', help='also embed manifest.json as <prefix>ManifestJson')
    ap.add_argument('--origin', default='tester/web', help='the source folder named in the generated file')
    ap.add_argument('--script', action='append', required=True, metavar='FILE',
                    help='a script file of the page, in the order of index.html')
    ap.add_argument('--define', action='append', default=[], metavar='NAME=FILE',
                    help='replace @NAME@ in the scripts with the text of FILE')
    a = ap.parse_args()
    js = script(a.script, header_value(a.header) if a.header else None, [define(d) for d in a.define])
    page = join(a.src, a.script, js).encode('utf-8')
    icon = read(a.src + '/icon.svg').encode('utf-8')
    parts = [(a.prefix + 'PageHtml', page), (a.prefix + 'IconSvg', icon)]
    if a.manifest:
        parts.append((a.prefix + 'ManifestJson', manifest_text(a.src + '/manifest.json').encode('utf-8')))
    if any(b'\0' in data for _, data in parts):
        fail('NUL byte in a source')
    cc = ('// Generated by common/web/build_page.py from %s; do not edit.\n' % a.origin +
          '#include "%s"\n\n' % a.assets_header + '\n'.join(c_array(n, d) for n, d in parts))
    write_if_changed(a.out_html, page)
    write_if_changed(a.out_cc, cc.encode('ascii'))


if __name__ == '__main__':
    main()
