// The built daemon on this machine's real VTs: it starts, claims a VT of 8 or above, and
// ends through its clean-up on SIGTERM. The display is left on the VT it was on.
#include <fcntl.h>
#include <linux/vt.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/realvt/realvt.h"

namespace {

// Reads what is there within the guard; the guard only keeps a broken daemon from
// hanging the test, it measures nothing.
bool readsome(int fd, std::string& into, int guardMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, guardMs) <= 0) return false;
  char buf[256];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, static_cast<size_t>(n));
  return true;
}

// The own VT of the daemon that guardian started, or 0: the VT whose screen memory the
// guardian's child holds open.
int ownvtof(pid_t guardian) {
  const std::string children =
      "/proc/" + std::to_string(guardian) + "/task/" + std::to_string(guardian) + "/children";
  std::ifstream in(children);
  pid_t pid = 0;
  if (!(in >> pid)) return 0;
  for (int fd = 0; fd < 64; ++fd) {
    std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::strncmp(target, "/dev/vcsa", 9) == 0) return std::atoi(target + 9);
  }
  return 0;
}

TEST(RealVts, StartsClaimsOwnVtAndStopsOnSigterm) {
  realvt::RunLock lock;  // the display and the reference file, against other real-VT runs
  if (geteuid() != 0) GTEST_SKIP() << "needs root to reach the VTs";
  int console = open("/dev/tty0", O_RDONLY | O_CLOEXEC);
  vt_stat before{};
  if (console < 0 || ioctl(console, VT_GETSTATE, &before) != 0)
    GTEST_SKIP() << "this machine refuses VT requests: " << std::strerror(errno);
  // A VT of 8 or above left displayed by someone else could become the daemon's own VT, and
  // its clean-up would then try to show a console it never attached.
  if (before.v_active >= 8) {
    ioctl(console, VT_ACTIVATE, 1);
    ioctl(console, VT_WAITACTIVE, 1);
    before.v_active = 1;
  }

  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a test killed by its time limit
    execl(VIZO_BINARY, "vizo", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  while (text.find('\n') == std::string::npos && readsome(out[0], text, 30000)) {
  }
  EXPECT_EQ(text, "Vizo is loaded \n");
  int own = 0;
  for (int tries = 0; tries < 600 && own == 0; ++tries) {
    own = ownvtof(pid);
    if (own == 0) usleep(50000);
  }
  EXPECT_GE(own, 8);

  kill(pid, SIGTERM);
  while (readsome(out[0], text, 30000)) {
  }
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(text, "Vizo is loaded \nCleaning...\nVizo is exited\n");

  vt_stat after{};
  ioctl(console, VT_GETSTATE, &after);
  EXPECT_EQ(after.v_active, before.v_active);
  if (after.v_active != before.v_active)
    ioctl(console, VT_ACTIVATE, static_cast<unsigned long>(before.v_active));
  close(console);
}

}  // namespace
