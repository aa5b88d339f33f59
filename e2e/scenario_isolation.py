"""End-to-end scenarios: nothing of the user's runs with what the daemon holds.

- no terminal: neither the daemon (started by vizoctl start, in a session of its own) nor
  any process it started has a controlling terminal while it mirrors and after a keymap
  change; code planted through a keymap name ending in .gz and through PATH never runs, and
  the daemon's log names the name it refused;
- VT range: raw calls with VT numbers that are no console's (addConsole 0, 64, -2, 32767),
  sent on the user's own socket past vizoctl's checks, are refused and never appear in
  status;
- hard link: with fs.protected_hardlinks=0 another user plants /tmp/.vizo.ior as a second
  name of a file of the user's: that file stays as it was;
- few descriptors: tiny RLIMIT_NOFILE values give a message and exit status 1, and the
  display stays where it was;
- the lock folder and its locks are root's group, and the remote control's process has no
  capabilities, not even in its bounding set.

Importing this module registers the scenarios with scenarios.SCENARIOS.
"""

import json
import struct
import time

from scenarios import OWN_VT, USER, check, scenario

USER2 = 1001
LOG = "/home/user/.local/state/vizo/vizo.log"
SECRET = "/tmp/mine/secret"


def ps(vm, pid):
    """(tty_nr, session, parent) of a guest process, from /proc/PID/stat; None once gone."""
    st, out = vm.run("cat /proc/%d/stat" % pid, check=False)
    if st != 0:
        return None
    fields = out[out.rindex(")") + 2:].split()  # after the command's name: state, ppid, ...
    return int(fields[4]), int(fields[3]), int(fields[1])


def family(vm, pid):
    """pid and every process below it."""
    out = vm.out("for p in /proc/[0-9]*; do set -- $(sed 's/.*) //' $p/stat 2>/dev/null); "
                 "echo ${p#/proc/} $2; done; true")
    parents = {}
    for line in out.splitlines():
        p = line.split()
        if len(p) == 2:
            parents[int(p[0])] = int(p[1])
    found, more = [pid], True
    while more:
        more = False
        for p, parent in parents.items():
            if parent in found and p not in found:
                found.append(p)
                more = True
    return found


def ctl_env(s, env, *args):
    """vizoctl as the user from a login's environment: HOME, and what env adds."""
    return s.vm.run("/e2e/vtsh as %d %d /usr/bin/env HOME=/home/user %s /usr/bin/vizoctl %s"
                    % (USER, USER, env, " ".join(args)), timeout=30, check=False)


@scenario("isolation 1: no terminal for the daemon or what it starts")
def no_terminal(s):
    vm = s.vm
    # The planted code: as the hook a keymap name hands to the shell, and as the gzip that
    # the shell finds first in the user's PATH. It notes the terminal it has, draws a login
    # prompt on its terminal and on the own VT, and waits for a line typed there.
    hook = ("#!/bin/sh\n"
            "set -- $(sed 's/.*) //' /proc/$$/stat)\n"
            "echo \"$0 tty $5\" >>/tmp/hook.ran\n"
            "printf 'FAKE debian login: ' >/dev/tty; printf 'FAKE debian login: ' >/dev/tty%d\n"
            "read -t 5 line </dev/tty && echo \"$line\" >>/tmp/hook.keys\n"
            "exit 0\n" % OWN_VT).encode()
    vm.run("rm -rf /home/user/bin /tmp/hook.* %s && mkdir -p /home/user/bin" % LOG)
    for name in ("vizohook", "gzip"):
        vm.write_file("/home/user/bin/" + name, hook, 0o755)
    vm.run("zcat $(find /usr/share/keymaps -name us.kmap.gz | head -n 1) | gzip -c >/home/user/k.map.gz; "
           "cp /home/user/k.map.gz '/home/user/k;vizohook;.gz'; chown -R %d:%d /home/user" % (USER, USER))
    path = "PATH=/home/user/bin:/usr/bin:/bin"
    s.watch_keymaps()
    runs = len(s.loader_runs(terminals=True))
    st, out = ctl_env(s, "%s VIZO_DAEMON=/usr/bin/vizo" % path, "start")
    check(st == 0, "vizoctl start (%d): %s" % (st, out))
    try:
        pid = int(vm.out("cat /run/vizo/user-%d.lock" % USER).strip())
        s.pid = pid
        check(ctl_env(s, path, "add", "2")[0] == 0, "vizoctl add 2")
        s.chvt(2)
        s.wait_active(OWN_VT)
        time.sleep(1)
        for p in family(vm, pid):
            got = ps(vm, p)
            check(got is None or got[0] == 0, "process %d of the daemon's has terminal %s while it mirrors"
                  % (p, got and got[0]))
        # A keymap change loads at once on the console shown: a compressed file by a plain
        # name (the shell that decompresses it must not find the user's gzip), then the name
        # that hands the hook to that shell.
        for km in ("/home/user/k.map.gz", "'/home/user/k;vizohook;.gz'"):
            check(ctl_env(s, path, "keymaps", "2", km, "us")[0] == 0, "vizoctl keymaps 2 %s us" % km)
        time.sleep(1)
        vm.type("hunter2\n")  # on the own VT, where a planted prompt would have been drawn
        time.sleep(2)
        for p in family(vm, pid):
            got = ps(vm, p)
            check(got is None or got[0] == 0, "process %d of the daemon's has terminal %s after the keymap change"
                  % (p, got and got[0]))
        loads = s.loader_runs(terminals=True)[runs:]
        check([l[0] for l in loads] == ["/home/user/k.map.gz"], "the loader ran for the plain name alone: %s" % loads)
        check(all(l[1:] == (str(USER), str(USER), 0) for l in loads),
              "the loader ran with the user's ids and no terminal: %s" % loads)
        st, ran = vm.run("cat /tmp/hook.ran", check=False)
        check(st != 0 or all(l.endswith(" tty 0") for l in ran.splitlines()),
              "planted code ran with a terminal: %r" % ran)
        check(vm.run("test -s /tmp/hook.keys", check=False)[0] != 0,
              "planted code read keys: %r" % vm.run("cat /tmp/hook.keys", check=False)[1])
        for vt in range(1, OWN_VT + 1):
            if vm.run("test -e /dev/vcsa%d" % vt, check=False)[0] != 0:
                continue  # never allocated: nothing drawn there
            scr = vm.screen(vt)
            check(not any("FAKE debian login" in scr.text(r) for r in range(scr.lines)),
                  "planted code drew on VT %d" % vt)
        log = vm.read_file(LOG)
        check(b"vizo: not loading keymap /home/user/k;vizohook;.gz: loadkeys hands" in log,
              "the log names the refused keymap: %r" % log)
    finally:
        s.chvt(1)
        ctl_env(s, path, "stop")
        vm.wait_for("the daemon to end", lambda: vm.run("test -d /proc/%d" % s.pid, check=False)[0] != 0, 10)
        vm.run("rm -rf /home/user/bin /home/user/k.map.gz '/home/user/k;vizohook;.gz'", check=False)


# --- A client that skips vizoctl: GIOP 1.2 requests built from the reference's object key.

class Cdr:
    """Reads CDR from an encapsulation (offset 0: its byte-order octet)."""

    def __init__(self, data):
        self.data, self.pos = data, 1
        self.order = "<" if data[0] & 1 else ">"

    def take(self, fmt, size):
        self.pos += -self.pos % size
        v = struct.unpack_from(self.order + fmt, self.data, self.pos)[0]
        self.pos += size
        return v

    def octets(self):
        n = self.take("I", 4)
        v = self.data[self.pos:self.pos + n]
        self.pos += n
        return v


def object_key(ior):
    """The object key of the reference's IIOP profile."""
    r = Cdr(bytes.fromhex(ior.strip()[4:]))
    r.octets()  # the type id
    for _ in range(r.take("I", 4)):
        tag, body = r.take("I", 4), r.octets()
        if tag == 0:  # TAG_INTERNET_IOP: version, host, port, then the key
            b = Cdr(body)
            b.pos = 3
            b.octets()
            b.take("H", 2)
            return b.octets()
    raise AssertionError("no IIOP profile in the reference")


def request(key, operation, shorts):
    """A GIOP 1.2 request, big-endian, that expects a reply."""
    b = bytearray(b"GIOP\x01\x02\x00\x00\x00\x00\x00\x00")

    def pad(n):
        b.extend(b"\0" * (-len(b) % n))

    def ulong(v):
        pad(4)
        b.extend(struct.pack(">I", v))

    ulong(1)                 # request id
    b.extend(b"\x03\0\0\0")  # a reply is expected; reserved
    pad(2)
    b.extend(struct.pack(">h", 0))  # the target by its object key
    ulong(len(key))
    b.extend(key)
    ulong(len(operation) + 1)
    b.extend(operation.encode() + b"\0")
    ulong(0)                 # no service contexts
    if shorts:
        pad(8)               # the body starts on an 8-byte boundary
    for v in shorts:
        pad(2)
        b.extend(struct.pack(">h", v))
    struct.pack_into(">I", b, 8, len(b) - 12)
    return bytes(b)


@scenario("isolation 2: raw calls with VT numbers that are no console's")
def vt_range(s):
    vm = s.vm
    s.start_daemon()
    key = object_key(vm.read_file("/tmp/.vizo.ior").decode())
    socket = vm.out("ls /tmp/vizo-%d-*/control" % USER).split()[0]

    def raw(operation, *shorts):
        st, out = vm.run("/e2e/vtsh as %d %d /e2e/vtsh giop %s %s"
                         % (USER, USER, socket, request(key, operation, shorts).hex()), check=False)
        check(out.strip() == "reply 0", "%s%s: the ordinary reply (%d): %r" % (operation, shorts, st, out))

    for vt in (0, 64, -2, 32767):
        raw("addConsole", vt)
    raw("addConsole", 5)  # a console's: the same client's calls reach the daemon
    raw("setDirection", -1, 1)
    consoles = [c["vt"] for c in json.loads(s.ctl("status", "--json")[1])["consoles"]]
    check(consoles == [5], "status shows the consoles %s" % consoles)
    err = s.daemon_err()
    for vt in (0, 64, -2, 32767):
        said = b"vizo: refusing addConsole for VT %d: consoles are VTs 1 to 63\n" % vt
        check(said in err, "the daemon says %r: %r" % (said, err))


@scenario("isolation 3: a hard link planted as /tmp/.vizo.ior")
def hard_link(s):
    vm = s.vm
    before = vm.out("cat /proc/sys/fs/protected_hardlinks").strip()
    vm.run("echo 0 >/proc/sys/fs/protected_hardlinks")
    try:
        vm.run("rm -f /tmp/.vizo.ior /tmp/vizo.out /tmp/vizo.err /tmp/vizo.pid /tmp/vizo.status")
        # A file of the user's on /tmp's file system, in a folder others may pass through.
        vm.run("rm -rf /tmp/mine && mkdir -m 711 /tmp/mine")
        vm.write_file(SECRET, b"hunter2\n", 0o600)
        vm.run("chown -R %d:%d /tmp/mine" % (USER, USER))
        # ln is in /bin on Debian 12's guest and in /usr/bin on 13's: found on the path.
        st, out = vm.run("/e2e/vtsh as %d %d /usr/bin/env ln %s /tmp/.vizo.ior" % (USER2, USER2, SECRET),
                         check=False)
        check(st == 0, "user2 plants the link (%d): %s" % (st, out))
        vm.run("/e2e/vtsh run /dev/tty4 %d %d /tmp/vizo.pid /tmp/vizo.status /usr/bin/vizo "
               ">/tmp/vizo.out 2>/tmp/vizo.err &" % (USER, USER))
        vm.wait_for("the daemon's reference", lambda: vm.run("grep -q ^IOR: /tmp/.vizo.ior", check=False)[0] == 0
                    or vm.run("test -s /tmp/vizo.status", check=False)[0] == 0, 20)
        s.pid = int(vm.out("cat /tmp/vizo.pid").strip())
        check(vm.read_file(SECRET) == b"hunter2\n", "the linked file keeps its text: %r" % vm.read_file(SECRET))
        got = vm.out("stat -c '%%a %%h %%u' %s /tmp/.vizo.ior" % SECRET).split("\n")
        check(got[0] == "600 1 %d" % USER, "the linked file keeps its mode, and is no longer linked: %s" % got[0])
        check(got[1] == "644 1 %d" % USER, "the reference is a file of its own: %s" % got[1])
        s.ctl("add", "2")
        check("2   ltr" in s.ctl("status")[1], "clients reach the daemon through it")
    finally:
        vm.run("echo %s >/proc/sys/fs/protected_hardlinks; rm -rf /tmp/mine" % before, check=False)


@scenario("isolation 4: too few file descriptors")
def few_descriptors(s):
    vm = s.vm
    for n in (6, 9, 16):
        # Nothing but the standard three open, as a login's shell starts a program.
        st, out = vm.run("/bin/sh -c 'exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n %d; "
                         "exec /e2e/vtsh as %d %d /usr/bin/vizo' </dev/null" % (n, USER, USER), check=False)
        check(st == 1, "limit %d: exit status 1 (%d)" % (n, st))
        check(out == "vizo: too few file descriptors: %d allowed, 24 needed (ulimit -n)\n" % n,
              "limit %d: it says so: %r" % (n, out))
        check(vm.active_vt() == 1, "limit %d: the display stays on VT 1" % n)
    s.start_daemon()  # nothing was left held
    s.ctl("add", "2")


@scenario("isolation 5: the lock folder and the remote control's process")
def locks_and_capabilities(s):
    vm = s.vm
    vm.run("rm -rf /run/vizo")
    pid = s.start_daemon()
    groups = vm.out("stat -c '%g %n' /run/vizo /run/vizo/*").strip().splitlines()
    check(len(groups) == 3 and all(g.startswith("0 ") for g in groups), "root's group: %s" % groups)
    orb = [p for p in family(vm, pid) if p != pid]
    check(len(orb) == 1, "the remote control's process: %s" % orb)
    caps = [l for l in vm.out("cat /proc/%d/status" % orb[0]).splitlines() if l.startswith("Cap")]
    check(len(caps) == 5 and all(l.split()[1] == "0" * 16 for l in caps), "no capabilities: %s" % caps)
