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
keysym this model does not know) are left out, and so is a key whose TYPED another key of
lower code also types at the same level: nothing could tell the two apart. So are the
Arabic presentation forms (the lam-alef ligatures, the ornate parentheses, the rial sign):
console-setup's ckbcomp knows no keysym for them in every release, and the console keeps
the key's lower level there.
"""

import os
import re
import subprocess
import sys

LAYOUTS = ("ir", "ara", "us")

# X keysym names and the characters they stand for (X11's keysymdef.h).
KEYSYMS = {
    "space": 0x20, "exclam": 0x21, "quotedbl": 0x22, "numbersign": 0x23, "dollar": 0x24,
    "percent": 0x25, "ampersand": 0x26, "apostrophe": 0x27, "parenleft": 0x28,
    "parenright": 0x29, "asterisk": 0x2A, "plus": 0x2B, "comma": 0x2C, "minus": 0x2D,
    "period": 0x2E, "slash": 0x2F, "colon": 0x3A, "semicolon": 0x3B, "less": 0x3C,
    "equal": 0x3D, "greater": 0x3E, "question": 0x3F, "at": 0x40, "bracketleft": 0x5B,
    "backslash": 0x5C, "bracketright": 0x5D, "asciicircum": 0x5E, "underscore": 0x5F,
    "grave": 0x60, "braceleft": 0x7B, "bar": 0x7C, "braceright": 0x7D, "asciitilde": 0x7E,
    "nobreakspace": 0xA0, "brokenbar": 0xA6, "guillemotleft": 0xAB, "degree": 0xB0,
    "guillemotright": 0xBB, "multiply": 0xD7, "division": 0xF7, "endash": 0x2013,
    "enfilledcircbullet": 0x2022, "ellipsis": 0x2026, "notequal": 0x2260,
    "Arabic_comma": 0x060C, "Arabic_semicolon": 0x061B, "Arabic_question_mark": 0x061F,
    "Arabic_hamza": 0x0621, "Arabic_maddaonalef": 0x0622, "Arabic_hamzaonalef": 0x0623,
    "Arabic_hamzaonwaw": 0x0624, "Arabic_hamzaunderalef": 0x0625, "Arabic_hamzaonyeh": 0x0626,
    "Arabic_alef": 0x0627, "Arabic_beh": 0x0628, "Arabic_tehmarbuta": 0x0629,
    "Arabic_teh": 0x062A, "Arabic_theh": 0x062B, "Arabic_jeem": 0x062C, "Arabic_hah": 0x062D,
    "Arabic_khah": 0x062E, "Arabic_dal": 0x062F, "Arabic_thal": 0x0630, "Arabic_ra": 0x0631,
    "Arabic_zain": 0x0632, "Arabic_seen": 0x0633, "Arabic_sheen": 0x0634, "Arabic_sad": 0x0635,
    "Arabic_dad": 0x0636, "Arabic_tah": 0x0637, "Arabic_zah": 0x0638, "Arabic_ain": 0x0639,
    "Arabic_ghain": 0x063A, "Arabic_tatweel": 0x0640, "Arabic_feh": 0x0641, "Arabic_qaf": 0x0642,
    "Arabic_kaf": 0x0643, "Arabic_lam": 0x0644, "Arabic_meem": 0x0645, "Arabic_noon": 0x0646,
    "Arabic_ha": 0x0647, "Arabic_heh": 0x0647, "Arabic_waw": 0x0648,
    "Arabic_alefmaksura": 0x0649, "Arabic_yeh": 0x064A, "Arabic_fathatan": 0x064B,
    "Arabic_dammatan": 0x064C, "Arabic_kasratan": 0x064D, "Arabic_fatha": 0x064E,
    "Arabic_damma": 0x064F, "Arabic_kasra": 0x0650, "Arabic_shadda": 0x0651,
    "Arabic_sukun": 0x0652, "Arabic_hamza_above": 0x0654, "Arabic_hamza_below": 0x0655,
    "Arabic_percent": 0x066A, "Arabic_superscript_alef": 0x0670, "Arabic_peh": 0x067E,
    "Arabic_tcheh": 0x0686, "Arabic_jeh": 0x0698, "Arabic_veh": 0x06A4, "Arabic_keheh": 0x06A9,
    "Arabic_gaf": 0x06AF, "Farsi_yeh": 0x06CC,
}
KEYSYMS.update({"Arabic_%d" % d: 0x0660 + d for d in range(10)})
KEYSYMS.update({"Farsi_%d" % d: 0x06F0 + d for d in range(10)})


def keysym(name):
    """The character of a keysym, or None."""
    if len(name) == 1:
        return ord(name)
    if name in KEYSYMS:
        return KEYSYMS[name]
    m = re.fullmatch(r"0x100([0-9a-fA-F]{4,5})", name)
    if m:
        return int(m.group(1), 16)
    m = re.fullmatch(r"U([0-9a-fA-F]{4,6})", name)
    if m:
        return int(m.group(1), 16)
    return None


# --- xkb-data's symbols files: sections, includes, keys.

def sections(text):
    """name -> (body, is default), in the file's order."""
    text = re.sub(r"//[^\n]*", "", text)
    found = {}
    for m in re.finditer(r'((?:\w+\s+)*)xkb_symbols\s+"([^"]+)"\s*\{', text):
        depth, i = 1, m.end()
        while depth:
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            i += 1
        found[m.group(2)] = (text[m.end():i - 1], "default" in m.group(1).split())
    return found


def statements(body):
    body = re.sub(r'include\s+"[^"]+"', r"\g<0>;", body)  # includes end with no ';'
    depth, start = 0, 0
    for i, c in enumerate(body):
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
        elif c == ";" and depth == 0:
            yield body[start:i].strip()
            start = i + 1


def keysof(xkb, file, section=None, seen=None):
    """<NAME> -> [keysym names by level] of a symbols section, its includes resolved."""
    with open(os.path.join(xkb, "symbols", file)) as f:
        found = sections(f.read())
    if section is None:
        section = next((n for n, (_, d) in found.items() if d), next(iter(found)))
    keys = {}
    for st in statements(found[section][0]):
        inc = re.fullmatch(r'include\s+"(\w+)(?:\((\w+)\))?"', st)
        if inc:
            for name, levels in keysof(xkb, inc.group(1), inc.group(2)).items():
                merge(keys, name, levels)
            continue
        key = re.fullmatch(r"key\s+<(\w+)>\s*\{(.*)\}", st, re.S)
        if not key:
            continue
        inner = re.sub(r'type(\[\w+\])?\s*=\s*"[^"]*"\s*,?', "", key.group(2))
        m = re.search(r"symbols\[\w+\]\s*=\s*\[([^\]]*)\]", inner) or re.search(r"\[([^\]]*)\]", inner)
        if m:
            merge(keys, key.group(1), [w.strip() for w in m.group(1).split(",")])
    return keys


def merge(keys, name, levels):
    """A later definition replaces the levels it gives a symbol."""
    old = keys.setdefault(name, [])
    for i, sym in enumerate(levels):
        if sym == "NoSymbol" and i < len(old):
            continue
        if i < len(old):
            old[i] = sym
        else:
            old.append(sym)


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
        for name, syms in sorted(keysof(xkb, layout).items()):
            code = codes.get(name)
            if code is None or not 1 <= code < 128:
                continue
            for level, sym in enumerate(syms[:4]):
                want = keysym(sym)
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
