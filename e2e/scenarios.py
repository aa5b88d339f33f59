"""End-to-end scenarios: the daemon on the guest's real consoles.

A scenario is a function taking the Suite (suite.py: the shared steps) and raising
AssertionError (or GuestError) on failure; register it with @scenario("name"). It may
assume a booted guest whose daemon is not running; it leaves the display on VT 1 or 2.
Scenarios may also live in e2e/scenario_*.py files: catalog.load() loads them after the ones
here, and they register themselves the same way (from scenarios import ...); this module
never imports them. What scenario files take from here is the registry's and the steps'
names below, kept importable from this one module.
"""

import os
import re
import time

from harness import GuestError, Skip, find_binary, find_dir, walk_build
from registry import SCENARIOS, scenario
from suite import (DEFAULT_LOGINS, IDLE, KIT_DIR, KM, LOADER_LOG, OWN_VT, SAMPLE, SAMPLE_BYTES, USER,
                   Prompt, Suite, check, daemon_under, expected_mirror, vt_escape)

__all__ = ["DEFAULT_LOGINS", "GuestError", "IDLE", "KIT_DIR", "KM", "LOADER_LOG", "OWN_VT", "Prompt",
           "SAMPLE", "SAMPLE_BYTES", "SCENARIOS", "Skip", "Suite", "USER", "check", "daemon_under",
           "expected_mirror", "find_binary", "find_dir", "scenario", "vt_escape", "walk_build"]


@scenario("smoke: the guest runs a command")
def smoke(s):
    vm = s.vm
    check(vm.out("echo hello").strip() == "hello", "echo over the serial line")
    check(vm.out("cat /sys/class/graphics/fb0/virtual_size").strip() == "1024,768",
          "VESA framebuffer console at 1024x768")
    user = vm.screen(2)
    check((user.lines, user.cols) == (48, 128), "VT 2 is 128x48, got %dx%d" % (user.cols, user.lines))
    check(vm.out("stat -c %u /dev/tty2").strip() == str(USER), "VT 2's terminal belongs to the user")
    check(vm.out("stat -c %u /dev/tty3").strip() == "0", "VT 3's terminal belongs to root")
    s.chvt(2)
    png = vm.screendump(os.path.join(s.dir, "smoke.png"))
    check(open(png, "rb").read(8) == b"\x89PNG\r\n\x1a\n", "a screenshot")


@scenario("1 start as the unprivileged user")
def start_as_user(s):
    vm = s.vm
    s.watch_keymaps()
    pid = s.start_daemon()
    out = vm.wait_for("the start message", lambda: s.daemon_out(), 5)
    check(out.startswith(b"Vizo is loaded \n"), "start message: %r" % out)
    status = vm.out("cat /proc/%d/status" % pid)
    uids = [l.split()[1:] for l in status.splitlines() if l.startswith("Uid:")][0]
    check(uids[0] == str(USER) and uids[1] == str(USER),
          "the daemon rests at the user's id (real, effective, saved, fs = %s)" % " ".join(uids))
    check(uids[2] == "0", "the daemon keeps root as its saved id (set-user-id): %s" % " ".join(uids))
    fds = vm.out("ls -l /proc/%d/fd" % pid)
    check("/dev/tty8" in fds and "/dev/vcsa8" in fds, "own VT 8 (open: %s)" % fds)
    check(vm.out("stat -c %u /tmp/.vizo.ior").strip() == str(USER), "the reference file belongs to the user")

    s.ctl("add", "2")
    # The runs of this daemon's loader: a scenario before this one in the guest may have run
    # it too.
    before = len(s.loader_runs())
    s.ctl("keymaps", "2", KM["fr"], KM["us"])
    s.chvt(2)
    s.wait_active(OWN_VT)
    runs = vm.wait_for("the loader to run", lambda: s.loader_runs()[before:], 5)
    check(runs[0] == ("fr", str(USER), str(USER)), "the loader ran as (keymap, uid, euid) %s" % (runs[0],))
    # Whether the kernel lets a loader with the user's ids change the map depends on how it
    # loads (6.1 refuses KDSKBENT without CAP_SYS_TTY_CONFIG); either the map changed or the
    # daemon said why not. A daemon run by root must change it: scenario_keymap_root.py.
    keymap = [""]

    def switched_or_reported():
        keymap[0] = s.dumpkeys_q()
        return keymap[0] == "a" or s.daemon_err().strip()

    try:
        vm.wait_for("the keymap's effect", switched_or_reported, 10)
    except AssertionError:
        raise AssertionError("the fr keymap did not take effect (dumpkeys: keycode 16 = %r) and the daemon "
                             "reported no failure" % keymap[0])


@scenario("2 mirror of Persian and Latin text, right to left")
def mirror_text(s):
    vm = s.vm
    s.start_daemon()
    s.show_sample()
    s.attach()
    s.mirror_matches(bidi=True, rtl=True, tracking=False)
    # Any key byte turns cursor tracking on; two typing-mode toggles change nothing else.
    vm.sendkey("alt-ctrl-g")
    vm.sendkey("alt-ctrl-g")
    s.mirror_matches(bidi=True, rtl=True, tracking=True)
    own, user = vm.screen(OWN_VT), vm.screen(2)
    check(own.x != user.x, "the cursor was mapped: VT 2's at %d, the mirror's at %d" % (user.x, own.x))

    # Root's console is never mirrored, whoever registers it.
    s.ctl("add", "3")
    s.chvt(3)
    time.sleep(3)
    check(vm.active_vt() == 3, "the display left root's VT 3")
    said = [l for l in s.daemon_err().split(b"\n") if b"VT 3" in l or b"/dev/tty3" in l]
    check(len(said) == 1, "the refusal of VT 3 is reported once on standard error: %r" % said)
    s.ctl("remove", "3")
    check(s.daemon_alive(), "the daemon is running")


@scenario("3 typing on the mirror, hot keys")
def typing(s):
    vm = s.vm
    s.watch_keymaps()
    s.start_daemon()
    s.show_sample([b"typing"])
    s.ctl("add", "2")
    s.ctl("keymaps", "2", KM["us"], KM["fr"])
    s.attach()
    vm.type("echo ab cd\n")
    vm.wait_for("the command's output on VT 2",
                lambda: any(vm.screen(2).text(r).startswith("ab cd ") for r in range(48)), 10)
    s.mirror_matches(bidi=True, rtl=True, tracking=True)

    vm.sendkey("alt-ctrl-f")  # direction: left to right
    s.mirror_matches(bidi=True, rtl=False, tracking=True)
    vm.sendkey("alt-ctrl-f")
    s.mirror_matches(bidi=True, rtl=True, tracking=True)

    # The typing mode (cursor left after each printable key) is for text stored in visual
    # order: with the reordering on it is refused, and says why for a second.
    vm.sendkey("alt-ctrl-g")
    vm.wait_for("the refusal's label",
                lambda: b"RTL typing needs bidi off" in vm.screen(OWN_VT).row(0), 5)
    vm.type("xy")
    vm.sendkey("alt-ctrl-b")  # reordering off: the mode is taken
    vm.sendkey("alt-ctrl-g")
    vm.type("zw")
    vm.sendkey("alt-ctrl-g")
    vm.sendkey("alt-ctrl-b")
    try:
        vm.wait_for("the typed line", lambda: vm.screen(2).text(vm.screen(2).y).startswith("$ xywz"), 5)
    except AssertionError:
        scr = vm.screen(2)
        raise AssertionError("right-to-left typing: VT 2's line is %r" % scr.text(scr.y).rstrip())
    vm.sendkey("ctrl-e")
    vm.sendkey("ctrl-u")

    before = len(s.loader_runs())
    vm.sendkey("alt-ctrl-h")
    vm.wait_for("the loader with the second keymap", lambda: len(s.loader_runs()) > before, 5)
    vm.sendkey("alt-ctrl-h")
    vm.wait_for("the loader with the first keymap", lambda: len(s.loader_runs()) > before + 1, 5)
    runs = s.loader_runs()[before:]
    user = (str(USER), str(USER))
    check(runs == [("fr",) + user, ("us",) + user], "loader runs after two Alt+Ctrl+H: %s" % runs)
    out = s.daemon_out()
    check(not out.count(b"\x86") and not out.count(b"\x88"), "hot keys did not leak")


def unimap_pairs(text):
    """(font position, code point) pairs of a Unicode map saved by setfont -ou."""
    pairs = set()
    for line in text.decode("ascii", "replace").splitlines():
        f = line.split("#")[0].split()
        if len(f) >= 2:
            pos = int(f[0], 16)
            for u in f[1:]:
                if u.startswith("U+"):
                    pairs.add((pos, int(u[2:], 16)))
    return pairs


@scenario("4 font, screen map and Unicode map follow the console")
def font(s):
    vm = s.vm
    s.start_daemon()
    # 512 characters, and a Unicode map that fits the 512 pairs the transfer carries.
    vm.run("setfont -C /dev/tty2 /usr/share/consolefonts/FullGreek-VGA16.psf.gz -m CP1256")
    s.ctl("add", "2")
    s.chvt(2)
    s.wait_active(OWN_VT)
    time.sleep(1)
    vm.run("rm -f /tmp/f2 /tmp/f8 /tmp/u2 /tmp/u8 /tmp/m2 /tmp/m8")
    vm.run("setfont -C /dev/tty2 -o /tmp/f2 -ou /tmp/u2 -om /tmp/m2")
    vm.run("setfont -C /dev/tty8 -o /tmp/f8 -ou /tmp/u8 -om /tmp/m8")
    f2, f8 = vm.read_file("/tmp/f2"), vm.read_file("/tmp/f8")
    check(len(f2) >= 512 * 16, "VT 2 holds the 512-character font (%d bytes)" % len(f2))
    check(f2 == f8, "VT 8 has VT 2's font glyph for glyph")
    u2 = unimap_pairs(vm.read_file("/tmp/u2"))
    u8 = unimap_pairs(vm.read_file("/tmp/u8"))
    check(len(u2) > 256, "VT 2's Unicode map was read back (%d pairs)" % len(u2))
    # The transfer adds the pairs to the own VT's map without clearing it first, so the
    # own VT must give every code point of VT 2's map VT 2's positions.
    for uni in sorted({u for _, u in u2}):
        want = {p for p, v in u2 if v == uni}
        got = {p for p, v in u8 if v == uni}
        check(got == want, "U+%04X is drawn from positions %s on VT 8, %s on VT 2" % (uni, sorted(got), sorted(want)))
    check(vm.read_file("/tmp/m2") == vm.read_file("/tmp/m8"), "VT 8 has VT 2's screen map")


@scenario("5 leaving and coming back")
def leaving(s):
    vm = s.vm
    s.watch_keymaps()
    s.start_daemon()
    s.ctl("add", "2")
    s.ctl("keymaps", "2", KM["us"], KM["us"])
    s.ctl("default-keymap", KM["fr"])
    s.chvt(2)
    s.wait_active(OWN_VT)
    before = len(vm.wait_for("the console's keymap", s.loader_runs, 5))
    s.chvt(1)
    vm.wait_for("the default keymap after leaving", lambda: len(s.loader_runs()) > before, 5)
    check(vm.active_vt() == 1, "the display stays on VT 1")
    fds = vm.out("ls -l /proc/%d/fd" % s.pid)
    check("/dev/tty2" not in fds and "/dev/vcsa2" not in fds, "VT 2's devices are closed after the detach")
    time.sleep(3)
    runs = s.loader_runs()[before:]
    check(runs == [("fr", str(USER), str(USER))], "loader runs while waiting after the detach: %s" % runs)
    t0 = time.monotonic()
    s.chvt(2)
    s.wait_active(OWN_VT, 3)
    check(time.monotonic() - t0 < 3, "attached again at once")
    vm.wait_for("the console's keymap again", lambda: s.loader_runs()[before + 1:], 5)
    check(s.loader_runs()[before + 1][0] == "us", "the console's keymap loaded at the attach")


@scenario("6 faults: respawned shell, removal while mirrored, garbage on the socket")
def faults(s):
    vm = s.vm
    s.start_daemon()
    s.show_sample([b"faults"])
    s.attach()
    before = s.prompt(2)
    vm.type("exit\n")
    # The login respawns and hangs the terminal up: the mirror leaves VT 2 at once, and
    # mirrors it again once the new login is the user's.
    vm.wait_for("the mirror to leave VT 2 at the hang-up", lambda: b"VT 2 is no longer yours" in s.daemon_err(), 5)
    s.wait_prompt(2, after=before, uid=USER)
    s.wait_active(OWN_VT, 5)
    vm.type("echo back again\n")
    vm.wait_for("typing after the hang-up",
                lambda: any(vm.screen(2).text(r).startswith("back again") for r in range(48)), 10)
    check(vm.active_vt() == OWN_VT, "mirrored again")

    s.ctl("remove", "2")
    s.wait_active(2, 5)

    # The daemon and its remote control's process, which listens.
    family = vm.out("echo %d; for p in /proc/[0-9]*; do set -- $(cat $p/stat 2>/dev/null); "
                    "[ \"$4\" = %d ] && echo $1; done; true" % (s.pid, s.pid)).split()
    sockets = vm.out("for p in %s; do for l in /proc/$p/fd/*; do readlink $l; done; done | grep socket: | "
                     "tr -dc '0-9\\n'" % " ".join(family)).split()
    paths = []
    for line in vm.out("cat /proc/net/unix").splitlines()[1:]:
        f = line.split()
        if len(f) >= 8 and f[6] in sockets and f[7].startswith("/"):
            paths.append(f[7])
    check(paths, "the daemon listens on a unix socket")
    for p in paths:
        vm.run("/e2e/vtsh as %d %d /e2e/vtsh garbage %s" % (USER, USER, p), check=False)
    check(s.daemon_alive(), "the daemon survived garbage on its socket")
    s.ctl("add", "2")
    s.chvt(1)
    s.chvt(2)
    s.wait_active(OWN_VT)


@scenario("7 stop: remote stop, SIGTERM and SIGSEGV while attached")
def stopping(s):
    vm = s.vm
    ends = b"Cleaning...\nVizo is exited\n"
    s.start_daemon()
    s.attach()
    s.ctl("stop")
    check(s.daemon_status() == "exit 0", "status after a remote stop: %s" % s.daemon_status())
    check(vm.active_vt() == 2, "the display is back on VT 2 after the stop")
    check(s.daemon_out().endswith(ends), "messages at the stop: %r" % s.daemon_out())

    # SIGTERM to the daemon, and to the process the user started (its guardian passes it on).
    for sig, guardian, status in (("TERM", False, "exit 1"), ("TERM", True, "exit 1"), ("SEGV", False, None)):
        s.start_daemon()
        s.attach()
        vm.run("kill -%s %d" % (sig, s.guardian if guardian else s.pid))
        got = s.daemon_status()
        if status:
            check(got == status, "status after SIG%s: %s" % (sig, got))
            check(s.daemon_out().endswith(ends), "messages after SIG%s: %r" % (sig, s.daemon_out()))
        check(vm.active_vt() == 2, "the display is back on VT 2 after SIG%s" % sig)


@scenario("interrupt: Ctrl+C stops yes at VT 2's login, typed there and on the mirror in ir")
def interrupt(s):
    """A console login's programs take Ctrl+C as at a real getty and login: the login starts
    its shell with every signal at its default, and the mirror passes Ctrl+C on as the
    console's own keyboard would, in a layout whose letters are not Latin too."""
    vm = s.vm

    def stop_yes(where, meanwhile=lambda: None):
        before = s.wait_prompt(2)
        vm.type("yes\n")
        s.wait_text(2, re.compile(r"^y +$"))
        meanwhile()
        vm.sendkey("ctrl-c")
        try:
            after = s.wait_prompt(2, after=before, timeout=10)
        except AssertionError:
            s.login(2)  # its hang-up ends yes, which would flood VT 2 in the scenarios after
            raise AssertionError("Ctrl+C typed %s did not stop yes at VT 2's login" % where)
        check(after.status == 130, "yes typed %s ended with status %d, not by SIGINT (130)" % (where, after.status))

    def to_ir():
        vm.sendkey("alt-ctrl-h")  # where the key of C types ز
        vm.wait_for("the label of ir", lambda: b" ir " in vm.screen(OWN_VT).row(0), 5, 0.1)

    s.chvt(2)
    s.wait_active(2)
    stop_yes("on VT 2")
    s.start_daemon()
    s.ctl("add", "2")
    s.ctl("keymaps", "2", "us", "ir")
    s.chvt(1)
    s.chvt(2)
    s.wait_active(OWN_VT)
    stop_yes("on the mirror", to_ir)
