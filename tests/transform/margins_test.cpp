// Margin swap: blanks of the "C" locale, attributes moving with their cells, the counts.
#include <gtest/gtest.h>

#include <string>

#include "lines.h"
#include "vizo/messages.h"
#include "vizo/transform.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

// Checks swapmargins directly on lines of character and attribute byte pairs. A table of cases
// runs through one loop that compares characters, attributes and the returned Margins, and a
// second test covers the widest accepted line and one just beyond it. The swap puts the trailing
// blanks first, then the text, then the leading blanks, each block in its own order.
struct SwapCase {
  const char* name;
  std::string in;
  std::string inAttrs;  // empty: 0x07 everywhere
  std::string out;
  std::string outAttrs;
  // False when the line holds no text, and both counts are then 0; text without margins still
  // gives true.
  bool moved;
  // Counts describe the line before the swap, so trailing minus leading is the text's shift: 2 and
  // 6 move "ab" from column 2 to 6.
  int leading;
  int trailing;
};

TEST(SwapMargins, Cases) {
  // Built by count, because a plain "\0" literal would convert to an empty string.
  const std::string z(1, '\0');
  const SwapCase cases[] = {
      {"two blanks, a, b, six blanks", "  ab      ", "", "      ab  ", "", true, 2, 6},
      {"a then nine blanks", "a         ", "", "         a", "", true, 0, 9},
      {"nine blanks then a", "         a", "", "a         ", "", true, 9, 0},
      {"a tab inside the text stays", "ab\tc      ", "", "      ab\tc", "", true, 0, 6},
      {"white space in the margins becomes spaces with its attribute", "\tab\r\v",
       "\x01\x02\x03\x04\x05", "  ab ", "\x04\x05\x02\x03\x01", true, 1, 2},
      {"trailing blanks keep their order and attributes", "ab        ",
       "\x07\x07\x07\x07\x07\x07\x07\x07\x07\x70", "        ab",
       "\x07\x07\x07\x07\x07\x07\x07\x70\x07\x07", true, 0, 8},
      {"blanks and zero bytes only: zeros become spaces, nothing moves", z + " " + z + z, "",
       "    ", "", false, 0, 0},
      {"no-break spaces bound the margins",
       " \xA0"
       "a\xA0  ",
       "",
       "  \xA0"
       "a\xA0 ",
       "", true, 1, 2},
      {"high bytes are never blank", "\x85\xFF", "", "\x85\xFF", "", true, 0, 0},
      {"a zero byte inside the text becomes a space", "a" + z + "b ", "", " a b", "", true, 0, 1},
      {"no margins: unchanged, still moved", "ab", "", "ab", "", true, 0, 0},
      {"empty line", "", "", "", "", false, 0, 0},
  };
  for (const SwapCase& c : cases) {
    Bytes line = c.inAttrs.empty() ? makeline(c.in) : makeline(c.in, c.inAttrs);
    const Margins m = swapmargins(line.data(), int(line.size()));
    EXPECT_EQ(shown(charsof(line)), shown(c.out)) << c.name;
    const std::string attrs = c.outAttrs.empty() ? std::string(c.out.size(), '\x07') : c.outAttrs;
    EXPECT_EQ(shown(attrsof(line)), shown(attrs)) << c.name;
    EXPECT_EQ(m.moved, c.moved) << c.name;
    EXPECT_EQ(m.leadingBlanks, c.leading) << c.name;
    EXPECT_EQ(m.trailingBlanks, c.trailing) << c.name;
  }
}

TEST(SwapMargins, WidthLimit) {
  Bytes wide = makeline(std::string(1, '\0') + std::string(kMaxCells - 2, 'x') + "  ");
  // Halving 2049 bytes gives 1024 whole cells, so a limit checked on that count would let this
  // line through.
  wide.pop_back();  // 1025 cells less a byte, still too wide; the zero byte must survive
  ASSERT_EQ(wide.size(), 2u * kMaxCells + 1);
  const Bytes before = wide;
  // Must precede the swap, so that keptout can return the refusal message.
  keepmessages();
  const Margins m = swapmargins(wide.data(), int(wide.size()));
  EXPECT_EQ(keptout(),
            std::string("screen too wide, please report this to ") + kContactAddress + "\n");
  EXPECT_EQ(wide, before);
  EXPECT_FALSE(m.moved);

  Bytes widest = makeline("a" + std::string(kMaxCells - 1, ' '));  // 1024 cells: accepted
  const Margins w = swapmargins(widest.data(), int(widest.size()));
  EXPECT_TRUE(w.moved);
  EXPECT_EQ(w.trailingBlanks, kMaxCells - 1);
  // The text starts at column 0 and shifts by 1023, into the last cell.
  EXPECT_EQ(widest[2 * (kMaxCells - 1)], 'a');
}

}  // namespace
