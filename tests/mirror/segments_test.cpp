// Segments through the refresh: an 8-bit console's frames found through the Unicode map its
// font transfer copies, a Unicode console's from its code points, and the setting as the
// console's record holds it.
#include <string>
#include <vector>

#include "fixture.h"
#include "vizo/transform.h"
#include "vizo/unicode.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

class SegmentsMirrorTest : public MirrorTest {
 protected:
  // The user console's font with these pairs (and ASCII), copied to the own VT as an attach
  // copies it.
  void fontandattach(std::vector<unipair> pairs, unsigned glyphs) {
    for (unsigned short c = 0x20; c < 0x7F; ++c) pairs.push_back({c, c});
    sim.setFont(kUserVt, glyphs, 16, 8, std::vector<uint8_t>(glyphs * 32, 0));
    sim.setUnimap(kUserVt, pairs);
    applysettings(table, kUserVt, m().user.tty());
    transferfont(*m().fonts, m().user.tty(), m().ownTty, kOwnVt);
    buildownfont(*m().fonts, m().ownTty);
  }

  std::string ownrow(int row, size_t cells) const {
    const std::vector<uint8_t> c = sim.screenCells(kOwnVt, row);
    std::string out;
    for (size_t i = 0; i < cells; ++i) out.push_back(static_cast<char>(c[2 * i]));
    return out;
  }
};

// A CP1256 console drawn with a PC font: 0xB3 is its vertical line, though CP1256 reads the
// byte as a superscript three. A new console has segments on.
TEST_F(SegmentsMirrorTest, EightBitFramesFromTheTransferredUnicodeMap) {
  attachuser(1, 0);
  fontandattach({{0x2502, 0xB3}}, 256);
  const std::string row =
      "\xB3\xC7\xC8  \xB3"
      "cd  \xB3";  // alef beh in a box, cd in another
  sim.writeScreen(kUserVt, {row});
  refreshscreen(m());
  EXPECT_EQ(ownrow(0, 11),
            "\xB3  \xC8\xC7\xB3"
            "cd  \xB3");
  EXPECT_EQ(sim.screenText(kOwnVt, 0).size(), 11u);  // the blank rest of the row stays

  // Off: the whole row is one right-to-left line, pushed to the right edge.
  table.setsegments(kUserVt, 0);
  refreshscreen(m());
  EXPECT_EQ(sim.screenText(kOwnVt, 0), std::string(69, ' ') +
                                           "\xB3"
                                           "cd  \xB3  \xC8\xC7\xB3");
  EXPECT_EQ(table.snapshot().segments, 0);
}

TEST_F(SegmentsMirrorTest, UnicodeFramesFromVcsu) {
  attachuser(1, 0);
  table.setunicode(kUserVt, 1);
  std::vector<unipair> pairs = {{0x2502, 0xB3}, {0x0628, 0xC8}};  // beh, with every form
  for (unsigned short f = 0xFE8F; f <= 0xFE92; ++f) pairs.push_back({f, 0xC8});
  fontandattach(pairs, 256);
  sim.writeUnicode(kUserVt, 0, U"│\u0628  │ab  │");
  refreshscreen(m());
  EXPECT_EQ(ownrow(0, 10),
            "\xB3  \xC8\xB3"
            "ab  \xB3");
}

// The lines the pipeline transformed since the count was last cleared.
int transformed = 0;
void countingstage(uint8_t* line, int length, const LineSettings& settings, LineCursor& cursor,
                   RowBoxes* boxes) {
  ++transformed;
  transformline(line, length, settings, cursor, boxes);
}

// A checklist drawn with ASCII lines: a Persian item decides its box, and the Latin item
// below takes its side. Only the rows whose cells or box changed go through the pipeline.
TEST_F(SegmentsMirrorTest, OneBoxOneSideAndOnlyTheRowsItChanges) {
  attachuser(1, 0);
  applysettings(table, kUserVt, m().user.tty());
  const std::string top = "+------------+";
  auto screen = [&](const std::string& first, const std::string& shell) {
    return std::vector<std::string>{top, "|[ ] " + first, "|[ ] Orange  |", top, shell};
  };
  // How many rows a refresh put through the pipeline.
  auto refreshed = [&] {
    transformed = 0;
    refreshscreen(m(), countingstage);
    return transformed;
  };
  sim.writeScreen(kUserVt, screen("\xD3\xC8      |", "$ ls"));
  // Every row once, and the Latin item again once its box's side is known.
  EXPECT_EQ(refreshed(), 26);
  EXPECT_EQ(sim.screenText(kOwnVt, 1), "|      \xC8\xD3 [ ]|");
  EXPECT_EQ(sim.screenText(kOwnVt, 2), "|  Orange [ ]|");

  EXPECT_EQ(refreshed(), 0);

  // The first item in Latin: the box reads left to right, and the row below it, whose cells
  // did not change, follows.
  sim.writeScreen(kUserVt, screen("Apple   |", "$ ls"));
  EXPECT_EQ(refreshed(), 2);
  EXPECT_EQ(sim.screenText(kOwnVt, 1), "|[ ] Apple   |");
  EXPECT_EQ(sim.screenText(kOwnVt, 2), "|[ ] Orange  |");

  // A row outside the box changes alone.
  sim.writeScreen(kUserVt, screen("Apple   |", "$ ls -l"));
  EXPECT_EQ(refreshed(), 1);
}

// A row changed in the same refresh as its box's side: it goes through the pipeline twice,
// and is written even when the second time gives what the first did.
TEST_F(SegmentsMirrorTest, ARowChangedWithItsBoxsSideIsWritten) {
  attachuser(1, 0);
  applysettings(table, kUserVt, m().user.tty());
  const std::string top = "+------------+";
  sim.writeScreen(kUserVt, {top, "|[ ] \xD3\xC8      |", "|[ ] Orange  |", top});
  refreshscreen(m());
  EXPECT_EQ(sim.screenText(kOwnVt, 2), "|  Orange [ ]|");
  // The box turns left to right as the item below is cleared: blank either way.
  sim.writeScreen(kUserVt, {top, "|[ ] Apple   |", "|            |", top});
  refreshscreen(m());
  EXPECT_EQ(sim.screenText(kOwnVt, 1), "|[ ] Apple   |");
  EXPECT_EQ(sim.screenText(kOwnVt, 2), "|            |");
}

}  // namespace
