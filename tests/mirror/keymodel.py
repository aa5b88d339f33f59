#!/usr/bin/python3
"""The keys a person presses, modelled apart from Vizo's code, for the typing tests.

  keymodel.py CKBCOMP LOADKEYS XKBDIR OUT

Writes OUT, one fact a line:

  entry TABLE CODE VALUE     the kernel's keymap that console-setup builds for `us`
                             (ckbcomp -layout us | loadkeys --mktable), as KDGKBENT gives
                             it, the tables of Shift, AltGr, Ctrl and Alt and their
                             combinations (0..15), in hex
  string INDEX HEX           a function key's string, its bytes in hex
  key LAYOUT CODE HELD WANT  the key CODE pressed with HELD ('-' for nothing, else
                             shift, alt_r or num_lock joined by '+') types WANT in the
                             layout LAYOUT, as Debian's XKB data (xkb-data) gives it
  press NAME CODE HEX        an editing, function or keypad key (NumLock off) that gives
                             no character in xkb-data, and the string the kernel queues for
                             it (what the console must receive)

Levels where xkb-data gives no character (VoidSymbol, NoSymbol, a level the key lacks, a
keysym without a character in keysymdef.h) are left out, as are levels 3 and 4 of a layout
that makes no key its level-3 key.
"""

import os
import re
import subprocess
import sys

# xkb-data's symbols files, read by the model the e2e tests type with.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
import keys  # noqa: E402

# ir, ara and us, and the layouts of the other right-to-left languages.
LAYOUTS = ("ir", "ara", "us", "ir(pes_keypad)", "il", "pk", "pk(urd-crulp)", "pk(urd-nla)",
           "pk(snd)", "af", "af(ps)", "iq(ku_ara)", "ir(ku_ara)", "cn(ug)")

# --- The kernel's keymap, as loadkeys --mktable writes it.

KT_FN, KT_PAD, KT_CUR = 1, 3, 6


def kernelmap(ckbcomp, loadkeys):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    keymap = subprocess.run([ckbcomp, "-layout", "us"], check=True, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    table = subprocess.run([loadkeys, "--mktable", "-"], input=keymap, check=True, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    arrays = {m.group(1): [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", m.group(2))]
              for m in re.finditer(r"short\s+(\w+)\[NR_KEYS\]\s*=\s*\{([^}]*)\}", table)}
    order = re.search(r"key_maps\[MAX_NR_KEYMAPS\]\s*=\s*\{([^}]*)\}", table).group(1)
    maps = {}
    for index, name in enumerate(w.strip() for w in order.split(",")):
        if name in arrays and index < 16:
            # KDGKBENT gives U(entry): the kernel keeps typed entries with 0xf000 added.
            maps[index] = [v ^ 0xF000 for v in arrays[name]]
    buf = re.search(r"func_buf\[\]\s*=\s*\{(.*?)\};", table, re.S).group(1)
    chars = []
    for lit in re.findall(r"'((?:\\[0-7]{1,3}|\\.|[^'\\]))'|(\b0\b)", buf):
        c, zero = lit
        if zero:
            chars.append(0)
        elif c.startswith("\\") and c[1:].isdigit():
            chars.append(int(c[1:], 8))
        elif c.startswith("\\"):
            chars.append(ord(c[1]))
        else:
            chars.append(ord(c))
    offsets = re.search(r"func_table\[MAX_NR_FUNC\]\s*=\s*\{(.*?)\};", table, re.S).group(1)
    strings = {}
    for index, m in enumerate(re.findall(r"func_buf \+ (\d+)|\b0\b", offsets)):
        if m == "":
            continue
        at = int(m)
        strings[index] = bytes(chars[at:chars.index(0, at)])
    return maps, strings


def pressed(value, strings):
    """The string the kernel queues for an editing, function or keypad key (NumLock off)."""
    kind, v = value >> 8, value & 0xFF
    if kind == KT_FN:
        return strings.get(v)
    if kind == KT_CUR:
        return b"\x1b[" + b"BDCA"[v:v + 1]
    if kind == KT_PAD:
        fn = {0: 21, 1: 23, 3: 25, 7: 20, 9: 24, 16: 22, 17: 22}
        cur = {2: 0, 4: 1, 6: 2, 8: 3}
        if v in fn:
            return strings.get(fn[v])
        if v in cur:
            return b"\x1b[" + b"BDCA"[cur[v]:cur[v] + 1]
        if v == 5:
            return b"\x1b[G"
    return None


def main():
    ckbcomp, loadkeys, xkb, out = sys.argv[1:5]
    maps, strings = kernelmap(ckbcomp, loadkeys)
    codes = keys.keycodes(xkb)
    names = {}
    for name, code in codes.items():
        names.setdefault(code, []).append(name)
    # What every layout has besides its own keys (the rules give `pc` to each).
    common = keys.symbols("pc", xkb)
    lines = ["# made by tests/mirror/keymodel.py"]
    for table in sorted(maps):
        lines += ["entry %d %d %x" % (table, code, v) for code, v in enumerate(maps[table]) if v != 0x200]
    lines += ["string %d %s" % (i, s.hex()) for i, s in sorted(strings.items())]
    for layout in LAYOUTS:
        reach = keys.levels(layout, xkb)
        for name, chars in sorted(keys.symbols(layout, xkb).items()):
            code = codes.get(name)
            if code is None:
                continue
            for level, want in enumerate(chars):
                if want is not None and level in reach:
                    held = "+".join(keys.modifiers(name, level)) or "-"
                    lines.append("key %s %d %s %x" % (layout, code, held, want))
    kinds = {KT_FN: "F", KT_CUR: "cursor", KT_PAD: "keypad"}
    for code, v in enumerate(maps[0]):
        s = pressed(v, strings)
        if s and all(common.get(n, [None])[0] is None for n in names.get(code, [])):
            lines.append("press %s-%d %d %s" % (kinds[v >> 8], code, code, s.hex()))
    with open(out + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
