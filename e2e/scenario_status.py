"""End-to-end scenario: `vizoctl status` against the settings made, and a daemon whose
remote control is off says so, as does vizoctl.

Importing this module registers the scenario with scenarios.SCENARIOS.
"""

import json

from scenarios import OWN_VT, USER, check, scenario


@scenario("status: what vizoctl status shows, and a daemon without remote control")
def status(s):
    vm = s.vm
    s.start_daemon()
    s.show_sample()
    s.attach()  # VT 2: bidi on in CP1256, right to left, mirrored on the own VT
    s.ctl("add", "5")
    s.ctl("glyphs", "5", "on")
    s.ctl("keymaps", "5", "us", "fr")
    s.ctl("segments", "5", "off")
    s.ctl("default-keymap", "us")
    out = s.ctl("status")[1]
    expected = ("user            user (uid %d)\n"
                "own VT          %d\n"
                "mirroring       VT 2\n"
                "default keymap  us\n"
                "\n"
                "VT  DIRECTION  BIDI  CHARSET    GLYPHS  SEGMENTS  KEYMAPS\n"
                "2   rtl        on    cp1256     off     on        -\n"
                "5   ltr        off   iso8859-6  on      off       [us] fr\n" % (USER, OWN_VT))
    check(out == expected, "vizoctl status shows the settings made:\n%s" % out)
    data = json.loads(s.ctl("status", "--json")[1])
    check(data["own_vt"] == OWN_VT and data["mirroring"] == 2 and data["user"] == "user",
          "the JSON status: %r" % data)
    check([(c["vt"], c["direction"], c["bidi"], c["charset"], c["glyphs"], c["segments"],
            c["keymaps"]) for c in data["consoles"]] ==
          [(2, "rtl", True, "cp1256", False, True, ["", ""]),
           (5, "ltr", False, "iso8859-6", True, False, ["us", "fr"])],
          "the JSON consoles: %r" % data["consoles"])
    s.chvt(1)
    vm.wait_for("the mirror to leave VT 2",
                lambda: "mirroring       nothing\n" in s.ctl("status")[1], 5)
    s.stop_daemon()

    # A private folder that is not the user's: the daemon runs, but without remote control.
    vm.run("rm -rf /tmp/vizo-%d && mkdir -m 700 /tmp/vizo-%d" % (USER, USER))
    vm.run("rm -f /tmp/vizo.out /tmp/vizo.err /tmp/vizo.pid /tmp/vizo.status /tmp/.vizo.ior")
    vm.run("/e2e/vtsh run /dev/tty4 %d %d /tmp/vizo.pid /tmp/vizo.status /usr/bin/vizo "
           ">/tmp/vizo.out 2>/tmp/vizo.err &" % (USER, USER))
    vm.wait_for("the daemon's message", lambda: b"remote control is off" in s.daemon_err(), 10)
    check(s.daemon_err() == b"vizo: /tmp/vizo-1000 is not a directory of yours; remote control is off\n",
          "the daemon says why its remote control is off: %r" % s.daemon_err())
    st, out = s.ctl("status", check=False)
    check(st == 3 and "remote control is off while /tmp/vizo-1000 is not a directory of yours" in out,
          "vizoctl names the reason (%d): %s" % (st, out))
    vm.run("kill -TERM $(cat /tmp/vizo.pid)")
    s.daemon_status(5)
    vm.run("rm -rf /tmp/vizo-%d" % USER)
