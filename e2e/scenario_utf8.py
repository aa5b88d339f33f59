"""End-to-end scenario: a UTF-8 console with Debian's Arabic-VGA16 is mirrored joined.

Importing this module registers the scenario with scenarios.SCENARIOS.  VT 2 is read as
Unicode (`vizoctl bidi 2 on utf-8`) and set up with `vizoctl kit 2 utf-8` (Debian's
512-glyph Arabic-VGA16 and its Unicode table; the console stays in UTF-8).  A program
running with LANG=fa_IR.UTF-8 prints a Persian sentence and a mixed Persian and English
line; the mirror must show both right to left, each letter in the form its neighbours call
for (lam-alef as one ligature), at the font position the font's own table gives that form,
the ninth bit of the position in the attribute.
"""

import os
import time
import unicodedata

from scenario_kit import run_kit
from scenarios import OWN_VT, check, scenario

import harness

SENTENCE = "سلام، این یک متن فارسی است"
MIXED = "فایل README را باز کن"

RIGHT_JOINING = set("اآأإدذرزژوؤة")
DUAL_JOINING = set("بپتثجچحخسشصضطظعغفقکگلمنهیيئ")
ALEFS = set("اآأإ")
FILL = "\ufeff"


def forms_table():
    """(base letter, form) -> presentation form, from Unicode's own decompositions."""
    table = {}
    for c in range(0xFB50, 0xFEFD):
        d = unicodedata.decomposition(chr(c)).split()
        if len(d) >= 2 and d[0] in ("<isolated>", "<final>", "<initial>", "<medial>"):
            table[(tuple(chr(int(x, 16)) for x in d[1:]), d[0][1:-1])] = chr(c)
    return table


def shape(text, forms):
    """Each letter of the logical text in its contextual form; lam-alef as one ligature in
    lam's cell, with a blank in alef's."""
    out = list(text)
    n = len(text)
    for i, c in enumerate(text):
        if c not in DUAL_JOINING and c not in RIGHT_JOINING:
            continue
        before = i > 0 and text[i - 1] in DUAL_JOINING
        after = c in DUAL_JOINING and i + 1 < n and (text[i + 1] in DUAL_JOINING or text[i + 1] in RIGHT_JOINING)
        if c == "ل" and i + 1 < n and text[i + 1] in ALEFS:
            out[i] = forms[(("ل", text[i + 1]), "final" if before else "isolated")]
            out[i + 1] = FILL
            continue
        if out[i] == FILL:
            continue  # the alef of a ligature
        form = "medial" if before and after else "final" if before else "initial" if after else "isolated"
        out[i] = forms.get(((c,), form), c)
    return "".join(out)


def visual(shaped):
    """A right-to-left line in visual order: reversed, with its Latin words kept in order."""
    rev = shaped[::-1]
    out, run = [], []
    for ch in rev + "\0":
        if ch.isascii() and ch.isalnum():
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
        if ch == FILL:
            u = 0x20
        g = glyph_of.get(u)
        if g is None and ch in forms_base:
            g = glyph_of.get(ord(forms_base[ch]))
        check(g is not None, "Arabic-VGA16 has a glyph for U+%04X" % u)
        out.append((g & 0xFF, g >> 8))
    return out


@scenario("utf-8: a UTF-8 console with Arabic-VGA16 shows Persian joined, right to left")
def utf8_console(s):
    vm = s.vm
    font = os.path.join(s.fontdir, "Arabic-VGA16.psf.gz")
    check(os.path.exists(font), "Debian's Arabic-VGA16 at %s" % font)
    _, _, pairs = harness.read_psf(font, every=True)
    glyph_of = {}
    for u, g in pairs:  # as the kernel's table keeps them: a later pair replaces an earlier
        glyph_of[u] = g
    forms = forms_table()
    forms_base = {p: base[0] for (base, _), p in forms.items() if len(base) == 1}

    s.start_daemon()
    s.ctl("add", "2")
    s.ctl("bidi", "2", "on", "utf-8")
    s.ctl("direction", "2", "rtl")
    run_kit(vm, "utf-8")

    # A program in the Persian UTF-8 locale writes the two lines, run from VT 2's shell.
    script = ("export LANG=fa_IR.UTF-8\nclear\nprintf '%s\\n%s\\n'\n" % (SENTENCE, MIXED)).encode("utf-8")
    vm.write_file("/tmp/persian.sh", script, 0o755)
    vm.run("/e2e/vtsh sti /dev/tty2 \"$(printf 'sh /tmp/persian.sh\\r')\"")
    vm.wait_for("the lines on VT 2", lambda: vm.screen(2).row(1)[:1] != b" ", 10)
    s.chvt(1)
    time.sleep(0.3)
    s.chvt(2)
    s.wait_active(OWN_VT, 5)

    want = [cells(visual(shape(line, forms)), glyph_of, forms_base) for line in (SENTENCE, MIXED)]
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
        vm.wait_for("the joined mirror", same, 8, 0.5)
    except AssertionError:
        raise AssertionError("the mirror does not show the lines joined: " + last[0])
    check(any(b for _, b in want[0]), "the sentence uses glyphs above 255")
    vm.screendump(os.path.join(s.dir, "utf8-mirror.png"), rows=16 * 4)
