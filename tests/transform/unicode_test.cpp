// The Unicode line pipeline on worked examples: Arabic joining and lam-alef, mixed Persian
// and Latin lines, digits, the margin swap and the reversal, and the drawing through a
// font's map (fallbacks, the high-font bit).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "transform/cells.h"
#include "vizo/unicode.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

// Arabic letters and their presentation forms (isolated, final, initial, medial).
constexpr char32_t kAlef = 0x0627, kBeh = 0x0628, kTeh = 0x062A;
constexpr char32_t kSeen = 0x0633, kLam = 0x0644, kMeem = 0x0645, kNoon = 0x0646;
constexpr char32_t kWaw = 0x0648, kPeh = 0x067E, kZwnj = 0x200C;

UnicodeLine makeline(const std::u32string& chars, uint8_t attr = 0x07) {
  UnicodeLine line;
  line.cells = static_cast<int>(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    line.chars[i] = chars[i];
    line.attrs[i] = attr;
  }
  return line;
}

std::u32string charsof(const UnicodeLine& line) {
  return std::u32string(line.chars, line.chars + line.cells);
}

std::string shown(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    char buf[12];
    if (c >= 0x20 && c < 0x7F)
      out.push_back(char(c));
    else
      std::snprintf(buf, sizeof buf, "<%04X>", unsigned(c)), out += buf;
  }
  return out;
}

struct Case {
  const char* name;
  std::u32string in;
  std::u32string out;  // visual order, shaped
};

TEST(UnicodePipeline, WorkedExamples) {
  const LineSettings bidi = linesettings(1, 0, 1);
  const Case cases[] = {
      // A ZWNJ breaks the join: both behs stand alone; without it they join.
      {"joining across a ZWNJ", {kBeh, kZwnj, kBeh}, {0xFE8F, kZwnj, 0xFE8F}},
      {"joined without it", {kBeh, kBeh}, {0xFE90, 0xFE91}},
      // Lam-alef keeps its two cells, no ligature and no blank: seen initial, lam medial,
      // alef final, and meem alone after the alef.
      {"lam-alef", {kSeen, kLam, kAlef, kMeem}, {0xFEE1, 0xFE8E, 0xFEE0, 0xFEB3}},
      {"lam-alef alone: lam initial, alef final", {kLam, kAlef}, {0xFE8E, 0xFEDF}},
      {"lam with alef madda", {kLam, 0x0622}, {0xFE82, 0xFEDF}},
      // A right-to-left line holding a left-to-right word keeps the word's order.
      {"a Latin word in a Persian line",
       {kMeem, kNoon, ' ', 'a', 'b', 'c', ' ', kTeh, kWaw},
       {0xFEEE, 0xFE97, ' ', 'a', 'b', 'c', ' ', 0xFEE6, 0xFEE3}},
      // European and Persian digits run left to right inside the right-to-left line.
      {"digits", {kBeh, ' ', '1', '2', '3'}, {'1', '2', '3', ' ', 0xFE8F}},
      {"Persian digits", {kPeh, ' ', 0x06F1, 0x06F2}, {0x06F1, 0x06F2, ' ', 0xFB56}},
      // A mark in a cell of its own (the ezafe of khaneh) stays after its letter in reading
      // order, at its left, and the letters join across it.
      {"hamza above after heh", {0x062E, 0x0647, 0x0654}, {0x0654, 0xFEEA, 0xFEA7}},
      // Paired signs in a right-to-left run show their mirror.
      {"brackets mirrored", {kBeh, '(', kTeh, ')'}, {'(', 0xFE95, ')', 0xFE8F}},
      // A left-to-right line stays as it is, blanks and all.
      {"Latin only", U"ls -l  ", U"ls -l  "},
  };
  for (const Case& c : cases) {
    UnicodeLine line = makeline(c.in);
    LineCursor cursor;
    shapeunicode(bidi, line, cursor);
    EXPECT_EQ(shown(charsof(line)), shown(c.out)) << c.name;
  }
}

// The own VT's font for the drawing tests: ASCII at its own codes, beh's base letter and
// the replacement sign above 255, alef's isolated and final forms, lam-alef.
std::unique_ptr<FontGlyphs> testfont(uint16_t hiMask, bool replacement = true) {
  std::vector<unipair> pairs;
  for (unsigned short c = 0x20; c < 0x7F; ++c) pairs.push_back({c, c});
  pairs.push_back({kBeh, 300});
  pairs.push_back({0x0627, 0x80});
  pairs.push_back({0xFE8D, 0x81});
  pairs.push_back({0xFE8E, 0x82});
  pairs.push_back({kTeh, 0x90});
  if (replacement) pairs.push_back({0xFFFD, 0x1FF});
  auto font = std::make_unique<FontGlyphs>();
  buildfontglyphs(*font, pairs.data(), int(pairs.size()), 512, hiMask);
  return font;
}

TEST(UnicodePipeline, DrawsWithTheFontMapAndItsFallbacks) {
  const auto font = testfont(0x100);
  // beh beh alef in visual order, unreordered: beh initial and medial, alef final. The font
  // lacks beh's forms, so both show its base letter (glyph 300: 44 with the high bit); alef
  // has its final form.
  UnicodeLine line = makeline({kAlef, kBeh, kBeh, ' ', 0x4E2D, kZwnj, 0x1F600}, 0x0E);
  uint8_t cells[14];
  LineCursor cursor;
  transformunicode(linesettings(0, 0, 1), *font, line, cursor, cells);
  const std::vector<uint8_t> expected = {
      0x82, 0x0E,  // alef final, a glyph below 256: the bit is cleared
      44,   0x0F,  // beh medial -> beh, glyph 300: the attribute's low bit is the ninth bit
      44,   0x0F,  // beh initial -> beh
      ' ',  0x0E,  //
      0xFF, 0x0F,  // a character the font lacks: U+FFFD, glyph 511
      ' ',  0x0E,  // a zero-width joiner control: a blank
      0xFF, 0x0F,  // beyond the plane: U+FFFD as well
  };
  EXPECT_EQ(std::vector<uint8_t>(cells, cells + 14), expected);
}

TEST(UnicodePipeline, HighBitWhereTheVtKeepsIt) {
  // VGA text keeps the ninth bit in attribute bit 3; a font without U+FFFD shows '?'.
  const auto vga = testfont(0x800, false);
  UnicodeLine line = makeline({kBeh, 0x4E2D}, 0x70);
  uint8_t cells[4];
  drawunicode(*vga, line, cells);
  EXPECT_EQ(std::vector<uint8_t>(cells, cells + 4), (std::vector<uint8_t>{44, 0x78, '?', 0x70}));

  // A VT without a high-font bit cannot show glyphs above 255: they count as missing.
  const auto narrow = testfont(0, false);
  line = makeline({kBeh, kTeh}, 0x07);
  drawunicode(*narrow, line, cells);
  EXPECT_EQ(std::vector<uint8_t>(cells, cells + 4), (std::vector<uint8_t>{'?', 0x07, 0x90, 0x07}));
}

TEST(UnicodePipeline, SwapAndReversal) {
  const auto font = testfont(0x100);
  // Right to left with bidi on: teh beh reordered, the margins swapped, the cursor (after
  // teh) shifted with the text. Attributes stay in their columns for the reordering and
  // move with the swap.
  UnicodeLine line = makeline({' ', kBeh, kTeh, ' ', ' ', ' '});
  const uint8_t attrs[] = {1, 2, 3, 4, 5, 6};
  std::copy(attrs, attrs + 6, line.attrs);
  LineCursor cursor{1, 3, 0};
  uint8_t cells[12];
  transformunicode(linesettings(1, 1, 1), *font, line, cursor, cells);
  // Reordered: the three trailing blanks first, teh, beh, the leading blank last, the cursor
  // in column 2 just left of teh; the swap then brings one blank to the front and three to
  // the end, and the cursor moves with the text to column 0.
  EXPECT_EQ(shown(charsof(line)), shown({' ', 0xFE96, 0xFE91, ' ', ' ', ' '}));
  EXPECT_EQ(std::vector<uint8_t>(line.attrs, line.attrs + 6),
            (std::vector<uint8_t>{6, 4, 5, 1, 2, 3}));
  EXPECT_EQ(cursor.mappedColumn, 0);
  EXPECT_EQ(std::vector<uint8_t>(cells, cells + 6),
            (std::vector<uint8_t>{' ', 6, 0x90, 4, 44, 5}));  // teh final missing: its base

  // Bidi off, right to left: the cells reversed with their attributes, shaped in their
  // stored order; the cursor is the refresh's to mirror.
  line = makeline({kBeh, kTeh, ' ', 'a'});
  std::copy(attrs, attrs + 4, line.attrs);
  cursor = LineCursor{1, 2, 42};
  transformunicode(linesettings(0, 1, 1), *font, line, cursor, cells);
  EXPECT_EQ(shown(charsof(line)), shown({'a', ' ', 0xFE96, 0xFE91}));
  EXPECT_EQ(std::vector<uint8_t>(line.attrs, line.attrs + 4), (std::vector<uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(cursor.mappedColumn, 42);
}

// Text with reordering off is visual-order text, read from the right: a cell joins the cell
// on its left as the letter that follows it, on the screen as the mirror shows it (mirrored
// for a right-to-left console). The 8-bit route's glyph map shapes the same way. The word
// is salam (seen lam alef meem), shown as meem alef lam seen from the left.
TEST(UnicodePipeline, UnreorderedTextJoinsAsReadFromTheRight) {
  ASSERT_EQ(initcharsets(), 0);
  // Forms in the order isolated, final, medial, initial; alef joins on its right only.
  const std::u32string seen = {0xFEB1, 0xFEB2, 0xFEB4, 0xFEB3};
  const std::u32string lam = {0xFEDD, 0xFEDE, 0xFEE0, 0xFEDF};
  const std::u32string alef = {0xFE8D, 0xFE8E, 0, 0};
  const std::u32string meem = {0xFEE1, 0xFEE2, 0xFEE4, 0xFEE3};
  // The CP1256 kit's way: a code of its own for each form of each letter.
  auto map = std::make_shared<GlyphMap>();
  const uint8_t bytes[] = {0xD3, 0xE1, 0xC7, 0xE3};  // seen lam alef meem
  for (int l = 0; l < 4; ++l)
    for (int k = 0; k < 4; ++k)
      if (l != 2 || k < 2) map->entries[bytes[l]][k] = uint8_t(0x80 + 0x10 * l + k);
  const struct {
    int direction;
    std::u32string stored;
    std::u32string shown;  // the forms, left to right on the mirror
  } cases[] = {
      {0, {kMeem, kAlef, kLam, kSeen}, {meem[0], alef[1], lam[2], seen[3]}},
      {1, {kSeen, kLam, kAlef, kMeem}, {meem[0], alef[1], lam[2], seen[3]}},
      // A blank breaks the word: lam meets nothing on its right and starts the word.
      {0, {kMeem, kAlef, kLam, ' ', kSeen}, {meem[0], alef[1], lam[3], ' ', seen[0]}},
  };
  const auto font = testfont(0x100);
  for (const auto& c : cases) {
    UnicodeLine line = makeline(c.stored);
    LineCursor cursor;
    uint8_t cells[16];
    transformunicode(linesettings(0, c.direction, 1), *font, line, cursor, cells);
    EXPECT_EQ(shown(charsof(line)), shown(c.shown)) << c.direction << " " << shown(c.stored);

    // The same text on an 8-bit console: the same form in each cell.
    std::string eight;
    for (char32_t u : c.stored) {
      const int i = u == kSeen ? 0 : u == kLam ? 1 : u == kAlef ? 2 : u == kMeem ? 3 : -1;
      eight += char(i < 0 ? int(u) : bytes[i]);
      eight += '\x07';
    }
    LineSettings settings = linesettings(0, c.direction);
    settings.charset = kCharsetCp1256;
    settings.glyphMap = map;
    transformline(reinterpret_cast<uint8_t*>(eight.data()), int(eight.size()), settings, cursor);
    for (size_t k = 0; k < c.shown.size(); ++k) {
      const std::u32string* forms[] = {&seen, &lam, &alef, &meem};
      const uint8_t code = uint8_t(eight[2 * k]);
      const char32_t form =
          code >= 0x80 && code < 0xC0 ? (*forms[(code >> 4) - 8])[code & 15] : code;
      EXPECT_EQ(form, c.shown[k]) << "8-bit, cell " << k << ", direction " << c.direction;
    }
  }
}

TEST(UnicodePipeline, MarginSwapCases) {
  const struct {
    const char* name;
    std::u32string in;
    std::u32string out;
    bool moved;
    int leading, trailing;
  } cases[] = {
      {"text moves to the other edge", U"  ab      ", U"      ab  ", true, 2, 6},
      {"a tab in a margin becomes a space, inside it stays", U"\ta\tb ", U" a\tb ", true, 1, 1},
      {"no-break space is text", U"\u00A0 a", U"\u00A0 a", true, 0, 0},
      {"blanks and zeros only: zeros become blanks, nothing moves",
       {0, ' ', 0},
       U"   ",
       false,
       0,
       0},
  };
  for (const auto& c : cases) {
    UnicodeLine line = makeline(c.in);
    const Margins m = swapcells(cellsof(line));
    EXPECT_EQ(shown(charsof(line)), shown(c.out)) << c.name;
    EXPECT_EQ(m.moved, c.moved) << c.name;
    EXPECT_EQ(m.leadingBlanks, c.leading) << c.name;
    EXPECT_EQ(m.trailingBlanks, c.trailing) << c.name;
  }
}

TEST(UnicodePipeline, PresentationBases) {
  EXPECT_EQ(presentationbase(0xFE91), kBeh);     // beh initial
  EXPECT_EQ(presentationbase(0xFB58), kPeh);     // peh initial
  EXPECT_EQ(presentationbase(0xFBFE), 0x06CCu);  // Farsi yeh initial
  EXPECT_EQ(presentationbase(0xFEFB), kLam);     // lam-alef
  EXPECT_EQ(presentationbase(kBeh), 0u);
}

}  // namespace
