"""Test machine for the end-to-end scenarios.

Builds a small initramfs from Debian packages and the project's binaries,
boots a Debian kernel in qemu (TCG, std VGA, VESA framebuffer console) and
drives it: a root shell on the serial line (run), the qemu monitor (sendkey,
screendump), the guest's screen memory (screen).
"""

import base64
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# Debian packages unpacked into the guest.
GUEST_PACKAGES = ["busybox-static", "kbd", "console-setup-linux", "console-data", "dpkg", "tar", "libc-bin"]


class Skip(Exception):
    """The machine cannot run the scenarios; the text says why."""


class GuestError(Exception):
    pass


def log(msg):
    print(msg, flush=True)


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw).stdout


# --------------------------------------------------------------------------
# Packages and the initramfs


class Cache:
    """Debian packages fetched with apt-get download and unpacked once."""

    def __init__(self, root):
        self.root = root
        self.debs = os.path.join(root, "debs")
        self.trees = os.path.join(root, "pkgs")
        os.makedirs(self.debs, exist_ok=True)
        os.makedirs(self.trees, exist_ok=True)

    def _candidate(self, name):
        try:
            out = sh(["apt-cache", "policy", name])
        except (subprocess.CalledProcessError, FileNotFoundError):
            return None
        m = re.search(r"Candidate:\s*(\S+)", out)
        if not m or m.group(1) == "(none)":
            return None
        return m.group(1)

    def unpacked(self, name):
        """Directory holding the unpacked package, fetching it if needed."""
        version = self._candidate(name)
        tag = name + "_" + (version or "").replace(":", "%3a")
        if version:
            tree = os.path.join(self.trees, tag)
            if os.path.isdir(tree):
                return tree
        else:
            # No package lists: fall back to whatever version is cached.
            old = sorted(d for d in os.listdir(self.trees) if d.startswith(name + "_"))
            if old:
                return os.path.join(self.trees, old[-1])
            raise Skip("Debian package %s is not known to apt and not cached" % name)
        debs = [f for f in os.listdir(self.debs) if f.startswith(tag + "_") and f.endswith(".deb")]
        if not debs:
            r = subprocess.run(
                ["apt-get", "download", "-q", name + "=" + version],
                cwd=self.debs, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            )
            debs = [f for f in os.listdir(self.debs) if f.startswith(tag + "_") and f.endswith(".deb")]
            if not debs:
                raise Skip("cannot download Debian package %s: %s" % (name, r.stdout.strip()[-300:]))
        tmp = tempfile.mkdtemp(dir=self.trees)
        sh(["dpkg-deb", "-x", os.path.join(self.debs, debs[0]), tmp])
        os.rename(tmp, tree)
        return tree

    def kernel_package(self):
        """The kernel image package that linux-image-amd64 currently depends on."""
        try:
            out = sh(["apt-cache", "depends", "linux-image-amd64"])
            m = re.search(r"Depends:\s*(linux-image-[0-9][^\s]*-amd64)", out)
        except (subprocess.CalledProcessError, FileNotFoundError):
            m = None
        if m:
            return m.group(1)
        old = sorted(d.split("_")[0] for d in os.listdir(self.trees) if re.match(r"linux-image-[0-9]", d))
        if old:
            return old[-1]
        raise Skip("cannot resolve the Debian kernel package (apt-cache depends linux-image-amd64)")


KERNEL_OPTIONS = ["FB_VESA", "FRAMEBUFFER_CONSOLE", "VT", "VT_CONSOLE", "SERIO_I8042", "KEYBOARD_ATKBD",
                  "SERIAL_8250", "SERIAL_8250_CONSOLE", "DEVTMPFS", "BLK_DEV_INITRD", "UNIX", "INET"]


def kernel(cache):
    """Path of the kernel image, after checking that what the tests use is built in."""
    tree = cache.unpacked(cache.kernel_package())
    boot = os.path.join(tree, "boot")
    image = [f for f in os.listdir(boot) if f.startswith("vmlinuz-")][0]
    config = open(os.path.join(boot, image.replace("vmlinuz-", "config-"))).read()
    missing = [o for o in KERNEL_OPTIONS if "CONFIG_%s=y" % o not in config]
    if missing:
        raise Skip("the kernel lacks built-in " + ", ".join(missing))
    return os.path.join(boot, image)


def ldd(path):
    """Shared libraries a binary loads, the dynamic loader included."""
    out = sh(["ldd", path])
    libs = []
    for line in out.splitlines():
        m = re.search(r"=>\s*(/\S+)", line) or re.match(r"\s*(/\S+)", line)
        if m:
            libs.append(m.group(1))
    return libs


def copy_into(root, src, dest=None):
    dest = os.path.join(root, (dest or src).lstrip("/"))
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    shutil.copy2(src, dest)
    # Keep the path a library is looked up under as well as its real name.
    real = os.path.realpath(src)
    if real != src:
        rdest = os.path.join(root, real.lstrip("/"))
        if not os.path.exists(rdest):
            os.makedirs(os.path.dirname(rdest), exist_ok=True)
            shutil.copy2(real, rdest)


def merge_tree(src, root, subdirs):
    for sub in subdirs:
        s = os.path.join(src, sub)
        if os.path.isdir(s):
            shutil.copytree(s, os.path.join(root, sub), symlinks=True, dirs_exist_ok=True)


def build_vtsh(out):
    src = os.path.join(HERE, "guest", "vtsh.c")
    if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(src):
        sh(["cc", "-O2", "-static", "-Wall", "-o", out, src])
    return out


def build_initramfs(cache, binaries, workdir, extra_files=()):
    """Writes workdir/initrd.cpio; binaries maps guest path -> host path."""
    root = os.path.join(workdir, "root")
    shutil.rmtree(root, ignore_errors=True)
    for d in ["bin", "sbin", "usr/bin", "usr/sbin", "etc", "proc", "sys", "dev", "tmp", "root",
              "home/user", "e2e", "lib64", "lib/x86_64-linux-gnu"]:
        os.makedirs(os.path.join(root, d), exist_ok=True)

    bb = cache.unpacked("busybox-static")
    shutil.copy2(os.path.join(bb, "bin/busybox"), os.path.join(root, "bin/busybox"))
    kbd = cache.unpacked("kbd")
    merge_tree(kbd, root, ["bin", "usr/bin", "usr/share"])
    merge_tree(cache.unpacked("console-setup-linux"), root, ["usr/share/consolefonts", "usr/share/consoletrans"])
    merge_tree(cache.unpacked("console-data"), root, ["usr/share/keymaps", "usr/share/consoletrans"])
    # dpkg with an empty database, GNU tar (dpkg-deb runs it with options busybox lacks) and
    # ldconfig (dpkg wants it on the PATH), for the package scenario.
    dpkg = cache.unpacked("dpkg")
    merge_tree(dpkg, root, ["usr/bin", "etc/dpkg"])
    tar = cache.unpacked("tar")
    merge_tree(tar, root, ["bin", "usr/bin"])
    copy_into(root, os.path.join(cache.unpacked("libc-bin"), "sbin/ldconfig"), "/sbin/ldconfig")
    for d in ["var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers", "var/log"]:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for f in ["var/lib/dpkg/status", "var/lib/dpkg/available"]:
        open(os.path.join(root, f), "w").close()
    # busybox provides whatever kbd, dpkg and tar do not (its shell runs its own applets first:
    # call dpkg by its full path).
    applets = sh([os.path.join(root, "bin/busybox"), "--list-full"]).split()
    for a in applets:
        p = os.path.join(root, a)
        if not os.path.lexists(p) and not os.path.lexists(os.path.join(root, "bin", os.path.basename(a))) \
                and not os.path.lexists(os.path.join(root, "usr/bin", os.path.basename(a))):
            os.makedirs(os.path.dirname(p), exist_ok=True)
            os.symlink("/bin/busybox", p)

    needs = set()
    for guest, host in binaries.items():
        copy_into(root, host, guest)
        os.chmod(os.path.join(root, guest.lstrip("/")), 0o755)
        needs.update(ldd(host))
    for b in ["bin/loadkeys", "bin/setfont", "bin/dumpkeys", "bin/chvt"]:
        needs.update(ldd(os.path.join(kbd, b)))
    for b in ["usr/bin/dpkg", "usr/bin/dpkg-deb", "usr/bin/dpkg-query"]:
        needs.update(ldd(os.path.join(dpkg, b)))
    needs.update(ldd(os.path.join(tar, "bin/tar")))
    for lib in sorted(needs):
        copy_into(root, lib)
    # iconv loads its character-set modules at run time.
    gconv = "/usr/lib/x86_64-linux-gnu/gconv"
    for f in ["gconv-modules", "gconv-modules.cache", "CP1256.so", "ISO8859-6.so", "ISIRI-3342.so", "UTF-32.so",
              "UTF-16.so"]:
        if os.path.exists(os.path.join(gconv, f)):
            copy_into(root, os.path.join(gconv, f))
    merge_tree("/", root, [gconv.lstrip("/") + "/gconv-modules.d"])
    if os.path.exists("/etc/omniORB.cfg"):
        copy_into(root, "/etc/omniORB.cfg")

    build_vtsh(os.path.join(workdir, "vtsh"))
    shutil.copy2(os.path.join(workdir, "vtsh"), os.path.join(root, "e2e/vtsh"))
    shutil.copy2(os.path.join(HERE, "guest", "init"), os.path.join(root, "init"))
    os.chmod(os.path.join(root, "init"), 0o755)
    for guest, data in extra_files:
        p = os.path.join(root, guest.lstrip("/"))
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)

    with open(os.path.join(root, "etc/passwd"), "w") as f:
        f.write("root:x:0:0:root:/root:/bin/sh\nuser:x:1000:1000:user:/home/user:/bin/sh\n")
    with open(os.path.join(root, "etc/group"), "w") as f:
        f.write("root:x:0:\ntty:x:5:\nuser:x:1000:\n")
    with open(os.path.join(root, "etc/hosts"), "w") as f:
        f.write("127.0.0.1 localhost vizo-e2e\n")
    with open(os.path.join(root, "etc/nsswitch.conf"), "w") as f:
        f.write("passwd: files\ngroup: files\nhosts: files\n")

    out = os.path.join(workdir, "initrd.cpio")
    files = subprocess.run(["find", "."], cwd=root, check=True, stdout=subprocess.PIPE).stdout
    with open(out, "wb") as f:
        subprocess.run(["cpio", "-o", "-H", "newc", "-R", "0:0", "--quiet"], cwd=root, input=files,
                       stdout=f, check=True)
    return out


# --------------------------------------------------------------------------
# Pictures


def ppm_to_png(ppm, png, rows=None):
    """PPM to PNG; with rows, only the top rows pixel lines."""
    data = open(ppm, "rb").read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    if not m:
        raise GuestError("screendump is not a PPM file")
    w, h = int(m.group(1)), int(m.group(2))
    if rows:
        h = min(h, rows)
    pix = data[m.end():m.end() + w * h * 3]
    raw = b"".join(b"\0" + pix[y * w * 3:(y + 1) * w * 3] for y in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(png, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


# --------------------------------------------------------------------------
# Screen memory


class Screen:
    """Contents of /dev/vcsaN: header, then character/attribute pairs."""

    def __init__(self, data):
        self.lines, self.cols, self.x, self.y = data[0], data[1], data[2], data[3]
        self.cells = data[4:4 + 2 * self.lines * self.cols]

    def row(self, r):
        """Character bytes of row r."""
        return self.cells[2 * r * self.cols:2 * (r + 1) * self.cols:2]

    def attrs(self, r):
        return self.cells[2 * r * self.cols + 1:2 * (r + 1) * self.cols:2]

    def text(self, r):
        return self.row(r).decode("latin-1")

    @staticmethod
    def _char(b, named):
        # A position stands for its own character if the font says so, else for a
        # presentation form (a shaped letter), else for whatever the font names.
        own = bytes([b]).decode("cp1256", "replace")
        if not named or own in named:
            return own
        forms = [c for c in named if 0xFB50 <= ord(c) <= 0xFEFF]
        return (forms or named)[0]

    def dump(self, positions=None):
        """Plain text of the screen, one line per row, trailing blanks cut: each cell's
        character from the font's Unicode table (positions), else read as CP1256."""
        positions = positions or {}
        lines = []
        for r in range(self.lines):
            chars = [self._char(b, positions.get(b, [])) for b in self.row(r)]
            lines.append("".join(chars).rstrip())
        return "\n".join(lines) + "\n"


# --------------------------------------------------------------------------
# The machine

KEYNAMES = {" ": "spc", "\n": "ret", "-": "minus", "=": "equal", ".": "dot", ",": "comma", "/": "slash",
            ";": "semicolon", "'": "apostrophe", "\\": "backslash", "[": "bracket_left", "]": "bracket_right",
            "`": "grave_accent", "\t": "tab"}
SHIFTED = {"!": "1", "@": "2", "#": "3", "$": "4", "%": "5", "^": "6", "&": "7", "*": "8", "(": "9", ")": "0",
           "_": "minus", "+": "equal", ">": "dot", "<": "comma", "?": "slash", ":": "semicolon",
           '"': "apostrophe", "|": "backslash", "{": "bracket_left", "}": "bracket_right", "~": "grave_accent"}


def keyname(ch):
    if ch.isascii() and (ch.islower() or ch.isdigit()):
        return ch
    if ch.isascii() and ch.isupper():
        return "shift-" + ch.lower()
    if ch in KEYNAMES:
        return KEYNAMES[ch]
    if ch in SHIFTED:
        return "shift-" + SHIFTED[ch]
    raise ValueError("no key for %r" % ch)


class VM:
    def __init__(self, kernel_image, initrd, workdir, memory=512, boot_timeout=180):
        self.kernel = kernel_image
        self.initrd = initrd
        self.dir = workdir
        self.memory = memory
        self.boot_timeout = boot_timeout
        self.proc = None
        self.serial = None
        self.mon = None
        self.buf = b""
        self.cond = threading.Condition()
        self.reader = None
        self.token = 0
        self.shots = 0

    # -- life cycle

    def start(self):
        self.sersock = os.path.join(self.dir, "serial.sock")
        self.monsock = os.path.join(self.dir, "monitor.sock")
        for p in (self.sersock, self.monsock):
            if os.path.exists(p):
                os.unlink(p)
        VM.boots = getattr(VM, "boots", 0) + 1
        self.seriallog = os.path.join(self.dir, "serial-%d.log" % VM.boots)
        cmd = ["qemu-system-x86_64", "-accel", "tcg", "-m", str(self.memory), "-smp", "2",
               "-vga", "std", "-display", "none", "-nic", "none", "-no-reboot",
               "-kernel", self.kernel, "-initrd", self.initrd,
               "-append", "console=ttyS0 vga=0x317 panic=-1 quiet loglevel=3",
               "-chardev", "socket,id=ser0,path=%s,server=on,wait=off,logfile=%s" % (self.sersock, self.seriallog),
               "-serial", "chardev:ser0",
               "-monitor", "unix:%s,server=on,wait=off" % self.monsock]
        self.qemulog = open(os.path.join(self.dir, "qemu.log"), "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.qemulog, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.serial = self._connect(self.sersock)
        self.mon = self._connect(self.monsock)
        self.reader = threading.Thread(target=self._read_serial, daemon=True)
        self.reader.start()
        self._mon_read()
        self.expect(b"E2E-READY\n", self.boot_timeout)
        self.boot_seconds = time.monotonic() - self.started
        self.run("true", timeout=30)

    def _connect(self, path):
        deadline = time.monotonic() + 20
        while True:
            if self.proc.poll() is not None:
                raise GuestError("qemu ended at start: " + open(os.path.join(self.dir, "qemu.log")).read()[-500:])
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                return s
            except OSError:
                s.close()
                if time.monotonic() > deadline:
                    raise GuestError("cannot connect to " + path)
                time.sleep(0.05)

    def stop(self):
        """Ends qemu, by its pid, whatever state the guest is in."""
        for s in (self.serial, self.mon):
            try:
                if s:
                    s.close()
            except OSError:
                pass
        self.serial = self.mon = None
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.proc = None

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    # -- serial line

    def _read_serial(self):
        while True:
            try:
                data = self.serial.recv(65536)
            except (OSError, AttributeError):
                data = b""
            with self.cond:
                if not data:
                    self.closed = True
                    self.cond.notify_all()
                    return
                self.buf += data
                self.cond.notify_all()

    def expect(self, pattern, timeout):
        """Waits for a regular expression (bytes) on the serial line; returns the match and drops what precedes it."""
        rx = re.compile(pattern if isinstance(pattern, bytes) else pattern.encode())
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                m = rx.search(self.buf)
                if m:
                    self.buf = self.buf[m.end():]
                    return m
                left = deadline - time.monotonic()
                if left <= 0 or getattr(self, "closed", False) or not self.alive():
                    raise GuestError("timed out waiting for %r on the serial line; last output: %r"
                                     % (pattern, self.buf[-300:]))
                self.cond.wait(min(left, 0.5))

    def run(self, cmd, timeout=30, check=True):
        """Runs a shell command as root in the guest; returns (status, output)."""
        self.token += 1
        tok = "%d_%d" % (os.getpid(), self.token)
        script = base64.b64encode(cmd.encode()).decode()
        # A subshell, so that background jobs never belong to the serial shell (no job notices).
        # The start mark comes first, so that a line that never reached a shell (the serial
        # shell respawning, input lost under load) can be told from one that runs, and sent
        # again without running anything twice.
        line = ('echo "@@go %s@@"; (eval "$(echo %s | base64 -d)") </dev/null 2>&1; echo "@@$? %s@@"\n'
                % (tok, script, tok))
        if len(line) > 4000:
            raise ValueError("command too long for the serial line")
        for attempt in range(3):
            with self.cond:
                self.buf = b""
            # On a resend, Ctrl+U first drops whatever part of the line did arrive.
            self.serial.sendall((b"\x15" if attempt else b"") + line.encode())
            try:
                self.expect(rb"@@go " + tok.encode() + rb"@@\n", 15)
                break
            except GuestError:
                if attempt == 2 or not self.alive():
                    raise
        try:
            m = self.expect(rb"(?s)^(.*?)@@(\d+) " + tok.encode() + rb"@@\n", timeout)
        except GuestError:
            # Free the shell for the next command: interrupt what hangs.
            if self.serial and self.alive():
                self.serial.sendall(b"\x03")
            raise
        status, out = int(m.group(2)), m.group(1).decode("utf-8", "replace")
        if check and status != 0:
            raise GuestError("guest command failed (%d): %s\n%s" % (status, cmd, out))
        return status, out

    def out(self, cmd, timeout=30):
        return self.run(cmd, timeout)[1]

    def read_file(self, path, timeout=60):
        """Bytes of a guest file (or device)."""
        data = self.out("base64 %s" % path, timeout)
        return base64.b64decode("".join(data.split()))

    def write_file(self, path, data, mode=None):
        enc = base64.b64encode(data).decode()
        self.run(": > %s" % path)
        for i in range(0, len(enc), 2000):
            self.run("echo %s | base64 -d >> %s" % (enc[i:i + 2000], path))
        if mode is not None:
            self.run("chmod %o %s" % (mode, path))

    def screen(self, vt):
        return Screen(self.read_file("/dev/vcsa%d" % vt))

    def screen_chars(self, vt, screen=None):
        """The code point of each cell, row by row, from /dev/vcsuN (the geometry from screen,
        or read afresh)."""
        screen = screen or self.screen(vt)
        data = self.read_file("/dev/vcsu%d" % vt)
        cps = struct.unpack("<%dI" % (len(data) // 4), data[:len(data) // 4 * 4])
        return [list(cps[r * screen.cols:(r + 1) * screen.cols]) for r in range(screen.lines)]

    def active_vt(self):
        return int(self.out("cat /sys/class/tty/tty0/active").strip().replace("tty", ""))

    def wait_for(self, what, cond, timeout=10, step=0.3):
        """Polls cond() until it is true; raises with `what` on time-out."""
        deadline = time.monotonic() + timeout
        while True:
            v = cond()
            if v:
                return v
            if time.monotonic() > deadline:
                raise AssertionError("timed out after %ss waiting for %s" % (timeout, what))
            time.sleep(step)

    # -- monitor

    def _mon_read(self, timeout=30):
        self.mon.settimeout(timeout)
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = self.mon.recv(65536)
            if not chunk:
                raise GuestError("qemu monitor closed")
            data += chunk
        return data.decode("utf-8", "replace")

    def monitor(self, cmd, timeout=30):
        self.mon.sendall(cmd.encode() + b"\n")
        out = self._mon_read(timeout)
        # The monitor echoes the line with terminal controls; keep the answer.
        out = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", out)
        return out.split("\n", 1)[1].rsplit("(qemu) ", 1)[0] if "\n" in out else ""

    def sendkey(self, keys, hold=60):
        self.monitor("sendkey %s %d" % (keys, hold))
        time.sleep(hold / 1000.0 + 0.03)

    def type(self, text):
        for ch in text:
            self.sendkey(keyname(ch))

    def screendump(self, png, rows=None):
        ppm = png[:-4] + ".ppm"
        if os.path.exists(ppm):
            os.unlink(ppm)
        self.monitor("screendump %s" % ppm)
        self.wait_for("the screendump", lambda: os.path.exists(ppm) and os.path.getsize(ppm) > 0, 10, 0.1)
        time.sleep(0.2)
        ppm_to_png(ppm, png, rows)
        os.unlink(ppm)
        return png


# --------------------------------------------------------------------------
# Fonts


def read_psf(path, every=False):
    """(glyphs, height, {code point: glyph index}) of a PSF 1 or 2 font, gzipped or not;
    with every, the table is a list of all (code point, glyph index) pairs."""
    import gzip
    data = open(path, "rb").read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    pairs = []
    if data[:2] == b"\x36\x04":
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        glyphs = [data[4 + i * height:4 + (i + 1) * height] for i in range(count)]
        pos = 4 + count * height
        if mode & 2:
            for i in range(count):
                while pos + 1 < len(data):
                    u = data[pos] | data[pos + 1] << 8
                    pos += 2
                    if u == 0xFFFF:
                        break
                    if u != 0xFFFE:
                        pairs.append((u, i))
        return glyphs, height, pairs if every else {u: i for u, i in reversed(pairs)}
    if data[:4] == b"\x72\xb5\x4a\x86":
        _, hsize, flags, count, size, height, width = struct.unpack("<7I", data[4:32])
        if width != 8:
            raise GuestError("only 8-pixel-wide fonts are handled")
        glyphs = [data[hsize + i * size:hsize + (i + 1) * size] for i in range(count)]
        pos = hsize + count * size
        if flags & 1:
            text = data[pos:]
            for i, entry in enumerate(text.split(b"\xff")[:count]):
                for ch in entry.split(b"\xfe")[0].decode("utf-8", "ignore"):
                    pairs.append((ord(ch), i))
        return glyphs, height, pairs if every else {u: i for u, i in reversed(pairs)}
    raise GuestError("%s is not a PSF font" % path)


def font_positions(path):
    """{font position: [characters]} from a font's Unicode table."""
    _, _, table = read_psf_all(path)
    return {pos: [chr(u) for u in unis] for pos, unis in table.items()}


def read_psf_all(path):
    """(glyphs, height, {position: [code points]}) of a PSF font."""
    glyphs, height, first = read_psf(path)
    every = {}
    for u, pos in read_psf(path, every=True)[2]:
        every.setdefault(pos, []).append(u)
    return glyphs, height, every


def cp1256_font(source):
    """A 256-glyph PSF 1 font whose position of every CP1256 code shows that code's character
    (isolated forms only), taken from an Arabic console font; the Unicode table says so."""
    glyphs, height, table = read_psf(source)
    out = bytearray(b"\x36\x04\x02" + bytes([height]))
    uni = bytearray()
    for code in range(256):
        ch = bytes([code]).decode("cp1256", "replace") if code >= 0x20 else ""
        u = ord(ch) if ch and ch != "\ufffd" else None
        g = table.get(u, code if u is None else table.get(0x20, 0)) if u is not None else code
        out += glyphs[g][:height].ljust(height, b"\0")
        if u is not None and u in table:
            uni += struct.pack("<H", u)
        uni += b"\xff\xff"
    return bytes(out + uni)
