"""Test machine for the end-to-end scenarios.

Builds a small initramfs from Debian packages and the project's binaries,
boots a Debian kernel in qemu (TCG, std VGA, VESA framebuffer console) and
drives it: a root shell on the serial line (run), the qemu monitor (sendkey,
screendump), the guest's screen memory (screen).
"""

import base64
import glob
import gzip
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

import releases

HERE = os.path.dirname(os.path.abspath(__file__))

# Debian packages unpacked into the guest.
GUEST_PACKAGES = ["busybox-static", "kbd", "console-setup-linux", "console-data", "xkb-data", "libx11-data",
                  "dpkg", "tar", "libc-bin"]

# The programs of the console logins, unpacked with their dependency closure (busybox
# provides the rest, and the serial line's shell).
GUEST_PROGRAMS = ["bash", "readline-common", "coreutils", "less", "nano", "vim-tiny", "mc", "dialog",
                  "ncurses-base", "ncurses-bin",
                  "libcom-err2"]  # libext2fs2 (for mc) needs it and, it being always there, says not
# In that closure only for what the guest never does: dpkg and install-info for maintainer
# scripts, base-files for Debian's /etc (the guest has its own, with the prompt "$ ").
NOT_IN_GUEST = {"base-files", "dpkg", "install-info"}
# The guest's locales, built on the host with localedef: (name, source, charmap, options).
# CP1256 lacks a few characters of fa_IR (Persian digits, yeh), which -c lets localedef leave out.
GUEST_LOCALES = [("fa_IR.utf8", "fa_IR", "UTF-8", []), ("fa_IR.cp1256", "fa_IR", "CP1256", ["-c"])]
# The guest's users besides root: (name, uid); each has a home under /home.
GUEST_USERS = [("user", 1000), ("user2", 1001)]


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
    """Debian packages fetched with apt-get download and unpacked once: those of release (a
    key of releases.RELEASES), by default of the release this machine runs."""

    def __init__(self, root, release=None):
        self.root = root
        self.release = release
        self.debs = os.path.join(root, "debs")
        self.trees = os.path.join(root, "pkgs")
        os.makedirs(self.debs, exist_ok=True)
        os.makedirs(self.trees, exist_ok=True)
        self.versions = {}
        self._apt = None
        self.unavailable = ""

    def for_release(self, release):
        """The cache of another release's packages, in a folder of its own beside these."""
        if not release or release == (self.release or releases.system_release()):
            return self
        if release not in releases.RELEASES:
            raise Skip("unknown Debian release %s (known: %s)" % (release, ", ".join(sorted(releases.RELEASES))))
        return Cache(os.path.join(self.root, releases.RELEASES[release]), release)

    def apt(self):
        """Options for apt-get and apt-cache that read this release's packages; None when they
        cannot be reached (self.unavailable says why)."""
        if self._apt is None and not self.unavailable:
            try:
                self._apt = releases.apt_options(self.release, os.path.join(self.root, "apt")) if self.release else []
            except releases.Unavailable as e:
                self.unavailable = str(e)
        return self._apt

    def prefetch(self, names):
        """Looks the candidates of many packages up and downloads the missing ones, one apt
        call each (every apt call reads the package lists anew)."""
        opts = self.apt()
        if opts is None:
            return
        try:
            out = sh(["apt-cache"] + opts + ["policy"] + list(names))
        except (subprocess.CalledProcessError, FileNotFoundError):
            return
        for m in re.finditer(r"(?m)^(\S+):\n\s+Installed:.*\n\s+Candidate:\s*(\S+)", out):
            if m.group(2) != "(none)":
                self.versions[m.group(1)] = m.group(2)
        missing = ["%s=%s" % (n, v) for n, v in sorted(self.versions.items()) if n in names
                   and not any(f.startswith("%s_%s_" % (n, v.replace(":", "%3a"))) for f in os.listdir(self.debs))]
        if missing:
            subprocess.run(["apt-get"] + opts + ["download", "-q"] + missing, cwd=self.debs,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _candidate(self, name):
        if name in self.versions:
            return self.versions[name]
        opts = self.apt()
        if opts is None:
            return None
        try:
            out = sh(["apt-cache"] + opts + ["policy", name])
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
            raise Skip("Debian package %s is not known to apt and not cached%s" % (name, self._why()))
        debs = [f for f in os.listdir(self.debs) if f.startswith(tag + "_") and f.endswith(".deb")]
        if not debs:
            r = subprocess.run(
                ["apt-get"] + self.apt() + ["download", "-q", name + "=" + version],
                cwd=self.debs, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            )
            debs = [f for f in os.listdir(self.debs) if f.startswith(tag + "_") and f.endswith(".deb")]
            if not debs:
                raise Skip("cannot download Debian package %s: %s" % (name, r.stdout.strip()[-300:]))
        tmp = tempfile.mkdtemp(dir=self.trees)
        sh(["dpkg-deb", "-x", os.path.join(self.debs, debs[0]), tmp])
        # Debian 13's packages keep their files under /usr only (merged /usr): links let the
        # tree be read by the paths of Debian 12's packages (bin/busybox, sbin/ldconfig ...).
        for d in ("bin", "sbin", "lib", "lib64"):
            if os.path.isdir(os.path.join(tmp, "usr", d)) and not os.path.lexists(os.path.join(tmp, d)):
                os.symlink("usr/" + d, os.path.join(tmp, d))
        os.rename(tmp, tree)
        return tree

    def kernel_package(self):
        """The kernel image package that linux-image-amd64 currently depends on."""
        opts = self.apt()
        m = None
        if opts is not None:
            try:
                out = sh(["apt-cache"] + opts + ["depends", "linux-image-amd64"])
                m = re.search(r"Depends:\s*(linux-image-[0-9][^\s]*-amd64)", out)
            except (subprocess.CalledProcessError, FileNotFoundError):
                pass
        if m:
            return m.group(1)
        old = sorted(d.split("_")[0] for d in os.listdir(self.trees) if re.match(r"linux-image-[0-9]", d))
        if old:
            return old[-1]
        raise Skip("cannot resolve the Debian kernel package (apt-cache depends linux-image-amd64)" + self._why())

    def _why(self):
        return ": " + self.unavailable if self.unavailable else ""


def closure(cache, roots):
    """The packages roots need to run, from apt's metadata: each Depends and Pre-Depends
    through its first alternative that is a real package (or a virtual one's first provider),
    leaving out NOT_IN_GUEST. The last closure found is kept in the cache, for a machine
    whose package lists are gone."""
    saved = os.path.join(cache.root, "closure-" + "-".join(sorted(roots)).replace("/", "_")[:150])
    try:
        out = sh(["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests", "--no-conflicts",
                  "--no-breaks", "--no-replaces", "--no-enhances"] + list(roots))
    except (subprocess.CalledProcessError, FileNotFoundError):
        if os.path.exists(saved):
            with open(saved) as f:
                return f.read().split()
        raise Skip("cannot resolve the guest's programs (apt-cache depends %s)" % " ".join(roots))
    groups, providers = {}, {}  # package -> [[alternative, ...], ...]; virtual -> [provider, ...]
    pkg, group, last = None, None, None
    for line in out.splitlines():
        if not line.startswith(" "):
            pkg, group = line.strip(), None
            groups.setdefault(pkg, [])
            continue
        m = re.match(r" ([ |])(\w+): (\S+)", line)
        if m:
            if group is None:
                group = []
                groups[pkg].append(group)
            group.append(m.group(3))
            last = m.group(3)
            if m.group(1) == " ":  # a group ends with an alternative not marked |
                group = None
        elif line.startswith("    ") and last and last.startswith("<"):
            providers.setdefault(last, []).append(line.strip())
    chosen, todo = set(), list(roots)
    while todo:
        p = todo.pop()
        if p in chosen or p in NOT_IN_GUEST:
            continue
        chosen.add(p)
        for alternatives in groups.get(p, []):
            real = []
            for a in alternatives:
                real += providers.get(a, []) if a.startswith("<") else [a]
            if any(a in chosen for a in real):
                continue
            real = [a for a in real if a not in NOT_IN_GUEST]
            if real:
                todo.append(real[0])
    names = sorted(chosen)
    with open(saved, "w") as f:
        f.write("\n".join(names) + "\n")
    return names


# Parts of a package the guest does without: documentation, headers and static libraries,
# translations other than Persian; the character sets iconv needs are copied on their own.
SKIPPED = re.compile(r"^(usr/share/(doc|man|info|lintian|bug|doc-base|menu)|usr/include"
                     r"|usr/lib/x86_64-linux-gnu/gconv)(/|$)|.*\.a$"
                     r"|^usr/share/locale/(?!fa(_IR)?(/|$)|locale\.alias$)[^/]+"
                     r"|^usr/share/mc/help/mc\.hlp\.")


def merge_package(tree, root):
    """Copies an unpacked package into the guest's tree, without what SKIPPED names. What is
    there already gives way, and is never written through: a symbolic link in the tree may
    point anywhere on the host."""
    top = os.path.realpath(root)
    for d, subdirs, files in os.walk(tree):
        rel = os.path.relpath(d, tree)
        rel = "" if rel == "." else rel + "/"
        links = [x for x in subdirs if os.path.islink(os.path.join(d, x))]
        subdirs[:] = [x for x in subdirs if x not in links and not SKIPPED.match(rel + x)]
        into = os.path.join(root, rel)
        os.makedirs(into, exist_ok=True)
        if not os.path.realpath(into).startswith(top):
            raise GuestError("%s of %s leads out of the guest's tree" % (rel, tree))
        for f in files + links:
            src, dest = os.path.join(d, f), os.path.join(into, f)
            if SKIPPED.match(rel + f) or (os.path.isdir(dest) and not os.path.islink(dest)):
                continue
            if os.path.lexists(dest):
                os.unlink(dest)
            if os.path.islink(src):
                os.symlink(os.readlink(src), dest)
            else:
                shutil.copy2(src, dest)


def installed(root, program):
    """The guest's path of a program from a package: /bin (Debian 12) or /usr/bin (merged /usr)."""
    for d in ("/bin/", "/usr/bin/"):
        if os.path.lexists(os.path.join(root, d[1:] + program)):
            return d + program
    return None


def needed(path):
    """The DT_NEEDED names of an ELF64 file, or None for any other file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:5] != b"\x7fELF\x02":
        return None
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQII", data, shoff + i * shentsize) for i in range(shnum)]
    names = []
    for _, kind, _, _, offset, size, link, _ in sections:
        if kind != 6:  # SHT_DYNAMIC
            continue
        strtab = sections[link][4]
        for k in range(offset, offset + size, 16):
            tag, value = struct.unpack_from("<qQ", data, k)
            if tag == 1:  # DT_NEEDED
                names.append(data[strtab + value:data.index(b"\0", strtab + value)].decode())
    return names


def missing_libraries(root):
    """"FILE: LIBRARY" for each library a program or library of the guest needs and lacks."""
    dirs = ["lib/x86_64-linux-gnu", "usr/lib/x86_64-linux-gnu", "lib64", "lib", "usr/lib"]
    missing = []
    for top in ["bin", "sbin", "usr/bin", "usr/sbin", "lib", "usr/lib"]:
        for d, _, files in os.walk(os.path.join(root, top)):
            for f in files:
                p = os.path.join(d, f)
                if os.path.islink(p) or not os.path.isfile(p):
                    continue
                for lib in needed(p) or []:
                    if not any(os.path.lexists(os.path.join(root, x, lib)) for x in dirs):
                        missing.append("%s: %s" % (os.path.relpath(p, root), lib))
    return sorted(missing)


def guest_locales(cache):
    """Directory holding the guest's locales (GUEST_LOCALES), built with the host's localedef
    once for each version of it and of the locale sources."""
    try:
        version = sh(["localedef", "--version"]).splitlines()[0]
        data = sh(["dpkg-query", "-W", "-f", "${Version}", "locales"])
    except (subprocess.CalledProcessError, FileNotFoundError):
        raise Skip("localedef or the locale sources are missing (Debian package locales)")
    key = re.sub(r"[^A-Za-z0-9.+-]+", "_", version.split()[-1] + "_" + data)
    out = os.path.join(cache.root, "locales-" + key)
    if os.path.isdir(out):
        return out
    tmp = tempfile.mkdtemp(dir=cache.root)
    for name, source, charmap, options in GUEST_LOCALES:
        # With a slash in it, the output is a locale's own directory (no locale-archive).
        r = subprocess.run(["localedef"] + options + ["-i", source, "-f", charmap, os.path.join(tmp, name)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if not os.path.exists(os.path.join(tmp, name, "LC_CTYPE")):
            shutil.rmtree(tmp, ignore_errors=True)
            raise Skip("localedef cannot build %s: %s" % (name, r.stdout.strip()[-300:]))
    os.rename(tmp, out)
    return out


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


def copy_into(root, src, dest=None, keep=False):
    """Copies a host file into the guest's tree; with keep, not over what a package put there."""
    dest = os.path.join(root, (dest or src).lstrip("/"))
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    if os.path.lexists(dest):
        if keep:
            return
        os.unlink(dest)  # never written through: a package's link may point into the host
    shutil.copy2(src, dest)
    # Keep the path a library is looked up under as well as its real name.
    real = os.path.realpath(src)
    if real != src:
        rdest = os.path.join(root, real.lstrip("/"))
        if not os.path.lexists(rdest):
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


def find_package(build):
    """The Debian package scripts/package built into the build folder, or None."""
    debs = sorted(glob.glob(os.path.join(build, "package", "vizo_*.deb")))
    return debs[-1] if debs else None


def build_initramfs(cache, binaries, workdir, extra_files=()):
    """Writes workdir/initrd.cpio; binaries maps guest path -> host path."""
    root = os.path.join(workdir, "root")
    shutil.rmtree(root, ignore_errors=True)
    for d in ["bin", "sbin", "usr/bin", "usr/sbin", "etc", "proc", "sys", "dev", "tmp", "root", "run",
              "e2e", "lib64", "lib/x86_64-linux-gnu"] + ["home/" + name for name, _ in GUEST_USERS]:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    programs = closure(cache, GUEST_PROGRAMS)
    cache.prefetch(GUEST_PACKAGES + programs)

    bb = cache.unpacked("busybox-static")
    shutil.copy2(os.path.join(bb, "bin/busybox"), os.path.join(root, "bin/busybox"))
    kbd = cache.unpacked("kbd")
    merge_tree(kbd, root, ["bin", "usr/bin", "usr/share"])
    merge_tree(cache.unpacked("console-setup-linux"), root, ["usr/share/consolefonts", "usr/share/consoletrans"])
    merge_tree(cache.unpacked("console-data"), root, ["usr/share/keymaps", "usr/share/consoletrans"])
    # xkb-data, which the daemon's layouts are compiled from (libxkbcommon comes by ldd).
    merge_tree(cache.unpacked("xkb-data"), root, ["usr/share/X11/xkb"])
    merge_tree(cache.unpacked("libx11-data"), root, ["usr/share/X11/locale/en_US.UTF-8"])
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
    # The console logins' programs with all they need, as Debian packages them, and what their
    # maintainer scripts would add: the alternatives, and the locales.
    for name in programs:
        merge_package(cache.unpacked(name), root)
    for link, program in [("usr/bin/vi", "vim.tiny"), ("usr/bin/editor", "nano"), ("usr/bin/pager", "less")]:
        if installed(root, program) and not os.path.lexists(os.path.join(root, link)):
            os.symlink(installed(root, program), os.path.join(root, link))
    merge_tree(guest_locales(cache), os.path.join(root, "usr/lib/locale"), [name for name, *_ in GUEST_LOCALES])
    libcbin = cache.unpacked("libc-bin")
    merge_tree(os.path.join(libcbin, "usr/lib/locale"), os.path.join(root, "usr/lib/locale"), ["C.utf8"])
    copy_into(root, os.path.join(libcbin, "usr/bin/locale"), "/usr/bin/locale")
    # busybox provides whatever the packages do not (its shell runs its own applets first:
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
        copy_into(root, lib, keep=True)  # one C library: the packages' where they have it
    # iconv loads its character-set modules at run time: the C library's own, and their cache
    # made as the package's installation makes it.
    gconv = "usr/lib/x86_64-linux-gnu/gconv"
    libc = cache.unpacked("libc6") if "libc6" in programs else "/"
    for f in ["gconv-modules", "CP1256.so", "ISO8859-6.so", "ISIRI-3342.so", "UTF-32.so", "UTF-16.so"]:
        if os.path.exists(os.path.join(libc, gconv, f)):
            copy_into(root, os.path.join(libc, gconv, f), "/%s/%s" % (gconv, f))
    merge_tree(libc, root, [gconv + "/gconv-modules.d"])
    if subprocess.run(["iconvconfig", "--prefix", root], stderr=subprocess.DEVNULL).returncode != 0 \
            and os.path.exists("/" + gconv + "/gconv-modules.cache"):
        copy_into(root, "/" + gconv + "/gconv-modules.cache")
    if os.path.exists("/etc/omniORB.cfg"):
        copy_into(root, "/etc/omniORB.cfg")

    missing = missing_libraries(root)
    if missing:
        raise GuestError("libraries missing in the guest (add their packages to GUEST_PROGRAMS): "
                         + ", ".join(missing))

    build_vtsh(os.path.join(workdir, "vtsh"))
    shutil.copy2(os.path.join(workdir, "vtsh"), os.path.join(root, "e2e/vtsh"))
    shutil.copy2(os.path.join(HERE, "guest", "init"), os.path.join(root, "init"))
    os.chmod(os.path.join(root, "init"), 0o755)
    for f in ["profile", "bash.bashrc"]:
        copy_into(root, os.path.join(HERE, "guest", f), "/etc/" + f)
    for guest, data in extra_files:
        p = os.path.join(root, guest.lstrip("/"))
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)

    bash = installed(root, "bash")
    with open(os.path.join(root, "etc/passwd"), "w") as f:
        f.write("root:x:0:0:root:/root:%s\n" % bash)
        f.writelines("%s:x:%d:%d:%s:/home/%s:%s\n" % (n, u, u, n, n, bash) for n, u in GUEST_USERS)
    with open(os.path.join(root, "etc/group"), "w") as f:
        f.write("root:x:0:\ntty:x:5:\n")
        f.writelines("%s:x:%d:\n" % (n, u) for n, u in GUEST_USERS)
    with open(os.path.join(root, "etc/shells"), "w") as f:
        f.write("/bin/sh\n%s\n" % bash)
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


class UScreen:
    """A screen's characters as Unicode, with the header and attributes of /dev/vcsaN: from
    /dev/vcsuN on a UTF-8 console; on an 8-bit one, which has no vcsu, from the vcsa bytes as
    Screen.dump reads them (through the font's Unicode table, positions, else as CP1256)."""

    def __init__(self, vcsa, vcsu=None, positions=None):
        scr = Screen(vcsa)
        self.lines, self.cols, self.x, self.y = scr.lines, scr.cols, scr.x, scr.y
        self._attrs = [scr.attrs(r) for r in range(scr.lines)]
        n = scr.lines * scr.cols
        if vcsu is not None and len(vcsu) >= 4 * n:
            self.chars = "".join(chr(u or 0x20) for u in struct.unpack("<%dI" % n, vcsu[:4 * n]))
        else:
            positions = positions or {}
            self.chars = "".join(Screen._char(b, positions.get(b, [])) for r in range(scr.lines)
                                 for b in scr.row(r))

    def row(self, r):
        return self.chars[r * self.cols:(r + 1) * self.cols]

    def attrs(self, r):
        return self._attrs[r]

    def text(self):
        """The rows, trailing blanks cut, one a line."""
        return "\n".join(self.row(r).rstrip() for r in range(self.lines))

    def find(self, text):
        """(row, column) of the first row holding text (a string or a compiled regular
        expression), or None."""
        for r in range(self.lines):
            if isinstance(text, str):
                c = self.row(r).find(text)
            else:
                m = text.search(self.row(r))
                c = m.start() if m else -1
            if c >= 0:
                return r, c
        return None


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
    def __init__(self, kernel_image, initrd, workdir, memory=1024, boot_timeout=180):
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
               # The VTs are a kernel console too, behind the serial line that stays
               # /dev/console: a kernel message lands on the displayed VT, as on a real one.
               "-append", "console=tty0 console=ttyS0 vga=0x317 panic=-1 quiet loglevel=3",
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
        """Bytes of a guest file (or device), compressed on the way: the serial line is the
        slow part."""
        data = self.out("set -o pipefail; gzip -1 -c %s | base64" % path, timeout)
        return gzip.decompress(base64.b64decode("".join(data.split())))

    def write_file(self, path, data, mode=None):
        """Writes bytes to a guest file, compressed on the way in pieces small enough for a
        command line."""
        enc = base64.b64encode(gzip.compress(data, 9)).decode()
        pieces = [enc[i:i + 2000] for i in range(0, len(enc), 2000)]
        if len(pieces) == 1:
            self.run("echo %s | base64 -d | zcat > %s" % (pieces[0], path))
        else:
            self.run(": > /tmp/.e2e-upload")
            for p in pieces:
                self.run("echo %s | base64 -d >> /tmp/.e2e-upload" % p)
            self.run("zcat /tmp/.e2e-upload > %s; s=$?; rm -f /tmp/.e2e-upload; exit $s" % path)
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

    def uscreen(self, vt, positions=None):
        """The VT's screen as characters (UScreen), its vcsa and vcsu read in one command."""
        out = self.out("{ cat /dev/vcsa%d; cat /dev/vcsu%d 2>/dev/null; } | gzip -1 | base64" % (vt, vt))
        data = gzip.decompress(base64.b64decode("".join(out.split())))
        size = 4 + 2 * data[0] * data[1]
        return UScreen(data[:size], data[size:] or None, positions)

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

    def sendkeys(self, keys, hold=10):
        """Presses each key combination in turn, handed to qemu a few at a time: its keyboard
        queue keeps them in order, each key held for hold ms, but drops what goes beyond 50
        entries (a key's press, release and the delays after each)."""
        keys = list(keys)
        while keys:
            batch, entries = [], 0
            while keys and entries + 4 * (keys[0].count("-") + 1) <= 40:
                entries += 4 * (keys[0].count("-") + 1)
                batch.append(keys.pop(0))
            self.mon.sendall("".join("sendkey %s %d\n" % (k, hold) for k in batch).encode())
            # One prompt an answer, however the answers come in.
            self.mon.settimeout(60)
            data = b""
            while data.count(b"(qemu) ") < len(batch):
                chunk = self.mon.recv(65536)
                if not chunk:
                    raise GuestError("qemu monitor closed")
                data += chunk
            # Each key of a combination is held, and each released 10 ms apart (qemu's default).
            time.sleep(entries // 4 * (hold + 10) / 1000.0 + 0.05)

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
