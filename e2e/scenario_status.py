"""End-to-end scenario: `vizoctl status` against the settings made.

Importing this module registers the scenario with scenarios.SCENARIOS.
"""

import json

from scenarios import OWN_VT, USER, check, scenario


@scenario("status: what vizoctl status shows")
def status(s):
    vm = s.vm
    s.start_daemon()
    s.show_sample()
    s.attach()  # VT 2: bidi on in CP1256, right to left, mirrored on the own VT
    s.ctl("add", "5")
    s.ctl("glyphs", "5", "on")
    s.ctl("keymaps", "5", "us", "fr")
    s.ctl("segments", "5", "off")
    s.ctl("paragraph", "5", "rtl")
    s.ctl("default-keymap", "us")
    out = s.ctl("status")[1]
    expected = ("user            user (uid %d)\n"
                "own VT          %d\n"
                "mirroring       VT 2\n"
                "default keymap  us\n"
                "\n"
                "VT  DIRECTION  BIDI  CHARSET    GLYPHS  SEGMENTS  PARAGRAPH  KEYMAPS\n"
                "2   rtl        on    cp1256     off     on        auto       -\n"
                "5   ltr        off   iso8859-6  on      off       rtl        [us] fr\n" % (USER, OWN_VT))
    check(out == expected, "vizoctl status shows the settings made:\n%s" % out)
    data = json.loads(s.ctl("status", "--json")[1])
    check(data["own_vt"] == OWN_VT and data["mirroring"] == 2 and data["user"] == "user",
          "the JSON status: %r" % data)
    check([(c["vt"], c["direction"], c["bidi"], c["charset"], c["glyphs"], c["segments"],
            c["paragraph"], c["keymaps"]) for c in data["consoles"]] ==
          [(2, "rtl", True, "cp1256", False, True, "auto", ["", ""]),
           (5, "ltr", False, "iso8859-6", True, False, "rtl", ["us", "fr"])],
          "the JSON consoles: %r" % data["consoles"])
    s.chvt(1)
    vm.wait_for("the mirror to leave VT 2",
                lambda: "mirroring       nothing\n" in s.ctl("status")[1], 5)
    s.stop_daemon()
