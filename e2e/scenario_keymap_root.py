"""The keymap feature's effect on the kernel's keyboard map, for a daemon run by root.

Run set-user-id by an ordinary user, the loader runs with the user's ids; whether the kernel
lets it change the map depends on how the keymaps are loaded, so scenario 1 only asks that
the change is made or its failure reported. Run by root the loader may change the map, and
dumpkeys must show each switch: at the attach, at each Alt+Ctrl+H, at the detach and at the
stop.
"""

from scenarios import check, scenario, OWN_VT

# Root's own copies: a root daemon loads keymap files of root's.
ROOT_KM = {"us": "/root/km/us.map", "fr": "/root/km/fr.map"}


def rootctl(s, *args):
    """vizoctl as root, the daemon's user."""
    st, out = s.vm.run("/usr/bin/vizoctl %s" % " ".join(args), timeout=30, check=False)
    check(st == 0, "vizoctl %s as root failed (%d): %s" % (" ".join(args), st, out.strip()))


def keymap_is(s, name, what):
    """Waits until keycode 16 (the key right of Tab) gives what the keymap says: q in us, a in fr."""
    want = {"us": "q", "fr": "a"}[name]
    last = [""]

    def shown():
        last[0] = s.dumpkeys_q()
        return last[0] == want

    try:
        s.vm.wait_for(what, shown, 10, 0.3)
    except AssertionError:
        raise AssertionError("%s: dumpkeys shows keycode 16 = %r, the %s map gives %r" % (what, last[0], name, want))


@scenario("keymaps of a daemon run by root: dumpkeys shows every switch")
def keymaps_as_root(s):
    vm = s.vm
    vm.run("mkdir -p /root/km && for m in us fr; do zcat $(find /usr/share/keymaps -name $m.kmap.gz | head -n 1)"
           " > /root/km/$m.map; done && chmod 644 /root/km/*.map")
    vm.run("loadkeys %s >/dev/null 2>&1" % ROOT_KM["us"])
    keymap_is(s, "us", "the us map before the daemon")
    s.start_daemon(uid=0)
    rootctl(s, "add", "2")
    rootctl(s, "keymaps", "2", ROOT_KM["fr"], ROOT_KM["us"])
    rootctl(s, "default-keymap", ROOT_KM["us"])
    s.chvt(2)
    s.wait_active(OWN_VT)
    keymap_is(s, "fr", "the console's first keymap at the attach")
    vm.sendkey("alt-ctrl-h")
    keymap_is(s, "us", "the second keymap after Alt+Ctrl+H")
    vm.sendkey("alt-ctrl-h")
    keymap_is(s, "fr", "the first keymap after Alt+Ctrl+H again")
    s.chvt(1)
    keymap_is(s, "us", "the default keymap after the detach")
    s.chvt(2)
    s.wait_active(OWN_VT)
    keymap_is(s, "fr", "the console's keymap at the next attach")
    rootctl(s, "stop")
    check(s.daemon_status() == "exit 0", "status after a remote stop: %s" % s.daemon_status())
    keymap_is(s, "us", "the default keymap at the stop")
    err = s.daemon_err()
    check(not err.strip(), "the daemon reported errors: %r" % err)
