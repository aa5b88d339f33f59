"""End-to-end scenarios: each right-to-left language's kit on a UTF-8 console, printed and typed.

Importing this module registers the scenarios with scenarios.SCENARIOS.  For each language
kit (Urdu, Pashto, Dari, Sorani Kurdish, Uyghur, Sindhi, Hebrew), the user logs in on VT 2
in a UTF-8 locale, VT 2 is set up with `vizoctl kit 2 utf-8 --lang LANG` (typed into VT 2's
shell, so that setfont runs on its controlling terminal) and read as Unicode, with the
keymaps `us` and the language's layout of xkb-data.

First a program prints the lines of that language's corpus (e2e/corpus/LANG.txt), with a
line of vowel marks or points where the language writes them: VT 2 must hold one cell a code
point (the kernel gives a mark a cell of its own), and the mirror must show them right to
left, cell by cell as the model draws them from the kit's own font: each letter in the form
its neighbours call for, at the position the font's table gives that form, by its
presentation code point or, for a form Unicode has none for, by the kit's private name for it
(model.Console.form_glyph).

Then, in the natural view, a sentence of the corpus is typed at bash's prompt by real keys on
the language's layout (keys.py reads the keys from xkb-data, never from the daemon): bash must
hold exactly the sentence and the mirror must be the model's view, cursor included. The user
then makes it a dialog box (Home, `us`, the command around the sentence, a second line of the
corpus after a `\\n`) and runs it: bash holds that command, and the mirror of the box, with
segments, is the model's view again. Its picture goes to the run's folder as lang-LANG.png.
"""

import os
import shlex
from typing import NamedTuple

import keys
import model
from scenario_kit import run_kit
from scenario_programs import kept_console
from scenario_utf8 import show_lines
from scenarios import OWN_VT, check, expected_mirror, scenario

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


class Language(NamedTuple):
    code: str  # the kit's, `--lang CODE`
    name: str
    layout: str  # xkb-data's layout for it
    sentence: str  # typed at bash's prompt
    second: str  # typed after it in the dialog box
    marked: str = ""  # a line with vowel marks or points, printed with the corpus


# The sentences and second lines are lines of the corpus; between them they hold the letters
# of each language that Persian lacks: Urdu ٹ ڈ ڑ ں ے ھ ہ, Pashto ټ ډ ړ ښ ږ ګ ځ څ ې ۍ,
# Sorani ڕ ڵ ۆ ێ ە ڤ, Uyghur ۆ ۈ ۋ ې ە, Sindhi ڄ ڃ ڇ ڏ ڙ ڪ ڳ ڻ; Hebrew the five final
# letters, and a line of Hebrew, Latin and a number.
LANGUAGES = [
    # The marked line as pk types it: ۂ as heh goal and hamza above (Shift+L), and pesh.
    Language("ur", "Urdu", "pk", "گاڑی میں بیٹھے ہوئے لڑکے نے ڈھول بجایا۔", "ٹوپی، ڈاک اور گاڑی۔",
             "اُردُو نقطۂ نظر"),
    Language("ps", "Pashto", "af(ps)", "ټول ځوانان ډېر ښه دي", "ګل، څوک، ږیره، ړوند، ډوډۍ",
             "پِښتُو"),
    Language("prs", "Dari", "af", "ما در کابل زندگی می کنیم", "امروز هوا خیلی خوب است", "کِتاب"),
    # Sorani and Uyghur write every vowel as a letter.
    Language("ckb", "Sorani Kurdish", "iq(ku_ara)", "ئەم ڕێگایە زۆر خۆشە", "گوڵ، ڤیتامین، ئێوە"),
    Language("ug", "Uyghur", "cn(ug)", "مەن ئۇيغۇرچە سۆزلەيمەن", "ۋەتەن، ئۈزۈم، بېلىق"),
    Language("sd", "Sindhi", "pk(snd)", "ٻار اڃا ڪتاب پڙهي ٿو", "ڄاڻ، ڇا، ڏينهن، ڳالهه", "سِنڌِي"),
    Language("he", "Hebrew", "il", "מלך, שלום, אמן, כסף, ארץ", "גרסה 3.2 של Linux", "שָׁלוֹם עוֹלָם"),
]

# Hebrew's final letters, each with the letter it ends a word for.
FINALS = {"ך": "כ", "ם": "מ", "ן": "נ", "ף": "פ", "ץ": "צ"}


def corpus(code):
    with open(os.path.join(CORPUS, code + ".txt"), encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def private_names(font):
    """The glyphs a kit's table names by a private form name."""
    return {font.glyph(u) for u in range(model.PRIVATE_FORMS, model.PRIVATE_FORMS + 0xC00)} - {None}


def printed(s, lang, console, font):
    """The corpus lines and the marked line printed on VT 2, the mirror in the mirrored
    layout."""
    vm = s.vm
    lines = corpus(lang.code) + ([lang.marked] if lang.marked else [])
    show_lines(s, lines)
    user = vm.screen(2)
    chars = vm.screen_chars(2, user)
    for r, line in enumerate(lines):
        # One cell a code point: a mark too takes a cell of its own, after its letter.
        check(chars[r][:len(line)] == [ord(c) for c in line], "VT 2 holds line %d: %r" % (r, chars[r][:30]))
    rows, _ = expected_mirror(user, True, True, False, console, chars=chars)
    shown = [g | (256 if a & console.hi_bit else 0) for chars_, attrs in rows[:len(lines)]
             for g, a in zip(chars_, attrs)]
    replacement = font.glyph(0xFFFD)
    check(replacement not in shown, "every character of the %s lines has a glyph of its own" % lang.name)
    if lang.code not in ("prs", "he"):  # Dari's corpus has letters with presentation forms alone
        check(private_names(font) & set(shown), "some form drawn is named privately by the kit")
    s.mirror_matches(bidi=True, rtl=True, tracking=False, console=console, timeout=8)
    vm.screendump(os.path.join(s.dir, "kit-%s.png" % lang.code), rows=16 * (len(lines) + 1))


def typed(s, lang, console):
    """The sentence typed at bash's prompt in the natural view, then the dialog box of it."""
    vm = s.vm
    s.ctl("direction", "2", "ltr")
    typist = keys.Typist(lang.layout)
    before = s.wait_prompt(2)
    vm.sendkeys(typist.keys(lang.sentence))
    want = (lang.sentence, len(lang.sentence))
    got = s.edited_line(2, expect=want)
    check(got == want, "%s typed on %s: bash holds %r, expected %r" % (lang.name, lang.layout, got, want))
    s.mirror_matches(bidi=True, rtl=False, tracking=True, console=console, timeout=8)

    head, tail = "dialog --begin 1 2 --msgbox '", "\\n%s' 7 60" % lang.second
    vm.sendkeys(["home"] + typist.to(0) + typist.keys(head) + ["end"] + typist.keys(tail))
    command = head + lang.sentence + tail
    got = s.edited_line(2, expect=(command, len(command)))
    check(got == (command, len(command)), "the dialog command: bash holds %r, expected %r" % (got, command))
    vm.sendkey("ret")
    s.wait_text(2, lang.sentence, lang.second, "OK")
    s.wait_idle(2)
    s.mirror_matches(bidi=True, rtl=False, tracking=True, console=console, segments=True, timeout=10)
    vm.screendump(os.path.join(s.dir, "lang-%s.png" % lang.code), rows=16 * 10)
    vm.sendkey("ret")
    check(s.wait_prompt(2, after=before).status == 0, "dialog ended with OK")


def language_kit(lang):
    def run(s):
        vm = s.vm
        kit = s.kits.get("utf-8-%s-16" % lang.code)
        check(kit is not None, "the utf-8-%s kit is built under %s" % (lang.code, s.build))
        check(lang.sentence in corpus(lang.code) and lang.second in corpus(lang.code),
              "the %s lines typed are lines of its corpus" % lang.name)
        font = model.Font(kit)
        console = model.Console("utf-8", font)
        if lang.code == "he":
            check(all(font.glyph(ord(f)) != font.glyph(ord(b)) for f, b in FINALS.items()),
                  "the Hebrew kit draws each final letter with a glyph of its own")
        with kept_console(s):
            s.login(2, "user", "C.UTF-8")
            # Registered while another VT shows: an attach before the settings would take
            # VT 2 out of UTF-8.
            s.chvt(1)
            s.start_daemon()
            for args in (("add", "2"), ("keymaps", "2", "us", shlex.quote(lang.layout)),
                         ("bidi", "2", "on", "utf-8"), ("direction", "2", "rtl")):
                s.ctl(*args)
            run_kit(vm, "utf-8 --lang %s" % lang.code)
            printed(s, lang, console, font)
            check(vm.active_vt() == OWN_VT, "the mirror shows VT 2")
            typed(s, lang, console)
    run.__name__ = "kit_%s" % lang.code
    return run


for _lang in LANGUAGES:
    scenario("kits: %s printed, and typed on %s at bash and in a dialog box, cell by cell"
             % (_lang.name, _lang.layout))(language_kit(_lang))
