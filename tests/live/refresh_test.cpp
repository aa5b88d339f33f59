// The screen refresh against a recording line pipeline: what each line is handed, where it
// lands on the own VT, the key polls and the cursor column written back.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "live.h"
#include "recording_pipeline.h"

namespace {

const std::vector<std::string> kScreen = {"0123456789", "abcdefghij", "klmnopqrst", "uvwxyz",
                                          "",           "cursor row", "",           "last"};

class RefreshTest : public LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    seenLines.clear();
    lineCursor = LineCursor{};
    setlive(0, 0);
  }

  static void setlive(int bidi, int direction) {
    std::lock_guard<std::mutex> hold(stateLock);
    liveSettings.bidi = bidi;
    liveSettings.direction = direction;
  }

  void refresh() { refreshscreen(mirrorState.ownVcsa, mirrorState.userVcsa, recordline); }

  // The header as the refresh wrote it last: its sizes, and the cursor it moved the own VT's
  // to. Empty when the last write to the own screen device was not a header.
  std::string lastheader() const {
    const std::vector<SimCall> writes = sim.calls("write");
    auto last = std::find_if(writes.rbegin(), writes.rend(),
                             [](const SimCall& c) { return c.vt == kOwnVt; });
    if (last == writes.rend() || last->arg != 4 || last->result != 4) return "";
    const auto [column, row] = sim.cursor(kOwnVt);
    return bytes({screenHeader.lines, screenHeader.columns, column, row});
  }

  // Runs f at the poll after line `line` (0-based) of the next refresh.
  void atpoll(int line, std::function<void(SimConsole&)> f) {
    auto polls = std::make_shared<int>(0);
    sim.setHook([polls, line, f](SimConsole& s, const SimCall& c) {
      if (c.name == "waitreadable" && (*polls)++ == line) f(s);
    });
  }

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

TEST_F(RefreshTest, CopiesEveryRowWithOneZeroPollAfterEach) {
  sim.writeScreen(kUserVt, kScreen, 3, 1);
  refresh();
  EXPECT_EQ(ownrows(8), kScreen);
  EXPECT_EQ(sim.cursor(kOwnVt), std::make_pair(3, 1));
  ASSERT_EQ(seenLines.size(), 25u);
  for (const SeenLine& s : seenLines) EXPECT_EQ(s.length, 160);
  const std::vector<SimCall> polls = sim.calls("waitreadable");
  ASSERT_EQ(polls.size(), 25u);
  for (const SimCall& p : polls) {
    EXPECT_EQ(p.arg, 0);
    EXPECT_EQ(p.vt, kOwnVt);
  }
  // Fixed offsets: user device from 0, own device from the cells, then back to the header.
  std::vector<std::pair<int, long>> seeks;
  for (const SimCall& c : sim.calls("seek")) seeks.emplace_back(c.vt, c.result);
  EXPECT_EQ(seeks, (std::vector<std::pair<int, long>>{{kUserVt, 0}, {kOwnVt, 4}, {kOwnVt, 0}}));
  EXPECT_EQ(lastheader(), bytes({25, 80, 3, 1}));
}

struct CursorRowCase {
  const char* name;
  int tracking;
  int holdingRow;  // -1: none
};

class CursorRowTest : public RefreshTest, public ::testing::WithParamInterface<CursorRowCase> {};

TEST_P(CursorRowTest, OnlyTheCursorRowHoldsTheCursorWhileTracking) {
  const CursorRowCase& c = GetParam();
  mirrorState.cursorTracking = c.tracking;
  lineCursor.cursorColumn = 42;
  sim.writeScreen(kUserVt, kScreen, 17, 5);
  refresh();
  ASSERT_EQ(seenLines.size(), 25u);
  for (int r = 0; r < 25; ++r) {
    const SeenLine& s = seenLines[r];
    EXPECT_EQ(s.holdsCursor, r == c.holdingRow ? 1 : 0) << r;
    // The column is handed over with the cursor row and stays as it was before it.
    EXPECT_EQ(s.cursorColumn, c.holdingRow >= 0 && r >= c.holdingRow ? 17 : 42) << r;
  }
  EXPECT_EQ(lineCursor.holdsCursor, 0);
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
  EXPECT_EQ(sim.count("waitreadable"), 0);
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
  lineCursor.mappedColumn = c.mappedColumn;
  sim.writeScreen(kUserVt, kScreen, c.cursorColumn, 6);
  refresh();
  EXPECT_EQ(lastheader(), bytes({25, 80, c.written, 6}));
  EXPECT_EQ(screenHeader.cursorColumn, c.written);
  EXPECT_EQ(screenHeader.cursorRow, 6);
}

INSTANTIATE_TEST_SUITE_P(Refresh, CursorColumnTest,
                         ::testing::Values(ColumnCase{"BidiTakesMapped", 1, 0, 12, 5, 12},
                                           ColumnCase{"BidiMinusOneIs255", 1, 1, -1, 5, 255},
                                           ColumnCase{"BidiLowEightBits", 1, 1, 300, 5, 44},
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

TEST_F(RefreshTest, ShortLineReadKeepsTheRestOfThePreviousLine) {
  sim.writeScreen(kUserVt, kScreen);
  atpoll(0, [](SimConsole& s) { s.shortRead("/dev/vcsa2", 10, 1); });
  refresh();
  ASSERT_GE(seenLines.size(), 2u);
  EXPECT_EQ(seenLines[1].text.substr(0, 10), "abcde56789");
  EXPECT_EQ(sim.screenText(kOwnVt, 1), "abcde56789");
  for (const SimCall& w : sim.calls("write")) EXPECT_TRUE(w.arg == 160 || w.arg == 4);
}

TEST_F(RefreshTest, ShortWriteShiftsTheRestUntilTheNextRefresh) {
  sim.writeScreen(kUserVt, kScreen);
  atpoll(0, [](SimConsole& s) { s.shortWrite("/dev/vcsa8", 10, 1); });
  refresh();
  // Row 1 got five cells; row 2 went on from there, and nothing was written twice.
  EXPECT_EQ(sim.screenText(kOwnVt, 1), "abcdeklmnopqrst");
  EXPECT_EQ(sim.screenText(kOwnVt, 2).substr(0, 11), "     uvwxyz");
  EXPECT_EQ(sim.count("write"), 26);

  sim.setHook(nullptr);
  refresh();
  EXPECT_EQ(ownrows(8), kScreen);
}

TEST_F(RefreshTest, HotKeyMidRefreshChangesOnlyLaterLinesAndTheHeader) {
  attachuser(0, 0);
  sim.writeScreen(kUserVt, kScreen, 2, 0);
  sim.typeKeys(kOwnVt, bytes({kKeyDirection}));
  mirrorState.refreshNow = 0;
  // The key's label has had its time by the end of this refresh.
  atpoll(1, [](SimConsole& s) { s.advanceClock(kLabelUsec); });
  refresh();
  ASSERT_EQ(seenLines.size(), 25u);
  EXPECT_EQ(seenLines[0].direction, 0);
  for (int r = 1; r < 25; ++r) EXPECT_EQ(seenLines[r].direction, 1) << r;
  EXPECT_EQ(sim.screenText(kOwnVt, 0), kScreen[0]);
  EXPECT_EQ(sim.screenText(kOwnVt, 1), std::string(70, ' ') + "jihgfedcba");
  EXPECT_EQ(lastheader(), bytes({25, 80, 77, 0}));
  EXPECT_EQ(mirrorState.refreshNow, 1);

  // The refresh that the key asked for shows every line under the new direction: the one
  // line done under the old one is transformed again, the others already were.
  seenLines.clear();
  refresh();
  ASSERT_EQ(seenLines.size(), 1u);
  EXPECT_EQ(seenLines[0].text.substr(0, 10), kScreen[0]);
  EXPECT_EQ(seenLines[0].direction, 1);
  EXPECT_EQ(ownrows(8), reversedrows(8));
}

TEST_F(RefreshTest, ReopenDuringRefreshGoesOnWithTheHandedDescriptor) {
  sim.writeScreen(kUserVt, kScreen);
  const int handed = mirrorState.userVcsa;
  sim.typeKeys(kOwnVt, "a");
  sim.failRequest(TIOCSTI, EIO, 1);
  refresh();
  EXPECT_NE(mirrorState.userVcsa, handed);
  EXPECT_EQ(sim.injected(kUserVt), "a");
  // Every line is still written; reads on the closed descriptor delivered nothing.
  EXPECT_EQ(seenLines.size(), 25u);
  for (int r = 1; r < 8; ++r) EXPECT_EQ(sim.screenText(kOwnVt, r), kScreen[0]) << r;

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
    mirrorState.cursorTracking = 1;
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

TEST_F(RowCacheTest, UnchangedScreenRedoesOnlyTheCursorRowWithTheSameReadsAndWrites) {
  for (int tracking : {1, 0}) {
    mirrorState.cursorTracking = tracking;
    setDirection(-1, 1);  // a fresh start for each round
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
    EXPECT_EQ(sim.count("read"), reads);
    EXPECT_EQ(sim.count("write"), writes);
    EXPECT_EQ(sim.count("waitreadable"), 25);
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
  std::function<void(SimConsole&)> change;
  bool invalidates;
};

class SettingChangeTest : public RowCacheTest,
                          public ::testing::WithParamInterface<SettingChange> {};

TEST_P(SettingChangeTest, EveryLineIsTransformedAgainAfterAChange) {
  const SettingChange& c = GetParam();
  ASSERT_EQ(addConsole(3), 1);
  processGlyph(-1, 1);
  refreshfresh();
  ASSERT_EQ(seenLines.size(), 25u);
  refreshfresh();
  ASSERT_EQ(seenLines.size(), 1u);

  c.change(sim);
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
                      [](SimConsole& s) {
                        s.typeKeys(kOwnVt, bytes({kKeyDirection}));
                        handlekey(0);
                        EXPECT_EQ(liveSettings.direction, 0);
                        s.advanceClock(kLabelUsec);
                      },
                      true},
        SettingChange{"SetDirection", [](SimConsole&) { setDirection(kUserVt, 0); }, true},
        SettingChange{"SetBidiApproximation",
                      [](SimConsole&) { setBidiApproximation(-1, 0, kCharsetIso88596); }, true},
        SettingChange{"ProcessGlyphOff", [](SimConsole&) { processGlyph(-1, 0); }, true},
        SettingChange{"ProcessGlyphAgainClearsTheMap", [](SimConsole&) { processGlyph(-1, 1); },
                      true},
        SettingChange{"LoadGlyphMap", [](SimConsole&) { loadGlyphMap(-1, 'a', 1, 2, 3, 4); }, true},
        SettingChange{"Attach", [](SimConsole&) { applysettings(kUserVt); }, true},
        SettingChange{"RemoveOtherConsole", [](SimConsole&) { removeConsole(3); }, true},
        SettingChange{"DefaultKeymapOnly", [](SimConsole&) { setDefaultKB("us"); }, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RowCacheTest, ShortReadComparesWhatTheBufferHolds) {
  refreshfresh();
  // Row 1 delivers five cells; the rest of the buffer still holds row 0 as it was written.
  std::string row0 = reversedrows(1)[0];
  row0 += std::string(80 - row0.size(), ' ');
  std::string read = "abcde" + row0.substr(5);
  std::string want(read.rbegin(), read.rend());
  want.erase(want.find_last_not_of(' ') + 1);
  for (int round = 0; round < 2; ++round) {
    atpoll(0, [](SimConsole& s) { s.shortRead("/dev/vcsa2", 10, 1); });
    refreshfresh();
    EXPECT_EQ(sim.screenText(kOwnVt, 1), want) << round;
    // The same short read again finds the same buffer, already transformed.
    const std::vector<std::string> seen = seentexts();
    const bool redone = std::find(seen.begin(), seen.end(), read.substr(0, 80)) != seen.end();
    EXPECT_EQ(redone, round == 0) << round;
  }
  // Read whole again, row 1 (and the rows after it, which the short read had shifted) are
  // made anew.
  sim.setHook(nullptr);
  refreshfresh();
  const std::vector<std::string> seen = seentexts();
  EXPECT_NE(std::find(seen.begin(), seen.end(), kScreen[1]), seen.end());
  EXPECT_EQ(ownrows(8), reversedrows(8));
}

}  // namespace
