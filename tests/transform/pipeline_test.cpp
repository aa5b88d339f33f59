// The line pipeline: stage order by the settings, the cursor's shift, refused lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "lines.h"
#include "vizo/messages.h"
#include "vizo/transform.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

class Pipeline : public LineTest {};

struct PipelineCase {
  const char* name;
  int bidi;
  int direction;
  std::string in;
  std::string inAttrs;  // empty: 0x07 everywhere
  int holdsCursor;
  int cursorColumn;
  std::string out;
  std::string outAttrs;
  int mapped;  // mappedColumn starts at 42
};

TEST_F(Pipeline, StagesAndCursor) {
  const PipelineCase cases[] = {
      {"reversal moves attributes with their characters", 0, 1, "ab  ", "\x01\x02\x03\x04", 1, 2,
       "  ba", "\x04\x03\x02\x01", 42},
      {"nothing on: unchanged", 0, 0, ALEF BEH "  ", "", 1, 2, ALEF BEH "  ", "", 42},
      {"reordering without swap: no shift", 1, 0, "  ab      ", "", 1, 4, "  ab      ", "", 4},
      {"ltr text swapped to the right edge, cursor follows", 1, 1, "  ab      ", "", 1, 4,
       "      ab  ", "", 8},
      {"rtl text swapped to the left edge, cursor not clamped", 1, 1, ALEF BEH TEH "       ", "", 1,
       3, TEH BEH ALEF "       ", "", -1},
      {"reordering keeps attributes, the swap moves them", 1, 1, ALEF BEH "   ",
       "\x01\x02\x03\x04\x05", 1, 2, BEH ALEF "   ", "\x04\x05\x01\x02\x03", -1},
      {"cursor line the swap leaves in place keeps the reordering's column", 1, 1, "     ", "", 1,
       3, "     ", "", 3},
      {"line without the cursor leaves the column alone", 1, 1, ALEF BEH TEH "       ", "", 0, 3,
       TEH BEH ALEF "       ", "", 42},
      {"empty line", 1, 1, "", "", 1, 0, "", "", 0},
  };
  for (const PipelineCase& c : cases) {
    settings = LineSettings{c.bidi, kCharsetCp1256, c.direction, nullptr};
    cursor = LineCursor{c.holdsCursor, c.cursorColumn, 42};
    Bytes line = c.inAttrs.empty() ? makeline(c.in) : makeline(c.in, c.inAttrs);
    transformline(line.data(), int(line.size()), settings, cursor);
    EXPECT_EQ(shown(charsof(line)), shown(c.out)) << c.name;
    const std::string attrs = c.outAttrs.empty() ? std::string(c.out.size(), '\x07') : c.outAttrs;
    EXPECT_EQ(shown(attrsof(line)), shown(attrs)) << c.name;
    EXPECT_EQ(cursor.mappedColumn, c.mapped) << c.name;
  }
}

// The map shapes the line in its final screen order: beh before teh in reading order stands
// right of it after reordering and swap, so beh takes its initial form and teh its final.
TEST_F(Pipeline, ShapingSeesTheFinalOrder) {
  auto map = std::make_shared<GlyphMap>();
  const uint8_t beh[4] = {0x10, 0x11, 0x12, 0x13};
  const uint8_t teh[4] = {0x20, 0x21, 0x22, 0x23};
  for (int k = 0; k < 4; ++k) {
    map->entries[0xC8][k] = beh[k];
    map->entries[0xCA][k] = teh[k];
  }
  const struct {
    int bidi, direction;
    std::string out;
  } cases[] = {
      {1, 1, "\x21\x13  "},  // teh beh, blanks
      {1, 0, "  \x21\x13"},  // blanks, teh beh: beh at the right edge, initial
      {0, 1, "  \x21\x13"},  // reversed cells
      {0, 0, "\x11\x23  "},  // logical order: beh final, teh initial on screen
  };
  for (const auto& c : cases) {
    settings = LineSettings{c.bidi, kCharsetCp1256, c.direction, map};
    Bytes line = makeline(BEH TEH "  ");
    transformline(line.data(), int(line.size()), settings, cursor);
    EXPECT_EQ(shown(charsof(line)), shown(c.out)) << c.bidi << c.direction;
  }
}

TEST_F(Pipeline, RefusedLineStaysAsItWas) {
  settings = LineSettings{1, kCharsetCp1256, 1, nullptr};
  cursor = LineCursor{1, 3, 42};
  Bytes line = makeline(std::string(1, '\0') + ALEF BEH + std::string(kMaxCells - 2, ' '));
  ASSERT_EQ(line.size(), 2u * (kMaxCells + 1));
  const Bytes before = line;
  keepmessages();
  transformline(line.data(), int(line.size()), settings, cursor);
  const std::string message =
      std::string("screen too wide, please report this to ") + kContactAddress + "\n";
  EXPECT_EQ(keptout(), message + message);
  EXPECT_EQ(line, before);
  EXPECT_EQ(cursor.mappedColumn, 42);
}

}  // namespace
