"""End-to-end scenarios: one user's daemon and one user's session, with a second ordinary
user (user2, uid 1001) in the guest.

- two daemons started at once own two different VTs, neither reads the other's keys (a
  stopped daemon included), and a VT with a login is never claimed;
- after a logout and another user's login on the mirrored VT the mirror leaves it within a
  second, and nothing typed on the own VT reaches the new login;
- the ORB runs in a process of the user's ids alone;
- no TCP listener, whatever -ORB options, variables or configuration files the user gives;
- a /tmp/vizo-UID made by another user leaves the remote control working;
- under umask 0 no file the daemon writes may be written by others;
- a second daemon of the user says so and ends.

Importing this module registers the scenarios with scenarios.SCENARIOS.
"""

import re
import time

from scenarios import OWN_VT, USER, check, daemon_under, scenario

USER2 = 1001


def children_of(vm, pid):
    out = vm.out("for p in /proc/[0-9]*; do set -- $(cat $p/stat 2>/dev/null); "
                 "[ \"$4\" = %d ] && echo $1; done; true" % pid)
    return [int(p) for p in out.split()]


def ids(vm, pid):
    """The Uid and Gid lines of a guest process: ([real, effective, saved, fs], [...])."""
    status = vm.out("cat /proc/%d/status" % pid)
    uid = [l.split()[1:] for l in status.splitlines() if l.startswith("Uid:")][0]
    gid = [l.split()[1:] for l in status.splitlines() if l.startswith("Gid:")][0]
    return uid, gid


def own_vt(vm, pid):
    """The VT whose screen memory a daemon holds open, or 0."""
    m = re.search(r"/dev/vcsa(\d+)", vm.out("ls -l /proc/%d/fd 2>/dev/null; true" % pid))
    return int(m.group(1)) if m else 0


def orb_process(vm, pid):
    """The daemon's remote control process: its one child."""
    kids = [k for k in children_of(vm, pid) if "vizo" in vm.out("cat /proc/%d/comm; true" % k)]
    return kids[0] if kids else 0


def daemon_as(s, uid, tty, name, args=""):
    """Starts a daemon as uid from terminal tty, its files /tmp/NAME.*; returns its pid."""
    vm = s.vm
    vm.run("rm -f /tmp/%s.out /tmp/%s.err /tmp/%s.pid /tmp/%s.status" % ((name,) * 4))
    vm.run("chown %d:%d /dev/tty%d; chmod 0620 /dev/tty%d" % (uid, uid, tty, tty))
    vm.run("/e2e/vtsh run /dev/tty%d %d %d /tmp/%s.pid /tmp/%s.status /usr/bin/vizo %s "
           ">/tmp/%s.out 2>/tmp/%s.err &" % (tty, uid, uid, name, name, args, name, name))
    vm.wait_for("%s's pid" % name, lambda: vm.run("test -s /tmp/%s.pid" % name, check=False)[0] == 0, 10)
    return daemon_under(vm, int(vm.out("cat /tmp/%s.pid" % name).strip()))


def ctl_as(s, uid, *args, check_status=True):
    st, out = s.vm.run("/e2e/vtsh as %d %d /usr/bin/vizoctl %s" % (uid, uid, " ".join(args)), timeout=30,
                       check=False)
    if check_status and st != 0:
        raise AssertionError("vizoctl %s as %d failed (%d): %s" % (" ".join(args), uid, st, out.strip()))
    return st, out


def answers(s, uid):
    return ctl_as(s, uid, "status", check_status=False)[0] == 0


def stop_as(s, uid, pid, name):
    vm = s.vm
    ctl_as(s, uid, "stop", check_status=False)
    try:
        vm.wait_for("%s to end" % name, lambda: vm.run("test -s /tmp/%s.status" % name, check=False)[0] == 0, 10)
    except AssertionError:
        vm.run("kill -KILL %d" % pid, check=False)


def screen_has(vm, vt, text):
    scr = vm.screen(vt)
    return any(text in scr.text(r) for r in range(scr.lines))


@scenario("security 1: two daemons at once, a stopped one, a VT with a login")
def two_daemons(s):
    vm = s.vm
    s.login(8, "user2")  # a login on VT 8, which no daemon may take
    s.login(6, "user2")  # user2's console
    pids = []
    try:
        vm.run("rm -f /tmp/.vizo.ior /tmp/a.* /tmp/b.*")
        # At the same moment, from one command line.
        vm.run("chown %d:%d /dev/tty5; chmod 0620 /dev/tty5" % (USER2, USER2))
        vm.run("/e2e/vtsh run /dev/tty4 %d %d /tmp/a.pid /tmp/a.status /usr/bin/vizo >/tmp/a.out 2>/tmp/a.err & "
               "/e2e/vtsh run /dev/tty5 %d %d /tmp/b.pid /tmp/b.status /usr/bin/vizo >/tmp/b.out 2>/tmp/b.err &"
               % (USER, USER, USER2, USER2))
        vm.wait_for("both daemons", lambda: vm.run("test -s /tmp/a.pid && test -s /tmp/b.pid", check=False)[0] == 0,
                    10)
        a, b = (daemon_under(vm, int(vm.out("cat /tmp/%s.pid" % n))) for n in "ab")
        pids = [(USER, a, "a"), (USER2, b, "b")]
        vts = vm.wait_for("both own VTs", lambda: (own_vt(vm, a), own_vt(vm, b)) if own_vt(vm, a) and own_vt(vm, b)
                          else None, 10)
        check(vts[0] != vts[1], "two daemons own two different VTs: %s" % (vts,))
        check(OWN_VT not in vts and min(vts) >= 8, "VT 8, with a login, is never claimed: %s" % (vts,))
        vm.wait_for("both to answer", lambda: answers(s, USER) and answers(s, USER2), 10)

        # user2 shows its console, and its daemon is stopped while it shows it.
        ctl_as(s, USER2, "add", "6")
        s.chvt(6)
        s.wait_active(vts[1])
        vm.run("kill -STOP %d" % b)
        # The user goes to VT 2, mirrored by their daemon, and types there.
        s.ctl("add", "2")
        s.chvt(2)
        s.wait_active(vts[0])
        vm.run("kill -CONT %d" % b)
        time.sleep(1)
        vm.type("echo my secret password\n")
        vm.wait_for("the whole line on VT 2", lambda: screen_has(vm, 2, "my secret password"), 10)
        check(not screen_has(vm, 6, "secret") and not screen_has(vm, 6, "ecmy"),
              "user2's console received nothing of the user's keys")
        check(vm.active_vt() == vts[0], "the display stays on the user's own VT")
        check(vm.run("test -d /proc/%d" % b, check=False)[0] == 0, "user2's daemon went on")
    finally:
        for uid, pid, name in pids:
            vm.run("kill -CONT %d" % pid, check=False)
            stop_as(s, uid, pid, name)
        vm.run("chown root:tty /dev/tty5; chmod 0620 /dev/tty5", check=False)


@scenario("security 2: a logout and another user's login on the mirrored VT")
def logout_login(s):
    vm = s.vm
    s.start_daemon()
    s.show_sample([b"before the logout"])
    s.attach()
    own = own_vt(vm, s.pid)
    # The user logs out, typing on the mirror, and user2 logs in there next.
    vm.run("echo user2 >/run/e2e/login.tty2")
    s.logins()[2] = ("user2", None)
    before = s.prompt(2)
    vm.type("exit\n")
    t0 = time.monotonic()
    vm.wait_for("the mirror to leave VT 2", lambda: "/dev/tty2" not in vm.out("ls -l /proc/%d/fd" % s.pid), 5, 0.1)
    left = time.monotonic() - t0
    check(left < 1.5, "the mirror left VT 2 within a second of the logout (%.1f s)" % left)
    s.wait_prompt(2, after=before, uid=USER2)
    time.sleep(2)
    check("/dev/tty2" not in vm.out("ls -l /proc/%d/fd" % s.pid), "the daemon never mirrors user2's VT 2")
    check(not any(vm.screen(own).text(r).strip() for r in range(vm.screen(own).lines)),
          "the own VT shows nothing of the session that ended")
    # Keys typed on the own VT reach nobody's shell.
    s.chvt(own)
    s.wait_active(own)
    vm.type("id -u >/tmp/leak\n")
    time.sleep(2)
    check(vm.run("test -e /tmp/leak", check=False)[0] != 0, "nothing typed on the own VT reached the new login")
    check(b"VT 2 is no longer yours" in s.daemon_err(), "the daemon says why: %r" % s.daemon_err())


@scenario("security 4: the ORB runs with the user's ids alone")
def separated(s):
    vm = s.vm
    pid = s.start_daemon()
    uid, gid = ids(vm, pid)
    check(uid[:2] == [str(USER)] * 2 and uid[2] == "0", "the mirror's process: ids %s" % uid)
    orb = vm.wait_for("the remote control's process", lambda: orb_process(vm, pid), 5)
    ouid, ogid = ids(vm, orb)
    check(ouid == [str(USER)] * 4 and ogid == [str(USER)] * 4, "the ORB's process: uids %s gids %s" % (ouid, ogid))
    fds = vm.out("ls -l /proc/%d/fd" % orb)
    check("/dev/tty%d" % own_vt(vm, pid) not in fds and "/dev/vcsa" not in fds and "/run/vizo" not in fds,
          "the ORB's process holds no console device or lock of the daemon's: %s" % fds)
    s.ctl("add", "2")
    check("2   ltr" in s.ctl("status")[1], "the calls reach the mirror")
    # Each side ends when the other does: the ORB's process gone, the daemon stops cleanly.
    vm.run("kill -KILL %d" % orb)
    check(s.daemon_status() == "exit 1", "the daemon ended with the ORB's process")
    check(s.daemon_out().endswith(b"Cleaning...\nVizo is exited\n"), "cleanly: %r" % s.daemon_out())


@scenario("security 3: no TCP listener, whatever the ORB is given")
def no_tcp(s):
    vm = s.vm
    vm.write_file("/home/user/orb.cfg", b"endPoint = giop:tcp:127.0.0.1:5555\nendPoint = giop:tcp::5556\n", 0o644)
    vm.run("chown %d:%d /home/user/orb.cfg" % (USER, USER))
    vm.run("rm -f /tmp/vizo.out /tmp/vizo.err /tmp/vizo.pid /tmp/vizo.status /tmp/.vizo.ior")
    vm.run("OMNIORB_CONFIG=/home/user/orb.cfg ORBendPoint=giop:tcp::5557 /e2e/vtsh run /dev/tty4 %d %d "
           "/tmp/vizo.pid /tmp/vizo.status /usr/bin/vizo -ORBendPoint giop:tcp::5558 -ORBconfigFile "
           "/home/user/orb.cfg -ORBendPointPublish giop:tcp:127.0.0.1:5559 >/tmp/vizo.out 2>/tmp/vizo.err &"
           % (USER, USER))
    vm.wait_for("the reference", lambda: vm.run("test -s /tmp/.vizo.ior && test -s /tmp/vizo.pid",
                                                check=False)[0] == 0, 20)
    s.pid = daemon_under(vm, int(vm.out("cat /tmp/vizo.pid").strip()))
    time.sleep(1)
    listening = [l for l in vm.out("cat /proc/net/tcp /proc/net/tcp6 2>/dev/null").splitlines()[1:]
                 if len(l.split()) > 3 and l.split()[3] == "0A"]
    check(not listening, "no TCP listener: %s" % listening)
    err = s.daemon_err()
    for what in (b"refusing -ORBendPoint giop:tcp::5558", b"refusing -ORBconfigFile /home/user/orb.cfg",
                 b"ignoring OMNIORB_CONFIG", b"ignoring ORBendPoint"):
        check(what in err, "the daemon says %r: %r" % (what, err))
    s.ctl("add", "2")  # the private socket serves
    check("2   ltr" in s.ctl("status")[1], "the remote control works")


@scenario("security 5: /tmp/vizo-UID made by another user")
def squatted(s):
    vm = s.vm
    vm.run("rm -rf /tmp/vizo-%d && mkdir -m 700 /tmp/vizo-%d && chown %d:%d /tmp/vizo-%d"
           % (USER, USER, USER2, USER2, USER))
    folders = lambda: set(vm.out("ls -d /tmp/vizo-%d-* 2>/dev/null; true" % USER).split())
    before = folders()
    try:
        s.start_daemon()
        s.ctl("add", "2")
        check("2   ltr" in s.ctl("status")[1], "the remote control works")
        check(b"remote control is off" not in s.daemon_err(), "nothing turned it off: %r" % s.daemon_err())
        made = folders() - before
        check(len(made) == 1, "a folder of its own: %s" % made)
        s.ctl("stop")
        check(s.daemon_status() == "exit 0", "stopped through the remote control")
        vm.wait_for("the daemon's own folder to go with it", lambda: not (folders() & made), 5)
    finally:
        vm.run("rm -rf /tmp/vizo-%d" % USER)


@scenario("security 6: umask 0 leaves no file others may write")
def umask0(s):
    vm = s.vm
    vm.run("rm -rf /tmp/.vizo.ior /home/user/.local/state/vizo")
    st, out = vm.run("/e2e/vtsh as %d %d /bin/sh -c 'umask 0; HOME=/home/user VIZO_DAEMON=/usr/bin/vizo "
                     "exec /usr/bin/vizoctl start'" % (USER, USER), timeout=30, check=False)
    check(st == 0, "vizoctl start under umask 0 (%d): %s" % (st, out))
    try:
        writable = vm.out("find /tmp/.vizo.ior /tmp/vizo-%d-* /run/vizo /home/user/.local \\( -perm -0002 -o "
                          "-perm -0020 \\) ! -type l -exec ls -ld {} + 2>/dev/null; true" % USER).strip()
        check(writable == "", "files others may write: %s" % writable)
        made = vm.out("ls -ld /tmp/.vizo.ior /tmp/vizo-%d-* /tmp/vizo-%d-*/* /run/vizo /run/vizo/* "
                      "/home/user/.local/state/vizo/vizo.log" % (USER, USER))
        check(made.count("\n") >= 6, "the daemon's files are there: %s" % made)
    finally:
        s.ctl("stop", check=False)
        time.sleep(1)


@scenario("security 23.8: a second daemon of the same user")
def second_daemon(s):
    vm = s.vm
    s.start_daemon()
    s.ctl("add", "2")
    st, out = vm.run("/e2e/vtsh as %d %d /usr/bin/vizo" % (USER, USER), timeout=30, check=False)
    check(st != 0, "a second daemon ends with a failure status (%d)" % st)
    # The process its starter knows: the guardian, which passes the stop signals on.
    check(out == "Vizo is already running (pid %d)\n" % s.guardian, "it says so: %r" % out)
    check("2   ltr" in s.ctl("status")[1], "the first one still answers, with its consoles")
    s.ctl("stop")
    check(s.daemon_status() == "exit 0", "and stops through the remote control")
