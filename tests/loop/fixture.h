// Shared set-up of the loop tests: a fresh simulated console installed as the device, a
// fresh console table, ids saved as in a set-user-id run by user 1000.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sim/simconsole.h"
#include "vizo/constants.h"
#include "vizo/context.h"
#include "vizo/core.h"
#include "vizo/daemon.h"
#include "vizo/layout.h"
#include "vizo/messages.h"
#include "vizo/table.h"

using namespace vizo;
using namespace vizo::dev;
using namespace vizo::core;
using namespace vizo::daemon;

inline constexpr uid_t kUser = 1000;
// xkb-data's folder in every test: the simulated console's, where nothing is, whatever the
// machine has installed: every keymap name goes to the loader.
inline constexpr const char* kTestXkb = "/test/xkb";

// Keeps what the code under test says on standard output and standard error, through the
// message sink, until the first out() or err(): ask for them before asserting.
class Capture {
 public:
  Capture() { before_ = setmessagesink(&kept_); }
  ~Capture() { stop(); }
  std::string out() {
    stop();
    return kept_.out();
  }
  std::string err() {
    stop();
    return kept_.err();
  }
  void stop() {
    if (stopped_) return;
    setmessagesink(before_);
    stopped_ = true;
  }

 private:
  KeptMessages kept_;
  MessageSink* before_ = nullptr;
  bool stopped_ = false;
};

class SpineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.setids(kUser, 0);
    setdevice(&sim);
    setxkbdir(kTestXkb);
    saveids();
    droppriv();
    sim.clearCalls();
  }
  void TearDown() override {
    sim.setHook(nullptr);
    setxkbdir(nullptr);
    setdevice(nullptr);
  }
  // A fresh table, for the next case of a table of cases.
  void freshtable() {
    std::destroy_at(&table);
    std::construct_at(&table, ownContext.context);
  }
  // Opens a device as the daemon would inside a bracket.
  int openraised(const char* path, int flags = 2) {
    sim.setThreadEuid(0);
    int fd = sim.open(path, flags);
    sim.setThreadEuid(kUser);
    return fd;
  }
  // A fresh context for the next case of a table, as a new process has it: nothing kept of
  // the last case (the console descriptor, the own VT's saved modes), with the same ids and
  // layouts' folder, and d its device. The table goes on referencing it.
  void freshcontext(Device& d) {
    sim.endguardian();  // the last case's daemon has ended: its guardian reads the context
    Context& c = ownContext.context;
    const SavedIds ids = c.ids;
    std::destroy_at(&c);
    std::construct_at(&c);
    c.ids = ids;
    c.xkbDir = kTestXkb;
    c.device = &d;
  }
  OwnContext ownContext;
  SimConsole sim;
  ConsoleTable table{ownContext.context};
};
