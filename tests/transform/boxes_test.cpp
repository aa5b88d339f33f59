// One box, one side: the rows of a box that are one segment each take one direction, the
// first of theirs top down, on both routes; and the console's paragraph direction, which
// sets every line and segment one way. The expected rows are worked out by hand from the
// bidi rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lines.h"
#include "transform/cells.h"
#include "vizo/transform.h"
#include "vizo/unicode.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

// Upper-case letters stand for Persian ones (A alef, B beh, M meem, S seen, T teh), the rest
// is itself; box-drawing lines are written | and - and corners +.
char32_t unicodeof(char c) {
  switch (c) {
    case 'A':
      return 0x0627;
    case 'B':
      return 0x0628;
    case 'M':
      return 0x0645;
    case 'S':
      return 0x0633;
    case 'T':
      return 0x062A;
    case '|':
      return 0x2502;
    case '-':
      return 0x2500;
    case '+':
      return 0x253C;
    default:
      return char32_t(c);
  }
}

char letterof(uint32_t u) {
  if (const uint32_t base = presentationbase(u)) u = base;
  for (char c : std::string("ABMST|-+"))
    if (unicodeof(c) == u) return c;
  return u < 0x80 ? char(u) : '?';
}

// The stretches between frames of a Unicode row, as the pipeline with segments finds them.
RowBoxes boxesof(UnicodeLine line) {
  LineSettings settings = linesettings(1, 0, 1);
  settings.segments = 1;
  LineCursor cursor;
  RowBoxes boxes;
  ordercells(cellsof(line), UnicodeRoute{}, settings, cursor, &boxes);
  return boxes;
}

// The screen through the Unicode pipeline with segments, the box rule between its rows
// unless told otherwise.
std::vector<std::string> unicodescreen(const std::vector<std::string>& rows, bool boxes = true,
                                       int paragraph = kParagraphAuto, int segments = 1) {
  std::vector<UnicodeLine> lines(rows.size());
  std::vector<RowBoxes> found(rows.size());
  std::vector<uint64_t> sides(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    lines[r].cells = int(rows[r].size());
    for (size_t i = 0; i < rows[r].size(); ++i)
      lines[r].chars[i] = unicodeof(rows[r][i]), lines[r].attrs[i] = 0x07;
    found[r] = boxesof(lines[r]);
  }
  boxsides(found.data(), int(found.size()), sides.data());
  std::vector<std::string> out;
  for (size_t r = 0; r < rows.size(); ++r) {
    LineSettings settings = linesettings(1, 0, 1);
    settings.segments = segments;
    settings.paragraph = paragraph;
    settings.boxSides = boxes ? sides[r] : 0;
    LineCursor cursor;
    ordercells(cellsof(lines[r]), UnicodeRoute{}, settings, cursor);
    std::string row;
    for (int i = 0; i < lines[r].cells; ++i) row += letterof(lines[r].chars[i]);
    out.push_back(row);
  }
  return out;
}

// A dialog checklist's list: two Persian items and a Latin one, whose boxes would otherwise
// stand at the left.
const std::vector<std::string> kChecklist = {
    "| +-------------------+ |",  //
    "| | [ ] 1  SBT AM     | |",  //
    "| | [ ] 2  MA (TB)    | |",  //
    "| | [ ] 3  Orange BTS | |",  //
    "| +-------------------+ |",
};

TEST(Boxes, ChecklistItemsKeepOneSide) {
  EXPECT_EQ(unicodescreen(kChecklist), (std::vector<std::string>{
                                           "| +-------------------+ |",  //
                                           "| |     MA TBS  1 [ ] | |",  //
                                           "| |    (BT) AM  2 [ ] | |",  //
                                           "| | STB Orange  3 [ ] | |",  //
                                           "| +-------------------+ |",
                                       }));
  // Without the rule the Latin item's segment reads left to right, at the box's left.
  EXPECT_EQ(unicodescreen(kChecklist, false)[3], "| | [ ] 3  Orange STB | |");
}

TEST(Boxes, TheFirstRowWithAStrongCharacterDecides) {
  const struct {
    const char* name;
    std::vector<std::string> rows;
    std::vector<std::string> shown;
  } cases[] = {
      {"a Latin first item: every item left to right",
       {"|[ ] Orange BTS |", "|[ ] SBT AM     |"},
       {"|[ ] Orange STB |", "|[ ] MA TBS     |"}},
      // A blank row and a row of columns neither decide nor end the box; the rows above the
      // deciding one follow it too.
      {"blank rows and columns carry the box",
       {"|[ ] 12         |", "|               |", "|ab    cd       |", "|[ ] SBT        |"},
       {"|         12 [ ]|", "|               |", "|ab    cd       |", "|        TBS [ ]|"}},
      // A border ends the box: below it a new one reads its own way.
      {"a border ends the box",
       {"|SBT   |", "|ab    |", "+------+", "|ab    |", "|SBT   |"},
       {"|   TBS|", "|    ab|", "+------+", "|ab    |", "|TBS   |"}},
      // Other frame columns, another box: the shorter rows keep their own direction.
      {"other bounds, another box", {"|SBT   |", "|ab |  |"}, {"|   TBS|", "|ab |  |"}},
      // Without frames there is no box: a shell's lines keep each their own side.
      {"no frames, no box", {"SBT   ", "ab    "}, {"   TBS", "ab    "}},
  };
  for (const auto& c : cases) EXPECT_EQ(unicodescreen(c.rows), c.shown) << c.name;
}

TEST(Boxes, SidesOnlyWhereTheBoxSaysOtherwise) {
  std::vector<RowBoxes> found(3);
  const std::u32string rows[] = {U"\u2502\u0628\u0628 \u2502ab\u2502", U"\u2502ab \u2502cd\u2502",
                                 U"\u2502\u0628  \u2502cd\u2502"};
  for (int r = 0; r < 3; ++r) found[size_t(r)] = boxesof(uline(rows[r]));
  ASSERT_EQ(found[0].count, 2);
  EXPECT_EQ(found[0].stretches[0].direction, kParagraphRtl);
  EXPECT_EQ(found[0].stretches[1].direction, kParagraphLtr);
  uint64_t sides[3];
  boxsides(found.data(), 3, sides);
  // The first box reads right to left: its second row is told so (stretch 0 of the row);
  // the second box reads left to right as its rows do by themselves.
  EXPECT_EQ(sides[0], 0u);
  EXPECT_EQ(sides[1], uint64_t{kParagraphRtl});
  EXPECT_EQ(sides[2], 0u);
}

// The same checklist with dialog's ASCII lines on a CP1256 console.
TEST(Boxes, EightBitRoute) {
  ASSERT_EQ(initcharsets(), 0);
  const std::vector<std::string> rows = {"+--------------+", "|[ ] " SEEN BEH " " ALEF "      |",
                                         "|[ ] Orange " BEH "  |", "+--------------+"};
  std::vector<RowBoxes> found(rows.size());
  std::vector<uint64_t> sides(rows.size());
  LineSettings settings = linesettings(1, 0);
  settings.charset = kCharsetCp1256;
  settings.segments = 1;
  std::vector<Bytes> lines;
  for (size_t r = 0; r < rows.size(); ++r) {
    lines.push_back(makeline(rows[r]));
    Bytes copy = lines[r];
    LineCursor cursor;
    transformline(copy.data(), int(copy.size()), settings, cursor, &found[r]);
  }
  boxsides(found.data(), int(found.size()), sides.data());
  const std::string shownRows[] = {"+--------------+", "|      " ALEF " " BEH SEEN " [ ]|",
                                   "|  " BEH " Orange [ ]|", "+--------------+"};
  for (size_t r = 0; r < rows.size(); ++r) {
    settings.boxSides = sides[r];
    LineCursor cursor;
    transformline(lines[r].data(), int(lines[r].size()), settings, cursor);
    EXPECT_EQ(shown(charsof(lines[r])), shown(shownRows[r])) << r;
  }
}

// The console's paragraph direction: every line, and with segments every segment, one way,
// whatever its first strong character or its box; the cursor maps in that direction.
TEST(Paragraph, EveryLineAndSegmentOneWay) {
  const struct {
    const char* name;
    int paragraph;
    int segments;
    std::string in;
    std::string out;
  } cases[] = {
      {"auto: each its own", kParagraphAuto, 0, "ab cd SBT  ", "ab cd TBS  "},
      {"rtl: a Latin line goes to the right", kParagraphRtl, 0, "ab cd  ", "  ab cd"},
      {"rtl: a Latin line with a Persian word", kParagraphRtl, 0, "ab SBT cd ", " cd TBS ab"},
      {"ltr: a Persian line goes to the left", kParagraphLtr, 0, "SBT AM ", "MA TBS "},
      {"rtl: each segment", kParagraphRtl, 1, "|ab cd  |SBT  |", "|  ab cd|  TBS|"},
      {"ltr: each segment", kParagraphLtr, 1, "|SBT AM  |ab  |", "|MA TBS  |ab  |"},
      {"rtl: columns too", kParagraphRtl, 1, "ab    x1    ", "ab    x1    "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unicodescreen({c.in}, true, c.paragraph, c.segments)[0], c.out) << c.name;
  // A box that reads right to left, set left to right by the console.
  EXPECT_EQ(unicodescreen(kChecklist, true, kParagraphLtr)[1], "| | [ ] 1  MA TBS     | |");
}

TEST(Paragraph, CursorAndTheEightBitRoute) {
  ASSERT_EQ(initcharsets(), 0);
  // "ab cd" in a right-to-left paragraph keeps its order and goes to the right, the blanks
  // after it to its left. The cursor stands on the cell of the character it stands before;
  // past the line's end, beyond its left edge.
  const struct {
    int column;
    int mapped;
  } cursors[] = {{1, 3}, {3, 5}, {5, 1}, {7, -1}};
  for (const auto& c : cursors) {
    LineSettings settings = linesettings(1, 0);
    settings.charset = kCharsetCp1256;
    settings.paragraph = kParagraphRtl;
    Bytes line = makeline("ab cd  ");
    LineCursor cursor{1, c.column, 42};
    transformline(line.data(), int(line.size()), settings, cursor);
    EXPECT_EQ(charsof(line), "  ab cd");
    EXPECT_EQ(cursor.mappedColumn, c.mapped) << c.column;
    settings.paragraph = kParagraphLtr;
    line = makeline(SEEN BEH " " ALEF);
    transformline(line.data(), int(line.size()), settings, cursor);
    EXPECT_EQ(shown(charsof(line)), shown(ALEF " " BEH SEEN));
  }
}

}  // namespace
