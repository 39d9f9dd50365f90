#!/usr/bin/env python3
"""The layer rule, checked: every include of the product's sources points at
the includer's own layer or one below it (HACKING.md, "The layers").

Both forms count: the top folder is on the include path, so
#include <agent/core/x.h> reaches a project header as surely as
#include "agent/core/x.h". Every file under the four folders is read (a .inc
or any other text the compiler may be handed), except the page, style, data
and PTX files, the build's own scripts and notes, which no compiler reads.

The linker alone does not hold the rule: a static library searched after the
one that calls up may already hold the object, and a header's types and
inline functions never reach the linker at all. So the includes are read here.

Usage: layers_test.py SOURCE_DIR. Prints each include that points up (or
into the other program, or into a folder the table does not place) and exits
1; exits 0 when there is none.
"""

import os
import re
import sys

# The shared layers, bottom up, then each program's own, bottom up. A layer is
# a list of folders (their files, not their subfolders) and single files. A
# file may include its own layer and the layers before it in its chain; the
# two programs never include each other.
SHARED = [
    ("base", ["common/base/"]),
    ("platform", ["platform/"]),
    ("common", ["common/", "common/http/", "common/json/", "common/tester_data/", "common/nvml/"]),
]

TESTER = SHARED + [
    ("tester version", ["tester/tester_version.h", "tester/tester_version.cc"]),
    ("tester worker", ["tester/worker/kernels/", "tester/worker/"]),
    ("tester plan", ["tester/plan/"]),
    ("tester probe", ["tester/probe/"]),
    ("tester data", ["tester/data/"]),
    ("tester runner", ["tester/runner/"]),
    ("tester http", ["tester/http/"]),
    ("tester root", ["tester/"]),
]

AGENT = SHARED + [
    ("agent core", ["agent/core/", "agent/agent_version.h"]),
    ("agent metrics", ["agent/metrics/"]),
    ("agent sampling", ["agent/sampling/"]),
    ("agent alerts", ["agent/alerts/"]),
    ("agent peers", ["agent/peers/"]),
    # The two glue units of the root that the service takes as arguments.
    ("agent service's glue", ["agent/config.h", "agent/config.cc", "agent/tester_bridge.h", "agent/tester_bridge.cc"]),
    ("agent service", ["agent/service/"]),
    ("agent root", ["agent/"]),
]

CHAINS = [TESTER, AGENT]
CHECKED_FOLDERS = ["common", "platform", "tester", "agent"]
# What no compiler reads: the pages and their icons, style sheets, data, the
# PTX modules (embedded as text), the CMake and Python build scripts, notes.
NOT_SOURCE_EXTENSIONS = (".html", ".js", ".svg", ".css", ".json", ".ptx", ".cmake", ".py", ".pyc", ".md")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def place(path, chain):
    """The index in `chain` of the layer that holds `path`, or None."""
    folder = os.path.dirname(path) + "/"
    for i, (_, members) in enumerate(chain):
        if path in members:
            return i
    for i, (_, members) in enumerate(chain):
        if folder in members:
            return i
    return None


def chain_of(path):
    """The chain whose programs' layers hold `path` (the shared layers are in
    both: the first chain then stands for them)."""
    for chain in CHAINS:
        if place(path, chain) is not None:
            return chain
    return None


def source_files(root):
    for top in CHECKED_FOLDERS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if not name.endswith(NOT_SOURCE_EXTENSIONS):
                    yield os.path.relpath(os.path.join(folder, name), root)


def included_path(root, includer, quoted, angled):
    """The include as a path from the top folder, or None for a system
    header. Project includes name it from there; a quoted bare name is beside
    its includer. An angle include is the project's when it names something
    in the top folder (a file of the tree, or one of its folders)."""
    if quoted is not None:
        if "/" in quoted:
            return quoted
        return os.path.join(os.path.dirname(includer), quoted)
    first = angled.split("/")[0]
    if os.path.exists(os.path.join(root, angled)) or ("/" in angled and os.path.isdir(os.path.join(root, first))):
        return angled
    return None


def check(root):
    problems = []
    files = 0
    includes = 0
    for path in source_files(root):
        files += 1
        chain = chain_of(path)
        if chain is None:
            problems.append(f"{path}: its folder is in no layer (add it to HACKING.md and tests/layers_test.py)")
            continue
        mine = place(path, chain)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = included_path(root, path, m.group(1), m.group(2))
                if target is None:
                    continue
                includes += 1
                theirs = place(target, chain)
                if theirs is None:
                    where = "the other program or no layer"
                    problems.append(f"{path}:{number}: includes {target} ({where}) from {chain[mine][0]}")
                elif theirs > mine:
                    problems.append(
                        f"{path}:{number}: includes {target} ({chain[theirs][0]}) from {chain[mine][0]}, a layer below it")
    # A broken walk or pattern must not pass by finding nothing.
    if files < 100 or includes < 500:
        problems.append(f"only {files} files and {includes} includes found under {root}: wrong source folder?")
    return problems


def main():
    if len(sys.argv) != 2:
        print("usage: layers_test.py SOURCE_DIR", file=sys.stderr)
        return 2
    problems = check(sys.argv[1])
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the layer order (HACKING.md, \"The layers\")")
        return 1
    print("every include points at its own layer or one below")
    return 0


if __name__ == "__main__":
    sys.exit(main())
