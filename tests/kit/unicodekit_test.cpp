// The UTF-8 kits: Debian's Arabic-VGA fonts at each size with the Persian and Arabic-Indic
// digits, hamza above and below and the Arabic separators rendered from the reference face. Nothing
// the font drew before is lost, every digit has a glyph of its own on the European digits'
// baseline, and the mirror draws the digits with those glyphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "drawing.h"
#include "reference.h"
#include "tools/kit/kit.h"
#include "vizo/unicode.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

using Bitmap = std::vector<uint8_t>;

std::string hex(char32_t u) {
  char b[16];
  std::snprintf(b, sizeof b, "U+%04X", unsigned(u));
  return b;
}

Bitmap glyph(const kit::Font& f, int g) {
  return Bitmap(f.glyph(g), f.glyph(g) + f.glyphBytes());
}

// The lowest row with ink, or -1.
int lowest(const kit::Font& f, const Bitmap& b) {
  for (int r = f.height - 1; r >= 0; --r)
    for (int i = 0; i < f.rowBytes; ++i)
      if (b[size_t(r * f.rowBytes + i)]) return r;
  return -1;
}

class UnicodeKitTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string path =
        std::string(VIZO_CONSOLEFONTS) + "/Arabic-VGA" + GetParam() + ".psf.gz";
    std::string err;
    ASSERT_EQ(kit::readfont(path.c_str(), source, err), 0)
        << err << " (install console-setup-linux: scripts/deps)";
    ASSERT_EQ(kit::buildunicodekit(source, referenceface(), k, err), 0) << err;
    for (int g = 0; g < k.font.count; ++g)
      for (char32_t u : k.font.unicode[size_t(g)]) {
        EXPECT_TRUE(where.count(u) == 0 || where[u] == g) << hex(u) << " named at two glyphs";
        where[u] = g;
      }
  }
  kit::Font source;
  kit::UnicodeKit k;
  std::map<char32_t, int> where;
};

TEST_P(UnicodeKitTest, EveryCharacterOfTheFontKeepsItsGlyph) {
  EXPECT_EQ(k.font.count, source.count);
  int named = 0;
  for (int g = 0; g < source.count; ++g)
    for (char32_t u : source.unicode[size_t(g)]) {
      ++named;
      ASSERT_EQ(where.count(u), 1u) << hex(u);
      EXPECT_EQ(glyph(k.font, where[u]), glyph(source, g)) << hex(u);
    }
  EXPECT_GT(named, 500);
}

TEST_P(UnicodeKitTest, DigitsHaveGlyphsOfTheirOwn) {
  int europeanBottom = -1;
  for (char32_t c = '0'; c <= '9'; ++c)
    europeanBottom = std::max(europeanBottom, lowest(k.font, glyph(k.font, where.at(c))));
  for (char32_t zero : {char32_t(0x0660), char32_t(0x06F0)}) {
    std::set<Bitmap> shapes;
    int bottom = -1;
    for (char32_t d = 0; d < 10; ++d) {
      const char32_t u = zero + d;
      ASSERT_EQ(where.count(u), 1u) << hex(u) << " has no glyph";
      const Bitmap b = glyph(k.font, where[u]);
      EXPECT_NE(lowest(k.font, b), -1) << hex(u) << " is blank";
      for (char32_t c = '0'; c <= '9'; ++c)
        EXPECT_NE(b, glyph(k.font, where.at(c))) << hex(u) << " drawn as a European digit";
      shapes.insert(b);
      bottom = std::max(bottom, lowest(k.font, b));
    }
    EXPECT_EQ(shapes.size(), 10u) << "one shape per value from " << hex(zero);
    EXPECT_EQ(bottom, europeanBottom) << "on the European digits' baseline from " << hex(zero);
  }
  // Each digit the report names is where the table says.
  for (const std::string& line : k.report) {
    unsigned u = 0, p = 0;
    if (std::sscanf(line.c_str(), "rendered: U+%x at 0x%x", &u, &p) != 2) continue;
    EXPECT_EQ(where.at(char32_t(u)), int(p)) << line;
  }
}

// Hamza above and below (the ezafe of خانهٔ, in a cell of its own) stand where they stand
// over and under a letter; the Arabic percent sign and separators have shapes of their own.
TEST_P(UnicodeKitTest, HamzaMarksAndSeparators) {
  auto inkrows = [&](char32_t u, int& top, int& low) {
    const Bitmap b = glyph(k.font, where.at(u));
    low = lowest(k.font, b), top = -1;
    for (int r = 0; r < k.font.height && top < 0; ++r)
      for (int i = 0; i < k.font.rowBytes; ++i)
        if (b[size_t(r * k.font.rowBytes + i)]) top = r;
  };
  for (char32_t u :
       {char32_t(0x0654), char32_t(0x0655), char32_t(0x066A), char32_t(0x066B), char32_t(0x066C)})
    ASSERT_EQ(where.count(u), 1u) << hex(u) << " has no glyph";
  int top, low;
  inkrows(0x0654, top, low);
  ASSERT_NE(low, -1) << "hamza above is blank";
  EXPECT_LT(low, k.font.height / 2) << "hamza above in the upper half";
  inkrows(0x0655, top, low);
  ASSERT_NE(low, -1) << "hamza below is blank";
  EXPECT_GE(top, k.font.height / 2) << "hamza below in the lower half";
  for (char32_t u : {char32_t(0x066A), char32_t(0x066B), char32_t(0x066C)}) {
    EXPECT_NE(lowest(k.font, glyph(k.font, where.at(u))), -1) << hex(u) << " is blank";
    EXPECT_NE(glyph(k.font, where.at(u)), glyph(k.font, where.at('%'))) << hex(u);
    EXPECT_NE(glyph(k.font, where.at(u)), glyph(k.font, where.at(','))) << hex(u);
  }
}

// The mirror draws the digits through the kit's table as the console does, glyphs above
// 255 with the high bit.
TEST_P(UnicodeKitTest, TheMirrorDrawsTheKitsDigits) {
  auto font = std::make_unique<FontGlyphs>();
  drawingtable(k.font, *font, 0x100);
  UnicodeLine line;
  line.cells = 20;
  for (int d = 0; d < 10; ++d) line.chars[d] = 0x06F0 + d, line.chars[10 + d] = 0x0660 + d;
  std::fill_n(line.attrs, 20, uint8_t(0x0E));
  uint8_t cells[40];
  LineCursor cursor;
  transformunicode(linesettings(0, 0, 1), *font, line, cursor, cells);
  for (int i = 0; i < 20; ++i) {
    const char32_t u = (i < 10 ? 0x06F0 : 0x0660) + char32_t(i % 10);
    EXPECT_EQ(cells[2 * i] | (cells[2 * i + 1] & 1) << 8, where.at(u)) << hex(u);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, UnicodeKitTest,
                         ::testing::Values("16", "14", "8", "32x16", "28x16"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string("Arabic_VGA") + p.param;
                         });

}  // namespace
