#!/usr/bin/env python3
"""Runs the model's bidirectional algorithm over Unicode's conformance files.

BidiCharacterTest.txt (code points, with brackets) and BidiTest.txt (bidi classes), every
line: the model covers the whole algorithm up to L2. The number of cases run is pinned per
Unicode version, so that a file or a parser that silently yields fewer cases fails.
Usage: bidi_conformance.py [--only character|classes]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import model  # noqa: E402

# Cases in each file: BidiCharacterTest's lines, BidiTest's (line, paragraph direction) pairs.
PINNED = {"15.0.0": {"character": 91707, "classes": 770241}}
# The least any version holds: a version not pinned above must reach it.
FLOOR = {"character": 91707, "classes": 770241}


def header_version(path):
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    return first.split("-")[-1].replace(".txt", "").strip()


def levels_text(levels):
    return " ".join("x" if lv is None else str(lv) for lv in levels)


def check_case(types, brackets, direction, want_para, want_levels, want_order):
    """None, or what differs."""
    para, levels = model.resolve(types, brackets, direction)
    final = model.line_levels(types, para, levels)
    shown = [lv if levels[i] is not None else None for i, lv in enumerate(final)]
    order = [i for i in model.visual_order(final) if levels[i] is not None]
    if want_para is not None and para != want_para:
        return "paragraph level %d, expected %d" % (para, want_para)
    if levels_text(shown) != want_levels:
        return "levels %s, expected %s" % (levels_text(shown), want_levels)
    if order != want_order:
        return "order %s, expected %s" % (order, want_order)
    return None


def run_character(path):
    u = model.ucd()
    cases, failures = 0, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split(";")
            cps = [int(x, 16) for x in fields[0].split()]
            direction = {"0": 0, "1": 1, "2": None}[fields[1].strip()]
            types = [u.bidi_class(c) for c in cps]
            brackets = {i: u.brackets[c] for i, c in enumerate(cps) if c in u.brackets}
            want_order = [int(x) for x in fields[4].split()]
            diff = check_case(types, brackets, direction, int(fields[2]), fields[3].strip(), want_order)
            cases += 1
            if diff:
                failures.append("%s:%d: %s: %s" % (os.path.basename(path), number, fields[0], diff))
    return cases, failures


def run_classes(path):
    cases, failures = 0, []
    levels = order = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("@Levels:"):
                levels = " ".join(line[8:].split())
                continue
            if line.startswith("@Reorder:"):
                order = [int(x) for x in line[9:].split()]
                continue
            if line.startswith("@"):
                continue
            text, bits = line.split(";")
            types = text.split()
            bits = int(bits, 16)
            for bit, direction in ((1, None), (2, 0), (4, 1)):
                if bits & bit:
                    cases += 1
                    diff = check_case(types, None, direction, None, levels, order)
                    if diff:
                        failures.append("%s:%d: %s (%s): %s" % (os.path.basename(path), number, text,
                                                                 {1: "auto", 2: "LTR", 4: "RTL"}[bit], diff))
    return cases, failures


def main(argv):
    only = argv[argv.index("--only") + 1] if "--only" in argv else None
    status = 0
    for kind, name, run in (("character", "BidiCharacterTest.txt", run_character),
                            ("classes", "BidiTest.txt", run_classes)):
        if only and only != kind:
            continue
        path = os.path.join(model.UNICODE, name)
        if not os.path.exists(path):
            print("FAIL: %s is missing (Debian package unicode-data)" % path)
            status = 1
            continue
        version = header_version(path)
        cases, failures = run(path)
        for f in failures[:20]:
            print(f)
        pinned = PINNED.get(version, {}).get(kind)
        if pinned is not None and cases != pinned:
            print("FAIL: %s %s holds %d cases, pinned at %d" % (name, version, cases, pinned))
            status = 1
        elif pinned is None and cases < FLOOR[kind]:
            print("FAIL: %s %s holds %d cases, fewer than the %d of every pinned version"
                  % (name, version, cases, FLOOR[kind]))
            status = 1
        if failures:
            print("FAIL: %s: %d of %d cases differ" % (name, len(failures), cases))
            status = 1
        else:
            print("%s %s: %d cases, all as the file says%s"
                  % (name, version, cases, "" if pinned is not None else " (version not pinned)"))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
