#!/usr/bin/python3
"""Writes a Vizo layout file from console-setup's ckbcomp output for one XKB layout.

  mklayout.py CKBCOMP NAME OUT

Keeps, for each key code 1..127, what the four levels plain, Shift, AltGr and
Shift+AltGr type, as hex code points ('-' where the key types no character there).
"""

import os
import re
import subprocess
import sys

LEVELS = {(): 0, ("plain",): 0, ("shift",): 1, ("altgr",): 2, ("altgr", "shift"): 3}
ENTRY = re.compile(r"^\+?U\+([0-9a-fA-F]{4,6})$")
LINE = re.compile(r"^((?:[a-z]+ +)*)keycode +(\d+) += +(.*)$")


def char(entry):
    m = ENTRY.match(entry)
    if not m:
        return 0
    cp = int(m.group(1), 16)
    if cp < 0x20 or 0x7F <= cp < 0xA0 or 0xD800 <= cp <= 0xDFFF or cp > 0x10FFFF:
        return 0
    return cp


def main():
    ckbcomp, name, out = sys.argv[1:4]
    env = dict(os.environ, LC_ALL="C.UTF-8")
    r = subprocess.run([ckbcomp, "-layout", name], env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    # xkb-data 2.42 (Debian 13) writes `none` for a level without a symbol, where 2.35 wrote
    # VoidSymbol; ckbcomp warns about each and then reads it as VoidSymbol, which it means.
    for line in r.stderr.decode("utf-8", "replace").splitlines():
        if line.strip() != 'WARNING: Unknown X keysym "none"':
            print(line, file=sys.stderr)
    if r.returncode != 0:
        sys.exit("mklayout: ckbcomp -layout %s failed (status %d)" % (name, r.returncode))
    text = r.stdout.decode("utf-8")
    keys = {}
    for line in text.splitlines():
        m = LINE.match(line.strip())
        if not m:
            continue
        mods = tuple(sorted(m.group(1).split()))
        code = int(m.group(2))
        if not 1 <= code < 128:
            continue
        entries = m.group(3).split()
        row = keys.setdefault(code, [0, 0, 0, 0])
        if mods == ():
            for level in range(min(4, len(entries))):
                row[level] = char(entries[level])
        elif mods in LEVELS and entries:
            row[LEVELS[mods]] = char(entries[0])
    rows = [(c, r) for c, r in sorted(keys.items()) if any(r)]
    if not rows:
        sys.exit("mklayout: ckbcomp gave no keys for layout %s" % name)
    lines = ["# Vizo keyboard layout, from console-setup's ckbcomp -layout %s (Debian's XKB data)" % name,
             "# key CODE PLAIN SHIFT ALTGR SHIFT+ALTGR: hex code points, - for none",
             "vizo-layout 1 %s" % name]
    for code, row in rows:
        lines.append("key %d %s" % (code, " ".join("%04x" % cp if cp else "-" for cp in row)))
    lines.append("end %d" % len(rows))
    tmp = out + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
