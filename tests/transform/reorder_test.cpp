// Reordering of single lines: visual order, cursor mapping, attributes, character sets.
#include <fribidi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "lines.h"
#include "transform/internal.h"
#include "unicode.h"
#include "vizo/messages.h"
#include "vizo/transform.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

// Puts single screen rows through reorderline, which rewrites the row in its own buffer and, when
// the cursor record asks for it, fills in the mapped column. The tests build a row with makeline,
// choose the charset, make the call and compare characters, attributes and cursor with expected
// values. One test takes its expectations from iconv and the Unicode data files instead of
// hand-written rows. The Charsets tests at the end leave reorderline out and read the tables that
// charsettables returns.
class Reorder : public LineTest {};

struct ReorderCase {
  const char* name;
  int charset;
  // A std::string rather than a char pointer, because one case holds a byte 0 and a C string would
  // end there.
  std::string in;
  std::string out;
};

// ISIRI 3342 letters.
#define I_ALEF "\xC1"
#define I_BEH "\xC3"

// Expected rows read left to right, as on the screen. A right-to-left run comes out reversed with
// its paired signs swapped: alef ( beh ) reversed is ) beh ( alef, and mirroring makes that ( beh
// ) alef. Some literals are split before "ab" because a and b are hex digits and would be read as
// part of the escape.
TEST_F(Reorder, VisualOrder) {
  const ReorderCase cases[] = {
      {"latin, digits and blanks stay", 6, "ab 12 cd  ", "ab 12 cd  "},
      {"rtl letters then blanks", 6, ALEF BEH TEH "       ", "       " TEH BEH ALEF},
      {"rtl paragraph with an ltr word", 6, ALEF BEH " cd", "cd " BEH ALEF},
      {"lam and alef stay two letters", 6, LAM ALEF, ALEF LAM},
      {"letters with presentation forms stay as they are", 6, BEH TEH SEEN " ", " " SEEN TEH BEH},
      {"iso lam and alef", 3, "\xE4\xC7", "\xC7\xE4"},
      {"brackets mirror in an rtl run", 6, ALEF "(" BEH ")", "(" BEH ")" ALEF},
      {"isiri brackets mirror within the upper half", 7, I_ALEF "\xA9" I_BEH "\xA8",
       "\xA9" I_BEH "\xA8" I_ALEF},
      {"guillemets mirror", 6, ALEF "\xAB" BEH "\xBB", "\xAB" BEH "\xBB" ALEF},
      {"a mark stays after its letter", 6, ALEF FATHA BEH, BEH ALEF FATHA},
      {"byte 0 reorders as a blank and stays 0", 6, std::string(ALEF) + '\0' + BEH,
       std::string(BEH) + '\0' + ALEF},
      {"line feed is no paragraph break", 6, ALEF "\n" BEH, BEH "\n" ALEF},
      {"carriage return is no paragraph break", 6, ALEF "\r" BEH, BEH "\r" ALEF},
      {"iso next-line control is no paragraph break", 3, "\xC7\x85\xC8", "\xC8\x85\xC7"},
      {"isiri control bytes are no paragraph break", 7, I_ALEF "\x8A" I_BEH "\x9C",
       "\x9C" I_BEH "\x8A" I_ALEF},
      {"iso undefined byte comes back as itself", 3, "\xC7\xA1\xC8", "\xC8\xA1\xC7"},
      {"isiri undefined byte comes back as itself", 7, I_ALEF "\xEC" I_BEH, I_BEH "\xEC" I_ALEF},
      {"isiri duplicate of ascii comes back as itself", 7, I_ALEF "\xA6" I_BEH,
       I_BEH "\xA6" I_ALEF},
      {"arabic question mark in iso is a letter-strong sign", 3,
       "\xBF"
       "ab",
       "ab\xBF"},
      {"arabic semicolon in iso", 3,
       "\xBB"
       "ab",
       "ab\xBB"},
      {"arabic comma in iso separates numbers like a comma", 3,
       "\xC7 12\xAC"
       "34",
       "12\xAC"
       "34 \xC7"},
      {"yeh barree in cp1256 is right-to-left", 6,
       "\xFF"
       "ab",
       "ab\xFF"},
      {"empty line", 6, "", ""},
  };
  for (const ReorderCase& c : cases) {
    settings.charset = c.charset;
    Bytes line = makeline(c.in);
    reorderline(line.data(), int(line.size()), settings.charset, cursor);
    EXPECT_EQ(shown(charsof(line)), shown(c.out)) << c.name;
  }
}

// The first strong character sets the direction. As heh, 0xE7 makes the row right to left and "ab"
// moves to its left; as a Latin letter or a neutral sign it leaves the row as typed. Codes 0, 1,
// 5, -1 and 100 must give the same row as 3, so an unlisted code falls back to ISO-8859-6.
TEST_F(Reorder, CharsetCodeSelectsTables) {
  // 0xE7 is heh (right-to-left) in ISO-8859-6, c cedilla in CP1256, a guillemet in ISIRI 3342.
  const struct {
    int charset;
    std::string out;
  } cases[] = {{0, "ab\xE7"},
               {1, "ab\xE7"},
               {3, "ab\xE7"},
               {5, "ab\xE7"},
               {-1, "ab\xE7"},
               {100, "ab\xE7"},
               {6,
                "\xE7"
                "ab"},
               {7,
                "\xE7"
                "ab"}};
  for (const auto& c : cases) {
    settings.charset = c.charset;
    Bytes line = makeline(
        "\xE7"
        "ab");
    reorderline(line.data(), int(line.size()), settings.charset, cursor);
    EXPECT_EQ(shown(charsof(line)), shown(c.out)) << "charset " << c.charset;
  }
}

struct CursorCase {
  const char* name;
  std::string in;
  int cursorColumn;
  int mapped;
};

// The cursor follows the character at its logical column. In the ten cells of alef, beh, teh and
// blanks, column n lands on 9 - n, so 3 gives 6 and 0 gives 9. In alef beh blank c d, the Latin
// word keeps its own order at the left edge, so d goes from 4 to 1. Past the end of a
// right-to-left row the result is -1, so users of mappedColumn must expect a negative value.
TEST_F(Reorder, CursorShowsOnTheCharacterItStandsBefore) {
  const CursorCase cases[] = {
      {"ltr, before column 1", "abc de    ", 1, 1},
      {"ltr, before column 5", "abc de    ", 5, 5},
      {"ltr, past the last cell", "abc de    ", 10, 10},
      {"on the blank after C, just left of it", ALEF BEH TEH "       ", 3, 6},
      {"before B, on it", ALEF BEH TEH "       ", 1, 8},
      {"column 0 before an rtl letter: on it, at the right edge", ALEF BEH TEH "       ", 0, 9},
      {"before d in the ltr word", ALEF BEH " cd", 4, 1},
      {"before the blank after B", ALEF BEH " cd", 2, 2},
      {"column 0 in an rtl line that holds an ltr word", ALEF BEH " cd", 0, 4},
      {"past the end of an rtl line: beyond its left edge", ALEF BEH " cd", 5, -1},
      {"column 0 before an ltr letter", "abc", 0, 0},
      {"cursor beyond an ltr line maps to itself", "abc", 7, 7},
      {"cursor on an empty line maps to itself", "", 3, 3},
  };
  for (const CursorCase& c : cases) {
    settings.charset = kCharsetCp1256;
    // The 99 is a column no case expects, so a mapping that was never written fails the
    // comparison.
    cursor = LineCursor{1, c.cursorColumn, 99};
    Bytes line = makeline(c.in);
    reorderline(line.data(), int(line.size()), settings.charset, cursor);
    EXPECT_EQ(cursor.mappedColumn, c.mapped) << c.name;
  }
}

TEST_F(Reorder, CursorUntouchedWithoutHoldsCursor) {
  settings.charset = kCharsetCp1256;
  // With the first field 0 the old mappedColumn has to survive. Column 3 of this same row would
  // otherwise map to 6.
  cursor = LineCursor{0, 3, 42};
  Bytes line = makeline(ALEF BEH TEH "       ");
  reorderline(line.data(), int(line.size()), settings.charset, cursor);
  EXPECT_EQ(cursor.mappedColumn, 42);
}

// Only characters move; colours belong to screen positions here. The c goes from column 3 to
// column 0 and takes on attribute 1, leaving its former 4 to the beh that lands in column 3.
TEST_F(Reorder, AttributesStayInTheirColumns) {
  settings.charset = kCharsetCp1256;
  Bytes line = makeline(ALEF BEH " cd", "\x01\x02\x03\x04\x05");
  reorderline(line.data(), int(line.size()), settings.charset, cursor);
  EXPECT_EQ(shown(charsof(line)), shown("cd " BEH ALEF));
  EXPECT_EQ(attrsof(line), "\x01\x02\x03\x04\x05");
}

TEST_F(Reorder, WidthLimit) {
  settings.charset = kCharsetCp1256;
  Bytes wide = makeline(std::string(kMaxCells + 1, '\xC7'), 0x07);  // 1025 cells: refused
  Bytes before = wide;
  cursor = LineCursor{1, 3, 42};
  // Capturing has to start before the call, since the refusal is reported as a message and not
  // through a return value.
  keepmessages();
  reorderline(wide.data(), int(wide.size()), settings.charset, cursor);
  EXPECT_EQ(keptout(),
            std::string("screen too wide, please report this to ") + kContactAddress + "\n");
  EXPECT_EQ(wide, before);
  // The refusal comes before the cursor is mapped, so the 42 stays although the cursor is in this
  // row.
  EXPECT_EQ(cursor.mappedColumn, 42);

  Bytes widest = makeline(ALEF + std::string(kMaxCells - 1, ' '));  // 1024 cells: accepted
  keepmessages();
  reorderline(widest.data(), int(widest.size()), settings.charset, cursor);
  EXPECT_EQ(keptout(), "");
  // Characters sit at even offsets with their attributes between them, so the last of 1024 cells
  // is at byte 2046. The alef typed in cell 0 makes the row right to left and ends up there,
  // behind 1023 blanks.
  EXPECT_EQ(widest[2 * (kMaxCells - 1)], 0xC7);
}

// Every byte of every set survives the reordering between two right-to-left letters: nothing
// acts as a paragraph break, nothing is lost, paired signs turn into their mirror as
// BidiMirroring.txt pairs them (in the same half of the set where it has two).
TEST_F(Reorder, EveryByteComesBack) {
  const std::map<uint32_t, uint32_t> mirrors = ucd::mirroring();
  // A missing file yields an empty map, with which no sign would be expected to mirror. Stopping
  // here reports the missing package instead of a mismatch for each bracket.
  ASSERT_FALSE(mirrors.empty()) << ucd::path("BidiMirroring.txt")
                                << " missing: install unicode-data (scripts/deps)";
  const struct {
    int charset;
    // Right-to-left letters of the set, placed around the tested byte so that it lies inside a
    // right-to-left row.
    uint8_t first, second;
    int pairs;  // bytes that come back as another byte
  } sets[] = {{kCharsetIso88596, 0xC7, 0xC8, 8},
              {kCharsetCp1256, 0xC7, 0xC8, 12},
              {kCharsetIsiri3342, 0xC1, 0xC3, 18}};
  for (const auto& s : sets) {
    const CharsetTables& t = charsettables(s.charset);
    // Expectations come from iconv by the set's name, not from t itself, so an error in the tables
    // can't confirm itself.
    const ucd::Decoding d = ucd::decoding(t.name);
    int pairs = 0;
    for (int b = 0; b < 256; ++b) {
      // A mark between the two letters comes out as second, first, mark, which the expected string
      // below doesn't describe.
      if (fribidi_get_bidi_type(t.working[b]) == FRIBIDI_TYPE_NSM) continue;  // follows its letter
      settings.charset = s.charset;
      // The braces build the string from three separate chars, which keeps byte 0 as a real cell.
      Bytes line = makeline(std::string{char(s.first), char(b), char(s.second)});
      reorderline(line.data(), int(line.size()), settings.charset, cursor);
      const uint8_t mirror = b == 0 ? 0 : ucd::mirroredbyte(d, mirrors, uint8_t(b));
      pairs += mirror != b;
      const std::string expected{char(s.second), char(mirror), char(s.first)};
      EXPECT_EQ(shown(charsof(line)), shown(expected)) << t.name << " byte " << b;
    }
    // Guards the expectation itself: if iconv didn't know the set's name, no byte would be
    // defined, none would be expected to mirror, and the count would be 0.
    EXPECT_EQ(pairs, s.pairs) << t.name;
  }
}

TEST(Charsets, PublishedMappings) {
  const struct {
    int charset;
    int byte;
    uint32_t codePoint;
  } cases[] = {
      {kCharsetIso88596, 0xAC, 0x060C},        {kCharsetIso88596, 0xBB, 0x061B},
      {kCharsetIso88596, 0xBF, 0x061F},        {kCharsetIso88596, 0xC7, 0x0627},
      {kCharsetIso88596, 0xA1, kNoCodePoint},  {kCharsetCp1256, 0xFF, 0x06D2},
      {kCharsetCp1256, 0x81, 0x067E},          {kCharsetCp1256, 0xC7, 0x0627},
      {kCharsetIsiri3342, 0xC1, 0x0627},       {kCharsetIsiri3342, 0xB4, 0x06F4},
      {kCharsetIsiri3342, 0xEC, kNoCodePoint}, {kCharsetIsiri3342, 0x41, 0x41},
  };
  // There is no fixture here to prepare the tables, so they are set up before the first
  // charsettables call, and a failure ends the test.
  ASSERT_EQ(initcharsets(), 0);
  for (const auto& c : cases) {
    const CharsetTables& t = charsettables(c.charset);
    EXPECT_EQ(t.published[c.byte], c.codePoint) << t.name << " byte " << c.byte;
  }
}

// The published code points can't all serve as working ones: Unicode classes line feed as a
// paragraph separator, which would split a row in two. Byte 0 has to work as a blank.
TEST(Charsets, WorkingCodePointsNeverBreakTheParagraph) {
  for (int charset : {kCharsetIso88596, kCharsetCp1256, kCharsetIsiri3342}) {
    const CharsetTables& t = charsettables(charset);
    EXPECT_EQ(t.working[0], 0x20u) << t.name;
    for (int b = 0; b < 256; ++b) {
      EXPECT_NE(fribidi_get_bidi_type(t.working[b]), FRIBIDI_TYPE_BS) << t.name << " byte " << b;
      if (t.published[b] == kNoCodePoint) {
        // A neutral class lets an undefined byte take the direction of its neighbours, so it moves
        // along with the letters around it.
        EXPECT_EQ(fribidi_get_bidi_type(t.working[b]), FRIBIDI_TYPE_ON) << t.name << " byte " << b;
      }
      // Every paired sign finds its partner in the same set.
      if (b != '?') {
        // A '?' in mirrored stands for a partner the set lacks; the byte '?' itself is left out
        // because there the value is legitimate.
        EXPECT_NE(t.mirrored[b], '?') << t.name << " byte " << b;
      }
    }
  }
}

}  // namespace
