// The screen refresh against a recording line pipeline: what each line is handed, where it
// lands on the own VT, the one read and the writes of changed rows, and the cursor column
// written back.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "recording_pipeline.h"

namespace {

const std::vector<std::string> kScreen = {"0123456789", "abcdefghij", "klmnopqrst", "uvwxyz",
                                          "",           "cursor row", "",           "last"};

class RefreshTest : public MirrorTest {
 protected:
  void SetUp() override {
    MirrorTest::SetUp();
    seenLines.clear();
    m().lineCursor = LineCursor{};
    setlive(0, 0);
  }

  void setlive(int bidi, int direction) {
    LineSettings live = table.snapshot();
    live.bidi = bidi;
    live.direction = direction;
    table.setlive(live);
  }

  void refresh() { refreshscreen(m(), recordline); }

  // The header as the refresh wrote it last, alone or before the rows in one write from
  // offset 0: its sizes, and the cursor it moved the own VT's to. Empty when no write of
  // the record started with a header.
  std::string lastheader() const {
    long at = -1;
    bool header = false;
    for (const SimCall& c : sim.calls()) {
      if (c.path != "/dev/vcsa8") continue;
      if (c.name == "seek") at = c.result;
      if (c.name != "write") continue;
      header |= at == 0 && c.result >= 4;
      at += c.result;
    }
    if (!header) return "";
    const auto [column, row] = sim.cursor(kOwnVt);
    return bytes({m().screenHeader.lines, m().screenHeader.columns, column, row});
  }

  // Bytes of the user console's screen memory up to row `row`, plus `cells` more of it.
  static size_t upto(int row, int cells) { return 4 + 160 * static_cast<size_t>(row) + 2 * cells; }

  // The first n rows of kScreen as the recording pipeline leaves them right to left.
  static std::vector<std::string> reversedrows(int n) {
    std::vector<std::string> out;
    for (int r = 0; r < n; ++r) {
      std::string row = kScreen[r] + std::string(80 - kScreen[r].size(), ' ');
      std::reverse(row.begin(), row.end());
      row.erase(row.find_last_not_of(' ') + 1);
      out.push_back(row);
    }
    return out;
  }

  std::vector<std::string> ownrows(int n) const {
    std::vector<std::string> out;
    for (int r = 0; r < n; ++r) out.push_back(sim.screenText(kOwnVt, r));
    return out;
  }
};

TEST_F(RefreshTest, CopiesEveryRowFromOneReadInOneWrite) {
  sim.writeScreen(kUserVt, kScreen, 3, 1);
  refresh();
  EXPECT_EQ(ownrows(8), kScreen);
  EXPECT_EQ(sim.cursor(kOwnVt), std::make_pair(3, 1));
  ASSERT_EQ(seenLines.size(), 25u);
  for (const SeenLine& s : seenLines) EXPECT_EQ(s.length, 160);
  // The whole screen in one read, no key polled in between, and every row in one write
  // with the header before them: the writer on the console waits for each access.
  ASSERT_EQ(sim.count("read"), 1);
  EXPECT_EQ(sim.calls("read")[0].result, 4 + 25 * 160);
  EXPECT_EQ(sim.count("waitreadable"), 0);
  std::vector<long> writes;
  for (const SimCall& c : sim.calls("write")) writes.push_back(c.result);
  EXPECT_EQ(writes, (std::vector<long>{4 + 25 * 160}));
  // Fixed offsets: both devices from 0; the terminal is not asked for a size the header
  // tells exactly.
  std::vector<std::pair<int, long>> seeks;
  for (const SimCall& c : sim.calls("seek")) seeks.emplace_back(c.vt, c.result);
  EXPECT_EQ(seeks, (std::vector<std::pair<int, long>>{{kUserVt, 0}, {kOwnVt, 0}}));
  EXPECT_EQ(sim.count("ioctl", kVtGetConsizeCsrpos), 0);
  EXPECT_EQ(lastheader(), bytes({25, 80, 3, 1}));
}

// Only the rows whose transformed content changed are written, each run of them at its
// offset; the cursor always.
TEST_F(RefreshTest, WritesOnlyTheRowsThatChanged) {
  sim.writeScreen(kUserVt, kScreen, 3, 1);
  refresh();
  sim.clearCalls();
  sim.setCells(kUserVt, 2, {'K', 0x07, 'L', 0x07});
  sim.setCells(kUserVt, 3, {'U', 0x07});
  sim.setCells(kUserVt, 7, {'L', 0x07});
  sim.setCursor(kUserVt, 6, 1);
  refresh();
  std::vector<std::pair<long, long>> writes;  // offset, bytes
  long at = -1;
  for (const SimCall& c : sim.calls()) {
    if (c.vt != kOwnVt) continue;
    if (c.name == "seek") at = c.result;
    if (c.name == "write") writes.emplace_back(at, c.result);
  }
  EXPECT_EQ(writes,
            (std::vector<std::pair<long, long>>{{4 + 2 * 160, 320}, {4 + 7 * 160, 160}, {0, 4}}));
  std::vector<std::string> want = kScreen;
  want[2] = "KLmnopqrst";
  want[3] = "Uvwxyz";
  want[7] = "Last";
  EXPECT_EQ(ownrows(8), want);
  EXPECT_EQ(sim.cursor(kOwnVt), std::make_pair(6, 1));
}

// What the own VT shows is known only while this mirror alone wrote it: after
// forgetownscreen (an attach) every row is written again.
TEST_F(RefreshTest, ForgottenScreenIsWrittenWhole) {
  sim.writeScreen(kUserVt, kScreen);
  refresh();
  sim.writeScreen(kOwnVt, {"scribbled"});
  refresh();
  EXPECT_EQ(sim.screenText(kOwnVt, 0), "scribbled");
  forgetownscreen(m());
  refresh();
  EXPECT_EQ(ownrows(8), kScreen);
}

struct CursorRowCase {
  const char* name;
  int tracking;
  int holdingRow;  // -1: none
};

class CursorRowTest : public RefreshTest, public ::testing::WithParamInterface<CursorRowCase> {};

TEST_P(CursorRowTest, OnlyTheCursorRowHoldsTheCursorWhileTracking) {
  const CursorRowCase& c = GetParam();
  m().cursorTracking = c.tracking;
  m().lineCursor.cursorColumn = 42;
  sim.writeScreen(kUserVt, kScreen, 17, 5);
  refresh();
  ASSERT_EQ(seenLines.size(), 25u);
  for (int r = 0; r < 25; ++r) {
    const SeenLine& s = seenLines[r];
    EXPECT_EQ(s.holdsCursor, r == c.holdingRow ? 1 : 0) << r;
    // The column is handed over with the cursor row and stays as it was before it.
    EXPECT_EQ(s.cursorColumn, c.holdingRow >= 0 && r >= c.holdingRow ? 17 : 42) << r;
  }
  EXPECT_EQ(m().lineCursor.holdsCursor, 0);
}

INSTANTIATE_TEST_SUITE_P(Refresh, CursorRowTest,
                         ::testing::Values(CursorRowCase{"Tracking", 1, 5},
                                           CursorRowCase{"NotTracking", 0, -1}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RefreshTest, ZeroLinesWritesOnlyTheMappedHeader) {
  sim.setScreenSize(kUserVt, 80, 0);
  setlive(0, 1);
  refresh();
  EXPECT_TRUE(seenLines.empty());
  EXPECT_EQ(sim.count("read"), 1);
  EXPECT_EQ(sim.count("write"), 1);
  EXPECT_EQ(lastheader(), bytes({0, 80, 79, 0}));
}

TEST_F(RefreshTest, WidestScreenFillsTheLineBuffer) {
  sim.setScreenSize(kUserVt, 255, 3);
  sim.setScreenSize(kOwnVt, 255, 3);
  const std::vector<std::string> rows = {std::string(254, 'w') + "e", "x", std::string(255, 'z')};
  sim.writeScreen(kUserVt, rows, 254, 2);
  refresh();
  ASSERT_EQ(seenLines.size(), 3u);
  for (const SeenLine& s : seenLines) EXPECT_EQ(s.length, 510);
  EXPECT_EQ(ownrows(3), rows);
  EXPECT_EQ(lastheader(), bytes({3, 255, 254, 2}));
}

struct ColumnCase {
  const char* name;
  int bidi;
  int direction;
  int mappedColumn;
  int cursorColumn;
  int written;
};

class CursorColumnTest : public RefreshTest, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(CursorColumnTest, HeaderCarriesTheMappedColumn) {
  const ColumnCase& c = GetParam();
  setlive(c.bidi, c.direction);
  m().lineCursor.mappedColumn = c.mappedColumn;
  sim.writeScreen(kUserVt, kScreen, c.cursorColumn, 6);
  refresh();
  EXPECT_EQ(lastheader(), bytes({25, 80, c.written, 6}));
  EXPECT_EQ(m().screenHeader.cursorColumn, c.written);
  EXPECT_EQ(m().screenHeader.cursorRow, 6);
}

INSTANTIATE_TEST_SUITE_P(Refresh, CursorColumnTest,
                         ::testing::Values(ColumnCase{"BidiTakesMapped", 1, 0, 12, 5, 12},
                                           ColumnCase{"BidiLeftOfTheEdgeIsColumn0", 1, 1, -1, 5, 0},
                                           ColumnCase{"BidiRightOfTheEdgeIsTheLastColumn", 1, 1,
                                                      300, 5, 79},
                                           ColumnCase{"DirectionMirrorsLeftEdge", 0, 1, 12, 0, 79},
                                           ColumnCase{"DirectionMirrorsRightEdge", 0, 1, 12, 79, 0},
                                           ColumnCase{"NeitherKeepsColumn", 0, 0, 12, 33, 33}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RefreshTest, ShortHeaderReadKeepsTheEarlierBytes) {
  // A kernel without the size-and-cursor request: the cursor comes from the header.
  sim.failRequest(kVtGetConsizeCsrpos, ENOTTY);
  sim.writeScreen(kUserVt, kScreen, 3, 1);
  refresh();
  sim.writeScreen(kUserVt, kScreen, 7, 4);
  sim.shortRead("/dev/vcsa2", 2, 1);
  refresh();
  EXPECT_EQ(lastheader(), bytes({25, 80, 3, 1}));
}

TEST_F(RefreshTest, ShortReadKeepsTheRestOfThePreviousScreen) {
  sim.writeScreen(kUserVt, kScreen);
  refresh();
  std::vector<std::string> upper = kScreen;
  for (std::string& row : upper)
    for (char& ch : row) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  sim.writeScreen(kUserVt, upper);
  sim.shortRead("/dev/vcsa2", upto(1, 5), 1);
  refresh();
  EXPECT_EQ(sim.screenText(kOwnVt, 0), upper[0]);
  EXPECT_EQ(sim.screenText(kOwnVt, 1), "ABCDEfghij");
  EXPECT_EQ(sim.screenText(kOwnVt, 2), kScreen[2]);
  refresh();
  EXPECT_EQ(ownrows(8), upper);
}

// Rows a short write did not reach are written again by the next refresh.
TEST_F(RefreshTest, ShortWriteIsMadeGoodByTheNextRefresh) {
  sim.writeScreen(kUserVt, kScreen);
  sim.shortWrite("/dev/vcsa8", 4 + 160 + 10, 1);  // the header, row 0 and 5 cells of row 1
  refresh();
  EXPECT_EQ(sim.screenText(kOwnVt, 0), kScreen[0]);
  EXPECT_EQ(sim.screenText(kOwnVt, 1), "abcde");
  EXPECT_EQ(sim.screenText(kOwnVt, 2), "");
  sim.clearCalls();
  refresh();
  EXPECT_EQ(ownrows(8), kScreen);
  ASSERT_EQ(sim.count("write"), 2);
  EXPECT_EQ(sim.calls("write")[0].result, 24 * 160);  // rows 1 to 24
}

// The refresh takes no key: a hot key typed meanwhile waits for the loop, and the refresh
// after it shows every line under the new direction.
TEST_F(RefreshTest, RefreshTakesNoKeys) {
  attachuser(0, 0);
  sim.writeScreen(kUserVt, kScreen, 2, 0);
  sim.typeKeys(kOwnVt, bytes({kKeyDirection}));
  m().refreshNow = 0;
  refresh();
  ASSERT_EQ(seenLines.size(), 25u);
  for (int r = 0; r < 25; ++r) EXPECT_EQ(seenLines[r].direction, 0) << r;
  EXPECT_EQ(ownrows(8), kScreen);
  EXPECT_EQ(sim.vtState(kOwnVt).typed.size(), 1u);

  handlekey(m(), 0);
  EXPECT_EQ(m().refreshNow, 1);
  sim.advanceClock(kLabelUsec);  // the key's label has had its time
  seenLines.clear();
  refresh();
  EXPECT_EQ(seenLines.size(), 25u);
  EXPECT_EQ(ownrows(8), reversedrows(8));
  EXPECT_EQ(lastheader(), bytes({25, 80, 77, 0}));
}

// A key whose injection reopened the user console's devices: the next refresh reads the
// new descriptor the loop hands it.
TEST_F(RefreshTest, RefreshAfterAReopenReadsTheNewDescriptor) {
  sim.writeScreen(kUserVt, kScreen);
  const int handed = m().user.vcsa();
  sim.typeKeys(kOwnVt, "a");
  sim.failRequest(TIOCSTI, EBADF, 1);
  handlekey(m(), 0);
  EXPECT_NE(m().user.vcsa(), handed);
  EXPECT_EQ(sim.injected(kUserVt), "a");
  refresh();
  EXPECT_EQ(ownrows(8), kScreen);
}

// --- Rows kept from the last refresh.

// The own VT's cells and cursor: all that a refresh leaves there.
struct OwnScreen {
  std::vector<std::vector<uint8_t>> rows;
  std::pair<int, int> cursor;
  bool operator==(const OwnScreen&) const = default;
};

class RowCacheTest : public RefreshTest {
 protected:
  void SetUp() override {
    RefreshTest::SetUp();
    attachuser(0, 1);
    m().cursorTracking = 1;
    sim.writeScreen(kUserVt, kScreen, 4, 5);
  }

  OwnScreen own() const {
    OwnScreen o;
    for (int r = 0; r < 25; ++r) o.rows.push_back(sim.screenCells(kOwnVt, r));
    o.cursor = sim.cursor(kOwnVt);
    return o;
  }

  // The rows that went through the pipeline in the last refresh.
  std::vector<std::string> seentexts() const {
    std::vector<std::string> out;
    for (const SeenLine& s : seenLines) {
      std::string t = s.text;
      t.erase(t.find_last_not_of(' ') + 1);
      out.push_back(t);
    }
    return out;
  }

  void refreshfresh() {
    seenLines.clear();
    sim.clearCalls();
    refresh();
  }
};

TEST_F(RowCacheTest, UnchangedScreenRedoesOnlyTheCursorRowAndWritesOnlyTheCursor) {
  for (int tracking : {1, 0}) {
    m().cursorTracking = tracking;
    table.setdirection(-1, 1);  // a fresh start for each round
    refreshfresh();
    ASSERT_EQ(seenLines.size(), 25u);
    const OwnScreen first = own();
    const int reads = sim.count("read");
    const int writes = sim.count("write");

    refreshfresh();
    if (tracking) {
      ASSERT_EQ(seenLines.size(), 1u);
      EXPECT_EQ(seenLines[0].holdsCursor, 1);
      EXPECT_EQ(seentexts(), (std::vector<std::string>{"cursor row"}));
    } else {
      EXPECT_TRUE(seenLines.empty());
    }
    EXPECT_EQ(own(), first) << tracking;
    EXPECT_EQ(ownrows(8), reversedrows(8));
    // The same one read; only the header is written, the rows being as they were.
    EXPECT_EQ(sim.count("read"), reads);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(sim.count("write"), 1);
    EXPECT_GE(writes, 1);
  }
}

struct LineChange {
  const char* name;
  std::vector<uint8_t> row3;  // the new cells of row 3 (the rest of the row as it was)
};

class ChangedLineTest : public RowCacheTest, public ::testing::WithParamInterface<LineChange> {};

TEST_P(ChangedLineTest, OnlyThatLineIsTransformedAgain) {
  refreshfresh();
  sim.setCells(kUserVt, 3, GetParam().row3);
  const std::vector<uint8_t> changed = sim.screenCells(kUserVt, 3);
  refreshfresh();
  ASSERT_EQ(seenLines.size(), 2u);
  std::string text;
  for (size_t i = 0; i < changed.size(); i += 2) text.push_back(static_cast<char>(changed[i]));
  EXPECT_EQ(seenLines[0].text, text);
  EXPECT_EQ(seenLines[1].holdsCursor, 1);
  // Row 3 shows its new cells right to left; the others are as they were.
  std::vector<uint8_t> want(changed.size());
  for (size_t c = 0; c < changed.size(); c += 2) {
    want[changed.size() - 2 - c] = changed[c];
    want[changed.size() - 1 - c] = changed[c + 1];
  }
  EXPECT_EQ(sim.screenCells(kOwnVt, 3), want);
  std::vector<std::string> rows = reversedrows(8);
  rows.erase(rows.begin() + 3);
  std::vector<std::string> shown = ownrows(8);
  shown.erase(shown.begin() + 3);
  EXPECT_EQ(shown, rows);

  // And the next refresh takes the new line from the cache too.
  refreshfresh();
  EXPECT_EQ(seenLines.size(), 1u);
  EXPECT_EQ(sim.screenCells(kOwnVt, 3), want);
}

INSTANTIATE_TEST_SUITE_P(Refresh, ChangedLineTest,
                         ::testing::Values(LineChange{"Character", {'U', 0x07}},
                                           LineChange{"AttributeOnly", {'u', 0x1E}},
                                           LineChange{"LastCell", std::vector<uint8_t>(158, 0)}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RowCacheTest, NewWidthTransformsEveryLine) {
  refreshfresh();
  sim.setScreenSize(kUserVt, 40, 25);
  sim.setScreenSize(kOwnVt, 40, 25);
  sim.writeScreen(kUserVt, kScreen, 4, 5);
  refreshfresh();
  ASSERT_EQ(seenLines.size(), 25u);
  for (const SeenLine& s : seenLines) EXPECT_EQ(s.length, 80);
  EXPECT_EQ(sim.screenText(kOwnVt, 0), std::string(30, ' ') + "9876543210");
}

struct SettingChange {
  const char* name;
  std::function<void(SimConsole&, ConsoleTable&, Mirror&)> change;
  bool invalidates;
};

class SettingChangeTest : public RowCacheTest,
                          public ::testing::WithParamInterface<SettingChange> {};

TEST_P(SettingChangeTest, EveryLineIsTransformedAgainAfterAChange) {
  const SettingChange& c = GetParam();
  ASSERT_EQ(table.add(3), 1);
  table.enableglyphs(-1, 1);
  refreshfresh();
  ASSERT_EQ(seenLines.size(), 25u);
  refreshfresh();
  ASSERT_EQ(seenLines.size(), 1u);

  c.change(sim, table, m());
  refreshfresh();
  EXPECT_EQ(seenLines.size(), c.invalidates ? 25u : 1u);
  // The next one finds the lines made under the new settings.
  refreshfresh();
  EXPECT_EQ(seenLines.size(), 1u);
  EXPECT_EQ(ownrows(8), seenLines[0].direction ? reversedrows(8) : kScreen);
}

INSTANTIATE_TEST_SUITE_P(
    Refresh, SettingChangeTest,
    ::testing::Values(
        SettingChange{"HotKeyDirection",
                      [](SimConsole& s, ConsoleTable& table, Mirror& m) {
                        s.typeKeys(kOwnVt, bytes({kKeyDirection}));
                        handlekey(m, 0);
                        EXPECT_EQ(table.snapshot().direction, 0);
                        s.advanceClock(kLabelUsec);
                      },
                      true},
        SettingChange{
            "SetDirection",
            [](SimConsole&, ConsoleTable& table, Mirror&) { table.setdirection(kUserVt, 0); },
            true},
        SettingChange{"SetBidiApproximation",
                      [](SimConsole&, ConsoleTable& table, Mirror&) {
                        table.setbidi(-1, 0, kCharsetIso88596);
                      },
                      true},
        SettingChange{"ProcessGlyphOff",
                      [](SimConsole&, ConsoleTable& table, Mirror&) { table.enableglyphs(-1, 0); },
                      true},
        SettingChange{"ProcessGlyphAgainClearsTheMap",
                      [](SimConsole&, ConsoleTable& table, Mirror&) { table.enableglyphs(-1, 1); },
                      true},
        SettingChange{"LoadGlyphMap",
                      [](SimConsole&, ConsoleTable& table, Mirror&) {
                        table.setglyphforms(-1, 'a', 1, 2, 3, 4);
                      },
                      true},
        SettingChange{"Attach",
                      [](SimConsole&, ConsoleTable& table, Mirror& m) {
                        applysettings(table, kUserVt, m.user.tty());
                      },
                      true},
        SettingChange{"RemoveOtherConsole",
                      [](SimConsole&, ConsoleTable& table, Mirror&) { removeconsole(table, 3); },
                      true},
        SettingChange{"SetSegments",
                      [](SimConsole&, ConsoleTable& table, Mirror&) { table.setsegments(-1, 0); },
                      true},
        // The frames of an 8-bit console's font change with no setting of the table.
        SettingChange{"FontFrames",
                      [](SimConsole& s, ConsoleTable&, Mirror& m) {
                        s.setUnimap(kUserVt, {{0x2502, 0xB3}});
                        transferfont(*m.fonts, m.user.tty(), m.ownTty, kOwnVt);
                        buildownfont(*m.fonts, m.ownTty);
                      },
                      true},
        SettingChange{
            "DefaultKeymapOnly",
            [](SimConsole&, ConsoleTable& table, Mirror&) { table.setdefaultkeymap("us"); },
            false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RowCacheTest, ShortReadComparesWhatTheBufferHolds) {
  refreshfresh();
  // Row 1 changes; a short read delivers five of its new cells, the rest of the buffer
  // still holds the screen as the last refresh read it.
  sim.setCells(kUserVt, 1, {'A', 0x07, 'B', 0x07, 'C', 0x07, 'D', 0x07, 'E', 0x07, 'F', 0x07});
  std::string read = "ABCDEfghij" + std::string(70, ' ');
  std::string want(read.rbegin(), read.rend());
  want.erase(want.find_last_not_of(' ') + 1);
  for (int round = 0; round < 2; ++round) {
    sim.shortRead("/dev/vcsa2", upto(1, 5), 1);
    refreshfresh();
    EXPECT_EQ(sim.screenText(kOwnVt, 1), want) << round;
    // The same short read again finds the same buffer, already transformed.
    const std::vector<std::string> seen = seentexts();
    const bool redone = std::find(seen.begin(), seen.end(), "ABCDEfghij") != seen.end();
    EXPECT_EQ(redone, round == 0) << round;
  }
  // Read whole again, row 1 is made anew.
  refreshfresh();
  const std::vector<std::string> seen = seentexts();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "ABCDEFghij"), seen.end());
  std::vector<std::string> rows = reversedrows(8);
  std::string row1 = "ABCDEFghij" + std::string(70, ' ');
  rows[1].assign(row1.rbegin(), row1.rend());
  rows[1].erase(rows[1].find_last_not_of(' ') + 1);
  EXPECT_EQ(ownrows(8), rows);
}

}  // namespace
