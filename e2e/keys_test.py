"""The keys of the ISIRI 9147 layout as xkb-data's symbols give them, against a table written
from the standard's key chart."""

import unittest

import keys

# character -> the key a Persian typist presses (qemu names).
ISIRI_9147 = {
    "ض": "q", "ص": "w", "ث": "e", "ق": "r", "ف": "t", "غ": "y", "ع": "u", "ه": "i", "خ": "o",
    "ح": "p", "ج": "bracket_left", "چ": "bracket_right",
    "ش": "a", "س": "s", "ی": "d", "ب": "f", "ل": "g", "ا": "h", "ت": "j", "ن": "k", "م": "l",
    "ک": "semicolon", "گ": "apostrophe",
    "ظ": "z", "ط": "x", "ز": "c", "ر": "v", "ذ": "b", "د": "n", "پ": "m", "و": "comma",
    "۱": "1", "۰": "0", " ": "spc", "\n": "ret",
    "آ": "shift-h", "ژ": "shift-c", "ء": "shift-m", "ي": "shift-d", "ة": "shift-j", "ئ": "shift-s",
    "\u200c": "shift-spc", "!": "shift-1", "«": "shift-l", "»": "shift-k", "؟": "shift-slash",
    "ى": "alt_r-d", "@": "alt_r-2", "\u00a0": "alt_r-spc",
    "1": "shift-alt_r-1", "9": "shift-alt_r-9",
}


class Iranian(unittest.TestCase):
    def test_every_key_of_the_chart(self):
        for ch, key in ISIRI_9147.items():
            with self.subTest(ch=ch):
                self.assertEqual(keys.sendkey(ch), key)

    def test_a_text(self):
        self.assertEqual(keys.sendkeys("می\u200cخوام"), ["l", "d", "shift-spc", "o", "comma", "h", "l"])

    def test_a_character_without_key(self):
        with self.assertRaisesRegex(ValueError, r"no key for U\+0672"):
            keys.sendkey("\u0672")  # no key gives alef with wavy hamza above

    def test_the_latin_layout(self):
        self.assertEqual(keys.sendkeys("Ab;", "us"), ["shift-a", "b", "semicolon"])


class TwoLayouts(unittest.TestCase):
    def test_a_key_the_layout_leaves_to_pc(self):
        self.assertNotIn("SPCE", keys.symbols("il"))
        self.assertEqual(keys.sendkeys("ש ש", "il"), ["a", "spc", "a"])

    def test_a_mixed_line_by_the_hebrew_chart(self):
        # SI-1452: ג on D, ר on R, ס on X, ה on V, ש on A, ל on K.
        typist = keys.Typist("il")
        self.assertEqual(typist.keys("גרסה 3.2 של Linux"),
                         ["alt-ctrl-h", "d", "r", "x", "v", "spc", "alt-ctrl-h", "3", "dot", "2", "spc",
                          "alt-ctrl-h", "a", "k", "spc", "alt-ctrl-h", "shift-l", "i", "n", "u", "x"])
        self.assertEqual(typist.to(0), [])
        self.assertEqual(typist.to(1), ["alt-ctrl-h"])

    def test_a_character_neither_layout_has(self):
        with self.assertRaisesRegex(ValueError, r"no key for U\+0672"):
            keys.Typist("il").keys("ab \u0672")


if __name__ == "__main__":
    unittest.main()
