"""The model against hand-worked rows: every expectation below was worked out by hand from
the rules the issues state, with the presentation forms' code points from the Unicode chart."""

import unittest

import model

# Presentation forms: isolated, final, initial, medial.
SEEN = (0xFEB1, 0xFEB2, 0xFEB3, 0xFEB4)
LAM = (0xFEDD, 0xFEDE, 0xFEDF, 0xFEE0)
ALEF = (0xFE8D, 0xFE8E)
MEEM = (0xFEE1, 0xFEE2, 0xFEE3, 0xFEE4)
ISO, FIN, INI, MED = range(4)


PRIVATE = range(0xE000, 0xEC00)  # the names a kit gives forms without a code point


class Identity:
    """A font that draws every character at its own code point, but those it lacks and the
    private names of forms, which only a kit's table gives."""

    count = 0x10000

    def __init__(self, missing=()):
        self.missing = set(missing) | set(PRIVATE)

    def glyph(self, u):
        return None if u in self.missing or u >= 0x10000 else u

    def chars(self, g):
        return {g}


NO_FORMS = Identity(range(0xFB50, 0xFF00))  # letters shown as they are: readable rows


def utf8(text, n=None, font=NO_FORMS, attrs=None, **kw):
    """(shown text, cursor) of a UTF-8 row."""
    cells = [ord(c) for c in text.ljust(n or len(text))]
    row = model.mirror_row(model.Console("utf-8", font, hi_bit=0), cells, attrs or [7] * len(cells), **kw)
    return "".join(map(chr, row.glyphs)), row.cursor


class Kit:
    """An 8-bit kit font: each CP1256 character at its own byte, some forms elsewhere."""

    count = 256
    FORMS = {SEEN[INI]: 0x01, LAM[MED]: 0x02, ALEF[FIN]: 0x03, 0xFEF2: 0x05, 0xFEF4: 0x08, 0xFEA6: 0x09,
             0x2502: 0x04, 0x2571: 0x2F}

    def __init__(self):
        decode, _ = model.charmap("cp1256")
        self.table = {u: b for b, u in decode.items() if u >= 0x20}
        self.table.update(self.FORMS)

    def glyph(self, u):
        return self.table.get(u)

    def chars(self, g):
        return {u for u, p in self.table.items() if p == g}


def cp1256(data, n=None, kit=True, **kw):
    cells = list(data.ljust(n or len(data), b" "))
    console = model.Console("cp1256", Kit() if kit else None)
    row = model.mirror_row(console, cells, kw.pop("attrs", [7] * len(cells)), **kw)
    return row


class Reordering(unittest.TestCase):
    def test_lines(self):
        for text, shown in [
            ("abc def", "abc def"),
            ("سلام", "مالس"),
            ("سلام world", "world مالس"),
            ("hello دنیا", "hello ایند"),
            ("قیمت ۱۲۵۰۰ تومان", "ناموت ۱۲۵۰۰ تمیق"),
            ("12 سلام", "مالس 12"),
            ("(سلام) abc", "abc (مالس)"),  # the brackets take the paragraph's side, mirrored
            ("سلام    ", "    مالس"),  # trailing blanks at the paragraph's end (L1)
        ]:
            with self.subTest(text=text):
                self.assertEqual(utf8(text)[0], shown)

    def test_cursor_on_the_character_it_stands_before(self):
        # (row, direction ltr/rtl, logical column, cell); ten cells.
        for text, rtl, x, cell in [
            ("ok سلام", False, 0, 0),
            ("ok سلام", False, 3, 6),  # before the first Persian letter: its cell, the rightmost
            ("ok سلام", False, 6, 3),
            ("ok سلام", False, 7, 7),  # past the end: after the line's end, at its right
            ("سلام abc", False, 0, 9),
            ("سلام abc", False, 4, 5),
            ("سلام abc", False, 5, 2),
            ("سلام abc", False, 7, 4),
            ("سلام abc", False, 8, 1),  # past the end of a right-to-left line: at its left
            ("ok سلام", True, 0, 3),  # the margin swap moves it with the text
            ("ok سلام", True, 3, 9),
            ("ok سلام", True, 7, 9),  # past the right edge: the edge cell
            ("$ سلام", False, 0, 9),  # '$' is no strong letter: a right-to-left line
            ("سلام abc", True, 0, 7),
            ("سلام abc", True, 8, 0),  # past the left edge: the edge cell
        ]:
            with self.subTest(text=text, rtl=rtl, x=x):
                self.assertEqual(utf8(text, 10, rtl=rtl, cursor=x)[1], cell)

    def test_without_reordering(self):
        self.assertEqual(utf8("ab  ", bidi_on=False, rtl=True, cursor=0), ("  ba", 3))
        self.assertEqual(utf8("ab  ", bidi_on=False, rtl=False, cursor=1), ("ab  ", 1))
        # Visual-order text read from the right: salam stored as meem alef lam seen, and
        # stored the other way round on a right-to-left console, which mirrors it.
        salam = "".join(map(chr, [MEEM[ISO], ALEF[FIN], LAM[MED], SEEN[INI]]))
        self.assertEqual(utf8("مالس", bidi_on=False, font=Identity())[0], salam)
        self.assertEqual(utf8("سلام", bidi_on=False, rtl=True, font=Identity())[0], salam)

    def test_margin_swap_moves_blanks_with_their_attributes(self):
        attrs = [7] * 9 + [0x70]
        row = model.mirror_row(model.Console("utf-8", NO_FORMS, hi_bit=0), [ord(c) for c in "ab" + " " * 8],
                               attrs, rtl=True)
        self.assertEqual("".join(map(chr, row.glyphs)), " " * 8 + "ab")
        self.assertEqual(row.attrs, [7] * 7 + [0x70, 7, 7])


class Joining(unittest.TestCase):
    def test_forms(self):
        I, F, N, M = "isolated", "final", "initial", "medial"
        for text, forms in [
            ("سلام", [N, M, F, I]),
            ("لا", [N, F]),  # lam-alef: two letters, joined
            ("می\u200cخواهم", [N, F, None, N, F, I, N, F]),  # ZWNJ breaks the join
            ("ب\u200dب", [N, None, F]),  # ZWJ joins
            ("بَب", [N, None, F]),  # a mark between is transparent
            ("بـ", [N, None]),  # tatweel joins
            ("a ب", [None, None, I]),
        ]:
            with self.subTest(text=text):
                self.assertEqual(model.joining_forms([ord(c) for c in text]), forms)


class UnicodeRoute(unittest.TestCase):
    def test_word_joined_and_lam_alef_over_two_cells(self):
        self.assertEqual(utf8("سلام", font=Identity())[0],
                         "".join(map(chr, [MEEM[ISO], ALEF[FIN], LAM[MED], SEEN[INI]])))
        self.assertEqual(utf8("لا", font=Identity())[0], chr(ALEF[FIN]) + chr(LAM[INI]))

    def test_what_the_font_lacks(self):
        digits = Identity(list(range(0x06F0, 0x06FA)) + list(range(0x0660, 0x066A)) + [SEEN[INI]])
        self.assertEqual(utf8("۱۲ ٣", font=digits)[0], "12 3")  # as European digits
        # A form: the nearest the font has, medial for initial, else the letter.
        self.assertEqual(utf8("سل", font=digits)[0], chr(LAM[FIN]) + chr(SEEN[MED]))
        self.assertEqual(utf8("سل", font=Identity([SEEN[INI], SEEN[MED]]))[0], chr(LAM[FIN]) + chr(SEEN[ISO]))
        self.assertEqual(utf8("\u0750", font=Identity([0x0750]))[0], "\ufffd")  # else the kernel's

    def test_forms_without_a_code_point_by_their_private_names(self):
        # Pashto ssheen (U+069A) has no presentation forms: a kit names its initial form
        # U+E000 + 4 x 0x9A + 2 and its medial form + 3; lacking the medial, the initial.
        initial = 0xE000 + 4 * 0x9A + 2

        class Kit(Identity):
            def glyph(self, u):
                return u if u == initial else super().glyph(u)

        self.assertEqual(utf8("ښه", font=Kit())[0], chr(0xFEEA) + chr(initial))
        self.assertEqual(utf8("بښه", font=Kit())[0], chr(0xFEEA) + chr(initial) + chr(0xFE91))

    def test_ninth_glyph_bit_in_the_attribute(self):
        class High(Identity):
            def glyph(self, u):
                return {0x20: 0x20, ord("a"): 0x141}.get(u)

        row = model.mirror_row(model.Console("utf-8", High(), hi_bit=1), [ord("a"), 0x20], [0x0E, 0x0F])
        self.assertEqual((row.glyphs, row.attrs), ([0x141, 0x20], [0x0F, 0x0E]))


class EightBitRoute(unittest.TestCase):
    # CP1256: seen D3, lam E1, alef C7, meem E3, yeh ED, khah CE, ZWNJ 9D, ZWJ 9E.
    def test_forms_from_the_kit_fonts_table(self):
        row = cp1256(b"\xd3\xe1\xc7\xe3", 8)
        # meem isolated and alef final at the kit's positions; the first letter, in the last
        # column, joined as well.
        self.assertEqual(row.glyphs, [0x20] * 4 + [0xE3, 0x03, 0x02, 0x01])

    def test_zwnj_keeps_its_cell_and_breaks_the_join(self):
        self.assertEqual(cp1256(b"\xe3\xed\x9d\xce", 6).glyphs, [0x20, 0x20, 0xCE, 0x9D, 0x05, 0xE3])
        self.assertEqual(cp1256(b"\xe3\xed\x9e\xce", 6).glyphs, [0x20, 0x20, 0x09, 0x9E, 0x08, 0xE3])

    def test_no_glyph_map_no_shaping(self):
        self.assertEqual(cp1256(b"\xd3\xe1\xc7\xe3", 6, kit=False).glyphs, [0x20, 0x20, 0xE3, 0xC7, 0xE1, 0xD3])

    def test_attributes_stay_in_their_columns_and_brackets_mirror(self):
        row = cp1256(b"(\xd3\xe1)", kit=False, attrs=[1, 2, 3, 4])
        self.assertEqual((row.glyphs, row.attrs), ([0x28, 0xE1, 0xD3, 0x29], [1, 2, 3, 4]))

    def test_frames_from_the_fonts_table(self):
        console = model.Console("cp1256", Kit())
        self.assertTrue(console.frame(0x04))  # the position holds U+2502 only
        self.assertFalse(console.frame(0x2F))  # '/' is drawn for U+2571 as well: text


class Segments(unittest.TestCase):
    def test_rows(self):
        for text, rtl, shown in [
            ("│ سلام  │ ab │", False, "│  مالس │ ab │"),  # a box: each side within its borders
            ("│ سلام  │ ab │", True, "│ مالس  │ ab │"),
            ("║┌سلام┐ abc║", False, "║┌مالس┐ abc║"),  # nested boxes
            ("+--+ سلام |", False, "+--+ مالس |"),  # ASCII frames
            ("فایل   a.txt   b    ", False, "لیاف   a.txt   b    "),  # columns stay in place
            ("سلام  دنیا    ", False, "    ایند  مالس"),  # double spaces: one segment
            ("سلام دنیا", False, "ایند مالس"),  # no frame: the line as it is without segments
        ]:
            with self.subTest(text=text, rtl=rtl):
                self.assertEqual(utf8(text, rtl=rtl, segments=True)[0], shown)

    def test_columns_against_the_whole_line(self):
        # Without segments the Latin columns are one left-to-right run at the far side.
        self.assertEqual(utf8("فایل   a.txt   b    ")[0], "    a.txt   b   لیاف")

    def test_highlight_bar_goes_with_its_item(self):
        attrs = [7] + [0x70] * 4 + [7] * 4
        for segments, want in ((True, [7, 7, 7, 7, 0x70, 0x70, 0x70, 0x70, 7]), (False, attrs)):
            row = model.mirror_row(model.Console("utf-8", NO_FORMS, hi_bit=0), [ord(c) for c in "│سلام ab│"],
                                   attrs, segments=segments)
            self.assertEqual("".join(map(chr, row.glyphs)), "│ab مالس│")
            self.assertEqual(row.attrs, want)

    def test_cursor_within_its_segment(self):
        for x, cell in [(2, 6), (7, 1), (8, 8), (10, 10), (1, 7)]:
            with self.subTest(x=x):
                self.assertEqual(utf8("│ سلام  │ ab │", segments=True, cursor=x)[1], cell)

    def test_spans(self):
        console = model.Console("utf-8", NO_FORMS)
        for text, spans in [
            ("│ سلام  │a   b│", [(1, 8), (9, 10), (13, 14)]),
            ("+----title----+", [(5, 10)]),  # a run of three or more '-' is a frame
            ("C++ and c", [(0, 1), (3, 9)]),  # a '+' beside a '+'
            ("a+b 1 + 2", [(0, 9)]),  # a '+' between text is text
        ]:
            with self.subTest(text=text):
                self.assertEqual(model.segments_of(console, [ord(c) for c in text]), spans)

    def test_a_column_that_begins_with_a_number_reads_as_its_row(self):
        for text, shown in [
            # ls -l: the day, time and name after the month's gap stay in their order.
            ("-rw-r--r-- 1 user user 0 ژوئن   3 22:27 بودجه.ods",
             "-rw-r--r-- 1 user user 0 نئوژ   3 22:27 هجدوب.ods"),
            ("abc    12 دو    ", "abc    12 ود    "),  # a column that begins with a number
            ("abc    دو x1    ", "abc    x1 ود    "),  # any other: its own way
        ]:
            with self.subTest(text=text):
                self.assertEqual(utf8(text, segments=True)[0], shown)


def screen(rows, **kw):
    """The shown rows of a UTF-8 screen with segments."""
    console = model.Console("utf-8", NO_FORMS, hi_bit=0)
    cells = [[ord(c) for c in r] for r in rows]
    out, _ = model.mirror_screen(console, cells, [[7] * len(r) for r in rows], (0, 0), segments=True, **kw)
    return ["".join(map(chr, r.glyphs)) for r in out]


class Boxes(unittest.TestCase):
    def test_a_checklist_keeps_one_side(self):
        rows = ["┌──────────────────┐",
                "│[ ] 1  سیب قرمز   │",
                "│[ ] 2  Orange نان │",
                "│                  │",
                "│[ ] 3  12         │",
                "└──────────────────┘"]
        self.assertEqual(screen(rows), ["┌──────────────────┐",
                                        "│   زمرق بیس  1 [ ]│",
                                        "│ نان Orange  2 [ ]│",
                                        "│                  │",
                                        "│         12  3 [ ]│",
                                        "└──────────────────┘"])

    def test_the_first_strong_row_decides_and_a_border_ends_the_box(self):
        rows = ["│[ ] 12  │", "│ab سلام │", "│سلام    │", "├────────┤", "│سلام    │", "│ab      │"]
        self.assertEqual(screen(rows), ["│[ ] 12  │", "│ab مالس │", "│مالس    │", "├────────┤",
                                        "│    مالس│", "│      ab│"])

    def test_columns_and_unframed_rows_keep_their_own(self):
        rows = ["│سلام    │", "│ab   cd │", "سلام    ", "ab      "]
        self.assertEqual(screen(rows), ["│    مالس│", "│ab   cd │", "    مالس", "ab      "])


class Paragraph(unittest.TestCase):
    def test_every_line_and_segment_one_way(self):
        for text, paragraph, segments, shown in [
            ("ab cd  ", 2, False, "  ab cd"),
            ("ab سلام cd ", 2, False, " cd مالس ab"),
            ("سلام دنیا ", 1, False, "ایند مالس "),
            ("│ab  │سلام  │", 2, True, "│  ab│  مالس│"),
            ("│سلام  │ab  │", 1, True, "│مالس  │ab  │"),
        ]:
            with self.subTest(text=text, paragraph=paragraph):
                self.assertEqual(utf8(text, segments=segments, paragraph=paragraph)[0], shown)
        # A box that would read right to left, set left to right.
        self.assertEqual(screen(["│سلام  │", "│ab    │"], paragraph=1), ["│مالس  │", "│ab    │"])


if __name__ == "__main__":
    unittest.main()
