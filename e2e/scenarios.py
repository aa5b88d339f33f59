"""End-to-end scenarios: the daemon on the guest's real consoles.

A scenario is a function taking the Suite and raising AssertionError (or
GuestError) on failure; register it with @scenario("name").  It may assume a
booted guest whose daemon is not running; it leaves the display on VT 1 or 2.
Scenarios may also live in e2e/scenario_*.py files: catalog.load() loads them after
the ones here, and they register themselves the same way (from scenarios import ...);
this module never imports them.
"""

import base64
import collections
import json
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import harness
import model
from harness import GuestError, Skip

SCENARIOS = []


def scenario(name):
    def add(fn):
        SCENARIOS.append((name, fn))
        return fn
    return add


USER = 1000
OWN_VT = 8


def daemon_under(vm, guardian, timeout=10):
    """The daemon's pid: the process the one its starter knows (the guardian) watches, its one
    child."""
    def child():
        kids = vm.out("cat /proc/%d/task/%d/children 2>/dev/null; true" % (guardian, guardian)).split()
        return int(kids[0]) if kids else None
    return vm.wait_for("the daemon under its guardian %d" % guardian, child, timeout, 0.1)


KIT_DIR = "/usr/local/share/vizo/kits"
# The console logins the guest boots with: VT -> (user, LANG); e2e/guest/init makes them.
DEFAULT_LOGINS = {2: ("user", None), 3: ("root", None)}
# A login shell's last prompt (e2e/guest/bash.bashrc): its pid and uid, how many prompts it
# has shown, and the status of the command before it.
Prompt = collections.namedtuple("Prompt", "pid uid count status")
# Where a program that waits for keys sleeps: a terminal's read, select, poll.
IDLE = {"wait_woken", "n_tty_read", "do_select", "do_sys_poll", "do_epoll_wait"}
# Keymaps handed to the daemon: real ones from console-data, whose loads the harness notes.
KM = {"us": "/home/user/km/us.map", "fr": "/home/user/km/fr.map"}
# Where Suite.watch_keymaps's /bin/loadkeys notes each run: "ARGUMENT UID EUID TTY_NR".
LOADER_LOG = "/tmp/kmlog"
LOADER_WRAPPER = (b"#!/bin/sh\n"
                  b"set -- \"$1\" $(sed 's/.*) //' /proc/$$/stat)\n"  # after the name: state ppid pgrp session tty
                  b"echo \"$1 $(id -ru) $(id -u) $6\" >>/tmp/kmlog\n"
                  b"exec /e2e/loadkeys.real \"$1\"\n")


def check(cond, what):
    if not cond:
        raise AssertionError(what)


# --------------------------------------------------------------------------
# What the mirror must show, worked out independently of the daemon (model.py).

def expected_mirror(user, bidi, rtl, tracking, console=None, segments=True, chars=None, paragraph=0):
    """Rows (chars, attrs) and cursor column the own VT should show for a user screen.

    user: VT 2's screen memory (harness.Screen); console: a model.Console (CP1256 without a
    kit by default); chars: for a UTF-8 console, its rows of code points (VT 2's vcsu);
    segments: as a console has them unless turned off; paragraph: the console's paragraph
    direction (0 auto, 1 ltr, 2 rtl). The cursor column is None where the mirror keeps
    whatever it had (no key typed yet)."""
    console = console or model.Console("cp1256")
    rows = chars if console.unicode else [user.row(r) for r in range(user.lines)]
    attrs = [user.attrs(r) for r in range(user.lines)]
    out, col = model.mirror_screen(console, rows, attrs, (user.x, user.y), bidi, rtl, tracking, segments,
                                   paragraph=paragraph)
    return [(r.chars(), bytes(r.attrs)) for r in out], col


# --------------------------------------------------------------------------
# Text shown on VT 2: Persian and Arabic words with Latin ones, in CP1256.

# (CP1256 has no Persian yeh; the Arabic one stands for it.)
SAMPLE = [
    "سلام world",
    "hello دنيا",
    "مرحبا بالعالم",
    "اين يک test است",
]
SAMPLE_BYTES = [s.encode("cp1256") for s in SAMPLE]


def vt_escape(text):
    """printf-safe octal form of bytes."""
    return "".join("\\%03o" % b for b in text)


class Suite:
    def __init__(self, build, workdir, timeout, kernel=None):
        self.build = build
        self.kernel_release = kernel  # whose kernel the guest boots; None: this machine's release
        self.dir = workdir
        self.deadline = time.monotonic() + timeout
        self.vm = None
        self.vizo = find_binary(build, "vizo")
        self.vizoctl = find_binary(build, "vizoctl")

    # -- machine

    def prepare(self):
        for tool in ("qemu-system-x86_64", "cpio", "dpkg-deb", "apt-get", "cc", "ldd"):
            if not shutil.which(tool):
                raise Skip("%s is not installed" % tool)
        if not self.vizo:
            raise Skip("the vizo executable is not built under %s" % self.build)
        if not self.vizoctl:
            raise Skip("the vizoctl executable is not built under %s" % self.build)
        cache = harness.Cache(os.path.join(self.build, "e2e-cache"))
        self.kernel = harness.kernel(cache.for_release(self.kernel_release))
        harness.log("e2e: kernel %s" % os.path.basename(self.kernel))
        self.fontdir = os.path.join(cache.unpacked("console-setup-linux"), "usr/share/consolefonts")
        # Console kits as the install target puts them.
        extra, self.kits = [], {}
        kitdir = find_dir(self.build, "kits", "cp1256-16.psf")
        if kitdir:
            for f in sorted(os.listdir(kitdir)):
                guest = KIT_DIR + "/" + f
                extra.append((guest, open(os.path.join(kitdir, f), "rb").read()))
                if f.endswith(".psf"):
                    self.kits[f[:-4]] = os.path.join(kitdir, f)
        # The Debian package, when scripts/package has built it.
        deb = harness.find_package(self.build)
        if deb:
            extra.append(("/e2e/" + os.path.basename(deb), open(deb, "rb").read()))
        self.initrd = harness.build_initramfs(
            cache, {"/usr/bin/vizo": self.vizo, "/usr/bin/vizoctl": self.vizoctl}, self.dir, extra)

    def boot(self):
        if self.vm:
            self.vm.stop()
        self.vm = harness.VM(self.kernel, self.initrd, self.dir)
        self.vm.start()
        return self.vm

    def left(self):
        return self.deadline - time.monotonic()

    # -- daemon in the guest

    def start_daemon(self, uid=USER):
        """Starts the daemon from VT 4 as the user (uid 0: as root)."""
        vm = self.vm
        vm.run("rm -f /tmp/vizo.out /tmp/vizo.err /tmp/vizo.pid /tmp/vizo.status /tmp/.vizo.ior")
        daemon = getattr(self, "daemon_path", None) or "/usr/bin/vizo"
        vm.run("/e2e/vtsh run /dev/tty4 %d %d /tmp/vizo.pid /tmp/vizo.status %s "
               ">/tmp/vizo.out 2>/tmp/vizo.err &" % (uid, uid, daemon))
        vm.wait_for("the daemon's reference file",
                    lambda: vm.run("test -s /tmp/.vizo.ior && test -s /tmp/vizo.pid", check=False)[0] == 0, 20)
        self.guardian = int(vm.out("cat /tmp/vizo.pid").strip())
        self.pid = daemon_under(vm, self.guardian)
        return self.pid

    def daemon_alive(self):
        return self.vm.run("test -d /proc/%d && ! test -s /tmp/vizo.status" % self.pid, check=False)[0] == 0

    def daemon_status(self, timeout=10):
        return self.vm.wait_for("the daemon to end",
                                lambda: self.vm.run("cat /tmp/vizo.status", check=False)[1].strip()
                                if self.vm.run("test -s /tmp/vizo.status", check=False)[0] == 0 else "", timeout)

    def stop_daemon(self):
        """Ends whatever daemon runs, politely first."""
        vm = self.vm
        if vm.run("test -s /tmp/vizo.pid && ! test -s /tmp/vizo.status", check=False)[0] != 0:
            return
        self.ctl("stop", check=False)
        try:
            self.daemon_status(5)
        except AssertionError:
            vm.run("kill -KILL $(cat /tmp/vizo.pid)", check=False)
            self.daemon_status(5)

    def daemon_out(self):
        return self.vm.read_file("/tmp/vizo.out")

    def daemon_err(self):
        return self.vm.read_file("/tmp/vizo.err")

    def ctl(self, *args, check=True):
        """vizoctl as the unprivileged user."""
        cmd = "/e2e/vtsh as %d %d /usr/bin/vizoctl %s" % (USER, USER, " ".join(args))
        st, out = self.vm.run(cmd, timeout=30, check=False)
        if check and st != 0:
            raise AssertionError("vizoctl %s failed (%d): %s" % (" ".join(args), st, out.strip()))
        return st, out

    # -- console helpers

    def chvt(self, vt):
        self.vm.run("/e2e/vtsh switch %d" % vt)

    def wait_active(self, vt, timeout=5):
        self.vm.wait_for("VT %d to be displayed (now %s)" % (vt, "?"), lambda: self.vm.active_vt() == vt, timeout)

    def show_sample(self, lines=SAMPLE_BYTES, vt=2):
        """Clears VT vt and prints lines on it, in the console's 8-bit mode with bytes going straight to the font."""
        text = b"\x1b%@\x1b(K\x1b[H\x1b[J" + b"\r\n".join(lines)
        self.vm.run("printf '%s' > /dev/tty%d" % (vt_escape(text), vt))

    def mirror_matches(self, bidi, rtl, tracking, timeout=5, console=None, segments=True, paragraph=0):
        """Waits until the own VT shows VT 2 transformed as the model says (a CP1256 console
        without a kit unless console says otherwise; paragraph as expected_mirror takes it);
        raises with the last difference."""
        last = [""]

        def same():
            user = self.vm.screen(2)
            chars = self.vm.screen_chars(2, user) if console and console.unicode else None
            own = self.vm.screen(OWN_VT)
            rows, col = expected_mirror(user, bidi, rtl, tracking, console, segments, chars, paragraph)
            for r, (chars, attrs) in enumerate(rows):
                if own.row(r) != chars or own.attrs(r) != attrs:
                    cells = list(zip(own.row(r), own.attrs(r)))
                    diff = ["col %d %02x/%02x, expected %02x/%02x" % ((c,) + cells[c] + (chars[c], attrs[c]))
                            for c in range(len(chars)) if cells[c] != (chars[c], attrs[c])]
                    last[0] = "row %d: mirror %r, expected %r (glyph/attribute: %s)" % (
                        r, own.row(r).rstrip(), chars.rstrip(), "; ".join(diff[:6]))
                    return False
            if col is not None and (own.x, own.y) != (col, user.y):
                last[0] = "cursor at %d,%d, expected %d,%d" % (own.x, own.y, col, user.y)
                return False
            return True

        try:
            self.vm.wait_for("the mirror", same, timeout, 0.5)
        except AssertionError:
            raise AssertionError("the mirror does not show VT 2 transformed: " + last[0])

    def attach(self, keymaps=None):
        """Registers VT 2 right to left with reordering in CP1256, with keymaps if given,
        and shows its mirror."""
        self.ctl("add", "2")
        if keymaps:
            self.ctl("keymaps", "2", *keymaps)
        self.ctl("bidi", "2", "on", "cp1256")
        self.ctl("direction", "2", "rtl")
        self.chvt(1)
        time.sleep(0.3)
        self.chvt(2)
        self.wait_active(OWN_VT, 5)

    def dumpkeys_q(self):
        """What keycode 16 (the key right of Tab) gives in the plain map."""
        out = self.vm.out("dumpkeys -C /dev/tty1 | grep '^keycode  16 ='")
        return out.split("=")[1].split()[0].lstrip("+") if "=" in out else out

    def watch_keymaps(self):
        """Real keymaps under /home/user/km, and every loader run noted (LOADER_LOG): /bin/loadkeys
        becomes a script that writes its argument, its real and effective uid and its terminal
        (tty_nr of /proc/PID/stat), then runs the real loadkeys in the same process. A loader run
        with the user's ids never reaches the keymap file (loadkeys finds no console it may
        use), so its opening of the file would not show every run."""
        if getattr(self.vm, "watching", False):
            return
        self.vm.run("mkdir -p /home/user/km && for m in us fr; do zcat $(find /usr/share/keymaps -name $m.kmap.gz"
                    " | head -n 1) > /home/user/km/$m.map; done && chown -R %d:%d /home/user/km" % (USER, USER))
        self.vm.run("test -e /e2e/loadkeys.real || mv /bin/loadkeys /e2e/loadkeys.real; "
                    ": >%s && chmod 666 %s" % (LOADER_LOG, LOADER_LOG))
        self.vm.write_file("/bin/loadkeys", LOADER_WRAPPER, 0o755)
        self.vm.watching = True

    def loader_runs(self, terminals=False):
        """(keymap, uid, euid) of each loader run on the keymaps of KM so far, oldest first;
        with terminals, (keymap, uid, euid, tty_nr) of every run."""
        runs = []
        for line in self.vm.out("cat %s 2>/dev/null" % LOADER_LOG).splitlines():
            f = line.split()
            if len(f) != 4:
                continue
            if terminals:
                runs.append((f[0], f[1], f[2], int(f[3])))
            elif f[0] in KM.values():
                runs.append((os.path.basename(f[0]).split(".")[0], f[1], f[2]))
        return runs

    def console_font(self, vt):
        """The font VT vt has now, with the Unicode table the kernel keeps for it (model.Font)."""
        self.vm.run("rm -f /tmp/font%d.psf && setfont -C /dev/tty%d -O /tmp/font%d.psf" % (vt, vt, vt))
        path = os.path.join(self.dir, "font%d.psf" % vt)
        with open(path, "wb") as f:
            f.write(self.vm.read_file("/tmp/font%d.psf" % vt))
        return model.Font(path)

    def kit(self, charset, size):
        """Guest path of a built console kit's font, or None."""
        return self.kits.get("%s-%s" % (charset, size))

    def type_on_vt2(self, text):
        """Pushes text into the input of VT 2's shell, as the user typing there."""
        self.vm.run("/e2e/vtsh sti /dev/tty2 '%s'" % text.replace("'", "'\\''"))

    # -- console logins: bash with readline, followed through e2e/guest/bash.bashrc's hooks

    def logins(self):
        """{VT: (user, LANG or None)} of the guest's console logins now."""
        return self.vm.__dict__.setdefault("logins", dict(DEFAULT_LOGINS))

    def login(self, vt=2, user="user", lang=None, timeout=20):
        """Logs user in on VT vt with LANG=lang, as getty and login do: a login there ends (its
        terminal is hung up: the session gets SIGHUP, every open descriptor goes dead), the
        terminal changes owner, the screen is cleared and the user's bash starts. Returns its
        first Prompt."""
        before = self.prompt(vt)
        self.vm.run("echo %s >/run/e2e/login.tty%d" % (shlex.quote(user + (" " + lang if lang else "")), vt))
        if vt in self.logins():
            self.vm.run("/e2e/vtsh hangup /dev/tty%d" % vt)
        else:
            self.vm.run("/e2e/vtsh login /dev/tty%d </dev/null >>/tmp/login.tty%d.log 2>&1 &" % (vt, vt))
        self.logins()[vt] = (user, lang)
        uid = 0 if user == "root" else dict(harness.GUEST_USERS)[user]
        return self.wait_prompt(vt, after=before, uid=uid, timeout=timeout)

    def logout(self, vt, timeout=10):
        """Ends the login on VT vt and leaves nobody logged in there: the terminal is hung up
        and goes back to root, as getty leaves it."""
        self.vm.run("rm -f /run/e2e/login.tty%d; /e2e/vtsh hangup /dev/tty%d" % (vt, vt))
        self.logins().pop(vt, None)
        self.vm.wait_for("the login on VT %d to end" % vt,
                         lambda: self.vm.run("test -e /run/e2e/loop.tty%d" % vt, check=False)[0] != 0, timeout)

    def charset(self, vt):
        """The character set of the login on VT vt, as Python names it."""
        lang = (self.logins().get(vt) or (None, None))[1] or ""
        return "cp1256" if "CP1256" in lang.upper() else "utf-8"

    def prompt(self, vt=2, ready=False):
        """The last Prompt of the login shell on VT vt, or None; with ready, None unless its
        line editor is set up too (the terminal out of canonical mode)."""
        cmd = "cat /run/e2e/tty%d/prompt 2>/dev/null" % vt
        if ready:
            cmd = "p=$(%s) && stty -F /dev/tty%d -a | grep -q -- -icanon && echo \"$p\"" % (cmd, vt)
        f = self.vm.run(cmd, check=False)[1].split()
        return Prompt(*map(int, f)) if len(f) == 4 else None

    def wait_prompt(self, vt=2, after=None, uid=None, timeout=20):
        """Waits until bash on VT vt waits at a prompt that came after `after` (a Prompt), and
        is uid's if given; returns that Prompt (its status: the command's before it)."""
        def ready():
            p = self.prompt(vt, ready=True)
            if not p or (after and p[:3] == after[:3]) or (uid is not None and p.uid != uid):
                return None
            return p

        try:
            return self.vm.wait_for("a prompt of bash on VT %d" % vt, ready, timeout, 0.2)
        except AssertionError as e:
            rows = [r for r in self.vm.uscreen(vt).text().split("\n") if r.strip()]
            raise AssertionError("%s; its last prompt: %s; VT %d shows:\n%s"
                                 % (e, self.prompt(vt), vt, "\n".join(rows[-12:])))

    def sti(self, vt, data):
        """Pushes bytes into VT vt's input queue, as if typed there (Enter is a carriage
        return: a line feed at the end would be lost)."""
        if data.endswith(b"\n"):
            raise ValueError("end the line with \\r, as the Enter key does")
        for i in range(0, len(data), 800):
            self.vm.run("/e2e/vtsh sti /dev/tty%d \"$(printf '%s')\"" % (vt, vt_escape(data[i:i + 800])))

    def command(self, line, vt=2, wait=True, timeout=20):
        """Types line and Enter at the prompt of VT vt's shell as the user would, in the login's
        character set. With wait, returns the Prompt after the command (its status the
        command's); else at once with the Prompt before it, for wait_prompt(vt, after=...)
        once the program has ended."""
        before = self.wait_prompt(vt, timeout=timeout)
        self.sti(vt, line.encode(self.charset(vt)) + b"\r")
        return self.wait_prompt(vt, after=before, timeout=timeout) if wait else before

    def wait_text(self, vt, *texts, timeout=10, positions=None):
        """Waits until VT vt's screen, read as characters (harness.UScreen: vcsu, or vcsa on an
        8-bit console), holds each of texts within a row; returns the UScreen."""
        last = [None]

        def shown():
            last[0] = self.vm.uscreen(vt, positions)
            return last[0] if all(last[0].find(t) for t in texts) else None

        try:
            return self.vm.wait_for("the text on VT %d" % vt, shown, timeout, 0.3)
        except AssertionError:
            rows = "\n".join(r for r in last[0].text().split("\n") if r.strip())
            raise AssertionError("VT %d does not show %s within %ss; it shows:\n%s"
                                 % (vt, [t for t in texts if not last[0].find(t)], timeout, rows))

    def settle(self, vt, timeout=10):
        """Waits until VT vt's screen and cursor stop changing (two reads 0.2 s apart agree):
        keys typed through the keyboard may still be on their way to the program before."""
        last = [None]

        def same():
            scr = self.vm.uscreen(vt)
            now, last[0] = last[0], (scr.chars, scr.x, scr.y)
            if now != last[0]:
                time.sleep(0.2)
                return False
            return True

        self.vm.wait_for("VT %d to settle" % vt, same, timeout, 0)

    def wait_idle(self, vt=2, timeout=10):
        """Waits until the program in the foreground of VT vt waits for keys: every process of
        the terminal's foreground group asleep in a read or a poll, and the screen settled.
        What a program gets before (while it starts up) it may throw away: dialog does."""
        script = ("pid=$(cut -d' ' -f1 /run/e2e/tty%d/prompt) && set -- $(sed 's/.*) //' /proc/$pid/stat) && "
                  "fg=$6 && for p in /proc/[0-9]*; do set -- $(sed 's/.*) //' $p/stat 2>/dev/null) x x x; "
                  "[ \"$3\" = \"$fg\" ] && echo $1 $(cat $p/wchan); done; true" % vt)

        def waiting():
            procs = [line.split() for line in self.vm.out(script).splitlines()]
            return procs and all(p[:1] == ["S"] and p[1:] and p[1] in IDLE for p in procs)

        self.vm.wait_for("the program on VT %d to wait for keys" % vt, waiting, timeout, 0.2)
        self.settle(vt, timeout)

    def press(self, vt, data, timeout=10):
        """Types bytes into the program in the foreground of VT vt once it waits for keys."""
        self.wait_idle(vt, timeout)
        self.sti(vt, data)

    def edited_line(self, vt=2, timeout=10, expect=None):
        """(text, cursor) of the line bash on VT vt is editing: its characters, and how many of
        them stand before the cursor. Asked once the screen has settled, by Ctrl+X Ctrl+L pushed
        into the terminal's input, which bash.bashrc binds to writing both to a file. With
        expect, asked again for up to 3 s until bash holds that: on a busy machine a key typed
        through the keyboard may reach bash after the screen looked settled, and after the
        question pushed into the input."""
        path = "/run/e2e/tty%d/line" % vt

        def written():
            data = base64.b64decode("".join(self.vm.out("base64 %s 2>/dev/null; true" % path).split()))
            return data if data.count(b"\0") >= 2 else None

        deadline, first = time.monotonic() + 3, None
        while True:
            self.settle(vt)
            self.vm.run("rm -f %s" % path)
            self.sti(vt, b"\x18\x0c")
            point, line = self.vm.wait_for("bash's line on VT %d" % vt, written, timeout).split(b"\0")[:2]
            got = line.decode(self.charset(vt)), int(point)
            if expect is None or got == expect or time.monotonic() > deadline:
                if first and got == expect:
                    self.note("bash's line was %r at first, as expected when asked again" % (first,))
                return got
            first = first or got

    def note(self, msg):
        print("e2e: note: " + msg, flush=True)

    def reset_console(self):
        vm = self.vm
        # The own VT reset (RIS) clears its keyboard's lock state, which the kernel keeps per VT
        # across daemons and keymaps: ckbcomp's group toggle can leave ShiftL+ShiftR locked,
        # and with the us map back such a VT's keys give nothing.
        vm.run("/e2e/vtsh switch 1; loadkeys us >/dev/null 2>&1; printf '\\033c' >/dev/tty%d" % OWN_VT,
               check=False)
        # The console logins as the guest booted with them.
        for vt in sorted(set(self.logins()) - set(DEFAULT_LOGINS)):
            self.logout(vt)
        for vt, (user, lang) in DEFAULT_LOGINS.items():
            if self.logins().get(vt) != (user, lang):
                self.login(vt, user, lang)


# Folders of a build tree that hold no files of that build: the Debian package's own build
# (for other install paths), the Debian 13 root with its build, the e2e cache and guest.
NOT_THE_BUILD = ("CMakeFiles", "e2e-cache", "e2e", "_deps", "package", "debian13")


def walk_build(build):
    """(folder, files) of the build tree, without the folders of NOT_THE_BUILD and the other
    builds kept inside it (scripts/build-with, scripts/sanitize), each with a CMakeCache.txt
    of its own."""
    for d, subdirs, files in os.walk(build):
        subdirs[:] = [x for x in subdirs if x not in NOT_THE_BUILD
                      and not os.path.exists(os.path.join(d, x, "CMakeCache.txt"))]
        yield d, files


def find_dir(build, name, holding):
    for d, files in walk_build(build):
        if os.path.basename(d) == name and holding in files:
            return d
    return None


def find_binary(build, name):
    for d, files in walk_build(build):
        if name in files:
            p = os.path.join(d, name)
            if os.access(p, os.X_OK) and not os.path.isdir(p):
                return p
    return None


# --------------------------------------------------------------------------
# Scenarios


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


# --------------------------------------------------------------------------
# Running them


# How long the longer scenarios take (seconds without the boot, on 15 cores at a load of 2 to
# 5, both kernels alike), by the start of their names (the first entry that fits counts); the
# rest take about SHORT_SCENARIO. Shards are balanced by these: a scenario missing here only
# makes them less even.
EXPECTED_SECONDS = [
    ("layouts: every key of Hebrew", 64), ("layouts: every key of ir", 20), ("layouts: Alt", 19),
    ("layouts: VT switches", 10),
    ("day: a Persian sentence", 23), ("day: a text through", 23), ("day: cat", 15),
    ("10 typing Persian:", 22), ("10 typing Persian through", 17), ("segments:", 13),
    ("package:", 12), ("security 2:", 11), ("3 typing", 11), ("programs: bash, ls", 10),
    ("10 editing", 10), ("6 faults", 10), ("security 1:", 7), ("2 mirror", 7), ("7 stop", 6),
    ("programs:", 5), ("5 leaving", 5), ("bidi key", 5), ("keymaps of a daemon", 5),
    ("10 a Persian word", 5), ("kits:", 8), ("isolation 1:", 9), ("reading: visual", 6),
    ("reading: a dialog", 5), ("mirror: yes on", 9), ("paragraph:", 14),
]
SHORT_SCENARIO = 2
# What the suite does between two scenarios (stop_daemon, reset_console).
BETWEEN_SCENARIOS = 1


def expected_seconds(name):
    return next((t for start, t in EXPECTED_SECONDS if name.startswith(start)), SHORT_SCENARIO) \
        + BETWEEN_SCENARIOS


def split(chosen, n):
    """The scenarios in at most n shards of about equal expected time (the longest first, each
    to the shard with the least so far), each shard in registry order."""
    shards = [[] for _ in range(n)]
    load = [0] * n
    for i in sorted(range(len(chosen)), key=lambda i: -expected_seconds(chosen[i][0])):
        k = load.index(min(load))
        shards[k].append(i)
        load[k] += expected_seconds(chosen[i][0])
    return [[chosen[i] for i in sorted(shard)] for shard in shards if shard]


def suite(build, only, keep, timeout, kernel=None, jobs=1):
    """Runs the chosen scenarios, in jobs guests at once: the initramfs is built once, then
    each shard boots its own guest from it, in a folder of its own (workdir/shard-K)."""
    workdir = keep or tempfile.mkdtemp(prefix="vizo-e2e-")
    os.makedirs(workdir, exist_ok=True)
    chosen = [(n, f) for n, f in SCENARIOS if not only or any(o in n for o in only)]
    s = Suite(build, workdir, timeout, kernel)
    t0 = time.monotonic()
    try:
        s.prepare()
    except Skip as e:
        if not keep:
            shutil.rmtree(workdir, ignore_errors=True)
        print("e2e: skipped: %s" % e)
        print("0 passed, 0 failed, %d skipped" % len(chosen))
        return skip_status()
    print("e2e: initramfs ready in %.0fs" % (time.monotonic() - t0), flush=True)

    shards = split(chosen, max(1, jobs))
    if len(shards) > 1:
        passed, failed, skipped = run_shards(s, shards, timeout)
    else:
        passed, failed, skipped = run_scenarios(s, chosen, timeout)
    if not keep and failed == 0:
        shutil.rmtree(workdir, ignore_errors=True)
        print("e2e: %.0fs in all" % (time.monotonic() - t0))
    else:
        print("e2e: logs in %s; %.0fs in all" % (workdir, time.monotonic() - t0))
    print("%d passed, %d failed" % (passed, failed) + (", %d skipped" % skipped if skipped else ""))
    if failed:
        return 1
    return skip_status() if skipped else 0


def run_scenarios(s, chosen, timeout):
    """Runs the scenarios one after another in s's guest, booting it when needed; returns
    (passed, failed, skipped)."""
    timer = threading.Timer(max(1, timeout - 30), lambda: s.vm and s.vm.stop())
    timer.daemon = True
    timer.start()
    passed = failed = skipped = 0
    try:
        for name, fn in chosen:
            start = time.monotonic()
            try:
                if s.left() < 40:
                    raise AssertionError("not run: the run's time bound is reached")
                if not s.vm or not s.vm.alive():
                    first = s.vm is None
                    try:
                        s.boot()
                    except GuestError as e:
                        if first and "qemu ended at start" in str(e):
                            raise Skip("qemu cannot run here: %s" % str(e).strip()[-200:])
                        raise
                    print("e2e: guest booted in %.0fs" % s.vm.boot_seconds, flush=True)
                    start = time.monotonic()  # the scenario's own time, without the boot
                fn(s)
                passed += 1
                print("PASS %s (%.0fs)" % (name, time.monotonic() - start), flush=True)
            except Skip as e:
                print("e2e: skipped: %s" % e, flush=True)
                skipped = len(chosen) - passed - failed
                break
            except (AssertionError, GuestError, ValueError, OSError) as e:
                failed += 1
                print("FAIL %s (%.0fs): %s" % (name, time.monotonic() - start, e), flush=True)
                if os.environ.get("VIZO_E2E_DEBUG"):
                    traceback.print_exc()
                if s.vm and s.vm.alive():
                    try:
                        s.vm.screendump(os.path.join(s.dir, "fail-%d.png" % (passed + failed)))
                    except Exception:
                        pass
            finally:
                if s.vm and s.vm.alive():
                    try:
                        s.stop_daemon()
                        s.reset_console()
                    except Exception as e:  # a guest that no longer answers is booted afresh
                        print("e2e: guest reset failed (%s); rebooting" % e, flush=True)
                        s.vm.stop()
    finally:
        timer.cancel()
        if s.vm:
            s.vm.stop()
    return passed, failed, skipped


# A shard's last line: how its scenarios went.
SHARD_DONE = re.compile(r"^e2e: shard (\d+) done: (\d+) passed, (\d+) failed, (\d+) skipped in \d+s$")


def run_shards(s, shards, timeout):
    """Runs each shard in a process and guest of its own (e2e/run --shard), all at once, each
    line of a shard's output prefixed with its number; returns the sums of
    (passed, failed, skipped). A shard that ends without its last line counts every scenario
    it did not report as passed as failed."""
    state = os.path.join(s.dir, "shards.json")
    with open(state, "w") as f:
        json.dump({"kernel": s.kernel, "initrd": s.initrd, "fontdir": s.fontdir, "kits": s.kits,
                   "shards": [[SCENARIOS.index(c) for c in shard] for shard in shards]}, f)
    run = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run")
    print("e2e: %d guests at once: %s" % (len(shards), ", ".join(
        "%d scenarios (~%ds)" % (len(shard), sum(expected_seconds(n) for n, _ in shard)) for shard in shards)),
        flush=True)
    lock = threading.Lock()
    results = [None] * len(shards)
    passes = [0] * len(shards)

    def follow(k, proc):
        for line in proc.stdout:
            line = line.rstrip("\n")
            m = SHARD_DONE.match(line)
            if m:
                results[k] = tuple(int(x) for x in m.groups()[1:])
            elif line.startswith("PASS "):
                passes[k] += 1
            with lock:
                print("[%d] %s" % (k + 1, line), flush=True)

    procs, readers = [], []
    try:
        for k in range(len(shards)):
            cmd = [sys.executable, run, "--build", s.build, "--timeout", str(timeout), "--shard", "%s:%d" % (state, k)]
            if s.kernel_release:
                cmd += ["--kernel", s.kernel_release]
            # Its standard input is how a shard learns that this run has ended: at its end
            # it stops its guest and exits.
            procs.append(subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                          stderr=subprocess.STDOUT, text=True,
                                          env=dict(os.environ, PYTHONUNBUFFERED="1")))
            readers.append(threading.Thread(target=follow, args=(k, procs[-1]), daemon=True))
            readers[-1].start()
        # Each shard keeps its own time bound; this one is for a shard that no longer answers.
        end = time.monotonic() + timeout + 60
        for p in procs:
            try:
                p.wait(max(1, end - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
    finally:
        for p in procs:
            p.stdin.close()
        for p in procs:
            try:
                p.wait(15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for r in readers:
            r.join(5)
    passed = failed = skipped = 0
    for k, shard in enumerate(shards):
        if results[k] is None:
            print("e2e: shard %d ended without its report (status %s)" % (k + 1, procs[k].returncode), flush=True)
            results[k] = (passes[k], len(shard) - passes[k], 0)
        passed, failed, skipped = (a + b for a, b in zip((passed, failed, skipped), results[k]))
    return passed, failed, skipped


def shard(build, state, k, timeout, kernel=None):
    """One shard of a run (e2e/run --shard STATE:K): its scenarios in a guest of its own,
    booted from the initramfs the run prepared; ends with a SHARD_DONE line."""
    with open(state) as f:
        prepared = json.load(f)
    chosen = [SCENARIOS[i] for i in prepared["shards"][k]]
    workdir = os.path.join(os.path.dirname(state), "shard-%d" % (k + 1))
    os.makedirs(workdir, exist_ok=True)
    s = Suite(build, workdir, timeout, kernel)
    s.kernel, s.initrd, s.fontdir, s.kits = (prepared[key] for key in ("kernel", "initrd", "fontdir", "kits"))
    t0 = time.monotonic()

    def orphaned():
        sys.stdin.read()
        if s.vm:
            s.vm.stop()
        os._exit(1)

    if stat.S_ISFIFO(os.fstat(0).st_mode):  # run by run_shards, not by hand
        threading.Thread(target=orphaned, daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # through the finally that stops the guest
    passed, failed, skipped = run_scenarios(s, chosen, timeout)
    print("e2e: shard %d done: %d passed, %d failed, %d skipped in %.0fs"
          % (k + 1, passed, failed, skipped, time.monotonic() - t0), flush=True)
    return 1 if failed or skipped else 0


def skip_status():
    """A run in which scenarios could not run fails, unless VIZO_E2E_ALLOW_SKIP=1 says that
    is expected here: a passing run must mean the scenarios ran."""
    if os.environ.get("VIZO_E2E_ALLOW_SKIP") == "1":
        print("e2e: skipped scenarios allowed (VIZO_E2E_ALLOW_SKIP=1)")
        return 0
    print("e2e: FAILED: scenarios were skipped; set VIZO_E2E_ALLOW_SKIP=1 to accept that")
    return 1


DEMO = [
    "Vizo on VT 8: VT 2 reordered from CP1256 and shaped with the console kit",
    "",
    "فارسی: سلام، حال شما چطور است؟",
    "گلهای زيبا در باغ می‌رويند",
    "العربية: مرحبا بالعالم",
    "mixed: کتاب book و قلم pen",
    "",
]


def demo(build, out, timeout, kernel=None):
    """Boots the machine, mirrors a Persian and Arabic sample, writes screenshots and text dumps:
    the natural view (reordering, left to right) and the mirrored layout (right to left)."""
    os.makedirs(out, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix="vizo-demo-")
    s = Suite(build, workdir, timeout, kernel)
    timer = threading.Timer(timeout, lambda: s.vm and s.vm.stop())
    timer.daemon = True
    timer.start()
    try:
        s.prepare()
        vm = s.boot()
        s.start_daemon()
        text = "\n".join(DEMO).replace("\u06cc", "\u064a").encode("cp1256")  # CP1256 has no Persian yeh
        vm.write_file("/home/user/demo.txt", text, 0o644)
        s.ctl("add", "2")
        s.ctl("bidi", "2", "on", "cp1256")
        s.ctl("direction", "2", "ltr")
        kit = s.kit("cp1256", "16")
        if kit:
            # The user sets the console up from the kit and prints the sample, on VT 2.
            # The console leaves UTF-8 mode first (ESC % @), or CP1256 bytes would come out as '?'.
            s.type_on_vt2("printf '\\033%%@'; vizoctl kit 2 cp1256 && clear && cat demo.txt\n")
            positions = harness.font_positions(kit)
        else:
            s.note("no console kit built: the sample is drawn unshaped")
            vm.write_file("/tmp/cp1256.psf", harness.cp1256_font(os.path.join(s.fontdir, "Arabic-VGA16.psf.gz")))
            vm.run("setfont -C /dev/tty2 /tmp/cp1256.psf")
            s.type_on_vt2("printf '\\033%%@\\033(K'; clear; cat demo.txt\n")
            positions = {}
        vm.wait_for("the sample on VT 2", lambda: vm.screen(2).row(2).startswith(DEMO[2][:3].encode("cp1256")), 30)
        s.chvt(2)
        s.wait_active(OWN_VT)
        time.sleep(1.5)
        files = []

        def pictures(name):
            path = os.path.join(out, name + ".txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(vm.screen(OWN_VT).dump(positions))
            files.append(path)
            files.append(vm.screendump(os.path.join(out, name + ".png")))
            # The part of the mirror in use, for the README.
            files.append(vm.screendump(os.path.join(out, name + "-top.png"), rows=16 * (len(DEMO) + 1)))

        pictures("mirror")
        with open(os.path.join(out, "console.txt"), "w", encoding="utf-8") as f:
            f.write(vm.screen(2).dump(positions))
        # The mirrored layout: the same console right to left.
        natural = vm.screen(OWN_VT).row(0)
        s.ctl("direction", "2", "rtl")
        vm.wait_for("the mirrored layout", lambda: vm.screen(OWN_VT).row(0) != natural, 10)
        time.sleep(0.5)
        pictures("mirror-rtl")
        s.stop_daemon()  # the display goes back to VT 2 itself
        time.sleep(0.5)
        files.append(os.path.join(out, "console.txt"))
        files.append(vm.screendump(os.path.join(out, "console.png")))
        print("demo: VT 2 mirrored on VT %d, natural (mirror*) and mirrored layout (mirror-rtl*), "
              "and VT 2 itself (console.*):" % OWN_VT)
        for f in files:
            print("  " + f)
        return 0
    except (Skip, AssertionError, GuestError) as e:
        print("demo: failed: %s (logs in %s)" % (e, workdir))
        return 1
    finally:
        timer.cancel()
        if s.vm:
            s.vm.stop()
