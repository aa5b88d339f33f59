"""End-to-end scenarios: a UTF-8 console with the UTF-8 kit is mirrored joined.

Importing this module registers the scenarios with scenarios.SCENARIOS.  VT 2 is read as
Unicode (`vizoctl bidi 2 on utf-8`) and set up with `vizoctl kit 2 utf-8` (Debian's
512-glyph Arabic-VGA16 with the digits it lacks, and its Unicode table; the console stays
in UTF-8).  A program running with LANG=fa_IR.UTF-8 prints Persian lines; the mirror must
show them right to left, each letter in the form its neighbours call for (lam and alef in
their joining forms, a cell each), at the font position the font's own table gives that
form, the ninth bit of the position in the attribute; the digits with glyphs of their own.
"""

import os
import time
import unicodedata

from scenario_kit import run_kit
from scenarios import OWN_VT, check, expected_mirror, scenario

import harness
import model

SENTENCE = "سلام، این یک متن فارسی است"
MIXED = "فایل README را باز کن"

RIGHT_JOINING = set("اآأإدذرزژوؤة")
DUAL_JOINING = set("بپتثجچحخسشصضطظعغفقکگلمنهیيئ")
DIGITS = set("٠١٢٣٤٥٦٧٨٩۰۱۲۳۴۵۶۷۸۹")


def forms_table():
    """(base letter, form) -> presentation form, from Unicode's own decompositions."""
    table = {}
    for c in range(0xFB50, 0xFEFD):
        d = unicodedata.decomposition(chr(c)).split()
        if len(d) >= 2 and d[0] in ("<isolated>", "<final>", "<initial>", "<medial>"):
            table[(tuple(chr(int(x, 16)) for x in d[1:]), d[0][1:-1])] = chr(c)
    return table


def shape(text, forms):
    """Each letter of the logical text in its contextual form; lam and alef keep a cell each,
    lam joined to alef."""
    out = list(text)
    n = len(text)
    for i, c in enumerate(text):
        if c not in DUAL_JOINING and c not in RIGHT_JOINING:
            continue
        before = i > 0 and text[i - 1] in DUAL_JOINING
        after = c in DUAL_JOINING and i + 1 < n and (text[i + 1] in DUAL_JOINING or text[i + 1] in RIGHT_JOINING)
        form = "medial" if before and after else "final" if before else "initial" if after else "isolated"
        out[i] = forms.get(((c,), form), c)
    return "".join(out)


def visual(shaped):
    """A right-to-left line in visual order: reversed, with its Latin words and its numbers
    kept in order."""
    rev = shaped[::-1]
    out, run = [], []
    for ch in rev + "\0":
        if (ch.isascii() and ch.isalnum()) or ch in DIGITS:
            run.append(ch)
            continue
        out.extend(reversed(run))
        run = []
        out.append(ch)
    return "".join(out[:-1])


def cells(text, glyph_of, forms_base):
    """(glyph byte, ninth bit) of each character as the mirror must draw it."""
    out = []
    for ch in text:
        u = ord(ch)
        g = glyph_of.get(u)
        if g is None and ch in forms_base:
            g = glyph_of.get(ord(forms_base[ch]))
        check(g is not None, "the UTF-8 kit's font has a glyph for U+%04X" % u)
        out.append((g & 0xFF, g >> 8))
    return out


def kit_font(s):
    """{code point: glyph} of the UTF-8 kit's font, as the kernel's table keeps it."""
    font = s.kits.get("utf-8-16")
    check(font is not None, "the UTF-8 kit is built under %s" % s.build)
    _, _, pairs = harness.read_psf(font, every=True)
    glyph_of = {}
    for u, g in pairs:  # a later pair replaces an earlier
        glyph_of[u] = g
    return glyph_of


def show_lines(s, lines):
    """A program in the Persian UTF-8 locale writes the lines, run from VT 2's shell; then
    VT 2 is shown mirrored."""
    vm = s.vm
    script = ("export LANG=fa_IR.UTF-8\nclear\nprintf '%s\\n'\n" % "\\n".join(lines)).encode("utf-8")
    vm.write_file("/tmp/persian.sh", script, 0o755)
    vm.run("/e2e/vtsh sti /dev/tty2 \"$(printf 'sh /tmp/persian.sh\\r')\"")
    vm.wait_for("the lines on VT 2", lambda: vm.screen(2).row(len(lines) - 1)[:1] != b" ", 10)
    s.chvt(1)
    time.sleep(0.3)
    s.chvt(2)
    s.wait_active(OWN_VT, 5)


def attach_utf8(s):
    s.start_daemon()
    s.ctl("add", "2")
    s.ctl("bidi", "2", "on", "utf-8")
    s.ctl("direction", "2", "rtl")
    run_kit(s.vm, "utf-8")


def wait_rows(s, want, what):
    """Waits until the own VT's first rows start with the (glyph, ninth bit) cells wanted."""
    vm = s.vm
    last = [""]

    def same():
        own = vm.screen(OWN_VT)
        for r, expected in enumerate(want):
            got = list(zip(own.row(r), (a & 1 for a in own.attrs(r))))[:len(expected)]
            if got != expected:
                last[0] = "row %d: %s, expected %s" % (r, got, expected)
                return False
        return True

    try:
        vm.wait_for(what, same, 8, 0.5)
    except AssertionError:
        raise AssertionError("the mirror does not show %s: %s" % (what, last[0]))


def expectation(s):
    """The UTF-8 kit's {code point: glyph}, and the cells the mirror shows for a logical
    right-to-left line."""
    glyph_of = kit_font(s)
    forms = forms_table()
    forms_base = {p: base[0] for (base, _), p in forms.items() if len(base) == 1}
    return glyph_of, lambda line: cells(visual(shape(line, forms)), glyph_of, forms_base)


@scenario("utf-8: a UTF-8 console with Arabic-VGA16 shows Persian joined, right to left")
def utf8_console(s):
    vm = s.vm
    attach_utf8(s)
    console = model.Console("utf-8", s.console_font(2))
    show_lines(s, [SENTENCE, MIXED])
    user = vm.screen(2)
    chars = vm.screen_chars(2, user)
    check(chars[0][:len(SENTENCE)] == [ord(c) for c in SENTENCE], "VT 2 holds the sentence: %r" % chars[0][:30])
    rows, _ = expected_mirror(user, True, True, False, console, chars=chars)
    check(any(a & console.hi_bit for a in rows[0][1]), "the sentence uses glyphs above 255")
    s.mirror_matches(bidi=True, rtl=True, tracking=False, console=console, timeout=8)
    vm.screendump(os.path.join(s.dir, "utf8-mirror.png"), rows=16 * 4)


# Persian digits in a date, Arabic-Indic ones in a count, and two words with lam-alef.
DIGITS_LINE = "سال ۱۴۰۲ و ٣٤٥ سلام طولانی"


@scenario("utf-8: the UTF-8 kit draws the digits on VT 2 and the mirror, and lam-alef leaves no blank")
def utf8_digits(s):
    vm = s.vm
    glyph_of, mirrored = expectation(s)
    for ch in DIGITS:
        check(unicodedata.category(ch) == "Nd", "%r is a digit" % ch)
    replacement = glyph_of[0xFFFD]

    attach_utf8(s)
    show_lines(s, [DIGITS_LINE])
    # VT 2 itself draws each digit with the glyph the font's table gives it, not U+FFFD's.
    user = vm.screen(2)
    for i, ch in enumerate(DIGITS_LINE):
        if ch in DIGITS:
            got = user.row(0)[i] | (user.attrs(0)[i] & 1) << 8
            check(got == glyph_of[ord(ch)] != replacement,
                  "VT 2 draws %r with glyph %d, its table says %d" % (ch, got, glyph_of[ord(ch)]))
    want = mirrored(DIGITS_LINE)
    space = glyph_of[0x20]
    check(sum(1 for g, _ in want if g == space) == DIGITS_LINE.count(" "),
          "the expected row has a blank for each space and no more")
    wait_rows(s, [want], "the digits and lam-alef")
    vm.screendump(os.path.join(s.dir, "utf8-digits.png"), rows=16 * 2)
