"""End-to-end scenario: a UTF-8 console with Debian's Arabic-VGA16 is mirrored joined.

Importing this module registers the scenario with scenarios.SCENARIOS.  VT 2 is read as
Unicode (`vizoctl bidi 2 on utf-8`) and set up with `vizoctl kit 2 utf-8` (a 512-glyph
Arabic font with its Unicode table; the console stays in UTF-8).  A program running with
LANG=fa_IR.UTF-8 prints a Persian sentence and a mixed Persian and English line; the mirror
must show both as the model says (model.py): right to left, each letter in the form its
neighbours call for, lam-alef as lam and alef joined over their two cells, each glyph at the
position the console's own font table gives, its ninth bit in the attribute.
"""

import os
import time

import model
from scenario_kit import run_kit
from scenarios import OWN_VT, check, expected_mirror, scenario

SENTENCE = "سلام، این یک متن فارسی است"
MIXED = "فایل README را باز کن"


@scenario("utf-8: a UTF-8 console with Arabic-VGA16 shows Persian joined, right to left")
def utf8_console(s):
    vm = s.vm
    s.start_daemon()
    s.ctl("add", "2")
    s.ctl("bidi", "2", "on", "utf-8")
    s.ctl("direction", "2", "rtl")
    run_kit(vm, "utf-8")
    console = model.Console("utf-8", s.console_font(2))

    # A program in the Persian UTF-8 locale writes the two lines, run from VT 2's shell.
    script = ("export LANG=fa_IR.UTF-8\nclear\nprintf '%s\\n%s\\n'\n" % (SENTENCE, MIXED)).encode("utf-8")
    vm.write_file("/tmp/persian.sh", script, 0o755)
    vm.run("/e2e/vtsh sti /dev/tty2 \"$(printf 'sh /tmp/persian.sh\\r')\"")
    vm.wait_for("the lines on VT 2", lambda: vm.screen(2).row(1)[:1] != b" ", 10)
    s.chvt(1)
    time.sleep(0.3)
    s.chvt(2)
    s.wait_active(OWN_VT, 5)

    user = vm.screen(2)
    chars = vm.screen_chars(2, user)
    check(chars[0][:len(SENTENCE)] == [ord(c) for c in SENTENCE], "VT 2 holds the sentence: %r" % chars[0][:30])
    rows, _ = expected_mirror(user, True, True, False, console, chars=chars)
    check(any(a & console.hi_bit for a in rows[0][1]), "the sentence uses glyphs above 255")
    s.mirror_matches(bidi=True, rtl=True, tracking=False, console=console, timeout=8)
    vm.screendump(os.path.join(s.dir, "utf8-mirror.png"), rows=16 * 4)
