"""End-to-end scenarios: each right-to-left language's kit on a UTF-8 console.

Importing this module registers the scenarios with scenarios.SCENARIOS.  For each language
kit (Urdu, Pashto, Dari, Sorani Kurdish, Uyghur, Sindhi, Hebrew), VT 2 is set up with
`vizoctl kit 2 utf-8 --lang LANG` (typed into VT 2's shell, so that setfont runs on its
controlling terminal) and read as Unicode; a program prints the lines of that language's
corpus (e2e/corpus/LANG.txt); the mirror must show them right to left, cell by cell as the
model draws them from the kit's own font: each letter in the form its neighbours call for, at
the position the font's table gives that form, by its presentation code point or, for a form
Unicode has none for, by the kit's private name for it (model.Console.form_glyph).
"""

import os

import model
from scenario_kit import run_kit
from scenario_utf8 import show_lines
from scenarios import OWN_VT, check, expected_mirror, scenario

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

LANGUAGES = [("ur", "Urdu"), ("ps", "Pashto"), ("prs", "Dari"), ("ckb", "Sorani Kurdish"),
             ("ug", "Uyghur"), ("sd", "Sindhi"), ("he", "Hebrew")]


def corpus(code):
    with open(os.path.join(CORPUS, code + ".txt"), encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def private_names(font):
    """The glyphs a kit's table names by a private form name."""
    return {font.glyph(u) for u in range(model.PRIVATE_FORMS, model.PRIVATE_FORMS + 0xC00)} - {None}


def language_kit(code, name):
    def run(s):
        vm = s.vm
        kit = s.kits.get("utf-8-%s-16" % code)
        check(kit is not None, "the utf-8-%s kit is built under %s" % (code, s.build))
        font = model.Font(kit)
        console = model.Console("utf-8", font)
        lines = corpus(code)
        s.start_daemon()
        s.ctl("add", "2")
        s.ctl("bidi", "2", "on", "utf-8")
        s.ctl("direction", "2", "rtl")
        run_kit(vm, "utf-8 --lang %s" % code)
        show_lines(s, lines)
        user = vm.screen(2)
        chars = vm.screen_chars(2, user)
        for r, line in enumerate(lines):
            check(chars[r][:len(line)] == [ord(c) for c in line], "VT 2 holds line %d: %r" % (r, chars[r][:30]))
        rows, _ = expected_mirror(user, True, True, False, console, chars=chars)
        shown = [g | (256 if a & console.hi_bit else 0) for chars_, attrs in rows[:len(lines)]
                 for g, a in zip(chars_, attrs)]
        replacement = font.glyph(0xFFFD)
        check(replacement not in shown, "every character of the %s lines has a glyph of its own" % name)
        if code not in ("prs", "he"):  # Dari's letters all have presentation forms
            check(private_names(font) & set(shown), "some form drawn is named privately by the kit")
        s.mirror_matches(bidi=True, rtl=True, tracking=False, console=console, timeout=8)
        vm.screendump(os.path.join(s.dir, "kit-%s.png" % code), rows=16 * (len(lines) + 1))
    run.__name__ = "kit_%s" % code
    return run


for _code, _name in LANGUAGES:
    scenario("kits: %s on a UTF-8 console set up from its kit, cell by cell" % _name)(
        language_kit(_code, _name))
