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

  void refresh() { refreshscreen(mirrorState.ownVcsa, mirrorState.userVcsa); }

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

  std::vector<std::string> ownrows(int n) const {
    std::vector<std::string> out;
    for (int r = 0; r < n; ++r) out.push_back(sim.screenText(kOwnVt, r));
    return out;
  }
};

const std::vector<std::string> kScreen = {"0123456789", "abcdefghij", "klmnopqrst", "uvwxyz",
                                          "",           "cursor row", "",           "last"};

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
  refresh();
  ASSERT_EQ(seenLines.size(), 25u);
  EXPECT_EQ(seenLines[0].direction, 0);
  for (int r = 1; r < 25; ++r) EXPECT_EQ(seenLines[r].direction, 1) << r;
  EXPECT_EQ(sim.screenText(kOwnVt, 0), kScreen[0]);
  EXPECT_EQ(sim.screenText(kOwnVt, 1), std::string(70, ' ') + "jihgfedcba");
  EXPECT_EQ(lastheader(), bytes({25, 80, 77, 0}));
  EXPECT_EQ(mirrorState.refreshNow, 1);

  // The refresh that the key asked for redoes every line under the new direction.
  seenLines.clear();
  refresh();
  ASSERT_EQ(seenLines.size(), 25u);
  for (const SeenLine& s : seenLines) EXPECT_EQ(s.direction, 1);
  EXPECT_EQ(sim.screenText(kOwnVt, 0), std::string(70, ' ') + "9876543210");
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

}  // namespace
