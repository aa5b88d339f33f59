// The guardian on the simulated console: when the daemon stops or ends while the own VT
// gives key codes, the keyboard goes back to the kernel and the display to the mirrored
// console; a stopped daemon finds a note; a stop signal for the guardian is the daemon's.
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

using namespace vizo;
using namespace vizo::core;

namespace {

class GuardianTest : public SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    sim.allocate(2);
    sim.allocate(8);
    sim.display(8);
    sim.setKbMode(8, K_MEDIUMRAW);
    ASSERT_EQ(guarddaemon(8), 0);
    state = ownContext.context.guard.load();
    notes = ownContext.context.guardNotes.load();
    ASSERT_NE(state, nullptr);
    ASSERT_NE(notes, kNotOpen);
    state->userVt = 2;
    state->restoreMode = K_UNICODE;
    sim.clearCalls();
  }
  // Waits (in real time: the guardian is a thread of its own) until done holds.
  void until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done());
  }
  // The guardian has taken every event given it.
  void settled(int events) {
    until([&] { return static_cast<int>(sim.calls("waitguarded").size()) >= events; });
  }
  std::string noted() {
    char buf[8];
    const ssize_t n = sim.read(notes, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
  GuardState* state = nullptr;
  int notes = kNotOpen;
};

TEST_F(GuardianTest, AStoppedDaemonsKeyboardGoesBackToTheKernelWithANote) {
  state->armed = 1;
  sim.guardEvent(GuardEvent{GuardEvent::Stopped, 0, 0});
  until([&] { return sim.waitreadable(notes, 0) == 1; });
  EXPECT_EQ(sim.kbMode(8), K_UNICODE);
  EXPECT_EQ(sim.displayed(), 2);
  EXPECT_EQ(state->armed.load(), 0);
  EXPECT_NE(noted(), "");
  // Its requests ran with the user's ids: CAP_SYS_TTY_CONFIG is all it keeps.
  for (const SimCall& c : sim.calls("ioctl")) {
    EXPECT_EQ(c.euid, kUser);
    EXPECT_EQ(c.result, 0);
  }
  // Going on, and stopped again while the daemon had not set its mode again: nothing.
  sim.guardEvent(GuardEvent{GuardEvent::Continued, 0, 0});
  sim.guardEvent(GuardEvent{GuardEvent::Stopped, 0, 0});
  settled(3);
  EXPECT_EQ(sim.count("ioctl", KDSKBMODE), 1);
  EXPECT_EQ(noted(), "");
}

// With the own VT not shown, the keyboard goes back all the same, and the display stays.
TEST_F(GuardianTest, TheDisplayGoesBackOnlyFromTheOwnVt) {
  state->armed = 1;
  sim.display(3);
  sim.guardEvent(GuardEvent{GuardEvent::Stopped, 0, 0});
  until([&] { return sim.waitreadable(notes, 0) == 1; });
  EXPECT_EQ(sim.kbMode(8), K_UNICODE);
  EXPECT_EQ(sim.displayed(), 3);
  EXPECT_EQ(sim.count("ioctl", VT_ACTIVATE), 0);
}

TEST_F(GuardianTest, ADaemonThatWasNotArmedIsLeftAlone) {
  sim.guardEvent(GuardEvent{GuardEvent::Stopped, 0, 0});
  sim.guardEvent(GuardEvent{GuardEvent::Ended, 0, 0});
  EXPECT_EQ(sim.guardianResult(), 0);
  EXPECT_EQ(sim.count("ioctl"), 0);
  EXPECT_EQ(sim.kbMode(8), K_MEDIUMRAW);
  // The guardian's end: the daemon's end of the notes hangs up.
  pollfd p{notes, POLLIN, 0};
  sim.setNotifications(true);
  EXPECT_EQ(sim.poll(&p, 1, 0), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  char c;
  EXPECT_EQ(sim.read(notes, &c, 1), 0);
}

// A daemon killed while the own VT gave key codes: the keyboard and display go back, and
// the guardian ends as the daemon did, by its signal.
TEST_F(GuardianTest, AKilledDaemonsKeyboardGoesBackAndTheGuardianEndsAlike) {
  state->armed = 1;
  Capture cap;
  sim.guardEvent(GuardEvent{GuardEvent::Ended, 128 + SIGKILL, SIGKILL});
  EXPECT_EQ(sim.guardianResult(), -SIGKILL);
  EXPECT_EQ(sim.kbMode(8), K_UNICODE);
  EXPECT_EQ(sim.displayed(), 2);
  EXPECT_EQ(cap.err(), "vizo: the daemon ended (signal 9): VT 8's keys are the kernel's again\n");
}

// SIGTERM, SIGINT, SIGHUP and SIGQUIT sent to the process its starter knows are the
// daemon's, which goes on to act on them if it was stopped.
TEST_F(GuardianTest, StopSignalsForTheGuardianAreTheDaemons) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
    sim.guardEvent(GuardEvent{GuardEvent::Signal, 0, sig});
  settled(4);
  std::vector<std::pair<std::string, long>> sent;
  for (const SimCall& c : sim.calls("signalprocess")) sent.emplace_back(c.text, c.arg);
  const std::string daemon = std::to_string(sim.getpid());
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, long>>{{daemon, SIGTERM},
                                                             {daemon, SIGCONT},
                                                             {daemon, SIGINT},
                                                             {daemon, SIGCONT},
                                                             {daemon, SIGHUP},
                                                             {daemon, SIGCONT},
                                                             {daemon, SIGQUIT},
                                                             {daemon, SIGCONT}}));
  EXPECT_EQ(sim.count("ioctl"), 0);
}

// No guardian without the own VT's terminal: the mirror loop says why it would not open.
TEST(GuardianStartTest, NoGuardianWithoutTheOwnVtsTerminal) {
  OwnContext own;
  SimConsole sim;
  setdevice(&sim);
  saveids();
  droppriv();
  sim.failOpen("/dev/tty8", ENOENT);
  Capture cap;
  EXPECT_EQ(guarddaemon(8), -1);
  EXPECT_EQ(cap.err(), "");
  EXPECT_EQ(own.context.guard.load(), nullptr);
  EXPECT_EQ(sim.count("startguardian"), 0);
  setdevice(nullptr);
}

}  // namespace
