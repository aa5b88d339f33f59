// The mirror loop on a simulated console that notifies: it sleeps in one poll and wakes only
// for a switch, a key, a change of the screen or a wake-up; and the clock when asked for.
#include <linux/input-event-codes.h>
#include <linux/kd.h>
#include <linux/vt.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "vizo/label.h"
#include "vizo/mirror.h"

using namespace vizo;
using namespace vizo::core;
using namespace vizo::mirror;

namespace {

class NotifiedTest : public SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    sim.setNotifications(true);
    // A wait with nothing to come ends after this (returning 0), so a failing test ends.
    sim.setWaitBound(std::chrono::milliseconds(50));
    sim.writeScreen(2, {"hello"}, 5, 0);
    sim.setHook([this](SimConsole&, const SimCall& c) {
      if (c.name != "poll") return;
      waits.push_back(c.arg);
      const int n = static_cast<int>(waits.size());
      for (const Action& a : actions)
        if (a.n == n) a.action();
      if (n > 2000) table.requeststop();
    });
  }
  void TearDown() override {
    setxkbdir(kTestXkb);
    sim.setReadHook(nullptr);
    SpineTest::TearDown();
  }
  // The program on VT vt reads its input in raw mode: bytes as they come.
  void rawinput(int vt) {
    termios t = sim.attrs(vt);
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    sim.setAttrs(vt, t);
  }
  // This machine's xkb-data for the layouts (the test's own folder again at TearDown), and a
  // guardian watching the own VT 8, so that the keys may come as codes.
  void guardedwithlayouts() {
    setxkbdir(VIZO_XKBDIR);
    const std::string list = std::string(VIZO_XKBDIR) + "/rules/evdev.lst";
    std::ifstream in(list);
    sim.setData(list, std::string(std::istreambuf_iterator<char>(in), {}));
    sim.allocate(8);
    ASSERT_EQ(guarddaemon(8), 0);
  }
  // Calls the action at the n-th poll from the start.
  void atpoll(int n, std::function<void()> action) { actions.push_back({n, std::move(action)}); }
  int loop() {
    Capture cap;
    const int rc = mirrorloop(table, 8);
    out = cap.out();
    return rc;
  }
  // Reads of the user console's screen memory: one per refresh.
  int refreshes() const {
    int n = 0;
    for (const SimCall& c : sim.calls("read"))
      if (c.path == "/dev/vcsa2") ++n;
    return n;
  }
  std::vector<int> activations() const {
    std::vector<int> vts;
    for (const SimCall& c : sim.calls("ioctl", VT_ACTIVATE)) vts.push_back(static_cast<int>(c.arg));
    return vts;
  }
  struct Action {
    int n;
    std::function<void()> action;
  };
  std::vector<Action> actions;
  std::vector<long> waits;  // each poll's timeout, in order
  std::string out;
};

TEST_F(NotifiedTest, SwitchAttachesAtOnceAndAnIdleMirrorSleeps) {
  table.add(2);
  atpoll(1, [this] { sim.display(2); });
  atpoll(6, [&] { table.requeststop(); });
  EXPECT_EQ(loop(), 0);
  EXPECT_EQ(out, "Cleaning...\nVizo is exited\n");
  EXPECT_EQ(activations(), (std::vector<int>{8, 2}));
  EXPECT_EQ(sim.screenText(8, 0), "hello");
  // No clock at all: no second's sleep, no tick, and every wait without an end.
  EXPECT_EQ(sim.sleeps(), 0);
  for (const SimCall& c : sim.calls("waitreadable")) EXPECT_EQ(c.arg, 0);  // the refresh's
  ASSERT_GE(waits.size(), 3u);
  // The attach asks whether the two screens, the own VT's and the user console's, notify.
  EXPECT_EQ(waits[1], 0);
  EXPECT_EQ(waits[2], 0);
  waits.erase(waits.begin() + 1, waits.begin() + 3);
  for (long w : waits) EXPECT_EQ(w, -1);
  EXPECT_EQ(refreshes(), 1);  // nothing changed after the attach's refresh
  EXPECT_EQ(sim.openFds(), 1);
  EXPECT_EQ(table.mirrorstate().wakeFd.load(), kNotOpen);
}

// A burst of changes: at most one refresh per 8 ms of the clock, and the last picture is
// the console's final screen.
TEST_F(NotifiedTest, ScreenChangesAreRefreshedCoalesced) {
  table.add(2);
  sim.display(2);
  for (int n = 1; n <= 30; ++n)
    atpoll(n, [this, n] { sim.writeScreen(2, {"change " + std::to_string(n)}, 0, 0); });
  atpoll(40, [&] { table.requeststop(); });
  const long long start = sim.clockUsec();
  EXPECT_EQ(loop(), 0);
  EXPECT_EQ(sim.screenText(8, 0), "change 30");
  const long long elapsed = sim.clockUsec() - start;
  EXPECT_GT(refreshes(), 2);
  EXPECT_LE(refreshes(), 1 + elapsed / 8000);
  // A refresh that must wait for its turn waits at most the 8 ms, or the 12 ms of a flood
  // (a burst as long as this one is a flood); the flood's probe listens for 15 ms.
  for (long w : waits) EXPECT_TRUE(w == -1 || (w >= 0 && w <= 15000)) << w;
}

// A change that lands after the refresh has read the screen, before the loop polls again:
// the read re-armed the notification, so the change is refreshed.
TEST_F(NotifiedTest, ChangeBetweenTheReadAndTheNextPollIsRefreshed) {
  table.add(2);
  sim.display(2);
  int reads = 0;
  sim.setReadHook([&reads](SimConsole& s, const SimCall& c) {
    if (c.path == "/dev/vcsa2" && c.arg > 4 && ++reads == 1) s.writeScreen(2, {"late"}, 4, 0);
  });
  atpoll(8, [&] { table.requeststop(); });
  EXPECT_EQ(loop(), 0);
  EXPECT_EQ(refreshes(), 2);
  EXPECT_EQ(sim.screenText(8, 0), "late");
  EXPECT_EQ(sim.cursor(8), std::make_pair(4, 0));
}

TEST_F(NotifiedTest, KeysSettingsAndTableChangesWakeTheLoop) {
  table.add(2);
  table.setdirection(2, 0);
  sim.display(2);
  atpoll(2, [this] { sim.typeKeys(8, "ab"); });
  atpoll(6, [&] {
    std::thread server([&] { table.setdirection(-1, 1); });
    server.join();
  });
  atpoll(10, [this] { EXPECT_EQ(sim.screenText(8, 0), std::string(75, ' ') + "olleh"); });
  atpoll(12, [&] {
    std::thread server([&] { removeconsole(table, 2); });
    server.join();
  });
  atpoll(14, [&] { table.requeststop(); });
  EXPECT_EQ(loop(), 0);
  EXPECT_EQ(sim.injected(2), "ab");
  EXPECT_EQ(activations(), (std::vector<int>{8, 2}));  // the removal shows the console
  EXPECT_EQ(sim.sleeps(), 0);
}

// The guardian gave the own VT's keyboard back while the daemon was stopped (and showed
// the console itself): the note it left sets the keys' mode again, so that the last word is
// the daemon's, and the mirror comes back.
TEST_F(NotifiedTest, TheGuardiansNoteSetsTheRawModeAgain) {
  ASSERT_NO_FATAL_FAILURE(guardedwithlayouts());
  GuardState* guard = ownContext.context.guard.load();
  table.add(2);
  setkeyboards(table, 2, "ir", "us");
  sim.display(2);
  atpoll(6, [&] {
    EXPECT_EQ(sim.kbMode(8), K_MEDIUMRAW);
    EXPECT_EQ(guard->armed.load(), 1);
    sim.guardEvent(GuardEvent{GuardEvent::Stopped, 0, 0});
  });
  for (int n = 7; n < 60; ++n)
    atpoll(n, [&] {
      if (activations().size() >= 3) table.requeststop();  // attached again
    });
  EXPECT_EQ(loop(), 0);
  std::vector<std::pair<uid_t, long>> modes;  // who set which mode, in order
  for (const SimCall& c : sim.calls("ioctl", KDSKBMODE)) modes.emplace_back(c.euid, c.arg);
  ASSERT_GE(modes.size(), 4u);
  EXPECT_EQ(modes[0], std::make_pair(uid_t{0}, long{K_MEDIUMRAW}));  // the attach
  EXPECT_EQ(modes[1], std::make_pair(kUser, long{K_UNICODE}));       // the guardian
  EXPECT_EQ(modes[2], std::make_pair(uid_t{0}, long{K_MEDIUMRAW}));  // the note
  // The guardian showed VT 2, which the mirror attached to again; the clean-up then leaves
  // the keyboard as it found it.
  EXPECT_EQ(activations(), (std::vector<int>{8, 2, 8, 2}));
  EXPECT_EQ(sim.kbMode(8), K_UNICODE);
  EXPECT_EQ(guard->armed.load(), 0);
}

// Keymaps that a client sets for the console mirrored: the layout is in force before the
// next key, which a change of the own VT's keyboard mode would drop unread.
TEST_F(NotifiedTest, AClientsLayoutIsInForceBeforeTheNextKey) {
  ASSERT_NO_FATAL_FAILURE(guardedwithlayouts());
  table.add(2);
  sim.display(2);
  int setAt = 0;
  for (int n = 2; n < 30; ++n)
    atpoll(n, [&, n] {
      if (n == 29) table.requeststop();
      if (setAt == 0 && table.uservt() == 2) {
        EXPECT_EQ(sim.kbMode(8), K_UNICODE);
        setkeyboards(table, -1, "us", "ir");
        setAt = n;
      } else if (setAt != 0 && n == setAt + 3) {  // the wake-up taken, some polls after
        EXPECT_EQ(sim.kbMode(8), K_MEDIUMRAW);
        sim.typeKeys(8, {char(KEY_V), char(KEY_V | 0x80)});  // v, down and up, as key codes
      } else if (!sim.injected(2).empty()) {
        table.requeststop();
      }
    });
  EXPECT_EQ(loop(), 0);
  EXPECT_NE(setAt, 0);
  EXPECT_EQ(sim.injected(2), "v");
}

// A daemon whose guardian is gone stops: unwatched, a stop could leave the user on an own VT
// whose keys nobody reads.
TEST_F(NotifiedTest, TheGuardiansEndStopsTheDaemon) {
  sim.allocate(8);
  ASSERT_EQ(guarddaemon(8), 0);
  table.add(2);
  sim.display(2);
  atpoll(4, [&] { sim.guardEvent(GuardEvent{GuardEvent::Ended, 0, 0}); });
  Capture cap;
  EXPECT_EQ(mirrorloop(table, 8), 0);
  EXPECT_EQ(cap.err(), "vizo: the guardian ended; stopping\n");
  EXPECT_EQ(table.mirrorstate().stopStatus.load(), 1);
  EXPECT_EQ(sim.displayed(), 2);
}

// The stop signals and Terminate from the server thread end a wait that has no end.
TEST_F(NotifiedTest, StopEndsAnEndlessWait) {
  table.add(2);
  sim.display(2);
  sim.setWaitBound(std::chrono::seconds(30));
  atpoll(2, [] { raise(SIGTERM); });
  EXPECT_EQ(loop(), 0);
  EXPECT_EQ(table.mirrorstate().pendingSignal.load(), SIGTERM);
  EXPECT_EQ(sim.displayed(), 2);
  EXPECT_EQ(waits.size(), 2u);

  freshtable();
  waits.clear();
  actions.clear();
  sim.display(1);
  const auto start = std::chrono::steady_clock::now();
  std::thread server([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    table.requeststop();
  });
  EXPECT_EQ(loop(), 0);
  server.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(waits, std::vector<long>{-1});
}

// A hang-up of the mirrored console's terminal (its login ended, another user's began) wakes
// a wait that has no end, and the mirror leaves the console at once.
TEST_F(NotifiedTest, AHangUpEndsAnEndlessWait) {
  table.add(2);
  sim.display(2);
  sim.setWaitBound(std::chrono::seconds(30));
  const auto start = std::chrono::steady_clock::now();
  int polls = 0;
  std::thread logout([&] {
    while (sim.polls() < 3) std::this_thread::yield();
    polls = sim.polls();
    sim.setUserAccess(2, false);  // and another user's login begins there
    sim.setOwner("/dev/tty2", 1001);
    sim.hangUp(2);
  });
  atpoll(6, [&] { table.requeststop(); });
  Capture cap;
  EXPECT_EQ(mirrorloop(table, 8), 0);
  logout.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(cap.err(),
            "vizo: VT 2 is no longer yours (its login ended or another began); the mirror left "
            "it\nvizo: not mirroring VT 2: /dev/tty2 is not readable and writable by you\n");
  EXPECT_EQ(activations(), (std::vector<int>{8, 2}));  // back to the console itself
  EXPECT_LE(waits.size(), static_cast<size_t>(polls + 3));
}

// What notifies nothing is looked at once a second: a registered console the user may not
// use, and a display in graphics mode; an unregistered console is waited for without end.
TEST_F(NotifiedTest, WaitingLooksOnceASecondOnlyAtWhatDoesNotNotify) {
  table.add(2);
  sim.display(3);
  atpoll(1, [this] {
    sim.setUserAccess(2, false);
    sim.display(2);
  });
  atpoll(3, [this] { sim.setUserAccess(2, true); });
  atpoll(8, [&] { table.requeststop(); });
  Capture cap;
  EXPECT_EQ(mirrorloop(table, 8), 0);
  EXPECT_EQ(cap.err(), "vizo: not mirroring VT 2: /dev/tty2 is not readable and writable by you\n");
  ASSERT_GE(waits.size(), 4u);
  EXPECT_EQ(waits[0], -1);
  EXPECT_EQ(waits[1], 1000000);
  EXPECT_EQ(waits[2], 1000000);
  EXPECT_EQ(activations().front(), 8);  // attached once allowed
}

// A switch that lands a few polls after its request: the attach holds, as on the clock.
TEST_F(NotifiedTest, SlowSwitchKeepsTheAttach) {
  table.add(2);
  sim.setSwitchDelay(3);
  atpoll(1, [this] { sim.display(2); });
  atpoll(8, [&] { table.requeststop(); });
  EXPECT_EQ(loop(), 0);
  EXPECT_EQ(activations(), (std::vector<int>{8, 2}));
  int opens = 0;
  for (const SimCall& c : sim.calls("open")) opens += c.path == "/dev/tty2";
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(sim.screenText(8, 0), "hello");
}

// VIZO_MIRROR_CLOCK keeps the clock on a device that notifies: ticks and seconds, no poll.
TEST_F(NotifiedTest, ClockOnRequest) {
  setenv("VIZO_MIRROR_CLOCK", "1", 1);
  table.add(2);
  int ticks = 0;
  sim.setHook([this, &ticks](SimConsole&, const SimCall& c) {
    if (c.name == "sleep") sim.display(2);
    if (c.name == "waitreadable" && c.arg == kKeyWaitUsec && ++ticks == 7) table.requeststop();
  });
  EXPECT_EQ(loop(), 0);
  unsetenv("VIZO_MIRROR_CLOCK");
  EXPECT_EQ(sim.count("poll"), 0);
  EXPECT_EQ(sim.sleeps(), 1);
  EXPECT_EQ(refreshes(), 2);  // ticks 0 and 6
  EXPECT_EQ(sim.screenText(8, 0), "hello");
}

// Bursts pushed into the own VT while the user console's program is not reading, then a
// paste larger than the keyboard holds, for a program that reads 4 KB every 10 ms: all of
// it arrives in order and nothing is dropped on either side. While bytes wait for room the
// own VT is still watched, so that a burst is read as it comes; once the keyboard is full
// the loop sleeps between its looks for room (the reader goes by the clock, which a loop
// that spins never moves on).
TEST_F(NotifiedTest, KeysWaitingForRoomNeitherStopTheOwnVtNorSpin) {
  table.add(2);
  sim.display(2);
  rawinput(2);
  sim.holdInput(2, true);
  std::string pushed, paste;
  for (int i = 0; i < 3 * 3072; ++i)
    pushed.push_back(static_cast<char>('A' + (i * 7 + i / 3072) % 26));
  for (int i = 0; i < 70000; ++i) paste.push_back(static_cast<char>('a' + i % 26));
  const size_t total = pushed.size() + paste.size();
  // Once attached (the first refresh has read the screen), a burst each time the own VT's
  // input is empty again, then the paste.
  bool attached = false;
  int polls = 0, bursts = 0;
  long long nextRead = 0, pushedAt = -1, readAt = -1;
  sim.setHook([&](SimConsole& s, const SimCall& c) {
    if (c.name != "poll") return;
    ++polls;
    if (attached && nextRead == 0 && s.vtState(8).typed.empty()) {
      if (bursts < 3) {
        s.pushKeys(8, pushed.substr(size_t(bursts++) * 3072, 3072));
        if (bursts == 3) pushedAt = s.clockUsec();  // 2 KB wait for room by now
      } else {
        s.typeKeys(8, paste);
        nextRead = s.clockUsec() + 10000;
      }
    }
    if (nextRead != 0 && s.clockUsec() >= nextRead) {
      s.readInput(2, SimConsole::kInputBuffer);
      nextRead += 10000;
    }
    if (s.injected(2).size() == total || polls > 2000) table.requeststop();
  });
  sim.setReadHook([&](SimConsole& s, const SimCall& c) {
    if (c.path == "/dev/vcsa2") attached = true;
    if (c.path == "/dev/tty8" && pushedAt >= 0 && readAt < 0) readAt = s.clockUsec();
  });
  EXPECT_EQ(loop(), 0);
  const std::string got = sim.injected(2);
  EXPECT_EQ(got.size(), total);
  EXPECT_TRUE(got == pushed + paste);
  EXPECT_EQ(sim.vtState(8).dropped, 0);
  EXPECT_EQ(sim.vtState(2).dropped, 0);
  EXPECT_EQ(readAt, pushedAt) << "the burst pushed while bytes waited was read late";
  EXPECT_LE(polls, 2000);
}

// Keys that wait while the program does not read for ten seconds: the loop looks for room
// less and less often, down to every 16 ms, and sends them soon after it reads.
TEST_F(NotifiedTest, KeysWaitingLongLookForRoomLessOften) {
  table.add(2);
  sim.display(2);
  rawinput(2);
  sim.holdInput(2, true);
  const std::string keys(5000, 'k');
  int polls = 0, pollsWaiting = 0;
  long long readAt = 0, sentAt = 0;
  sim.setHook([&](SimConsole& s, const SimCall& c) {
    if (c.name != "poll") return;
    if (++polls == 2) {
      s.typeKeys(8, keys);
      readAt = s.clockUsec() + 10000000;
    }
    if (readAt == 0) return;
    if (s.clockUsec() < readAt) ++pollsWaiting;
    if (s.clockUsec() >= readAt) s.readInput(2, SimConsole::kInputBuffer);
    if (s.injected(2).size() == keys.size() && sentAt == 0) sentAt = s.clockUsec();
    if (sentAt != 0 || polls > 2000) table.requeststop();
  });
  EXPECT_EQ(loop(), 0);
  EXPECT_TRUE(sim.injected(2) == keys);
  EXPECT_LE(pollsWaiting, 10000000 / 16000 + 10);
  // The program reads as a poll begins, and that poll waits out its time: two looks.
  EXPECT_GT(sentAt, readAt);
  EXPECT_LE(sentAt - readAt, 2 * 16000);
}

// On the clock, keys waiting for room leave the loop its ticks: each turn waits for keys,
// and none turns over at once (which would never move the clock on).
TEST_F(NotifiedTest, ClockTicksOnWhileKeysWaitForRoom) {
  setenv("VIZO_MIRROR_CLOCK", "1", 1);
  table.add(2);
  rawinput(2);
  sim.holdInput(2, true);
  long long end = 0;
  int turns = 0;
  sim.setHook([&](SimConsole& s, const SimCall& c) {
    if (c.name == "sleep") s.display(2);
    if (c.name != "waitreadable") return;
    if (c.arg == kKeyWaitUsec && end == 0) {  // the first tick
      s.typeKeys(8, std::string(5000, 'k'));
      end = s.clockUsec() + 1000000;
    }
    if (++turns > 20000 || (end != 0 && s.clockUsec() > end)) table.requeststop();
  });
  EXPECT_EQ(loop(), 0);
  unsetenv("VIZO_MIRROR_CLOCK");
  EXPECT_EQ(sim.injected(2).size(), size_t{SimConsole::kInputBuffer});
  EXPECT_LE(turns, 20000) << "the loop turned over without waiting";
}

// A hot key's label goes at the first refresh after its time: the loop wakes for it.
TEST_F(NotifiedTest, HotKeyLabelIsTakenAwayOnTime) {
  table.add(2);
  sim.display(2);
  bool shown = false;
  atpoll(2, [this] { sim.typeKeys(8, std::string(1, static_cast<char>(kKeyDirection))); });
  for (int n = 3; n < 12; ++n)
    atpoll(n, [this, &shown] { shown |= sim.screenText(8, 0).find("RTL") != std::string::npos; });
  atpoll(12, [&] { table.requeststop(); });
  EXPECT_EQ(loop(), 0);
  EXPECT_TRUE(shown);
  EXPECT_EQ(sim.screenText(8, 0), std::string(75, ' ') + "olleh");
  // One wait ran until the label's time was up, within a refresh's spacing of it.
  EXPECT_EQ(std::count_if(waits.begin(), waits.end(),
                          [](long w) { return w > kLabelUsec - 10000 && w <= kLabelUsec; }),
            1);
}

// What someone else writes on the own VT is put right at once; the mirror's own writes are
// no foreign change: after a change of the user console, one refresh and back to sleep.
TEST_F(NotifiedTest, ForeignWriteOnTheOwnVtIsRepairedAndOwnWritesAreNot) {
  table.add(2);
  sim.display(2);
  size_t repairedAt = 0;
  // Each long after the last refresh, so that none waits for its turn.
  atpoll(5, [this] {
    sim.advanceClock(1000000);
    sim.setCells(8, 0, {'S', 0x07, 'T', 0x07, 'O', 0x07, 'L', 0x07});
  });
  atpoll(6, [this, &repairedAt] {
    if (sim.screenText(8, 0) == "hello") repairedAt = waits.size();
  });
  atpoll(9, [this] {
    sim.advanceClock(1000000);
    sim.writeScreen(2, {"changed"}, 7, 0);
  });
  atpoll(14, [&] { table.requeststop(); });
  EXPECT_EQ(loop(), 0);
  EXPECT_EQ(sim.screenText(8, 0), "changed");
  EXPECT_EQ(repairedAt, 6u);  // repaired before the next wait
  // The attach's refresh, the repair, the change: every wait but those has no end. The own
  // VT is looked at right after each refresh (which re-arms its watch) and once for the
  // foreign write: never woken by a write of the mirror's own.
  EXPECT_EQ(refreshes(), 3);
  int afterRefresh = 0, alone = 0;
  bool refreshed = false;  // since the last poll
  for (const SimCall& c : sim.calls()) {
    if (c.name == "poll") refreshed = false;
    if (c.name == "read" && c.path == "/dev/vcsa2") refreshed = true;
    if (c.name == "read" && c.path == "/dev/vcsa8") ++(refreshed ? afterRefresh : alone);
  }
  EXPECT_EQ(afterRefresh, 3);
  EXPECT_EQ(alone, 1);
  for (size_t i = 3; i < waits.size(); ++i) EXPECT_EQ(waits[i], -1) << i;
  EXPECT_EQ(sim.watchers(), 0);
}

// A screen that changes without a pause for longer than a flood takes is refreshed on the
// clock with nothing watching it (the kernel would call every watch for each character);
// the flood's last screen reaches the mirror, and the watches open again after it.
TEST_F(NotifiedTest, FloodIsRefreshedUnwatchedAndShowsItsLastScreen) {
  table.add(2);
  sim.display(2);
  int unwatched = 0;
  for (int n = 4; n < 150; ++n)
    atpoll(n, [this, n, &unwatched] {
      sim.advanceClock(1000);  // a change every millisecond, one per poll
      sim.writeScreen(2, {"line " + std::to_string(n)}, 0, 0);
      if (sim.watchers() == 0) ++unwatched;
    });
  int watchedAfter = -1;
  atpoll(170, [this, &watchedAfter] { watchedAfter = sim.watchers(); });
  atpoll(172, [&] { table.requeststop(); });
  const long long start = sim.clockUsec();
  EXPECT_EQ(loop(), 0);
  EXPECT_EQ(sim.screenText(8, 0), "line 149");
  EXPECT_GT(unwatched, 50);
  EXPECT_EQ(watchedAfter, 2);
  // Paced: at most one refresh per 8 ms of the clock.
  EXPECT_LE(refreshes(), 2 + (sim.clockUsec() - start) / 8000);
}

// A flood whose screen stays the same (yes, a line rewritten in place, blank lines) looks
// finished at every refresh: it still stays unwatched for as long as it writes, and only
// once the writing pauses do the watches open again, the flood's last screen shown.
TEST_F(NotifiedTest, RepeatingFloodStaysUnwatchedUntilTheWritingPauses) {
  table.add(2);
  sim.display(2);
  const std::vector<std::string> screen(25, "y");
  long long floodStart = -1, floodEnd = -1, shownAt = -1, reopenedAt = -1;
  long long watchedBefore = 0, watchedDuring = 0;
  int entered = 0;  // polls of the flood that found nothing registered
  std::vector<long> waitsAfter;
  sim.setHook([&](SimConsole& s, const SimCall& c) {
    if (c.name != "poll") return;
    const long long now = s.clockUsec();
    if (floodStart < 0 && s.polls() == 4) {
      floodStart = now;
      floodEnd = now + 2000000;
      watchedBefore = s.watchedUsec();
    }
    if (floodStart >= 0 && now < floodEnd) {
      // The same screen again at every poll, 1 ms apart: writing without a pause.
      s.advanceClock(1000);
      s.writeScreen(2, screen, 0, 24);
      if (s.watchers() == 0) ++entered;
      return;
    }
    if (floodStart < 0) return;
    if (watchedDuring == 0) {
      watchedDuring = s.watchedUsec() - watchedBefore;
      std::vector<std::string> prompt = screen;
      prompt[24] = "$ ";
      s.writeScreen(2, prompt, 2, 24);  // the program ended; its shell's prompt
    }
    if (shownAt < 0 && s.screenText(8, 24) == "$") shownAt = now;
    if (reopenedAt >= 0) waitsAfter.push_back(c.arg);
    if (reopenedAt < 0 && s.watchers() == 2) reopenedAt = now;
    if (now > floodEnd + 1500000 || waitsAfter.size() > 5) table.requeststop();
  });
  EXPECT_EQ(loop(), 0);
  ASSERT_GT(floodEnd, 0);
  EXPECT_GT(entered, 50);
  // Watched for the 100 ms it takes to tell a flood, then for moments only.
  EXPECT_LT(watchedDuring, 200000) << "of " << floodEnd - floodStart;
  ASSERT_GE(shownAt, 0);
  EXPECT_LE(shownAt - floodEnd, 20000);
  // The pause is found by the next probe, at most 0.8 s on; then the mirror sleeps.
  ASSERT_GE(reopenedAt, 0);
  EXPECT_LE(reopenedAt - floodEnd, 850000);
  for (long w : waitsAfter) EXPECT_EQ(w, -1);
  EXPECT_EQ(sim.screenText(8, 24), "$");
}

// A key's refresh waits 2 ms of the clock for the program's echo (after the last refresh's
// spacing), so that one refresh shows both; an echo that comes sooner is refreshed at once.
TEST_F(NotifiedTest, KeyRefreshWaitsTwoMillisecondsForItsEcho) {
  for (bool echoed : {false, true}) {
    SCOPED_TRACE(echoed ? "echoed" : "no echo");
    freshtable();
    table.add(2);
    sim.display(1);
    sim.display(2);
    waits.clear();
    actions.clear();
    long long typedAt = -1;
    std::vector<long long> refreshedAt;
    sim.setReadHook([&refreshedAt](SimConsole& s, const SimCall& c) {
      if (c.path == "/dev/vcsa2" && c.arg > 4) refreshedAt.push_back(s.clockUsec());
    });
    atpoll(6, [this, &typedAt] {
      sim.advanceClock(1000000);  // long after the last refresh
      sim.typeKeys(8, "a");
      typedAt = sim.clockUsec();
    });
    if (echoed) atpoll(7, [this] { sim.writeScreen(2, {"a"}, 1, 0); });
    atpoll(12, [&] { table.requeststop(); });
    EXPECT_EQ(loop(), 0);
    sim.setReadHook(nullptr);
    ASSERT_FALSE(refreshedAt.empty());
    EXPECT_EQ(refreshedAt.back() - typedAt, echoed ? 0 : 2000);
    ASSERT_GE(waits.size(), 7u);
    EXPECT_EQ(waits[6], 2000);  // the wait after the key
  }
}

// The font or maps of the mirrored console changed (vizoctl kit says so): the own VT takes
// them at once, with no switch, and the rows are drawn anew.
TEST_F(NotifiedTest, FontChangeWhileAttachedReachesTheOwnVt) {
  table.add(2);
  sim.display(2);
  std::vector<uint8_t> font(512 * 32, 0x5A);
  atpoll(5, [&] {
    sim.setFont(2, 512, 16, 8, font);
    sim.setUnimap(2, {{'h', 0x101}});
    std::thread client([&] { table.fontchanged(2); });
    client.join();
  });
  atpoll(9, [&] { table.requeststop(); });
  EXPECT_EQ(loop(), 0);
  EXPECT_EQ(sim.vtState(8).fontCount, 512u);
  EXPECT_EQ(sim.vtState(8).font, font);
  EXPECT_EQ(activations(), (std::vector<int>{8, 2}));  // the attach's switch, the clean-up's
  EXPECT_EQ(refreshes(), 2);
  EXPECT_EQ(sim.screenText(8, 0), "hello");
}

struct PollFault {
  const char* name;
  std::function<void(SimConsole&)> inject;
};

class PollFaultTest : public NotifiedTest, public ::testing::WithParamInterface<PollFault> {};

// A poll that fails, or a descriptor in error, puts the loop back on its clock at once:
// it never spins on a poll that returns at once, and the mirror goes on on the clock.
TEST_P(PollFaultTest, LoopIsBackOnTheClockAfterAFault) {
  table.add(2);
  sim.display(2);
  int polls = 0;
  int after = -1;  // polls after the fault
  int ticks = 0;
  sim.setHook([&](SimConsole& s, const SimCall& c) {
    if (c.name == "poll") {
      if (after >= 0) ++after;
      if (++polls == 4) {
        GetParam().inject(s);
        after = 0;
      }
      if (polls > 2000) table.requeststop();
    }
    if (c.name == "waitreadable" && c.arg == kKeyWaitUsec) {
      if (++ticks == 2) s.writeScreen(2, {"on the clock"});
      if (ticks == 14) table.requeststop();
    }
  });
  EXPECT_EQ(loop(), 0);
  EXPECT_LE(after, 2);
  EXPECT_EQ(ticks, 14);
  EXPECT_EQ(sim.screenText(8, 0), "on the clock");
  EXPECT_EQ(sim.watchers(), 0);
  EXPECT_EQ(table.mirrorstate().wakeFd.load(), kNotOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Notified, PollFaultTest,
    ::testing::Values(
        PollFault{"PollFails", [](SimConsole& s) { s.failCall("poll", "", EIO); }},
        PollFault{"UserScreenInError", [](SimConsole& s) { s.failPoll("/dev/vcsa2", POLLERR); }},
        PollFault{"KeysInvalid", [](SimConsole& s) { s.failPoll("/dev/tty8", POLLNVAL); }},
        PollFault{"WakeUpInError", [](SimConsole& s) { s.failPoll("eventfd", POLLERR); }}),
    [](const ::testing::TestParamInfo<PollFault>& p) { return std::string(p.param.name); });

}  // namespace
