// Rows cut into segments: where the cuts fall (frames, ASCII boxes, column gaps), what each
// segment becomes on both routes (8-bit with the frames from a font's Unicode map, and
// Unicode), the attributes and the cursor, both paragraph directions and both views. The
// expected rows are worked out by hand from the bidi rules.
#include <gtest/gtest.h>

#include <linux/kd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lines.h"
#include "transform/cells.h"
#include "transform/internal.h"
#include "vizo/transform.h"
#include "vizo/unicode.h"
#include "vizo/utf8.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

// The row with each segment in brackets, as the cutting finds them.
std::string cuts(const std::u32string& row) {
  const int n = int(row.size());
  std::vector<uint8_t> kinds(row.size() + 1);
  cellkinds(kinds.data(), n, [&](int i) { return cellkind(uint32_t(row[size_t(i)])); });
  std::vector<std::string> opens(row.size() + 1), closes(row.size() + 1);
  forsegments(kinds.data(), n, [&](int start, int end, const Stretch&) {
    opens[size_t(start)] += "[";
    closes[size_t(end)] += "]";
  });
  std::string out;
  for (int i = 0; i <= n; ++i) {
    out += closes[size_t(i)] + opens[size_t(i)];
    if (i == n) break;
    out += utf8::encoded(row[size_t(i)]);
  }
  return out;
}

TEST(SegmentCuts, FramesGapsAndSentences) {
  const struct {
    const char* name;
    std::u32string row;
    const char* cut;
  } cases[] = {
      {"two boxes", U"|ab  |cd  |", "|[ab  ]|[cd  ]|"},
      {"nested boxes", U"| |ab | |", "|[ ]|[ab ]|[ ]|"},
      {"a title in a - run", U"+----title----+", "+----[title]----+"},
      {"a + beside a short - run is a corner", U"+--+", "+[--]+"},
      {"mc's panel tops", U"+<- ~/dir ----.[^]>++<- ~ ----.[^]>+",
       "+[<- ~/dir ]----[.[^]>]++[<- ~ ]----[.[^]>]+"},
      {"+ between text is text", U"a+b 1 + 2", "[a+b 1 + 2]"},
      {"+ beside + is a frame", U"C++ and c", "[C]++[ and c]"},
      {"+ at either end is a frame", U"+1 555 x +", "+[1 555 x ]+"},
      {"- runs of one or two are text", U"UP--DIR -rw-r--r--", "[UP--DIR -rw-r--r--]"},
      {"a - run of three cuts", U"-rw------- 1 a", "[-rw]-------[ 1 a]"},
      {"ls columns", U"abc    def    ghi     ", "[abc]    [def]    [ghi]     "},
      {"ls -l fields", U"-rw-r--r-- 1 root root    0 mm       3  2024 abc",
       "[-rw-r--r-- 1 root root]    [0 mm]       [3  2024 abc]"},
      {"single and double spaces do not cut", U"ab  cd ef  gh      ", "[ab  cd ef  gh      ]"},
      {"a gap inside a box", U"| a    b |", "| [a]    [b] |"},
      {"blanks before the first column stay", U"   abc   def", "   [abc]   [def]"},
      {"a row of blanks", U"      ", "[      ]"},
      {"an empty row", U"", ""},
      {"box-drawing characters", U"│ab│cd", "│[ab]│[cd]"},
      {"a border alone", U"┌──┐", "┌──┐"},
      {"adjacent frames leave nothing between", U"||a||", "||[a]||"},
      {"a block element", U"a█b", "[a]█[b]"},
      {"no frame: the whole row", U"x ab y", "[x ab y]"},
  };
  for (const auto& c : cases) EXPECT_EQ(cuts(c.row), c.cut) << c.name;
}

// CP1256 text written with Latin stand-ins: A alef, B beh, T teh, S seen, L lam, M meem,
// H heh; everything else as it is.
std::string ar(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case 'A':
        out += ALEF;
        break;
      case 'B':
        out += BEH;
        break;
      case 'T':
        out += TEH;
        break;
      case 'S':
        out += SEEN;
        break;
      case 'L':
        out += LAM;
        break;
      case 'M':
        out += "\xE3";
        break;
      case 'H':
        out += "\xE5";
        break;
      default:
        out += c;
    }
  }
  return out;
}

struct RowCase {
  const char* name;
  int direction;
  std::string in;
  std::string out;
  std::string inAttrs = "";   // empty: 0x07 everywhere
  std::string outAttrs = "";  // empty: 0x07 everywhere
};

class Segments : public LineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(initcharsets(), 0);
    settings = linesettings(1, 0);
    settings.charset = kCharsetCp1256;
    settings.segments = 1;
  }

  // The row through the pipeline: its characters and attributes, and the cursor's column
  // for a cursor in column (none for -1).
  std::string run(const std::string& chars, const std::string& attrs, int column = -1) {
    Bytes line = attrs.empty() ? makeline(chars) : makeline(chars, attrs);
    cursor = LineCursor{column >= 0 ? 1 : 0, column, 42};
    transformline(line.data(), int(line.size()), settings, cursor);
    row = line;
    return charsof(line);
  }
  Bytes row;
};

TEST_F(Segments, RowsOfBoxesAndColumns) {
  const RowCase cases[] = {
      // Two boxes: each is reordered within its borders; the Persian one goes to its right.
      {"a box row", 0, "|AB  |cd  |", "|  BA|cd  |"},
      {"nested boxes", 0, "| |AB | |", "| | BA| |"},
      {"a highlight bar covers its item", 0, "|AB  |", "|  BA|", "\x07\x70\x70\x07\x07\x07",
       "\x07\x07\x07\x70\x70\x07"},
      {"ls columns stay in place", 0, "AB    x1    ", "BA    x1    "},
      // A column that begins with a number reads as its row does: ls -l's left to right, so
      // that the size, month, day, time and name keep their order, each Persian field
      // reordered in its own cells.
      {"ls -l with a Persian month", 0, "-rw-r--r-- 1 root root    0 MH       3  2024 abc",
       "-rw-r--r-- 1 root root    0 HM       3  2024 abc"},
      {"ls -l with a Persian name", 0, "-rw-r--r-- 1 user user 0 MH   3 22:27 BTS (LA).ods",
       "-rw-r--r-- 1 user user 0 HM   3 22:27 (AL) STB.ods"},
      {"a column that begins with a number", 0, "ab    12 TS    ", "ab    12 ST    "},
      {"any other finds its own direction", 0, "ab    TS x1    ", "ab    x1 ST    "},
      {"a sentence with double spaces is one line", 0, "AB  TS L", "L ST  BA"},
      {"a row without frames is one line", 0, "x AB y", "x BA y"},
      {"a segment wider than its content", 0, "|AB    |", "|    BA|"},
      {"... in the mirrored view", 1, "|AB    |", "|BA    |"},
      {"... left to right in the mirrored view", 1, "|ab    |", "|    ab|"},
      // Each segment takes its own first strong character's direction.
      {"both paragraph directions", 0, "|ab AB   |AB ab   |", "|ab BA   |   ab BA|"},
      {"... in the mirrored view", 1, "|ab AB   |AB ab   |", "|   ab BA|ab BA   |"},
      {"the mirrored view keeps columns in place", 1, "ab    cd    ", "ab    cd    "},
  };
  for (const RowCase& c : cases) {
    settings.direction = c.direction;
    EXPECT_EQ(shown(run(ar(c.in), c.inAttrs)), shown(ar(c.out))) << c.name;
    const std::string attrs = c.outAttrs.empty() ? std::string(c.out.size(), '\x07') : c.outAttrs;
    EXPECT_EQ(shown(attrsof(row)), shown(attrs)) << c.name;
  }
}

TEST_F(Segments, OffReordersTheRowAsOneLine) {
  settings.segments = 0;
  EXPECT_EQ(shown(run(ar("|AB  |cd  |"), "")), shown(ar("|  cd|  BA|")));
  // Reordered as one line, attributes stay in their columns.
  run(ar("|AB  |"), "\x07\x70\x70\x07\x07\x07");
  EXPECT_EQ(shown(attrsof(row)), shown("\x07\x70\x70\x07\x07\x07"));
}

// Cursors inside a run of one direction, where the character before the cursor and the one
// at it stand side by side on the screen; on frames and in gaps it stays.
TEST_F(Segments, CursorMapsWithinItsSegment) {
  const struct {
    const char* name;
    int direction;
    std::string in;
    int column;
    int mapped;
  } cases[] = {
      {"on beh in a right-to-left box", 0, "|ABT  |cd  |", 2, 4},
      {"on d in the left-to-right box beside it", 0, "|ABT  |cd  |", 8, 8},
      {"on a frame", 0, "|ABT  |cd  |", 6, 6},
      {"in a gap between columns", 0, "AB    x1    ", 3, 3},
      {"before the first column", 0, "  AB    x1", 1, 1},
      {"in the mirrored view: with the text to the box's left edge", 1, "|AB  |", 2, 1},
      // After the text of a box that the mirrored view sets against its right border, the
      // cursor would go onto the border: it stays on the box's last cell.
      {"after left-to-right text in the mirrored view", 1, "|ab  |cd|", 3, 4},
  };
  for (const auto& c : cases) {
    settings.direction = c.direction;
    run(ar(c.in), "", c.column);
    EXPECT_EQ(cursor.mappedColumn, c.mapped) << c.name;
  }
  // A line without the cursor leaves the column alone.
  run(ar("|ABT  |"), "");
  EXPECT_EQ(cursor.mappedColumn, 42);
}

// Rows that nothing cuts (no frame, no three blanks together) come out of segments as the
// whole-line reordering gives them, cursor included, in both views.
TEST_F(Segments, RowsNothingCutsAreTheWholeLine) {
  std::mt19937 random(24);
  const std::string cells[] = {"a", "b",  "1", "2", ".",  ",", "(",    ")",    ":", " ",
                               " ", ALEF, BEH, TEH, SEEN, LAM, "\xE3", "\xE5", "-", "/"};
  auto pick = [&random](int below) {
    return std::uniform_int_distribution<int>(0, below - 1)(random);
  };
  int compared = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int n = pick(80);
    for (int k = 0; k < n; ++k) text += cells[pick(int(std::size(cells)))];
    if (text.find("   ") != std::string::npos || text.find("---") != std::string::npos) continue;
    text.resize(size_t(n + pick(10)), ' ');  // a blank end, as screen rows have
    const int column = pick(int(text.size()) + 1);
    settings.direction = pick(2);
    settings.segments = 0;
    const std::string whole = run(text, "", column);
    const int wholeColumn = cursor.mappedColumn;
    settings.segments = 1;
    EXPECT_EQ(shown(run(text, "", column)), shown(whole)) << shown(text);
    EXPECT_EQ(cursor.mappedColumn, wholeColumn) << shown(text) << " column " << column;
    ++compared;
  }
  EXPECT_GT(compared, 1000);
}

// An 8-bit console drawn with a PC font: its Unicode map says which glyphs are lines. The
// console's set has the last word where it reads a byte as a right-to-left letter, and a
// glyph that also stands for the set's own character at its byte is that character.
TEST_F(Segments, EightBitFramesComeFromTheFontsUnicodeMap) {
  std::vector<unipair> pairs;
  for (unsigned short c = 0x20; c < 0x7F; ++c) pairs.push_back({c, c});
  pairs.push_back({0x2502, 0xB3});   // │, a superscript three in CP1256
  pairs.push_back({0x2500, 0xC4});   // ─, waw with hamza in CP1256
  pairs.push_back({0x2571, '/'});    // ╱ drawn with the slash
  pairs.push_back({0x2500, 0x1C4});  // past the glyphs a byte can name
  auto font = std::make_unique<FontGlyphs>();
  buildfontglyphs(*font, pairs.data(), int(pairs.size()), 512, 0x100);
  const FrameGlyphs& cp1256 = framesof(*font, kCharsetCp1256);
  EXPECT_TRUE(cp1256.has(0xB3));
  EXPECT_FALSE(cp1256.has(0xC4));  // a letter of the set
  EXPECT_FALSE(cp1256.has('/'));
  EXPECT_FALSE(cp1256.has('|'));  // an ASCII frame, found by its byte
  // In ISO-8859-6 0xB3 is undefined, so a line; 0xC4 is waw with hamza there too.
  EXPECT_TRUE(framesof(*font, kCharsetIso88596).has(0xB3));
  EXPECT_FALSE(framesof(*font, kCharsetIso88596).has(0xC4));

  const std::string body = "\xB3" + ar("AB") + "  \xB3" + "cd  \xB3";
  settings.frames = cp1256;
  EXPECT_EQ(shown(run(body, "")), shown("\xB3" + ar("  BA") + "\xB3" + "cd  \xB3"));
  // Waw with hamza, alef, beh: all three letters, reordered as one word; a path stays whole.
  EXPECT_EQ(shown(run("\xC4" + ar("AB"), "")), shown(ar("BA") + "\xC4"));
  EXPECT_EQ(shown(run(ar("AB") + "/cd", "")), shown("cd/" + ar("BA")));
  // Without the map the superscript threes are text, read as numbers.
  settings.frames = FrameGlyphs{};
  EXPECT_EQ(shown(run(body, "")), shown("\xB3" + std::string("cd  \xB3") + ar("  BA") + "\xB3"));
}

// --- A Unicode console: the same cuts on code points, shaped per segment.

// The row's letters with their presentation forms read back as the letters.
std::u32string bases(const UnicodeLine& line) {
  std::u32string out;
  for (int i = 0; i < line.cells; ++i) {
    const uint32_t base = presentationbase(line.chars[i]);
    out.push_back(char32_t(base != 0 ? base : line.chars[i]));
  }
  return out;
}

// Persian words and the same letters in visual order, right to left.
#define kSalam U"\u0633\u0644\u0627\u0645"  // salam
#define kMalas U"\u0645\u0627\u0644\u0633"
#define kDonya U"\u062F\u0646\u06CC\u0627"  // donya
#define kAynod U"\u0627\u06CC\u0646\u062F"
#define kPushe U"\u067E\u0648\u0634\u0647"  // pushe (folder)
#define kEhsup U"\u0647\u0634\u0648\u067E"
#define kFile U"\u0641\u0627\u06CC\u0644"  // file
#define kElif U"\u0644\u06CC\u0627\u0641"

TEST(UnicodeSegments, RowsOfBoxesAndColumns) {
  const struct {
    const char* name;
    int direction;
    std::u32string in;
    std::u32string out;
  } cases[] = {
      {"a box row", 0, U"│" kSalam U"  │ab  │", U"│  " kMalas U"│ab  │"},
      {"ASCII boxes", 0, U"|" kSalam U"  |ab  |", U"|  " kMalas U"|ab  |"},
      {"an mc panel row: the name to its column's right", 0, U"│/" kPushe U"      │  4096│",
       U"│      " kEhsup U"/│  4096│"},
      {"ls columns stay in place", 0, kFile U"    abc    ", kElif U"    abc    "},
      {"a sentence with double spaces is one line", 0, kSalam U"  " kDonya, kAynod U"  " kMalas},
      {"the mirrored view", 1, U"│" kSalam U"  │ab  │", U"│" kMalas U"  │  ab│"},
  };
  for (const auto& c : cases) {
    UnicodeLine line = uline(c.in);
    LineCursor cursor;
    LineSettings settings = linesettings(1, c.direction, 1);
    settings.segments = 1;
    segmentcells(cellsof(line), UnicodeRoute{}, settings, cursor);
    EXPECT_EQ(bases(line), c.out) << c.name;
  }
}

TEST(UnicodeSegments, LettersJoinWithinTheirSegmentAndKeepTheirColours) {
  // Beh beh in a box, highlighted: joined (final, initial in visual order), the highlight
  // moving with them to the box's right side.
  UnicodeLine line = uline(U"│\u0628\u0628  │", "\x07\x70\x70\x07\x07\x07");
  LineCursor cursor{1, 2, 42};  // on the second beh
  segmentcells(cellsof(line), UnicodeRoute{}, linesettings(1, 0, 1), cursor);
  EXPECT_EQ(std::u32string(line.chars, line.chars + 6), U"│  \uFE90\uFE91│");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(line.attrs), 6), "\x07\x07\x07\x70\x70\x07");
  EXPECT_EQ(cursor.mappedColumn, 3);
}

// The whole Unicode pipeline draws the segmented row; with segments off it is one line.
TEST(UnicodeSegments, PipelineFollowsTheSetting) {
  std::vector<unipair> pairs;
  for (unsigned short c = 0x20; c < 0x7F; ++c) pairs.push_back({c, c});
  pairs.push_back({0x2502, 0xB3});
  pairs.push_back({0x0628, 0xC8});  // beh, and every form of it
  for (unsigned short f = 0xFE8F; f <= 0xFE92; ++f) pairs.push_back({f, 0xC8});
  auto font = std::make_unique<FontGlyphs>();
  buildfontglyphs(*font, pairs.data(), int(pairs.size()), 256, 0);
  const std::u32string row = U"│\u0628  │ab  │";
  const struct {
    int segments;
    std::string cells;
  } cases[] = {{1,
                "\xB3  \xC8\xB3"
                "ab  \xB3"},
               {0, "\xB3  ab\xB3  \xC8\xB3"}};
  for (const auto& c : cases) {
    LineSettings settings = linesettings(1, 0, 1);
    settings.segments = c.segments;
    UnicodeLine line = uline(row);
    LineCursor cursor;
    uint8_t cells[2 * 10];
    transformunicode(settings, *font, line, cursor, cells);
    std::string chars;
    for (int i = 0; i < 10; ++i) chars.push_back(char(cells[2 * i]));
    EXPECT_EQ(shown(chars), shown(c.cells)) << c.segments;
  }
}

}  // namespace
