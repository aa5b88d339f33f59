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

// Captures what the code under test writes on standard output and standard error, until
// the first out() or err(): ask for them before asserting, so that failures show.
class Capture {
 public:
  Capture() {
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut_ = dup(1);
    savedErr_ = dup(2);
    outFile_ = std::tmpfile();
    errFile_ = std::tmpfile();
    dup2(fileno(outFile_), 1);
    dup2(fileno(errFile_), 2);
  }
  ~Capture() {
    stop();
    std::fclose(outFile_);
    std::fclose(errFile_);
  }
  std::string out() {
    stop();
    return out_;
  }
  std::string err() {
    stop();
    return err_;
  }

  void stop() {
    if (savedOut_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    close(savedOut_);
    close(savedErr_);
    savedOut_ = -1;
    out_ = slurp(outFile_);
    err_ = slurp(errFile_);
  }

 private:
  static std::string slurp(FILE* f) {
    std::string s;
    std::rewind(f);
    int c;
    while ((c = std::fgetc(f)) != EOF) s += static_cast<char>(c);
    return s;
  }
  int savedOut_ = -1;
  int savedErr_ = -1;
  FILE* outFile_ = nullptr;
  FILE* errFile_ = nullptr;
  std::string out_;
  std::string err_;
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
