// The privilege bracket and the loader child on the real kernel, as root emulating a
// set-user-id run: real and effective id 65534, saved id 0.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "device/device.h"
#include "vizo/core.h"

using namespace vizo;
using namespace vizo::dev;
using namespace vizo::core;

namespace {

constexpr uid_t kNobody = 65534;

uid_t threadeuid() {
  return static_cast<uid_t>(::syscall(SYS_geteuid));
}

// Runs body in a child that starts as a set-user-id root program run by nobody would,
// with the ids saved and dropped; the child's exit status is the body's result.
int asSetuidChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (::syscall(SYS_setresuid, kNobody, 0, 0) != 0) _exit(90);
    setdevice(nullptr);
    saveids();
    droppriv();
    if (threadeuid() != kNobody) _exit(91);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class RealIds : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to emulate a set-user-id run";
  }
};

// A drop on one thread leaves the other thread's raise in force, and the raise covers
// only the thread that made it.
TEST_F(RealIds, BracketsArePerThread) {
  int result = asSetuidChild([] {
    std::promise<void> raised, dropped, done;
    int failures = 0;
    std::thread inside([&] {
      raisepriv();
      raised.set_value();
      dropped.get_future().wait();
      if (threadeuid() != 0) failures |= 1;
      int fd = ::open("/etc/shadow", O_RDONLY);  // root only
      if (fd < 0) failures |= 2;
      if (fd >= 0) ::close(fd);
      droppriv();
      if (threadeuid() != kNobody) failures |= 4;
    });
    raised.get_future().wait();
    if (threadeuid() != kNobody) failures |= 8;  // the other thread's raise is not ours
    raisepriv();
    droppriv();
    if (::open("/etc/shadow", O_RDONLY) >= 0) failures |= 16;
    dropped.set_value();
    inside.join();
    return failures;
  });
  EXPECT_EQ(result, 0) << "failure bits";
}

TEST_F(RealIds, LoaderChildRunsAsTheRealUserWithNullStdioAndNoOtherDescriptors) {
  char dir[] = "/tmp/vizo-loader-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string script = std::string(dir) + "/loader";
  FILE* f = std::fopen(script.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Exits 0 only when run as nobody in every id, with /dev/null as 0, 1 and 2, and
  // without the descriptor named by its argument.
  std::fputs(
      "#!/bin/sh\n"
      "[ \"$(id -u)\" = 65534 ] && [ \"$(id -ru)\" = 65534 ] || exit 3\n"
      "for n in 0 1 2; do [ \"$(readlink /proc/$$/fd/$n)\" = /dev/null ] || exit 4; done\n"
      "[ -e /proc/$$/fd/$1 ] && exit 5\n"
      "exit 0\n",
      f);
  std::fclose(f);
  chmod(dir, 0755);
  chmod(script.c_str(), 0755);
  int result = asSetuidChild([&] {
    raisepriv();
    int held = ::open("/etc/shadow", O_RDONLY);  // no close-on-exec
    droppriv();
    if (held < 0) return 20;
    std::string arg = std::to_string(held);
    int status = device().runloader(script.c_str(), arg.c_str(), realuid(), nullptr, 0);
    if (status != 0) return status;
    errno = 0;
    if (device().runloader("/nonexistent/loadkeys", "x", realuid(), nullptr, 0) != -1) return 21;
    if (errno != ENOENT) return 22;
    return 0;
  });
  EXPECT_EQ(result, 0);
  std::remove(script.c_str());
  rmdir(dir);
}

}  // namespace
