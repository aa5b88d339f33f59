// Shared fixture of the mirror-side tests: own VT 8 and user console VT 2 on a simulated
// console, both pairs of devices open as the mirror loop leaves them after an attach.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/simconsole.h"
#include "vizo/core.h"
#include "vizo/keyboard.h"
#include "vizo/label.h"
#include "vizo/mirror.h"
#include "vizo/records.h"

inline constexpr int kOwnVt = 8;
inline constexpr int kUserVt = 2;
inline constexpr uid_t kUser = 1000;

class LiveTest : public ::testing::Test {
 protected:
  SimConsole sim;

  void SetUp() override {
    setdevice(&sim);
    resetstate();
    typingState = TypingState{};
    resetkeys();
    screenHeader = ScreenHeader{};
    forgetownscreen();
    saveids();
    sim.allocate(kOwnVt);
    sim.allocate(kUserVt);
    sim.display(kUserVt);
    mirrorState.ownVt = kOwnVt;
    consoleTable.setuservt(kUserVt);
    mirrorState.userVt = kUserVt;
    mirrorState.ownTty = sim.open("/dev/tty8", O_RDWR | O_NONBLOCK);
    setswitchdevice(mirrorState.ownTty);
    mirrorState.ownVcsa = sim.open("/dev/vcsa8", O_RDWR);
    mirrorState.userTty = sim.open("/dev/tty2", O_RDWR);
    mirrorState.userVcsa = sim.open("/dev/vcsa2", O_RDWR);
    droppriv();
    sim.clearCalls();
  }

  void TearDown() override {
    resetstate();
    setdevice(nullptr);
  }

  // Registers the user console with these settings, which, as the user console's, are live.
  void attachuser(int bidi, int direction, int charset = kCharsetCp1256) {
    ASSERT_EQ(addConsole(kUserVt), 0);
    setBidiApproximation(kUserVt, bidi, charset);
    setDirection(kUserVt, direction);
  }

  // The ioctl requests of the record, in order.
  std::vector<unsigned long> requests() const {
    std::vector<unsigned long> out;
    for (const SimCall& c : sim.calls("ioctl")) out.push_back(c.request);
    return out;
  }
};

inline std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}
