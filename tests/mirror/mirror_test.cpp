// The refresh with the real line pipeline: right-to-left CP1256 text reordered, its margins
// swapped and the cursor mapped along.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "vizo/transform.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

TEST_F(MirrorTest, RefreshShowsRightToLeftLineInVisualOrderWithMappedCursor) {
  ASSERT_EQ(initcharsets(), 0);
  attachuser(1, 1, kCharsetCp1256);
  m().lineCursor = LineCursor{};
  m().cursorTracking = 1;
  // Alef, beh, teh in CP1256, typed left to right in memory; the cursor just after them.
  sim.writeScreen(kUserVt, {"\xC7\xC8\xCA", "plain"}, 3, 0);
  refreshscreen(m());
  EXPECT_EQ(sim.screenText(kOwnVt, 0), "\xCA\xC8\xC7");
  EXPECT_EQ(sim.screenText(kOwnVt, 1).substr(75), "plain");
  // Just left of the last letter, off the screen's edge: the line's stages leave it there,
  // and the own VT shows it on the edge's cell.
  EXPECT_EQ(m().lineCursor.mappedColumn, -1);
  EXPECT_EQ(sim.cursor(kOwnVt), std::make_pair(0, 0));
}

// What every row of the user console becomes through the pipeline now, and the cursor column
// the cursor row gives: the mirror as a refresh without kept rows would show it.
struct Expected {
  std::vector<std::vector<uint8_t>> rows;
  int mappedColumn = 0;
};

Expected throughpipeline(SimConsole& sim, const ConsoleTable& table, LineCursor cursor, int lines) {
  const LineSettings settings = table.snapshot();
  const auto [column, row] = sim.cursor(kUserVt);
  Expected e;
  for (int r = 0; r < lines; ++r) {
    std::vector<uint8_t> cells = sim.screenCells(kUserVt, r);
    cursor.holdsCursor = r == row ? 1 : 0;
    cursor.cursorColumn = column;
    transformline(cells.data(), static_cast<int>(cells.size()), settings, cursor);
    if (r == row) e.mappedColumn = cursor.mappedColumn;
    e.rows.push_back(cells);
  }
  return e;
}

// A Persian console going through edits and setting changes: after every refresh, the first
// after a change and the one after it alike, the own VT holds exactly what the pipeline
// makes of each row.
TEST_F(MirrorTest, KeptRowsShowWhatThePipelineMakes) {
  ASSERT_EQ(initcharsets(), 0);
  attachuser(1, 1, kCharsetCp1256);
  m().lineCursor = LineCursor{};
  m().cursorTracking = 1;
  const std::vector<std::string> screen = {
      "\xE3\xD1\xCD\xC8\xC7 \xC8\xE5 vizo (12) \xC7\xE1\xDA\xD1\xC8\xED\xC9",
      "user@host:~$ ls -l",
      "",
      "-rw-r--r-- 1 user user 120 \xDF\xE4\xD3\xE6\xE1.txt",
      "  \xC7\xC8\xCA  ",
      "plain latin line, 42 items",
      "user@host:~$ "};
  sim.writeScreen(kUserVt, screen, 13, 6);

  const struct {
    const char* name;
    std::function<void()> change;
  } steps[] = {
      {"first", [&] {}},
      {"row 1 edited",
       [this] {
         sim.setCells(kUserVt, 1, {'U', 0x07, 's', 0x1F});
       }},
      {"row 3 to Persian",
       [this] {
         sim.setCells(kUserVt, 3, {0xC7, 0x07, 0xC8, 0x07});
       }},
      {"cursor to row 4", [this, &screen] { sim.writeScreen(kUserVt, screen, 3, 4); }},
      {"glyphs on", [&] { table.enableglyphs(-1, 1); }},
      {"glyph map loaded",
       [&] {
         for (int c = 0xC1; c <= 0xED; ++c)
           table.setglyphforms(-1, c, c, 0x80 + c % 64, 0xA0, 0xB0);
       }},
      {"one glyph entry", [&] { table.setglyphforms(-1, 0xC7, 0x41, 0x42, 0x43, 0x44); }},
      {"left to right", [&] { table.setdirection(-1, 0); }},
      {"hot key",
       [this] {
         sim.typeKeys(kOwnVt, bytes({kKeyDirection}));
         handlekey(m(), 0);
         sim.advanceClock(kLabelUsec);  // the key's label is not what this compares
       }},
      {"ISO-8859-6", [&] { table.setbidi(-1, 1, kCharsetIso88596); }},
      {"reordering off", [&] { table.setbidi(-1, 0, kCharsetCp1256); }},
      {"attach to another console",
       [&] {
         ASSERT_EQ(table.add(3), 1);
         table.setbidi(3, 1, kCharsetCp1256);
         table.setdirection(3, 1);
         applysettings(table, 3, m().user.tty());
       }},
      {"glyphs off", [&] { table.enableglyphs(-1, 0); }},
  };
  for (const auto& step : steps) {
    step.change();
    for (int round = 0; round < 2; ++round) {
      refreshscreen(m());
      const Expected want = throughpipeline(sim, table, m().lineCursor, 25);
      for (int r = 0; r < 25; ++r)
        ASSERT_EQ(sim.screenCells(kOwnVt, r), want.rows[r])
            << step.name << " round " << round << " row " << r;
      EXPECT_EQ(m().lineCursor.mappedColumn, want.mappedColumn) << step.name << " round " << round;
    }
  }
}

}  // namespace
