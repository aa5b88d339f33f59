"""Tests of the harness's guest building and screen reading, on fixtures: what apt-cache
says, a package tree, the bytes of the screen devices."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import harness

# apt-cache depends --recurse, as it prints: alternatives marked |, a virtual package's
# providers indented under it, and sections for every package reached.
DEPENDS = """\
prog
  Depends: libc6
 |Depends: libfast
  Depends: libslow
  PreDepends: <awk>
    mawk
    gawk
  Depends: base-files
app
 |Depends: libother
  Depends: libfast
libc6
  Depends: libgcc-s1
libfast
  Depends: libc6
libslow
  Depends: libhuge
libother
mawk
  Depends: libc6
gawk
  Depends: libreadline8
libgcc-s1
base-files
  PreDepends: <awk>
    mawk
<awk>
"""


class Closure(unittest.TestCase):
    def closure(self, roots):
        cache = mock.Mock(root=tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, cache.root)
        with mock.patch.object(harness, "sh", return_value=DEPENDS):
            return harness.closure(cache, roots)

    def test_first_alternative_first_provider_and_what_is_left_out(self):
        # libfast, not libslow; mawk, not gawk; base-files is left out with all it alone needs.
        self.assertEqual(self.closure(["prog"]), ["libc6", "libfast", "libgcc-s1", "mawk", "prog"])

    def test_an_alternative_already_chosen_satisfies_a_group(self):
        # Alone, app takes the first of libother|libfast; beside prog, which has libfast, none.
        self.assertEqual(self.closure(["app"]), ["app", "libother"])
        self.assertEqual(self.closure(["app", "prog"]), ["app", "libc6", "libfast", "libgcc-s1", "mawk", "prog"])

    def test_the_last_closure_serves_when_apt_cannot_answer(self):
        cache = mock.Mock(root=tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, cache.root)
        with mock.patch.object(harness, "sh", return_value=DEPENDS):
            first = harness.closure(cache, ["prog"])
        with mock.patch.object(harness, "sh", side_effect=FileNotFoundError):
            self.assertEqual(harness.closure(cache, ["prog"]), first)
            with self.assertRaises(harness.Skip):
                harness.closure(cache, ["app"])


def read(path):
    with open(path) as f:
        return f.read()


class MergePackage(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.top)
        self.root = os.path.join(self.top, "root")
        self.tree = os.path.join(self.top, "pkg")

    def put(self, base, path, data=None, link=None):
        p = os.path.join(base, path)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        if link:
            os.symlink(link, p)
        else:
            with open(p, "w") as f:
                f.write(data)

    def test_a_link_already_there_is_replaced_never_written_through(self):
        victim = os.path.join(self.top, "host-file")
        self.put(self.top, "host-file", "the host's")
        self.put(self.root, "usr/bin/vi", link=victim)  # an absolute link, as packages have
        self.put(self.tree, "usr/bin/vi", "vim")
        self.put(self.tree, "usr/bin/view", link="vi")
        harness.merge_package(self.tree, self.root)
        self.assertEqual(read(victim), "the host's")
        self.assertFalse(os.path.islink(os.path.join(self.root, "usr/bin/vi")))
        self.assertEqual(read(os.path.join(self.root, "usr/bin/vi")), "vim")
        self.assertEqual(os.readlink(os.path.join(self.root, "usr/bin/view")), "vi")

    def test_documentation_and_other_languages_stay_out(self):
        for path in ["usr/share/doc/prog/README", "usr/share/man/man1/prog.1.gz", "usr/include/prog.h",
                     "usr/lib/x86_64-linux-gnu/libprog.a", "usr/share/locale/de/LC_MESSAGES/prog.mo",
                     "usr/share/locale/fa/LC_MESSAGES/prog.mo", "usr/share/locale/locale.alias",
                     "usr/lib/x86_64-linux-gnu/libprog.so.1", "usr/share/mc/help/mc.hlp",
                     "usr/share/mc/help/mc.hlp.ru"]:
            self.put(self.tree, path, "x")
        harness.merge_package(self.tree, self.root)
        kept = sorted(os.path.relpath(os.path.join(d, f), self.root)
                      for d, _, files in os.walk(self.root) for f in files)
        self.assertEqual(kept, ["usr/lib/x86_64-linux-gnu/libprog.so.1", "usr/share/locale/fa/LC_MESSAGES/prog.mo",
                                "usr/share/locale/locale.alias", "usr/share/mc/help/mc.hlp"])

    def test_a_directory_that_leads_out_of_the_tree_is_refused(self):
        os.makedirs(os.path.join(self.top, "outside"))
        self.put(self.root, "usr/lib/x", link=os.path.join(self.top, "outside"))
        self.put(self.tree, "usr/lib/x/file", "x")
        with self.assertRaises(harness.GuestError):
            harness.merge_package(self.tree, self.root)
        self.assertEqual(os.listdir(os.path.join(self.top, "outside")), [])


class Needed(unittest.TestCase):
    def test_the_libraries_readelf_names(self):
        readelf = shutil.which("readelf")
        if not readelf:
            self.skipTest("readelf (binutils) is not installed")
        for path in [os.path.realpath(sys.executable), "/bin/ls", harness.__file__]:
            out = subprocess.run([readelf, "-d", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True).stdout
            want = [line.split("[")[1].split("]")[0] for line in out.splitlines() if "(NEEDED)" in line]
            self.assertEqual(harness.needed(path) or [], want, path)


def vcsa(lines, cols, x, y, cells):
    return bytes([lines, cols, x, y]) + b"".join(bytes([c, a]) for c, a in cells)


class UScreenTest(unittest.TestCase):
    def test_characters_from_vcsu_attributes_from_vcsa(self):
        text = "سلام ab"
        cells = [(0x41, 7)] * 8
        uni = [ord(c) for c in text] + [0]  # a cell never written reads 0
        scr = harness.UScreen(vcsa(2, 4, 3, 1, cells), struct.pack("<8I", *uni))
        self.assertEqual((scr.row(0), scr.row(1)), ("سلام", " ab "))
        self.assertEqual((scr.x, scr.y, scr.attrs(1)), (3, 1, bytes([7] * 4)))
        self.assertEqual(scr.find("ab"), (1, 1))
        self.assertIsNone(scr.find("abc"))
        self.assertEqual(scr.text(), "سلام\n ab")

    def test_an_8bit_console_through_the_fonts_positions_else_cp1256(self):
        # 0xD3 is seen at CP1256's own character; 0x10 is named by the font only.
        cells = [(0xD3, 7), (0x10, 7), (0x41, 7)]
        scr = harness.UScreen(vcsa(1, 3, 0, 0, cells), None, {0x10: ["\u2500"]})
        self.assertEqual(scr.row(0), "س─A")


if __name__ == "__main__":
    unittest.main()
