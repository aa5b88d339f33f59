#!/usr/bin/python3
"""The keys a person presses at a shell, modelled apart from Vizo's code, for the typing test.

  keymodel.py CKBCOMP LOADKEYS XKBDIR OUT

Writes OUT, one fact a line:

  entry TABLE CODE VALUE     the kernel's keymap that console-setup builds for `us`
                             (ckbcomp -layout us | loadkeys --mktable), as KDGKBENT gives
                             it on a VT in Unicode mode, tables 0..3, in hex
  string INDEX HEX           a function key's string, its bytes in hex
  key LAYOUT CODE LEVEL TYPED WANT
                             the key CODE pressed at LEVEL (0 plain, 1 Shift, 2 AltGr,
                             3 Shift+AltGr) types TYPED on that keymap; in the layout
                             LAYOUT, Debian's XKB data (xkb-data) gives WANT there
  press NAME HEX             an editing or function key, and the string the kernel
                             queues for it (what the console must receive)

Levels where xkb-data gives no character (VoidSymbol, NoSymbol, a level the key lacks, a
keysym without a character in keysymdef.h) are left out, and so is a key whose TYPED another
key of lower code also types at the same level: nothing could tell the two apart. So are the
Arabic presentation forms (the lam-alef ligatures, the ornate parentheses, the rial sign):
console-setup's ckbcomp knows no keysym for them in every release, and the console keeps
the key's lower level there.
"""

import os
import re
import subprocess
import sys

# xkb-data's symbols files, read by the model the e2e tests type with.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
import keys  # noqa: E402

LAYOUTS = ("ir", "ara", "us")


def keycodes(xkb):
    """<NAME> -> the kernel's key code (evdev's X key code less 8)."""
    codes = {}
    with open(os.path.join(xkb, "keycodes", "evdev")) as f:
        for m in re.finditer(r"<(\w+)>\s*=\s*(\d+)\s*;", f.read()):
            codes[m.group(1)] = int(m.group(2)) - 8
    return codes


# --- The kernel's keymap, as loadkeys --mktable writes it.

KT_LATIN, KT_FN, KT_SPEC, KT_PAD, KT_CUR, KT_LETTER, KT_BRL = 0, 1, 2, 3, 6, 11, 14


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
        if name in arrays and index < 4:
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


def typed(value):
    """The character a KDGKBENT value types, or None."""
    kind = value >> 8
    cp = None
    if kind > KT_BRL:
        cp = value ^ 0xF000
    elif kind in (KT_LATIN, KT_LETTER):
        cp = value & 0xFF
    return None if cp is None or cp < 0x20 or 0x7F <= cp < 0xA0 else cp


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
    codes = keycodes(xkb)
    lines = ["# made by tests/mirror/keymodel.py"]
    for table in sorted(maps):
        lines += ["entry %d %d %x" % (table, code, v) for code, v in enumerate(maps[table][:128])]
    lines += ["string %d %s" % (i, s.hex()) for i, s in sorted(strings.items())]
    for layout in LAYOUTS:
        for name, levels in sorted(keys.symbols(layout, xkb).items()):
            code = codes.get(name)
            if code is None or not 1 <= code < 128:
                continue
            for level, want in enumerate(levels):
                if want is None or level not in maps or 0xFB50 <= want <= 0xFEFF:
                    continue
                got = typed(maps[level][code])
                if got is None or any(typed(maps[level][c]) == got for c in range(1, code)):
                    continue
                lines.append("key %s %d %d %x %x" % (layout, code, level, got, want))
    names = {1: "F", 6: "cursor", 3: "keypad"}
    for code, v in enumerate(maps[0][:128]):
        s = pressed(v, strings)
        if s:
            lines.append("press %s-%d %s" % (names[v >> 8], code, s.hex()))
    with open(out + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
