// Shared fixture of the mirror-side tests: own VT 8 and user console VT 2 on a simulated
// console, a mirror with both pairs of devices open as the mirror loop leaves them after an
// attach.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/simconsole.h"
#include "vizo/constants.h"
#include "vizo/core.h"
#include "vizo/keyboard.h"
#include "vizo/label.h"
#include "vizo/layout.h"
#include "vizo/mirror.h"
#include "vizo/table.h"

using namespace vizo;
using namespace vizo::dev;
using namespace vizo::core;
using namespace vizo::keyboard;
using namespace vizo::mirror;

inline constexpr int kOwnVt = 8;
inline constexpr int kUserVt = 2;
inline constexpr uid_t kUser = 1000;
// xkb-data's folder in every test: the simulated console's, where nothing is (every keymap
// name goes to the loader), whatever the machine has installed, until a test takes the
// machine's own (RawKeysTest).
inline constexpr const char* kTestXkb = "/test/xkb";

class MirrorTest : public ::testing::Test {
 protected:
  OwnContext ownContext;
  SimConsole sim;
  ConsoleTable table{ownContext.context};
  std::unique_ptr<Mirror> mirror;

  void SetUp() override {
    setdevice(&sim);
    setxkbdir(kTestXkb);
    saveids();
    sim.allocate(kOwnVt);
    sim.allocate(kUserVt);
    sim.display(kUserVt);
    mirror = std::make_unique<Mirror>(table, kOwnVt);
    Mirror& m = *mirror;
    MirrorState& ms = table.mirrorstate();
    ms.ownVt = kOwnVt;
    table.setuservt(kUserVt);
    ms.userVt = kUserVt;
    m.ownTty = sim.open("/dev/tty8", O_RDWR | O_NONBLOCK);
    ms.ownTty = m.ownTty;
    setswitchdevice(m.ownTty);
    m.ownVcsa = sim.open("/dev/vcsa8", O_RDWR);
    char path[32];
    ASSERT_EQ(m.user.open(kUserVt, path), 0);
    droppriv();
    sim.clearCalls();
  }

  void TearDown() override {
    mirror.reset();
    setxkbdir(nullptr);
    setdevice(nullptr);
  }

  Mirror& m() { return *mirror; }
  const Mirror& m() const { return *mirror; }

  // Registers the user console with these settings, which, as the user console's, are live.
  void attachuser(int bidi, int direction, int charset = kCharsetCp1256) {
    ASSERT_EQ(table.add(kUserVt), 0);
    table.setbidi(kUserVt, bidi, charset);
    table.setdirection(kUserVt, direction);
  }

  // The program on VT vt reads its input in raw mode (stty raw): bytes as they come.
  void rawinput(int vt) {
    termios t = sim.attrs(vt);
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    sim.setAttrs(vt, t);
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
