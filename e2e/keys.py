"""The keys a person presses for a text, from xkb-data's own symbols files.

Nothing here comes from the daemon or from libxkbcommon: a symbols file (by default `ir`,
the ISIRI 9147 Persian layout, with what its `pes` group includes) is parsed as XKB reads
it, its keysyms named through keysymdef.h, and each character found at its key and level.
`sendkeys` turns a text into qemu sendkey names: level 2 with Shift, level 3 with AltGr
(the right Alt, where the layout includes `level3(ralt_switch)`), level 4 with both; a key
the layout leaves out types what `pc` gives it, as the rules compile every layout; `Typist`
types a text of two layouts, switching between them.
`symbols`, `keycodes` and `levels` are also the typing tests' reading of xkb-data
(tests/mirror/keymodel.py, the e2e scenario that types every key).
"""

import functools
import os
import re

XKB = "/usr/share/X11/xkb"
KEYSYMDEF = "/usr/include/X11/keysymdef.h"

# qemu's names of the keys by their XKB names.
QEMU = {"TLDE": "grave_accent", "AE11": "minus", "AE12": "equal", "BKSL": "backslash", "SPCE": "spc",
        "LSGT": "less"}
QEMU.update({"AE%02d" % (i + 1): k for i, k in enumerate("1234567890")})
for _row, _keys in (("AD", "q w e r t y u i o p bracket_left bracket_right"),
                    ("AC", "a s d f g h j k l semicolon apostrophe"),
                    ("AB", "z x c v b n m comma dot slash")):
    QEMU.update({"%s%02d" % (_row, i + 1): k for i, k in enumerate(_keys.split())})
LEVELS = ("", "shift-", "alt_r-", "shift-alt_r-")
# Where two keys give a character at the same level, the one a user of the layout types.
PREFERRED = {0x200C: "SPCE"}  # ZWNJ: Shift+Space, as ISIRI 9147 puts it


@functools.lru_cache(maxsize=None)
def keysyms():
    """keysym name -> code point, from the X11 protocol headers' comments; a deprecated name
    gives what its value's current name gives."""
    values, chars = {}, {}
    with open(KEYSYMDEF, encoding="latin-1") as f:
        for line in f:
            m = re.match(r"#define XK_(\w+)\s+0x([0-9a-fA-F]+)(?:\s*/\*\(?\s*U\+([0-9A-Fa-f]{4,6}))?", line)
            if m:
                v = int(m.group(2), 16)
                values.setdefault(m.group(1), v)
                if m.group(3):
                    chars.setdefault(v, int(m.group(3), 16))
    out = {name: chars[v] for name, v in values.items() if v in chars}
    # The keypad's keysyms carry no comment: by the X protocol's encoding their characters
    # are ASCII's, KP_Multiply to KP_9 at the keysym's low 7 bits.
    for name, v in values.items():
        if 0xFFAA <= v <= 0xFFB9:
            out.setdefault(name, v & 0x7F)
    out.setdefault("KP_Space", 0x20)
    out.setdefault("KP_Equal", 0x3D)
    return out


def keysym(token):
    """The code point a keysym token gives, or None (NoSymbol, VoidSymbol, a function key)."""
    if re.fullmatch(r"0x0?1[0-9a-fA-F]{6}", token):
        return int(token, 16) - 0x1000000
    # xkb-data 2.42 (Debian 13) names most of the Persian layout's characters so: U200C, U066C.
    if re.fullmatch(r"U[0-9a-fA-F]{4,6}", token):
        return int(token[1:], 16)
    if re.fullmatch(r"0x[0-9a-fA-F]+", token):
        v = int(token, 16)
        return v if 0x20 <= v <= 0xFF else None
    return keysyms().get(token)


def _sections(text):
    """{name: (flags, body)} of the xkb_symbols sections of a file, comments removed."""
    text = re.sub(r"//[^\n]*", "", text)
    out = {}
    for m in re.finditer(r'((?:\w+\s+)*)xkb_symbols\s+"([^"]+)"\s*\{', text):
        depth, i = 1, m.end()
        while depth:
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            i += 1
        out[m.group(2)] = (m.group(1).split(), text[m.end():i - 1])
    return out


def _statements(body):
    """The includes and keys of a section's body, in their order: ('include', mode, layout) or
    ('key', name, its body). Includes need no ';'."""
    out = []
    for m in re.finditer(r'\b(include|augment|override|replace)\s+"([^"]+)"', body):
        out.append((m.start(), ("include", m.group(1), m.group(2))))
    for m in re.finditer(r"\bkey\s+<(\w+)>\s*\{", body):
        depth, i = 1, m.end()
        while depth:
            depth += {"{": 1, "}": -1}.get(body[i], 0)
            i += 1
        out.append((m.start(), ("key", m.group(1), body[m.end():i - 1])))
    return [st for _, st in sorted(out)]


def _merge(into, name, levels, mode):
    """Merges a key's keysym names into what the section has so far, as XKB does: NoSymbol
    leaves a level as it was; augment fills only the levels still without one."""
    old = into.setdefault(name, [])
    for i, sym in enumerate(levels):
        if i == len(old):
            old.append(sym)
        elif sym != "NoSymbol" and (mode != "augment" or old[i] == "NoSymbol"):
            old[i] = sym


@functools.lru_cache(maxsize=None)
def _section(layout, xkb):
    """'file(section)' of a symbols layout ('file': its default section), and its body."""
    m = re.fullmatch(r"([\w-]+)(?:\(([\w-]+)\))?", layout)
    if not m:
        raise ValueError("not a symbols layout: %r" % layout)
    with open(os.path.join(xkb, "symbols", m.group(1)), encoding="utf-8") as f:
        sections = _sections(f.read())
    name = m.group(2) or next((n for n, (flags, _) in sections.items() if "default" in flags), next(iter(sections)))
    return "%s(%s)" % (m.group(1), name), sections[name][1]


@functools.lru_cache(maxsize=None)
def _includes(layout, xkb):
    """Every symbols section a layout includes, itself first, as 'file(section)' names."""
    name, body = _section(layout, xkb)
    out = [name]
    for kind, a, b in _statements(body):
        if kind == "include":
            for part in b.split("+"):
                out += _includes(part, xkb)
    return tuple(out)


# What reaches a level besides Shift and the right Alt: a keypad key takes its second with
# NumLock (xkb's KEYPAD type), not with Shift.
KEYPAD = re.compile(r"KP")


def modifiers(name, level):
    """The modifier keys held (by their qemu names) for a level of the key name: 'shift',
    'alt_r', or 'num_lock' for the second level of a keypad key (pressed before and after)."""
    if KEYPAD.match(name):
        return ["num_lock"] if level == 1 else []
    return (["shift"] if level & 1 else []) + (["alt_r"] if level & 2 else [])


def levels(layout="ir", xkb=XKB):
    """The levels (0 to 3) a layout's keys reach with Shift and the right Alt: levels 3 and 4
    only where the layout makes the right Alt its level-3 key."""
    ralt = any(i.startswith("level3(ralt_switch") for i in _includes(layout, xkb))
    return (0, 1, 2, 3) if ralt else (0, 1)


@functools.lru_cache(maxsize=None)
def keycodes(xkb=XKB):
    """XKB key name (aliases too) -> the kernel's key code (evdev's X key code less 8)."""
    codes = {}
    with open(os.path.join(xkb, "keycodes", "evdev")) as f:
        text = re.sub(r"//[^\n]*", "", f.read())
    for m in re.finditer(r"<(\w+)>\s*=\s*(\d+)\s*;", text):
        codes[m.group(1)] = int(m.group(2)) - 8
    for m in re.finditer(r"alias\s+<(\w+)>\s*=\s*<(\w+)>\s*;", text):
        if m.group(2) in codes:
            codes.setdefault(m.group(1), codes[m.group(2)])
    return codes


@functools.lru_cache(maxsize=None)
def _keysymnames(layout, xkb):
    """{XKB key name: [keysym names by level]} of a symbols layout with its includes."""
    keys = {}
    for kind, a, b in _statements(_section(layout, xkb)[1]):
        if kind == "include":
            for part in b.split("+"):
                for key, levels in _keysymnames(part, xkb).items():
                    _merge(keys, key, levels, a)
            continue
        b = re.sub(r'\btype(\[\w+\])?\s*=\s*"[^"]*"\s*,?', "", b)
        syms = re.search(r"symbols\[\w+\]\s*=\s*\[([^\]]*)\]", b) or re.match(r"\s*\[([^\]]*)\]", b)
        if syms:
            _merge(keys, a, [t.strip() for t in syms.group(1).split(",")], "override")
    return keys


def symbols(layout="ir", xkb=XKB):
    """{XKB key name: [code point or None at levels 1 to 4]} of a symbols layout, 'file' (its
    default section) or 'file(section)', with everything it includes."""
    return {key: ([keysym(t) for t in levels] + [None] * 4)[:4]
            for key, levels in _keysymnames(layout, xkb).items()}


def typing(layout="ir", xkb=XKB):
    """symbols() of a layout as the rules compile it, `pc` under it: the keys it leaves out
    (Space in il, pk, cn(ug) ...; the 102nd key) type what pc gives them."""
    return dict(symbols("pc", xkb), **symbols(layout, xkb))


@functools.lru_cache(maxsize=None)
def _chars(layout):
    """code point -> (level, XKB key name) of the key that types it."""
    found = {}
    for name, levels in typing(layout).items():
        if name not in QEMU:
            continue
        for level, cp in enumerate(levels):
            if cp is None:
                continue
            old = found.get(cp)
            if old is None or level < old[0] or (level == old[0] and PREFERRED.get(cp) == name):
                found[cp] = (level, name)
    return found


def sendkey(ch, layout="ir"):
    """The qemu sendkey name that types one character on the layout."""
    if ch == "\n":
        return "ret"
    hit = _chars(layout).get(ord(ch))
    if hit is None:
        raise ValueError("the %s layout has no key for U+%04X" % (layout, ord(ch)))
    level, name = hit
    return LEVELS[level] + QEMU[name]


def sendkeys(text, layout="ir"):
    """qemu sendkey names, one per character, that type text on the layout."""
    return [sendkey(ch, layout) for ch in text]


def everykey(layout, xkb=XKB):
    """(qemu sendkey name, character) of every key of the typing block (the letters, digits,
    punctuation, the 102nd key and Space) at every level the layout reaches with Shift and
    the right Alt, in a fixed order."""
    out = []
    reach = levels(layout, xkb)
    for name, chars in sorted(typing(layout, xkb).items()):
        if name not in QEMU:
            continue
        for level, cp in enumerate(chars):
            if cp is not None and level in reach:
                out.append((LEVELS[level] + QEMU[name], chr(cp)))
    return out


class Typist:
    """The real keys for a text as its writer types it on the mirror with the keymaps `us`
    and a layout, `us` in force at first and Alt+Ctrl+H between them: a Latin word or number
    in `us`, any other word in the layout, a blank or punctuation in the one in force if it
    has it. Raises ValueError for a character neither has."""

    def __init__(self, layout):
        self.pair, self.now = ("us", layout), 0

    def has(self, text, which):
        try:
            sendkeys(text, self.pair[which])
            return True
        except ValueError:
            return False

    def to(self, which):
        """The keys that put pair[which] in force."""
        if which == self.now:
            return []
        self.now = which
        return ["alt-ctrl-h"]

    def keys(self, text):
        out = []
        for piece in re.findall(r"[A-Za-z0-9]+|(?:(?![A-Za-z0-9])\w)+|\W", text):
            if piece[0].isalnum():
                which = 0 if piece.isascii() else 1
            else:
                which = self.now if self.has(piece, self.now) else 1 - self.now
            out += self.to(which) + sendkeys(piece, self.pair[which])
        return out
