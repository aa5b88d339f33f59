"""What the mirror must show, worked out from Unicode's and Debian's data alone.

An independent model for the end-to-end scenarios: it shares no code and no table with the
daemon. Its data: Debian's unicode-data (/usr/share/unicode), glibc's charmaps of the three
8-bit sets (/usr/share/i18n/charmaps) and the console font itself (its PSF Unicode table).

- `bidi`: the Unicode bidirectional algorithm for one line as one paragraph (P2-P3, X1-X10,
  W1-W7, N0-N2, I1-I2, L1-L2), with the embeddings, overrides and isolates.
- `joining_forms`: Arabic joining by ArabicShaping.txt, transparent marks skipped.
- `Console` and `mirror_row` / `mirror_screen`: what the own VT shows for a row of the user
  console, glyph by glyph, with its attributes and the cursor's cell.

Where the issues leave a choice open, the choice made is said where it is made (marked
"Choice:"), so that it can be set beside the daemon's reading.
"""

import functools
import gzip
import os
import re
from typing import NamedTuple

import harness

UNICODE = os.environ.get("VIZO_UNICODE_DATA", "/usr/share/unicode")
CHARMAPS = "/usr/share/i18n/charmaps"

# --------------------------------------------------------------------------
# Unicode data

_LONG_BIDI = {
    "Left_To_Right": "L", "Right_To_Left": "R", "Arabic_Letter": "AL", "European_Number": "EN",
    "European_Separator": "ES", "European_Terminator": "ET", "Arabic_Number": "AN",
    "Common_Separator": "CS", "Nonspacing_Mark": "NSM", "Boundary_Neutral": "BN",
    "Paragraph_Separator": "B", "Segment_Separator": "S", "White_Space": "WS", "Other_Neutral": "ON",
    "Left_To_Right_Embedding": "LRE", "Left_To_Right_Override": "LRO", "Right_To_Left_Embedding": "RLE",
    "Right_To_Left_Override": "RLO", "Pop_Directional_Format": "PDF", "Left_To_Right_Isolate": "LRI",
    "Right_To_Left_Isolate": "RLI", "First_Strong_Isolate": "FSI", "Pop_Directional_Isolate": "PDI",
}
_CLASSES = sorted(set(_LONG_BIDI.values()))

FORMS = ("isolated", "final", "initial", "medial")
NEAREST = {"isolated": ("isolated",), "final": ("final", "isolated"),
           "initial": ("initial", "medial", "isolated"),
           "medial": ("medial", "initial", "final", "isolated")}
PRIVATE_FORMS = 0xE000


def _lines(path):
    """Data fields of a UCD file: each line's fields split at ';', comments cut."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [x.strip() for x in line.split(";")]


def _range(text):
    a, _, b = text.partition("..")
    return int(a, 16), int(b or a, 16)


class Ucd:
    """The character properties the model uses, read once from unicode-data."""

    def __init__(self, root=UNICODE):
        self.root = root
        self.version = self._version(os.path.join(root, "extracted", "DerivedBidiClass.txt"))
        # Bidi classes with the defaults of unassigned code points (the @missing lines).
        classes = bytearray(0x110000)
        index = {c: i for i, c in enumerate(_CLASSES)}
        path = os.path.join(root, "extracted", "DerivedBidiClass.txt")
        with open(path, encoding="utf-8") as f:
            for line in f:
                m = re.match(r"#\s*@missing:\s*([0-9A-F.]+)\s*;\s*(\w+)", line)
                if m:
                    a, b = _range(m.group(1))
                    classes[a:b + 1] = bytes([index[_LONG_BIDI[m.group(2)]]]) * (b - a + 1)
        for fields in _lines(path):
            a, b = _range(fields[0])
            classes[a:b + 1] = bytes([index[fields[1]]]) * (b - a + 1)
        self._classes = classes

        self.mirror = {int(a, 16): int(b, 16) for a, b in _lines(os.path.join(root, "BidiMirroring.txt"))}

        self.category = {}
        self.decomposition = {}
        for fields in _lines(os.path.join(root, "UnicodeData.txt")):
            c = int(fields[0], 16)
            self.category[c] = fields[2]
            if fields[5]:
                self.decomposition[c] = fields[5].split()

        # Paired brackets; U+2329/U+232A pair with U+3008/U+3009 as their canonical equivalents.
        self.brackets = {}
        for a, b, kind in _lines(os.path.join(root, "BidiBrackets.txt")):
            a, b = int(a, 16), int(b, 16)
            closing = b if kind == "o" else a
            self.brackets[a] = (self._canonical(closing), kind)

        # Joining types; unlisted marks and format characters are transparent, the rest U.
        self.joining = {}
        for fields in _lines(os.path.join(root, "ArabicShaping.txt")):
            self.joining[int(fields[0], 16)] = fields[2]

        # Presentation forms: (letter, form) -> code point, and each form's letter.
        self.forms = {}
        self.form_base = {}
        self.form_of = {}
        for c, d in sorted(self.decomposition.items()):
            if len(d) == 2 and d[0][1:-1] in FORMS:
                base = int(d[1], 16)
                self.forms.setdefault((base, d[0][1:-1]), c)
                self.form_base[c] = base
                self.form_of[c] = d[0][1:-1]

    @staticmethod
    def _version(path):
        with open(path, encoding="utf-8") as f:
            m = re.match(r"# \w+-(\d+\.\d+\.\d+)\.txt", f.readline())
        return m.group(1) if m else "unknown"

    def _canonical(self, c):
        d = self.decomposition.get(c)
        return int(d[0], 16) if d and len(d) == 1 else c

    def bidi_class(self, c):
        return _CLASSES[self._classes[c]]

    def joining_type(self, c):
        t = self.joining.get(c)
        if t is not None:
            return t
        return "T" if self.category.get(c) in ("Mn", "Me", "Cf") else "U"


@functools.lru_cache(maxsize=None)
def ucd():
    return Ucd()


# --------------------------------------------------------------------------
# The bidirectional algorithm

MAX_DEPTH = 125
_STRONG = {"L": 0, "R": 1, "AL": 1}
_INITIATORS = {"LRI", "RLI", "FSI"}
_REMOVED = {"RLE", "LRE", "RLO", "LRO", "PDF", "BN"}
_NEUTRAL = {"B", "S", "WS", "ON", "LRI", "RLI", "FSI", "PDI"}
_TRAILING = {"WS", "LRI", "RLI", "FSI", "PDI"} | _REMOVED


def _first_strong(types, start, end, stop_at_pdi):
    """P2: 0 or 1 for the first strong character outside isolates, None if there is none."""
    depth = 0
    for i in range(start, end):
        t = types[i]
        if t in _INITIATORS:
            depth += 1
        elif t == "PDI":
            if depth:
                depth -= 1
            elif stop_at_pdi:
                return None
        elif depth == 0 and t in _STRONG:
            return _STRONG[t]
    return None


def _matching_pdis(types):
    """BD9: the matching PDI of each isolate initiator that has one."""
    match, stack = {}, []
    for i, t in enumerate(types):
        if t in _INITIATORS:
            stack.append(i)
        elif t == "PDI" and stack:
            match[stack.pop()] = i
    return match


def _explicit(types, para, match):
    """X1-X8: the embedding level of every character and its type after overrides."""
    n = len(types)
    levels = [para] * n
    cur = list(types)
    stack = [(para, None, False)]
    over_iso = over_emb = valid_iso = 0
    for i, t in enumerate(types):
        level, override, _ = stack[-1]
        if t in ("RLE", "LRE", "RLO", "LRO"):
            new = (level + 1) | 1 if t[0] == "R" else (level + 2) & ~1
            if new <= MAX_DEPTH and over_iso == 0 and over_emb == 0:
                stack.append((new, {"RLO": "R", "LRO": "L"}.get(t), False))
            elif over_iso == 0:
                over_emb += 1
            levels[i] = level
        elif t in _INITIATORS:
            levels[i] = level
            if override:
                cur[i] = override
            rtl = t == "RLI" or (t == "FSI" and _first_strong(types, i + 1, match.get(i, n), True) == 1)
            new = (level + 1) | 1 if rtl else (level + 2) & ~1
            if new <= MAX_DEPTH and over_iso == 0 and over_emb == 0:
                valid_iso += 1
                stack.append((new, None, True))
            else:
                over_iso += 1
        elif t == "PDI":
            if over_iso:
                over_iso -= 1
            elif valid_iso:
                over_emb = 0
                while not stack[-1][2]:
                    stack.pop()
                stack.pop()
                valid_iso -= 1
            level, override, _ = stack[-1]
            levels[i] = level
            if override:
                cur[i] = override
        elif t == "PDF":
            if over_iso:
                pass
            elif over_emb:
                over_emb -= 1
            elif not stack[-1][2] and len(stack) >= 2:
                stack.pop()
            levels[i] = level
        elif t == "B":
            levels[i] = para
        else:
            levels[i] = level
            if override and t != "BN":
                cur[i] = override
    return levels, cur


def _sequences(types, levels, match):
    """X9-X10: the isolating run sequences, as lists of the indexes they hold."""
    kept = [i for i, t in enumerate(types) if t not in _REMOVED]
    runs, run_of = [], {}
    for i in kept:
        if runs and levels[runs[-1][-1]] == levels[i]:
            runs[-1].append(i)
        else:
            runs.append([i])
        run_of[i] = len(runs) - 1
    continued = set()
    for run in runs:
        last = run[-1]
        if types[last] in _INITIATORS and last in match:
            continued.add(run_of[match[last]])
    sequences = []
    for r, run in enumerate(runs):
        if r in continued:
            continue
        seq = list(run)
        while types[seq[-1]] in _INITIATORS and seq[-1] in match:
            seq.extend(runs[run_of[match[seq[-1]]]])
        sequences.append(seq)
    return kept, sequences


def _strongish(t):
    return "R" if t in ("R", "EN", "AN") else t


def _resolve_sequence(seq, types, cur, levels, brackets, sos, eos):
    """W1-W7, N0-N2 and I1-I2 on one isolating run sequence."""
    ts = [cur[i] for i in seq]
    m = len(ts)
    level = levels[seq[0]]
    # W1
    prev = sos
    for k in range(m):
        if ts[k] == "NSM":
            ts[k] = "ON" if prev in _INITIATORS or prev == "PDI" else prev
        prev = ts[k]
    # W2, W3
    strong = sos
    for k in range(m):
        t = ts[k]
        if t in ("L", "R", "AL"):
            strong = t
        elif t == "EN" and strong == "AL":
            ts[k] = "AN"
    for k in range(m):
        if ts[k] == "AL":
            ts[k] = "R"
    # W4
    for k in range(1, m - 1):
        if ts[k] == "ES" and ts[k - 1] == "EN" and ts[k + 1] == "EN":
            ts[k] = "EN"
        elif ts[k] == "CS" and ts[k - 1] == ts[k + 1] and ts[k - 1] in ("EN", "AN"):
            ts[k] = ts[k - 1]
    # W5
    k = 0
    while k < m:
        if ts[k] == "ET":
            j = k
            while j < m and ts[j] == "ET":
                j += 1
            if (k > 0 and ts[k - 1] == "EN") or (j < m and ts[j] == "EN"):
                for x in range(k, j):
                    ts[x] = "EN"
            k = j
        else:
            k += 1
    # W6
    for k in range(m):
        if ts[k] in ("ES", "ET", "CS"):
            ts[k] = "ON"
    # W7
    strong = sos
    for k in range(m):
        t = ts[k]
        if t in ("L", "R"):
            strong = t
        elif t == "EN" and strong == "L":
            ts[k] = "L"
    # N0: bracket pairs (BD16), in the order of their opening brackets
    embedding = "R" if level & 1 else "L"
    if brackets:
        pairs, stack = [], []
        for k in range(m):
            b = brackets.get(seq[k])
            if b is None or ts[k] != "ON":
                continue
            key, kind = b
            if kind == "o":
                if len(stack) == 63:
                    break
                stack.append((key, k))
            else:
                for d in range(len(stack) - 1, -1, -1):
                    if stack[d][0] == key:
                        pairs.append((stack[d][1], k))
                        del stack[d:]
                        break
        for o, c in sorted(pairs):
            inside = {_strongish(ts[k]) for k in range(o + 1, c)} & {"L", "R"}
            if not inside:
                continue
            if embedding in inside:
                new = embedding
            else:
                context = sos
                for k in range(o - 1, -1, -1):
                    t = _strongish(ts[k])
                    if t in ("L", "R"):
                        context = t
                        break
                new = context if context != embedding else embedding
            for b in (o, c):
                ts[b] = new
                k = b + 1
                while k < m and types[seq[k]] == "NSM":
                    ts[k] = new
                    k += 1
    # N1, N2
    k = 0
    while k < m:
        if ts[k] in _NEUTRAL:
            j = k
            while j < m and ts[j] in _NEUTRAL:
                j += 1
            before = sos if k == 0 else _strongish(ts[k - 1])
            after = eos if j == m else _strongish(ts[j])
            fill = before if before == after else embedding
            for x in range(k, j):
                ts[x] = fill
            k = j
        else:
            k += 1
    # I1, I2
    out = []
    for t in ts:
        if level & 1:
            out.append(level + 1 if t in ("L", "EN", "AN") else level)
        else:
            out.append(level + 1 if t == "R" else level + 2 if t in ("AN", "EN") else level)
    return out


def resolve(types, brackets=None, direction=None, default=0):
    """Levels of one paragraph of bidi classes: (paragraph level, levels), with None for the
    characters that X9 removes. brackets: {index: (pair key, 'o' or 'c')}; direction: 0, 1, or
    None for the first strong character's (default if there is none)."""
    n = len(types)
    if direction is None:
        direction = _first_strong(types, 0, n, False)
        if direction is None:
            direction = default
    para = direction
    match = _matching_pdis(types)
    levels, cur = _explicit(types, para, match)
    kept, sequences = _sequences(types, levels, match)
    position = {i: k for k, i in enumerate(kept)}
    result = [None] * n
    for seq in sequences:
        first, last = seq[0], seq[-1]
        level = levels[first]
        p = position[first]
        before = levels[kept[p - 1]] if p > 0 else para
        q = position[last]
        if types[last] in _INITIATORS or q + 1 >= len(kept):
            after = para
        else:
            after = levels[kept[q + 1]]
        sos = "R" if max(level, before) & 1 else "L"
        eos = "R" if max(level, after) & 1 else "L"
        for i, lv in zip(seq, _resolve_sequence(seq, types, cur, levels, brackets, sos, eos)):
            result[i] = lv
    return para, result


def line_levels(types, para, levels):
    """L1 on resolved levels; the characters X9 removed take their neighbour's level first."""
    out = list(levels)
    prev = para
    for i, lv in enumerate(out):
        if lv is None:
            out[i] = prev
        prev = out[i]
    reset = True
    for i in range(len(types) - 1, -1, -1):
        t = types[i]
        if t in ("S", "B"):
            out[i] = para
            reset = True
        elif t in _TRAILING:
            if reset:
                out[i] = para
        else:
            reset = False
    return out


def visual_order(levels):
    """L2: the logical index shown at each visual position, left to right."""
    order = list(range(len(levels)))
    if not levels:
        return order
    top = max(levels)
    odd = [lv for lv in levels if lv & 1]
    low = min(odd) if odd else top + 1
    for lv in range(top, low - 1, -1):
        k = 0
        while k < len(order):
            if levels[order[k]] >= lv:
                j = k
                while j < len(order) and levels[order[j]] >= lv:
                    j += 1
                order[k:j] = order[k:j][::-1]
                k = j
            else:
                k += 1
    return order


class Bidi(NamedTuple):
    para: int
    levels: list  # per logical character, after L1
    order: list  # logical index at each visual position


def bidi(code_points, direction=None, default=0):
    """One line of code points as one paragraph."""
    u = ucd()
    types = [u.bidi_class(c) for c in code_points]
    brackets = {i: u.brackets[c] for i, c in enumerate(code_points) if c in u.brackets}
    para, levels = resolve(types, brackets, direction, default)
    levels = line_levels(types, para, levels)
    return Bidi(para, levels, visual_order(levels))


# --------------------------------------------------------------------------
# Arabic joining

def joining_forms(code_points):
    """The form of each character in logical order: 'isolated', 'final', 'initial' or 'medial'
    for the letters that join (types R, L, D), None for the rest. Transparent marks are
    skipped; ZWNJ (type U) breaks a join, ZWJ and tatweel (type C) join both ways. A lam-alef
    pair stays two letters, lam joined to alef: a grid of cells has no room for a ligature."""
    u = ucd()
    types = [u.joining_type(c) for c in code_points]
    n = len(types)

    def neighbour(i, step):
        j = i + step
        while 0 <= j < n and types[j] == "T":
            j += step
        return types[j] if 0 <= j < n else "U"

    forms = []
    for i, t in enumerate(types):
        if t not in ("R", "L", "D"):
            forms.append(None)
            continue
        before = t in ("R", "D") and neighbour(i, -1) in ("L", "D", "C")
        after = t in ("L", "D") and neighbour(i, 1) in ("R", "D", "C")
        forms.append("medial" if before and after else "final" if before else "initial" if after else "isolated")
    return forms


# --------------------------------------------------------------------------
# Character sets and fonts

CHARSETS = {"cp1256": "CP1256", "iso8859-6": "ISO-8859-6", "isiri3342": "ISIRI-3342"}


@functools.lru_cache(maxsize=None)
def charmap(name):
    """(byte -> code point, code point -> bytes) of an 8-bit set, from glibc's charmap."""
    decode, encode = {}, {}
    with gzip.open(os.path.join(CHARMAPS, CHARSETS[name] + ".gz"), "rt", encoding="ascii", errors="replace") as f:
        inside = False
        for line in f:
            if line.startswith("CHARMAP"):
                inside = True
            elif line.startswith("END CHARMAP"):
                break
            elif inside:
                m = re.match(r"<U([0-9A-Fa-f]+)>\s+/x([0-9a-fA-F]{2})", line)
                if m:
                    cp, b = int(m.group(1), 16), int(m.group(2), 16)
                    decode[b] = cp
                    encode.setdefault(cp, []).append(b)
    return decode, encode


class Font:
    """A console font's Unicode table, as the kernel keeps it once loaded."""

    def __init__(self, path):
        self.path = path
        glyphs, self.height, pairs = harness.read_psf(path, every=True)
        self.count = len(glyphs)
        self._glyph = {}
        self._chars = {}
        for u, g in pairs:  # a later pair replaces an earlier one, as in the kernel's table
            self._glyph[u] = g
            self._chars.setdefault(g, set()).add(u)

    def glyph(self, u):
        """The glyph the kernel draws u with, or None: its table, then the direct range."""
        g = self._glyph.get(u)
        if g is None and 0xF000 <= u < 0xF000 + self.count:
            g = u - 0xF000
        return g

    def chars(self, g):
        return self._chars.get(g, set())


def _frame(u):
    return 0x2500 <= u <= 0x259F


def _blank(u):
    return u in (0, 0x20) or 9 <= u <= 13


class Console:
    """The mirrored console as the model sees it.

    charset: 'cp1256', 'iso8859-6', 'isiri3342' (cells hold the set's bytes, the font stores
    each byte at its own position) or 'utf-8' (cells hold code points, read from vcsu).
    font: the console's font (a Font), which the own VT draws with as well. On the 8-bit route
    it is needed for shaping and for frames, on the UTF-8 route always.
    shaping: on the 8-bit route, whether the daemon shapes (the console has a glyph map, as a
    kit gives it); the UTF-8 route always shapes.
    hi_bit: the attribute bit that holds a 512-glyph font's ninth glyph bit; the framebuffer
    console keeps it in bit 0.
    """

    def __init__(self, charset="cp1256", font=None, shaping=None, hi_bit=None):
        self.unicode = charset == "utf-8"
        if self.unicode and font is None:
            raise ValueError("the UTF-8 route draws through the font: give the console's font")
        self.charset = charset
        self.font = font
        self.shaping = self.unicode or (font is not None if shaping is None else shaping)
        if self.shaping and font is None:
            raise ValueError("shaping needs the font that holds the forms")
        if hi_bit is None:
            hi_bit = 0x01 if font is not None and font.count > 256 else 0
        self.hi_bit = hi_bit
        if not self.unicode:
            self._decode, self._encode = charmap(charset)

    def char(self, cell):
        """The character a cell holds."""
        if self.unicode:
            return cell
        return self._decode.get(cell, 0xFFFD)

    def blank(self, cell):
        # On the 8-bit route by byte: the set's no-break or Arabic space is text.
        return _blank(cell)

    def frame(self, cell):
        """Whether a cell draws a frame (ASCII frames aside)."""
        if self.unicode:
            return _frame(cell)
        if self.font is None:
            return False
        # Choice: a position the font gives a frame character is a frame unless it also holds
        # the set's own character for that byte: a kit draws '/' for U+2571 and 'X' for U+2573
        # as well, and a path must not fall apart at every '/'.
        chars = self.font.chars(cell)
        return any(_frame(u) for u in chars) and self.char(cell) not in chars

    def byte(self, u, near):
        """The set's byte for u, preferring the half of near; None if the set lacks it."""
        found = self._encode.get(u)
        if not found:
            return None
        same = [b for b in found if (b & 0x80) == (near & 0x80)]
        return (same or found)[0]

    def form_glyph(self, letter, form):
        """The glyph the font gives letter's form itself, or None: the presentation form, else
        (but for the isolated form, which is the letter) the private name a kit's table gives
        a form that Unicode has no code point for: U+E000 + 4 x (letter - U+0600) + the form's
        number (isolated, final, initial, medial)."""
        f = ucd().forms.get((letter, form))
        g = self.font.glyph(f) if f else None
        if g is None and form != "isolated" and 0x0600 <= letter <= 0x08FF:
            g = self.font.glyph(PRIVATE_FORMS + 4 * (letter - 0x0600) + FORMS.index(form))
        if g is None and form == "isolated":
            g = self.font.glyph(letter)
        return g

    def nearest_form(self, letter, form):
        """The glyph of letter's form, or of the nearest form the font has, or None.
        Choice: a missing initial form shows the medial one and a medial the initial one
        (their teeth and bowls are the same), then the final (whose tail is the isolated
        form's), then the isolated form, the letter itself."""
        for f in NEAREST[form]:
            g = self.form_glyph(letter, f)
            if g is not None:
                return g
        return None

    def draw(self, cell, u, form):
        """The glyph shown for character u (from cell, perhaps mirrored) in a joining form."""
        u_ = ucd()
        if self.unicode:
            if u != cell and self.font.glyph(u) is None:
                u = cell  # Choice: a mirror the font lacks shows the character unmirrored
            if form:
                g = self.nearest_form(u, form)
                if g is not None:
                    return g
            return self._unicode_glyph(u)
        if form and self.shaping:
            f = u_.forms.get((u, form))
            g = self.font.glyph(f) if f else None
            if g is not None:
                return g
        if u != self.char(cell):
            b = self.byte(u, cell)
            # Choice: a mirror the set lacks shows the character unmirrored, not '?'.
            return cell if b is None else b
        return cell

    def _unicode_glyph(self, u):
        f = self.font
        g = f.glyph(u)
        if g is not None:
            return g
        u_ = ucd()
        base = u_.form_base.get(u)
        if base is not None:
            g = self.nearest_form(base, u_.form_of[u])  # a form the font lacks: the nearest
            if g is not None:
                return g
        if 0x06F0 <= u <= 0x06F9 or 0x0660 <= u <= 0x0669:
            g = f.glyph(0x30 + (u & 0xF))  # Persian and Arabic-Indic digits as European ones
            if g is not None:
                return g
        if _blank(u) or 0x200B <= u <= 0x200F or u == 0xFEFF:
            return self.space()
        for r in (0xFFFD, 0x3F):  # what the kernel draws for a character the font lacks
            g = f.glyph(r)
            if g is not None:
                return g
        return 0x3F

    def space(self):
        if self.unicode:
            g = self.font.glyph(0x20)
            return 0x20 if g is None else g
        return 0x20


# --------------------------------------------------------------------------
# One row of the mirror

class Row(NamedTuple):
    glyphs: list  # glyph index of each cell, left to right
    attrs: list  # attribute byte of each cell as the screen memory holds it
    cursor: object  # the cursor's cell if this row holds it (and it is mapped), else None

    def chars(self):
        """Character bytes as the own VT's screen memory holds them."""
        return bytes(g & 0xFF for g in self.glyphs)


def _ascii_frames(chars, boxes):
    """Cells of an ASCII frame, as the README lists them: every '|', every run of three or
    more '-', and a '+' beside a '-', '|', '+' or box character or at either end of the row.
    boxes: which cells are box characters."""
    n = len(chars)
    out = [c == 0x7C for c in chars]
    i = 0
    while i < n:
        j = i
        while j < n and chars[j] == 0x2D:
            j += 1
        if j - i >= 3:
            out[i:j] = [True] * (j - i)
        i = max(j, i + 1)
    for i, c in enumerate(chars):
        if c == 0x2B:
            beside = [chars[k] for k in (i - 1, i + 1) if 0 <= k < n]
            out[i] = (i in (0, n - 1) or any(b in (0x2D, 0x7C, 0x2B) for b in beside)
                      or any(boxes[k] for k in (i - 1, i + 1) if 0 <= k < n))
    return out


class Stretch(NamedTuple):
    """The cells between two frames (or a frame and the row's edge) and its segments."""
    start: int
    end: int
    pieces: list  # (start, end) of each segment: the whole stretch, or its columns
    bounded: bool  # a frame on either side

    @property
    def columns(self):
        return self.pieces != [(self.start, self.end)]


def stretches_of(console, cells):
    """The stretches of a row, left to right.

    The row is cut at frame cells. Choice: within the stretch between two frames (or a frame
    and the row's edge), a run of three or more blanks between two non-blank cells cuts it
    again. A stretch that no such run cuts is one segment, blank margins included, so that its
    text is placed at the side its direction gives within the frame. A stretch that such runs
    cut is columns: each piece from its first to its last non-blank cell is a segment, and the
    blanks between and around them stay where they are, so that every column keeps its place.
    """
    n = len(cells)
    chars = [console.char(c) for c in cells]
    boxes = [console.frame(c) for c in cells]
    frames = [f or b for f, b in zip(_ascii_frames(chars, boxes), boxes)]
    out = []
    i = 0
    while i < n:
        if frames[i]:
            i += 1
            continue
        j = i
        while j < n and not frames[j]:
            j += 1
        text = [k for k in range(i, j) if not console.blank(cells[k])]
        pieces, start = [], None
        for a, b in zip(text, text[1:] + [None]):
            start = a if start is None else start
            if b is None or b - a - 1 >= 3:
                pieces.append((start, a + 1))
                start = None
        out.append(Stretch(i, j, [(i, j)] if len(pieces) <= 1 else pieces, i > 0 and j < n))
        i = j
    return out


def segments_of(console, cells):
    """The segments of a row, as (start, end) spans; cells outside them stay in place."""
    return [p for s in stretches_of(console, cells) for p in s.pieces]


def own_direction(code_points):
    """P2 on code points as one paragraph: 0, 1, or None without a strong character."""
    u = ucd()
    types = [u.bidi_class(c) for c in code_points]
    return _first_strong(types, 0, len(types), False)


def box_sides(console, rows):
    """One box, one side: for each row, {stretch start: direction} where its box makes a
    stretch read otherwise than it would on its own.

    A box: the stretches with the same bounds, a frame on either side, on consecutive rows.
    Choice: its rows that are one segment with text take the direction of the first of them,
    top down, that has a strong character; a blank row and a row of columns carry the box on
    without a say in it, and keep their own."""
    found = []
    for cells in rows:
        row = {}
        for s in stretches_of(console, cells):
            if not s.bounded:
                continue
            whole = not s.columns and any(not console.blank(c) for c in cells[s.start:s.end])
            own = own_direction([console.char(c) for c in cells[s.start:s.end]]) if whole else None
            row[(s.start, s.end)] = (whole, own)
        found.append(row)
    sides = [dict() for _ in rows]
    r = 0
    while r < len(rows):
        for bounds in found[r]:
            if r > 0 and bounds in found[r - 1]:
                continue  # a box that began above
            last = r
            while last + 1 < len(rows) and bounds in found[last + 1]:
                last += 1
            members = [(k, found[k][bounds]) for k in range(r, last + 1)]
            decided = [own for _, (whole, own) in members if whole and own is not None]
            if decided:
                for k, (whole, own) in members:
                    if whole and (own or 0) != decided[0]:
                        sides[k][bounds[0]] = decided[0]
        r += 1
    return sides


def mirror_row(console, cells, attrs, bidi_on=True, rtl=False, segments=False, cursor=None,
               neutral=0, paragraph=0, sides=None):
    """What the own VT shows for one row of the user console.

    cells: the row's character cells (bytes on the 8-bit route, code points on the UTF-8
    route); attrs: their attribute bytes; cursor: the user console's cursor column if this
    row holds it. neutral: the direction of a segment without a strong character (0, as a
    whole line without one gets; 1 reads "or the console's setting" as right to left).
    paragraph: the console's paragraph direction, 0 each line and segment its own, 1 left to
    right, 2 right to left. sides: what box_sides says of this row.
    """
    u = ucd()
    n = len(cells)
    chars = [console.char(c) for c in cells]
    # A screen row is one paragraph: a separator in a cell reads as a blank.
    logical = [0x20 if c == 0 or u.bidi_class(c) == "B" else c for c in chars]
    shown = list(range(n))  # logical index of the character shown at each cell
    attr_from = list(range(n))  # cell whose attribute each cell shows
    spaced = [False] * n  # cells that show a blank moved as a margin: a space
    mirrored = [False] * n  # logical characters drawn mirrored
    mapped = None
    if bidi_on:
        forced = {1: 0, 2: 1}.get(paragraph)
        spans = [(0, n, forced)]
        if segments:
            spans = []
            for st in stretches_of(console, cells):
                d = forced
                if d is None:
                    d = (sides or {}).get(st.start)
                row = own_direction(logical[st.start:st.end]) if st.columns else None
                for a, b in st.pieces:
                    # Choice: a column that begins with a number (a size, the day and time of
                    # ls -l, then the name) is a field of the row the program laid out, and
                    # reads as the stretch's text does; any other column finds its own way.
                    number = u.bidi_class(logical[a]) in ("EN", "AN")
                    spans.append((a, b, d if d is not None else row if number else None))
        for s, e, d in spans:
            b = bidi(logical[s:e], direction=d, default=neutral if segments else 0)
            order = [s + j for j in b.order]
            for j, lv in enumerate(b.levels):
                mirrored[s + j] = bool(lv & 1) and logical[s + j] in u.mirror
            visual_of = {j: s + k for k, j in enumerate(order)}
            cols = list(range(s, e))  # attribute of the cells before a margin swap: their own
            shift = 0
            moved = []
            if rtl:
                blank = [console.blank(cells[j]) for j in order]
                if not all(blank):
                    f = blank.index(False)
                    last = len(blank) - 1 - blank[::-1].index(False)
                    lead, trail = f, len(blank) - 1 - last
                    pick = list(range(last + 1, len(blank))) + list(range(f, last + 1)) + list(range(f))
                    order = [order[k] for k in pick]
                    cols = [s + k for k in pick]
                    moved = list(range(trail)) + list(range(trail + last - f + 1, len(blank)))
                    shift = trail - lead
            for k in range(e - s):
                shown[s + k] = order[k]
                # Attributes stay in their columns when a whole line is reordered; in segments
                # they go with their characters.
                attr_from[s + k] = order[k] if segments else cols[k]
            for k in moved:
                spaced[s + k] = True
            if rtl:
                for k in range(s, e):  # the margin swap's blanks: a 0 cell counts as one
                    if cells[shown[k]] == 0:
                        spaced[k] = True
            if cursor is not None and s <= cursor < e:
                # The cursor stands on the cell of the character it stands before; past the
                # text, on the cell after its last character in the paragraph's direction (a
                # trailing blank takes the paragraph's level, L1). The margin swap moves it
                # with the text; it never leaves its segment.
                mapped = min(max(visual_of[cursor] + shift, s), e - 1)
        if cursor is not None and mapped is None:
            mapped = cursor  # on a frame or a blank between columns: it stays
        forms = joining_forms(logical)
    else:
        if rtl:
            shown = shown[::-1]
            attr_from = attr_from[::-1]
            if cursor is not None:
                mapped = n - 1 - cursor
        elif cursor is not None:
            mapped = cursor
        # Text not reordered is taken as it is shown, read right to left: each letter joins the
        # letters beside it on the screen.
        forms = [None] * n
        seen = joining_forms([logical[j] for j in shown][::-1])[::-1]
        for k, j in enumerate(shown):
            forms[j] = seen[k]

    glyphs, out_attrs = [], []
    for k in range(n):
        j = shown[k]
        a = attrs[attr_from[k]]
        if spaced[k]:
            g = console.space()
        else:
            c = chars[j]
            if mirrored[j]:
                c = u.mirror[logical[j]]
            g = console.draw(cells[j], c, forms[j])
        if console.hi_bit:
            a = (a & ~console.hi_bit & 0xFF) | (console.hi_bit if g & 0x100 else 0)
        glyphs.append(g)
        out_attrs.append(a)
    return Row(glyphs, out_attrs, mapped)


def mirror_screen(console, rows, attrs, cursor, bidi_on=True, rtl=False, tracking=True, segments=False,
                  neutral=0, paragraph=0):
    """Rows (Row) and the cursor column the own VT shows for a user screen.

    rows, attrs: per row, its cells and attribute bytes; cursor: (column, row) of the user
    console's cursor. The cursor column is None where the daemon shows none of its own: with
    reordering on and no key typed yet (cursor tracking off) it keeps whatever column it had.
    """
    x, y = cursor
    out = []
    col = None
    boxed = bidi_on and segments and paragraph == 0
    sides = box_sides(console, rows) if boxed else [None] * len(rows)
    for r, (cells, at) in enumerate(zip(rows, attrs)):
        holds = r == y and (tracking or not bidi_on)
        row = mirror_row(console, cells, at, bidi_on, rtl, segments, x if holds else None, neutral,
                         paragraph, sides[r])
        out.append(row)
        if holds:
            col = row.cursor
    return out, col
