#!/usr/bin/python3
"""Every letter and mark that a language's layouts of xkb-data type has a glyph in that
language's kit, at every size: a key pressed on the mirror never shows the replacement sign.

  layouts_test.py KITDIR

The keys come from xkb-data's symbols files, read by e2e/keys.py (never the kit's lists),
and the characters a kit draws from its font's own Unicode table.
"""

import os
import struct
import sys
import unicodedata
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
import keys  # noqa: E402

# The layouts that the README names for each language kit.
LAYOUTS = {"ur": ("pk", "pk(urd-crulp)", "pk(urd-nla)"), "sd": ("pk(snd)",), "ps": ("af(ps)",),
           "prs": ("af",), "ckb": ("iq(ku_ara)", "ir(ku_ara)"), "ug": ("cn(ug)",), "he": ("il",)}
SIZES = ("16", "14", "8", "32x16", "28x16")
KITS = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("VIZO_KIT_DIR", "")


def drawn(path):
    """The code points a PSF 2 font's Unicode table names (each glyph's entry: UTF-8 names,
    then sequences after 0xFE, ended by 0xFF)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x72\xb5\x4a\x86", "%s is a PSF 2 font" % path
    _, hsize, flags, count, size = struct.unpack("<5I", data[4:24])
    assert flags & 1, "%s has a Unicode table" % path
    entries = data[hsize + count * size:].split(b"\xff")[:count]
    return {ord(c) for e in entries for c in e.split(b"\xfe")[0].decode("utf-8")}


def typed(layout):
    """The letters and marks of the right-to-left blocks that the layout's keys type (its
    presentation forms and ligatures aside: whole words in one cell)."""
    return sorted({c for _, c in keys.everykey(layout)
                   if 0x0590 <= ord(c) <= 0x08FF and unicodedata.category(c)[0] in "LM"})


class EveryKeyHasAGlyph(unittest.TestCase):
    def test_every_letter_and_mark_typed(self):
        for code, layouts in LAYOUTS.items():
            for size in SIZES:
                names = drawn(os.path.join(KITS, "utf-8-%s-%s.psf" % (code, size)))
                for layout in layouts:
                    with self.subTest(kit=code, size=size, layout=layout):
                        missing = [("U+%04X" % ord(c), unicodedata.name(c, "?")) for c in typed(layout)
                                   if ord(c) not in names]
                        self.assertEqual(missing, [])

    def test_the_layouts_type_letters_beyond_persian(self):
        # The check above holds something: each layout types letters Persian lacks.
        persian = {c for _, c in keys.everykey("ir")}
        for layouts in LAYOUTS.values():
            for layout in layouts:
                with self.subTest(layout=layout):
                    self.assertTrue(set(typed(layout)) - persian)


if __name__ == "__main__":
    unittest.main()
