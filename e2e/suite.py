"""The scenarios' shared steps: the Suite, which boots the guest and holds the helpers a
scenario works through (the daemon started and stopped, vizoctl, the console logins,
commands, keys, screens, kits), and what the mirror must show by the model.

A scenario gets the Suite as `s`; `s.vm` is the machine (harness.VM). The runner (runner.py)
makes the Suite, boots it and puts the guest back after each scenario.
"""

import base64
import collections
import os
import shlex
import shutil
import time

import harness
import model
from harness import Skip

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
        self.vizo = harness.find_binary(build, "vizo")
        self.vizoctl = harness.find_binary(build, "vizoctl")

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
        kitdir = harness.find_dir(self.build, "kits", "cp1256-16.psf")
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
        try:
            self.vm.wait_for("VT %d to be displayed" % vt, lambda: self.vm.active_vt() == vt, timeout)
        except AssertionError as e:
            raise AssertionError("%s; VT %s is displayed" % (e, self.vm.active_vt()))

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


