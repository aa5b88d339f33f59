// Shared set-up of the spine tests: a fresh simulated console installed as the device,
// the shared state reset, ids saved as in a set-user-id run by user 1000.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "device/simconsole.h"
#include "vizo/core.h"
#include "vizo/records.h"

inline constexpr uid_t kUser = 1000;

// Captures what the code under test writes on standard output and standard error.
class Capture {
 public:
  Capture() {
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut_ = dup(1);
    savedErr_ = dup(2);
    out_ = std::tmpfile();
    err_ = std::tmpfile();
    dup2(fileno(out_), 1);
    dup2(fileno(err_), 2);
  }
  ~Capture() { restore(); }
  std::string out() { return read(out_); }
  std::string err() { return read(err_); }

 private:
  void restore() {
    if (savedOut_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    close(savedOut_);
    close(savedErr_);
    savedOut_ = -1;
  }
  std::string read(FILE* f) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::string s;
    std::rewind(f);
    int c;
    while ((c = std::fgetc(f)) != EOF) s += static_cast<char>(c);
    return s;
  }
  int savedOut_ = -1;
  int savedErr_ = -1;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
};

class SpineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.setids(kUser, 0);
    setdevice(&sim);
    resetstate();
    saveids();
    droppriv();
    sim.clearCalls();
  }
  void TearDown() override {
    sim.setHook(nullptr);
    resetstate();
    setdevice(nullptr);
  }
  // Opens a device as the daemon would inside a bracket.
  int openraised(const char* path, int flags = 2) {
    sim.setThreadEuid(0);
    int fd = sim.open(path, flags);
    sim.setThreadEuid(kUser);
    return fd;
  }
  SimConsole sim;
};
