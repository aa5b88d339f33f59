// A Unicode console on the simulated console: the attach leaves it in UTF-8, the refresh
// reads vcsu and draws with the own VT's font; and wide screens in both modes, up to the
// width that is refused.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "vizo/messages.h"
#include "vizo/transform.h"
#include "vizo/unicode.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

class UnicodeMirrorTest : public MirrorTest {
 protected:
  void refresh() { refreshscreen(m()); }

  // The user console's font: 512 glyphs, ASCII at its own codes and a few Arabic forms,
  // some above 255; the transfer copies it to the own VT, as an attach does.
  void fontandattach() {
    std::vector<unipair> pairs;
    for (unsigned short c = 0x20; c < 0x7F; ++c) pairs.push_back({c, c});
    pairs.push_back({0xFEB3, 0x150});  // seen initial
    pairs.push_back({0xFEE0, 0x151});  // lam medial
    pairs.push_back({0xFE8E, 0x153});  // alef final
    pairs.push_back({0xFEFC, 0x154});  // lam-alef final, which the mirror does not use
    pairs.push_back({0xFEE1, 0x52});   // meem isolated
    sim.setFont(kUserVt, 512, 16, 8, std::vector<uint8_t>(512 * 32, 0));
    sim.setUnimap(kUserVt, pairs);
    applysettings(table, kUserVt, m().user.tty());
    transferfont(*m().fonts, m().user.tty(), m().ownTty, kOwnVt);
    buildownfont(*m().fonts, m().ownTty);
  }

  void registeruser(int bidi, int direction, int unicode) {
    ASSERT_EQ(table.add(kUserVt), 0);
    table.setbidi(kUserVt, bidi, kCharsetIso88596);
    table.setdirection(kUserVt, direction);
    table.setunicode(kUserVt, unicode);
  }
};

TEST_F(UnicodeMirrorTest, PersianLineJoinedRightToLeftThroughTheOwnFont) {
  registeruser(1, 1, 1);
  fontandattach();
  // The attach leaves a Unicode console in UTF-8: no ESC % @.
  EXPECT_EQ(sim.output(kUserVt), "");
  EXPECT_EQ(sim.vtState(kOwnVt).fontCount, 512u);

  // Seen, lam, alef, meem; the kernel keeps a 512-glyph font's colours a bit higher.
  sim.writeUnicode(kUserVt, 0, U"\u0633\u0644\u0627\u0645", std::vector<uint8_t>(80, 0x0E));
  sim.writeUnicode(kUserVt, 1, U"ls", std::vector<uint8_t>(80, 0x0E));
  sim.setCursor(kUserVt, 2, 0);  // just after lam
  m().cursorTracking = 1;
  refresh();
  // Visual order at the left edge: meem, alef final and lam medial (lam-alef over their two
  // cells), seen initial; glyphs above 255 carry the high bit in the attribute.
  const std::vector<uint8_t> row = sim.screenCells(kOwnVt, 0);
  EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 10),
            (std::vector<uint8_t>{0x52, 0x0E, 0x53, 0x0F, 0x51, 0x0F, 0x50, 0x0F, ' ', 0x0E}));
  EXPECT_EQ(sim.screenText(kOwnVt, 1).substr(78), "ls");  // Latin, swapped to the right
  EXPECT_EQ(sim.cursor(kOwnVt), std::make_pair(1, 0));    // on alef, the next character

  // Out of UTF-8 mode the kernel keeps no characters for vcsu: the line shows its vcsa
  // bytes through the 8-bit pipeline (here Latin bytes, swapped to the right edge).
  sim.writeUnicode(kUserVt, 0, U"\u0633\u0644\u0627\u0645");
  const std::string asbytes = "3D'E";
  ASSERT_EQ(sim.write(m().user.tty(), "\033%@", 3), 3);
  refresh();
  EXPECT_EQ(sim.screenText(kOwnVt, 0).substr(76), asbytes);

  // The same console read in an 8-bit set is switched out of UTF-8 at the attach.
  sim.write(m().user.tty(), "\033%G", 3);
  table.setunicode(kUserVt, 0);
  refresh();
  EXPECT_EQ(sim.screenText(kOwnVt, 0).substr(76), asbytes);
  applysettings(table, kUserVt, m().user.tty());
  EXPECT_EQ(sim.output(kUserVt), "\033%@\033%G\033%@");
}

// Keys typed on the mirror reach a Unicode console as the characters they are, in UTF-8:
// Persian yeh stays U+06CC (an 8-bit set would get Arabic yeh), and the second byte of noon
// (0x86) is part of the character, never the direction hot key.
TEST_F(UnicodeMirrorTest, KeysReachAUnicodeConsoleAsUtf8) {
  registeruser(1, 1, 1);
  const std::string typed = "\xDB\x8C\xD9\x86 a\xE2\x80\x8C";  // yeh, noon, blank, a, ZWNJ
  sim.typeKeys(kOwnVt, typed);
  for (size_t i = 0; i < typed.size(); ++i) handlekey(m(), 0);
  EXPECT_EQ(sim.injected(kUserVt), typed);
  EXPECT_EQ(table.snapshot().direction, 1);
}

// Wider or taller than the header can say (255), up to the limit of both: every row to its
// right edge, the last row included, and the cursor where the user console's is.
TEST_F(UnicodeMirrorTest, WideAndTallScreensMirroredWholeInBothModes) {
  registeruser(0, 0, 0);
  const struct {
    int columns;
    int lines;
  } sizes[] = {{300, 4}, {1024, 4}, {80, 300}, {1024, kMaxCells}};
  for (const auto& size : sizes) {
    const int columns = size.columns;
    const int last = size.lines - 1;
    for (int unicode : {0, 1}) {
      SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(size.lines) + " unicode " +
                   std::to_string(unicode));
      table.setunicode(kUserVt, unicode);
      sim.setScreenSize(kOwnVt, 80, 25);
      sim.setScreenSize(kUserVt, columns, size.lines);
      fontandattach();
      std::string text = "left" + std::string(size_t(columns) - 9, '.') + "right";
      if (unicode) {
        sim.writeUnicode(kUserVt, last, std::u32string(text.begin(), text.end()));
      } else {
        std::vector<std::string> rows(static_cast<size_t>(size.lines));
        rows.back() = text;
        sim.writeScreen(kUserVt, rows);
      }
      sim.setCursor(kUserVt, columns - 2, last);
      ASSERT_EQ(sim.vtState(kUserVt).screen[columns > 255 ? 1 : 0], 255);  // all it can say
      refresh();
      // The own VT takes the user console's size and shows the row to its right edge.
      EXPECT_EQ(sim.vtState(kOwnVt).columns, columns);
      EXPECT_EQ(sim.vtState(kOwnVt).lines, size.lines);
      EXPECT_EQ(sim.screenText(kOwnVt, last), text);
      EXPECT_EQ(sim.screenText(kOwnVt, 0), "");
      EXPECT_EQ(sim.cursor(kOwnVt), std::make_pair(columns - 2, last));
    }
  }
}

// One memo serves both paths, keyed on the row's cells: a Unicode row whose characters
// change while its vcsa bytes stay (A and U+0141 both store 0x41 there) is drawn anew, and
// so is every row when the settings or the own VT's font change.
TEST_F(UnicodeMirrorTest, UnicodeRowsMemoizedOnTheirCharactersSettingsAndFont) {
  registeruser(0, 0, 1);
  fontandattach();
  sim.writeUnicode(kUserVt, 0, U"Ax");
  refresh();
  const std::vector<uint8_t> seen = sim.screenCells(kOwnVt, 0);
  refresh();
  EXPECT_EQ(sim.screenCells(kOwnVt, 0), seen);  // the memo's line is the pipeline's

  EXPECT_EQ(sim.screenText(kOwnVt, 0), "Ax");
  sim.writeUnicode(kUserVt, 0, U"\u0141x");  // not in the font
  ASSERT_EQ(sim.vtState(kUserVt).screen[4], 'A');
  refresh();
  EXPECT_EQ(sim.screenText(kOwnVt, 0), "?x");

  // Right to left, cell by cell: the same row moves to the right edge.
  table.setdirection(kUserVt, 1);
  refresh();
  EXPECT_EQ(sim.screenText(kOwnVt, 0).substr(78), "x?");

  // A font whose 'x' is another glyph: the row is drawn with it once the own VT has it.
  table.setdirection(kUserVt, 0);
  refresh();
  sim.setUnimap(kUserVt, {{'x', 'y'}});
  transferfont(*m().fonts, m().user.tty(), m().ownTty, kOwnVt);
  buildownfont(*m().fonts, m().ownTty);
  refresh();
  EXPECT_EQ(sim.screenText(kOwnVt, 0).substr(1, 1), "y");
}

TEST_F(UnicodeMirrorTest, TooWideIsRefusedOnce) {
  registeruser(1, 1, 0);
  sim.setScreenSize(kUserVt, kMaxCells + 1, 3);
  sim.writeScreen(kUserVt, {"hello"});
  keepmessages();
  refresh();
  refresh();
  EXPECT_EQ(keptout(),
            std::string("screen too wide, please report this to ") + kContactAddress + "\n");
  EXPECT_EQ(sim.screenText(kOwnVt, 0), "");
  EXPECT_EQ(sim.vtState(kOwnVt).columns, 80);
}

TEST_F(UnicodeMirrorTest, OlderKernelGivesTheSizeFromTheTerminalAndTheCursorFromTheHeader) {
  registeruser(0, 0, 0);
  sim.failRequest(kVtGetConsizeCsrpos, ENOTTY);
  sim.setScreenSize(kUserVt, 300, 3);
  sim.setScreenSize(kOwnVt, 300, 3);
  std::string text = std::string(299, ' ') + "z";
  sim.writeScreen(kUserVt, {text}, 100, 2);
  refresh();
  EXPECT_EQ(sim.screenText(kOwnVt, 0), text);
  EXPECT_EQ(sim.cursor(kOwnVt), std::make_pair(100, 2));
}

}  // namespace
