"""End-to-end scenario: a console login that sets everything up (README, "At every console
login").

Importing this module registers the scenario with scenarios.SCENARIOS. The user's
~/.profile holds the README's line and ~/.config/vizo/profile names the UTF-8 kit and the
paragraph direction: logging in on VT 2 starts the daemon (vizo beside vizoctl, with no
$VIZO_DAEMON and none at the installed path), loads the kit's font on VT 2 from the login's
own shell, and applies the settings, which status shows. What the paragraph direction does
to the screen is the transform scenarios' to check.
"""

import json
import re

import model
from scenario_programs import kept_console
from scenarios import OWN_VT, USER, check, scenario

HOME = "/home/user"
PROFILE_LINE = "case $(tty) in /dev/tty[0-9]*) vizoctl start ;; esac\n"
PROFILE = ("[console 2]\n"
           "kit = utf-8 16\n"
           "bidi = on\n"
           "charset = utf-8\n"
           "direction = rtl\n"
           "paragraph = rtl\n")
PERSIAN_FOUR = 0x06F4  # a digit Debian's Arabic-VGA16 lacks and the kit draws


@scenario("login: the profile of a console login loads the UTF-8 kit and sets the paragraph direction")
def login_profile(s):
    vm = s.vm
    kit = s.kit("utf-8", "16")
    check(kit is not None, "the utf-8-16 kit is built")
    # Another scenario may have left a kit's font on VT 2: start from Debian's own.
    vm.run("setfont -C /dev/tty2 /usr/share/consolefonts/Arabic-VGA16.psf.gz")
    before = s.console_font(2)
    check(before.glyph(PERSIAN_FOUR) is None, "VT 2's font has no Persian digit before the login")
    with kept_console(s):
        try:
            vm.run("mkdir -p %s/.config/vizo" % HOME)
            vm.write_file(HOME + "/.config/vizo/profile", PROFILE.encode())
            vm.write_file(HOME + "/.profile", PROFILE_LINE.encode())
            vm.run("chown -R %d:%d %s/.config %s/.profile" % (USER, USER, HOME, HOME))
            check(vm.run("test -e /usr/local/sbin/vizo || test -e /usr/sbin/vizo", check=False)[0] != 0,
                  "no daemon at the installed path: start must find the one beside vizoctl")
            s.login(2, "user", "fa_IR.UTF-8")  # the login shell reads ~/.profile
            scr = s.wait_text(2, "vizoctl: applied %s/.config/vizo/profile" % HOME, timeout=30)
            started = re.search(r"vizo started \(pid (\d+)\)", scr.text())
            check(started, "vizoctl start started the daemon; VT 2 shows:\n%s" % scr.text().strip())
            exe = vm.out("readlink /proc/%s/exe" % started.group(1)).strip()
            check(exe == "/usr/bin/vizo", "the daemon started is the one beside vizoctl: %s" % exe)

            # The kit: VT 2 has its font now, with the digits Debian's font lacks.
            font = s.console_font(2)
            want = model.Font(kit).glyph(PERSIAN_FOUR)
            check(want is not None and font.glyph(PERSIAN_FOUR) == want,
                  "VT 2 has the kit's font: U+06F4 at glyph %s, the kit's is %s"
                  % (font.glyph(PERSIAN_FOUR), want))

            # The settings, as status shows them.
            out = s.ctl("status")[1]
            row = [line for line in out.split("\n") if line.startswith("2 ")]
            check(re.search(r"^VT  DIRECTION  BIDI  CHARSET  GLYPHS  SEGMENTS  PARAGRAPH  KEYMAPS$", out, re.M)
                  and row and row[0].split() == ["2", "rtl", "on", "utf-8", "off", "on", "rtl", "-"],
                  "the status after the login:\n%s" % out)
            console = json.loads(s.ctl("status", "--json")[1])["consoles"]
            check([(c["vt"], c["paragraph"], c["charset"]) for c in console] == [(2, "rtl", "utf-8")],
                  "the JSON status after the login: %r" % console)

            # The mirror takes VT 2 as the profile set it up.
            s.chvt(2)
            s.wait_active(OWN_VT)
            vm.wait_for("the status to show VT 2 mirrored",
                        lambda: "mirroring       VT 2\n" in s.ctl("status")[1], 5)
            log = vm.out("cat %s/.local/state/vizo/vizo.log" % HOME)
            check(log.startswith("Vizo is loaded"), "the daemon's messages are in its log: %r" % log)
        finally:
            # A daemon the login started must not outlive a failure and mirror VT 2 in the
            # scenarios after this one.
            s.ctl("stop", check=False)
            vm.wait_for("the daemon to stop", lambda: s.ctl("status", check=False)[0] != 0, 10)
            vm.run("rm -rf %s/.profile %s/.config %s/.local" % (HOME, HOME, HOME), check=False)
            s.chvt(1)
