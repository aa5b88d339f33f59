// The left-to-right shortcut of the reordering against the full FriBidi path: the same line,
// attributes included, and the same cursor column, over every byte of every set and many
// generated lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "lines.h"
#include "transform/internal.h"
#include "vizo/transform.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

class LtrShortcut : public LineTest {
 protected:
  int shortcutLines = 0;
  int fribidiLines = 0;

  // Runs both paths on the same line and cursor; a failure names the case.
  void same(const Bytes& line, int charset, int holdsCursor, int cursorColumn) {
    settings.charset = charset;
    const CharsetTables& set = charsettables(charset);
    bool ltr = true;
    for (size_t i = 0; i < line.size(); i += 2) ltr = ltr && set.mayBeRtl[line[i]] == 0;
    ++(ltr ? shortcutLines : fribidiLines);

    Bytes viaFribidi = line;
    Bytes viaShortcut = line;
    const int length = static_cast<int>(line.size());
    cursor = LineCursor{holdsCursor, cursorColumn, -7};
    reorderwithfribidi(viaFribidi.data(), length, settings.charset, cursor);
    const int fribidiColumn = cursor.mappedColumn;
    cursor = LineCursor{holdsCursor, cursorColumn, -7};
    reorderline(viaShortcut.data(), length, settings.charset, cursor);
    const int shortcutColumn = cursor.mappedColumn;

    const std::string what = "charset " + std::to_string(charset) + " cursor " +
                             std::to_string(holdsCursor) + "/" + std::to_string(cursorColumn) +
                             " line \"" + shown(charsof(line)) + "\"";
    EXPECT_EQ(viaShortcut, viaFribidi) << what;
    EXPECT_EQ(shortcutColumn, fribidiColumn) << what;
  }
};

constexpr int kCharsets[] = {kCharsetCp1256, kCharsetIsiri3342, kCharsetIso88596, 0};

// Each byte alone and among letters, digits, number separators and blanks, where the
// resolution of numbers and neutrals could differ.
TEST_F(LtrShortcut, EveryByteInLeftToRightSurroundings) {
  ASSERT_EQ(initcharsets(), 0);
  const std::string before[] = {"", "a", "1", "1", "+", " ", "(", "\xFD"};
  const std::string after[] = {"", "1", "2", ")", "9 x", "  ", ".", "\x9D"};
  for (int charset : kCharsets) {
    for (int b = 0; b < 256; ++b) {
      const std::string c(1, static_cast<char>(b));
      for (size_t t = 0; t < std::size(before); ++t) {
        const std::string text = before[t] + c + after[t] + c;
        const int n = static_cast<int>(text.size());
        std::string attrs;  // a different colour in every column
        for (int k = 0; k < n; ++k) attrs.push_back(static_cast<char>(0x10 + k));
        for (int column : {0, 1, n / 2, n}) same(makeline(text, attrs), charset, 1, column);
        same(makeline(text), charset, 0, 3);
      }
    }
  }
  EXPECT_GT(shortcutLines, 0);
  EXPECT_GT(fribidiLines, 0);
}

// Random lines from 0 to 255 cells and a few wider ones, mostly of the characters a console
// shows (Latin, digits, punctuation, blanks), with controls, byte 0 and the upper half mixed
// in; some with a single right-to-left byte, so that both paths are taken often.
TEST_F(LtrShortcut, GeneratedLines) {
  ASSERT_EQ(initcharsets(), 0);
  std::mt19937 random(20240611);
  const std::string common =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
      "    .,:;+-*/=%$#@!?'\"()[]{}<>|\\_~^&`";
  auto pick = [&random](int below) {
    return static_cast<int>(std::uniform_int_distribution<int>(0, below - 1)(random));
  };
  for (int i = 0; i < 20000; ++i) {
    const int charset = kCharsets[pick(4)];
    const int cells = pick(10) == 0 ? 256 + pick(256) : pick(256);
    const int mix = pick(4);  // 0 common only, 1 with controls, 2 anything, 3 one upper byte
    Bytes line(2 * static_cast<size_t>(cells));
    for (int k = 0; k < cells; ++k) {
      int b = static_cast<unsigned char>(common[pick(static_cast<int>(common.size()))]);
      if (mix == 1 && pick(8) == 0) b = pick(2) == 0 ? pick(0x20) : 0x7F;
      if (mix == 2 && pick(3) == 0) b = pick(256);
      line[2 * k] = static_cast<uint8_t>(b);
      line[2 * k + 1] = static_cast<uint8_t>(pick(256));
    }
    if (mix == 3 && cells > 0) line[2 * pick(cells)] = static_cast<uint8_t>(0x80 + pick(128));
    const int holds = pick(3) != 0 ? 1 : 0;
    const int column = pick(cells + 3) - 1;  // -1 to cells + 1
    same(line, charset, holds, column);
  }
  EXPECT_GT(shortcutLines, 5000);
  EXPECT_GT(fribidiLines, 5000);
}

}  // namespace
