// The cursor where directions meet, on both routes: a cursor before logical character i
// shows on the cell that character is drawn in; past the line's last character it goes
// beyond the line's end in the paragraph's direction. The margin swap moves it with the
// text. The visual cells are worked out by hand from the bidi rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lines.h"
#include "unicode.h"
#include "vizo/transform.h"
#include "vizo/unicode.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

// Upper-case letters stand for Persian ones; everything else is itself.
char32_t letter(char c) {
  static const char32_t persian[] = {0x0628, 0x062A, 0x0633,
                                     0x0644, 0x0645, 0x0646};  // ب ت س ل م ن
  return c >= 'A' && c <= 'F' ? persian[c - 'A'] : char32_t(c);
}

struct Line {
  const char* name;
  const char* text;
  // Per cursor column: the mapped column without and with the margin swap.
  std::vector<std::vector<int>> cursor;  // {column, mapped, mapped after the swap}
};

const Line kLines[] = {
    // a b _ E D C _ f _ _ : a left-to-right paragraph with a Persian run in cells 3 to 5.
    {"ltr paragraph, rtl run",
     "ab CDE f  ",
     {{0, 0, 2},       // before the line's first character
      {2, 2, 4},       // before the blank ahead of the run
      {3, 5, 7},       // before the run: on its first letter, at the run's right end
      {4, 4, 6},       // inside the run
      {5, 3, 5},       // before the run's last letter, at its left end
      {6, 6, 8},       // after the run: on the blank behind it
      {8, 8, 10},      // after the last letter: on the blank after it
      {10, 10, 12}}},  // past the end: beyond the right edge
    // _ _ F E _ c d _ B A : a right-to-left paragraph holding a Latin word.
    {"rtl paragraph, ltr run",
     "AB cd EF  ",
     {{0, 9, 7},       // before the first letter: on it, at the right edge
      {2, 7, 5},       // on the blank after B
      {3, 5, 3},       // before the Latin word: on its first letter, at its left end
      {4, 6, 4},       // inside the word
      {5, 4, 2},       // after the word: on the blank left of it
      {6, 3, 1},       // before E
      {8, 1, -1},      // after the last letter: the blank left of it; swapped, left of the edge
      {10, -1, -3}}},  // past the end: beyond the left edge
    // Latin only: the cursor stays; the swap moves it with the text, a cursor in a margin
    // keeping its distance from the text.
    {"ltr only", "  ab      ", {{2, 2, 6}, {4, 4, 8}, {0, 0, 4}}},
};

std::string eightbit(const char* text) {
  static const ucd::Decoding cp1256 = ucd::decoding("CP1256");
  std::string bytes;
  for (const char* p = text; *p; ++p) {
    const char32_t u = letter(*p);
    bytes.push_back(char(u < 0x80 ? int(u) : cp1256.byteof(u)));
  }
  return bytes;
}

TEST(Cursor, OnTheCellOfTheCharacterItStandsBefore) {
  std::vector<unipair> pairs;
  for (unsigned short c = 0x20; c < 0x7F; ++c) pairs.push_back({c, c});
  auto font = std::make_unique<FontGlyphs>();
  buildfontglyphs(*font, pairs.data(), int(pairs.size()), 256, 0);
  uint8_t cells[2 * 10];
  for (const Line& line : kLines) {
    for (const std::vector<int>& c : line.cursor) {
      for (int swap = 0; swap <= 1; ++swap) {
        const std::string what =
            std::string(line.name) + ", column " + std::to_string(c[0]) + (swap ? ", swapped" : "");
        const int want = c[1 + swap];

        Bytes bytes = makeline(eightbit(line.text));
        LineCursor cursor{1, c[0], 42};
        transformline(bytes.data(), int(bytes.size()),
                      LineSettings{1, kCharsetCp1256, swap, nullptr}, cursor);
        EXPECT_EQ(cursor.mappedColumn, want) << "8-bit: " << what;

        UnicodeLine u;
        u.cells = int(std::string(line.text).size());
        for (int i = 0; i < u.cells; ++i) u.chars[i] = letter(line.text[i]), u.attrs[i] = 7;
        cursor = LineCursor{1, c[0], 42};
        transformunicode(linesettings(1, swap, 1), *font, u, cursor, cells);
        EXPECT_EQ(cursor.mappedColumn, want) << "UTF-8: " << what;
      }
    }
  }
}

TEST(Cursor, ALineWithoutItLeavesTheColumnAlone) {
  Bytes bytes = makeline(eightbit("AB cd EF  "));
  LineCursor cursor{0, 3, 42};
  transformline(bytes.data(), int(bytes.size()), LineSettings{1, kCharsetCp1256, 1, nullptr},
                cursor);
  EXPECT_EQ(cursor.mappedColumn, 42);
  UnicodeLine u;
  u.cells = 3;
  u.chars[0] = letter('A'), u.chars[1] = letter('B'), u.chars[2] = ' ';
  shapeunicode(linesettings(1, 0, 1), u, cursor);
  EXPECT_EQ(cursor.mappedColumn, 42);
}

}  // namespace
