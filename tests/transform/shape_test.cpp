// Glyph shaping: the eight transitions, the last cell, maps with missing forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lines.h"
#include "vizo/transform.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

// Checks shapeline, which replaces letters in a row already in visual order by the glyphs a
// GlyphMap gives for their forms. The fixture fills a small map with made-up glyph codes, so each
// expected byte tells which letter and which form was chosen.
class Shape : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    map = GlyphMap{};
    // X, Y, Z: all four forms; A: isolated and final; W: all but medial.
    set('X', 0x80, 0x81, 0x82, 0x83);
    set('Y', 0x90, 0x91, 0x92, 0x93);
    set('Z', 0xA0, 0xA1, 0xA2, 0xA3);
    set('A', 0xB0, 0xB1, 0, 0);
    set('W', 0xC0, 0xC1, 0, 0xC3);
  }
  void set(char c, uint8_t f0, uint8_t f1, uint8_t f2, uint8_t f3) {
    // Slots are isolated, final, medial and initial, in that order; 0 means the font lacks the
    // form. The cast keeps bytes from 0x80 up from becoming negative indexes.
    auto& e = map.entries[uint8_t(c)];
    e[0] = f0;
    e[1] = f1;
    e[2] = f2;
    e[3] = f3;
  }
  GlyphMap map;
};

// Joining runs from right to left. In XAY, Y is initial (0x93) and A final (0xB1); A has no form
// that joins leftwards, so X stays isolated (0x80).
TEST_F(Shape, Forms) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"final, medial, initial", " XYZ ", " \x81\x92\xA3 "},
      {"a letter joining only right leaves its right neighbour isolated", " XAY ",
       " \x80\xB1\x93 "},
      {"the last cell joined on its left: initial", "XYZ", "\x81\x92\xA3"},
      {"the last cell alone: isolated", "X Z", "\x80 \xA0"},
      {"pending initial before a non-joiner falls back to isolated", " XW  ", " \x81\xC0  "},
      {"no medial form: initial", " XWY ", " \x81\xC3\x90 "},
      {"first cell with a final form", "XY", "\x81\x93"},
      {"isolated letters between blanks", " X Y ", " \x80 \x90 "},
      {"one cell", "X", "X"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    Bytes line = makeline(c.in, 0x1E);
    shapeline(line.data(), int(line.size()), map);
    EXPECT_EQ(shown(charsof(line)), shown(c.out)) << c.name;
    EXPECT_EQ(attrsof(line), std::string(c.in.size(), '\x1E')) << c.name;
  }
}

TEST_F(Shape, AllZeroMapChangesNothing) {
  map = GlyphMap{};
  Bytes line = makeline(" XYZ AW ");
  const Bytes before = line;
  shapeline(line.data(), int(line.size()), map);
  EXPECT_EQ(line, before);
}

}  // namespace
