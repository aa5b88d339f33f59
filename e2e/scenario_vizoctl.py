"""End-to-end scenario: vizoctl typed at bash with real keys, and what it answers there.

Importing this module registers the scenario with scenarios.SCENARIOS. On VT 2 itself,
before any daemon runs, `vizoctl start` names every place it looked for the daemon, and
tells the daemon's own message when too few descriptors are allowed; then on the mirror, a
command's `--help` says what that command does and points to `vizoctl --help` for the rest,
`vizoctl layouts WORD` lists the layouts of xkb-data whose names hold it, Tab completes a
setting's command and its words, a profile's mistakes are named by line and nothing of it is
sent, and `vizoctl status` shows the setting made.
"""

import os
import re

from harness import keyname
from scenario_day import UTF8
from scenario_layouts import mirrored
from scenarios import check, scenario

HOME = "/home/user"
COMPLETION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client", "vizoctl.bash")
LOOKED = re.compile(r"vizoctl: found no vizo to start: looked at %s/vizo, /\S+/vizo and /x/vizo; "
                    r"\$VIZO_DAEMON names another" % HOME)
FEW = re.compile(r"^  vizo: too few file descriptors: 16 allowed, \d+ needed \(ulimit -n\) *$")


def typed(s, line, status):
    """line typed at bash on VT 2 with real keys, on whatever VT 2 is displayed through; the
    command's exit status checked."""
    before = s.wait_prompt(2)
    s.vm.sendkeys([keyname(c) for c in line + "\n"])
    after = s.wait_prompt(2, after=before)
    check(after.status == status, "%r: exit status %d, expected %d" % (line, after.status, status))


def on_the_mirror(s):
    """VT 2 mirrored in UTF-8 with us and ir, each command typed on the mirror."""
    vm = s.vm
    mirrored(s, UTF8)
    typed(s, "vizoctl kit --help", 0)
    scr = s.wait_text(2, "Usage: vizoctl [--ior FILE] [--timeout SECONDS] kit VT",
                      "Sets console VT up for the mirror.",
                      "VT numbers, reference files and exit statuses: 'vizoctl --help'.")
    check(not scr.find("Exit status:") and not scr.find("stale reference"),
          "kit --help leaves what every command shares to vizoctl --help:\n%s" % scr.text().strip())
    typed(s, "clear; vizoctl layouts urdu", 0)
    s.wait_text(2, re.compile(r"^pk +Urdu \(Pakistan\) *$"),
                re.compile(r"^pk\(urd-crulp\) +Urdu \(Pakistan, CRULP\) *$"))

    # Tab completes a command and a setting's words from vizoctl's own help.
    with open(COMPLETION, "rb") as f:
        vm.write_file("/tmp/vizoctl.bash", f.read())
    typed(s, "clear; . /tmp/vizoctl.bash", 0)
    before = s.wait_prompt(2)
    vm.sendkeys([keyname(c) for c in "vizoctl parag\t2 r\t"])
    want = "vizoctl paragraph 2 rtl "
    got = s.edited_line(2, expect=(want, len(want)))
    check(got == (want, len(want)), "Tab completed %r, expected %r" % (got, want))
    vm.sendkey("ret")
    check(s.wait_prompt(2, after=before).status == 0, "vizoctl paragraph 2 rtl")

    # A profile with mistakes: each named with its line, and nothing of it sent.
    vm.write_file(HOME + "/bad.profile", b"[console 2]\nkit = utf-8 17\nparagraph = up\n")
    typed(s, "clear; vizoctl apply ~/bad.profile", 1)
    bad = HOME + "/bad.profile"
    s.wait_text(2, bad + ":2: kit: '17' is not a size of the utf-8 kit: give 16, 14, 8, 32x16 or 28x16",
                bad + ":3: paragraph must be auto, ltr or rtl, not 'up'",
                "vizoctl: %s: nothing sent" % bad)
    typed(s, "clear; vizoctl status", 0)
    s.wait_text(2, re.compile(r"^VT +DIRECTION +BIDI +CHARSET +GLYPHS +SEGMENTS +PARAGRAPH +KEYMAPS *$"),
                re.compile(r"^2 +rtl +on +utf-8 +off +on +rtl +\[us\] ir *$"))


@scenario("vizoctl at bash: start says where it looked and why the daemon ended; help, layouts, Tab, "
          "profile mistakes, status")
def vizoctl_at_bash(s):
    vm = s.vm
    s.chvt(2)
    s.wait_active(2)
    try:
        # A vizoctl with no vizo beside it, none installed and none on PATH.
        typed(s, "clear; cp /usr/bin/vizoctl ~ && PATH=/x ~/vizoctl start", 1)
        s.wait_text(2, LOOKED)
        # The daemon beside /usr/bin/vizoctl, run with too few descriptors: start shows its
        # message from the log.
        typed(s, "clear; (ulimit -n 16; vizoctl start)", 1)
        s.wait_text(2, "vizoctl: /usr/bin/vizo ended at start with status 1; its messages:", FEW)
        on_the_mirror(s)
    finally:
        vm.run("rm -rf %s/vizoctl %s/.local %s/bad.profile" % (HOME, HOME, HOME), check=False)
