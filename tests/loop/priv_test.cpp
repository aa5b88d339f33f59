// The Linux backend on the real kernel: the privilege bracket and the loader's child, as
// root emulating a set-user-id run (real and effective id 65534, saved id 0), the
// terminals, the locks and the remote control's process.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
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

// Runs body in a child process; its exit status is body's result.
int inchild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs body in a child that starts as a set-user-id root program run by nobody would,
// with the ids saved and dropped; the child's exit status is the body's result.
int asSetuidChild(const std::function<int()>& body) {
  return inchild([&] {
    if (::syscall(SYS_setresuid, kNobody, 0, 0) != 0) return 90;
    setdevice(nullptr);
    saveids();
    droppriv();
    if (threadeuid() != kNobody) return 91;
    return body();
  });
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

// Makes the calling process lead a session of its own with a pseudo-terminal as its
// controlling terminal, as a login's shell has one; the master's descriptor, or -1.
int withterminal() {
  if (setsid() < 0) return -1;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const int slave = ::open(ptsname(master), O_RDWR);  // no O_NOCTTY: it becomes ours
  if (slave < 0) return -1;
  // On standard input, as a login's shell leaves it to what it starts.
  if (::dup2(slave, STDIN_FILENO) < 0) return -1;
  if (slave != STDIN_FILENO) ::close(slave);
  return master;
}

// Whether the calling process has a controlling terminal: tty_nr of /proc/self/stat, which
// holds where no /dev/tty node does (the Debian 13 root's /dev has none).
bool hasterminal() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0, tty = 0;
  fields >> state >> ppid >> pgrp >> session >> tty;
  return tty != 0;
}

// The loader's child, from a daemon that has a terminal and holds a root-only file open:
// run as the real user in every id, in a session of its own with no terminal, in "/", with
// no new privileges, exactly the environment given, /dev/null as input and its output in
// the one pipe the caller reads, and no other descriptor.
TEST_F(RealIds, LoaderChildHasNothingOfTheDaemons) {
  char dir[] = "/tmp/vizo-loader-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string script = std::string(dir) + "/loader";
  FILE* f = std::fopen(script.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Exits 0 only when all of that holds; says which check failed otherwise.
  std::fputs(
      "#!/bin/sh\n"
      "p=/proc/$$\n"
      "[ \"$(id -u)\" = 65534 ] && [ \"$(id -ru)\" = 65534 ] || exit 3\n"
      "set -- $(sed 's/.*) //' $p/stat)\n" /* after the name: state ppid pgrp session tty */
      "[ \"$4\" = $$ ] && [ \"$5\" = 0 ] || exit 4\n"
      "[ \"$(readlink $p/cwd)\" = / ] || exit 5\n"
      "grep -q '^NoNewPrivs:.*1' $p/status || exit 6\n"
      "[ \"$(tr '\\0' ' ' <$p/environ)\" = 'PATH=/bin:/usr/bin LANG=C.UTF-8 ' ] || exit 7\n"
      "[ \"$(readlink $p/fd/0)\" = /dev/null ] || exit 8\n"
      "out=$(readlink $p/fd/1)\n"
      "case $out in pipe:*) ;; *) exit 9 ;; esac\n"
      "[ \"$(readlink $p/fd/2)\" = \"$out\" ] || exit 10\n"
      /* Nothing the daemon held: its root-only file, its terminal. */
      "ls -l $p/fd/ | grep -q -e /etc/shadow -e /dev/pts -e /dev/ptmx && exit 11\n"
      "echo 'on standard output'\n"
      "echo 'on standard error' >&2\n"
      "exit 0\n",
      f);
  std::fclose(f);
  chmod(dir, 0755);
  chmod(script.c_str(), 0755);
  int result = asSetuidChild([&] {
    if (withterminal() < 0) return 30;
    if (!hasterminal()) return 31;
    raisepriv();
    int held = ::open("/etc/shadow", O_RDONLY);  // no close-on-exec
    droppriv();
    if (held < 0) return 20;
    const char* const env[] = {"PATH=/bin:/usr/bin", "LANG=C.UTF-8", nullptr};
    char said[64];
    int status = device().runloader(script.c_str(), "x", realuid(), env, said, sizeof said);
    if (status != 0) std::fprintf(stderr, "the loader said: %s\n", said);
    if (status != 0) return status;
    if (std::string(said) != "on standard output") return 23;
    errno = 0;
    if (device().runloader("/nonexistent/loadkeys", "x", realuid(), env, nullptr, 0) != -1)
      return 21;
    if (errno != ENOENT) return 22;
    return 0;
  });
  EXPECT_EQ(result, 0);
  std::remove(script.c_str());
  rmdir(dir);
}

// No terminal the device layer opens becomes the process's, even for a session's leader
// that has none, which the kernel would give the first terminal it opens.
TEST(LinuxDevice, OpenNeverGivesAControllingTerminal) {
  EXPECT_EQ(inchild([] {
              if (setsid() < 0) return 1;
              const int master = posix_openpt(O_RDWR | O_NOCTTY);
              if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 2;
              const int slave = linuxdevice().open(ptsname(master), O_RDWR);
              if (slave < 0) return 3;
              return hasterminal() ? 4 : 0;
            }),
            0);
}

// Given up, the terminal is no process's any more, but its Ctrl+C still reaches the
// process group in its foreground; a session's leader whose own group is in the
// foreground is not hung up by giving it up.
TEST(LinuxDevice, DroppedTerminalStillSignalsItsForegroundGroup) {
  EXPECT_EQ(inchild([] {
              const int master = withterminal();
              if (master < 0) return 1;
              int ready[2];
              if (pipe(ready) != 0) return 2;
              const pid_t member = fork();
              if (member == 0) {
                setpgid(0, 0);
                sigset_t interrupt;
                sigemptyset(&interrupt);
                sigaddset(&interrupt, SIGINT);
                sigprocmask(SIG_BLOCK, &interrupt, nullptr);
                if (linuxdevice().dropterminal() != 0 || hasterminal()) _exit(3);
                if (write(ready[1], "r", 1) != 1) _exit(4);
                int sig = 0;
                sigwait(&interrupt, &sig);
                _exit(sig == SIGINT ? 0 : 5);
              }
              close(ready[1]);  // a member that ends early ends the wait below
              setpgid(member, member);
              const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
              if (slave < 0 || tcsetpgrp(slave, member) != 0) return 6;
              char r;
              if (read(ready[0], &r, 1) != 1) return 7;
              if (write(master, "\x03", 1) != 1) return 8;  // Ctrl+C typed on the terminal
              int status = 0;
              waitpid(member, &status, 0);
              if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 10 + WEXITSTATUS(status);
              return 0;
            }),
            0);
  EXPECT_EQ(inchild([] {
              if (withterminal() < 0) return 1;
              if (linuxdevice().dropterminal() != 0) return 2;  // SIGHUP would end it here
              if (hasterminal()) return 3;
              return linuxdevice().dropterminal() == 0 ? 0 : 4;  // none left: nothing to do
            }),
            0);
}

// The lock folder and the locks have root's group whoever made them, and a lock with a
// second name is refused: the daemon writes its pid into it.
TEST_F(RealIds, LocksAreRootsWithOneName) {
  char dir[] = "/tmp/vizo-locks-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = std::string(dir) + "/run";
  const std::string lock = folder + "/user-1.lock";
  const std::string other = folder + "/other";
  EXPECT_EQ(inchild([&] {
              if (setresgid(kNobody, kNobody, kNobody) != 0) return 1;
              Device& d = linuxdevice();
              if (d.makefolder(folder.c_str(), 0755) != 0) return 2;
              bool locked = false;
              const int fd = d.lockfile(lock.c_str(), 0600, &locked);
              if (fd < 0 || !locked) return 3;
              ::close(fd);
              if (::link(lock.c_str(), other.c_str()) != 0) return 4;
              errno = 0;
              if (d.lockfile(lock.c_str(), 0600, &locked) != -1 || errno != EMLINK) return 5;
              return 0;
            }),
            0);
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 0u);
  // A folder of root's made with another group before gets root's.
  ASSERT_EQ(chown(folder.c_str(), 0, kNobody), 0);
  EXPECT_EQ(linuxdevice().makefolder(folder.c_str(), 0755), 0);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 0u);
  std::remove(other.c_str());
  std::remove(lock.c_str());
  rmdir(folder.c_str());
  rmdir(dir);
}

// Whether this process has no capability at all, its bounding set included.
int nocapabilities(int, void*) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 2;
  char line[256];
  int zero = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "CapAmb:"})
      if (std::strncmp(line, set, std::strlen(set)) == 0 &&
          std::strtoull(line + std::strlen(set), nullptr, 16) == 0)
        ++zero;
  }
  std::fclose(f);
  return zero == 5 ? 0 : 1;
}

// The remote control's process has no capability left, nor any it could get back: from a
// set-user-id run, and from root's own.
TEST_F(RealIds, RemoteControlsProcessHasNoCapabilities) {
  const auto run = [] {
    const int keep = ::open("/dev/null", O_RDONLY);
    const pid_t pid = linuxdevice().startchild(nocapabilities, nullptr, keep);
    return pid < 0 ? 100 : linuxdevice().waitchild(pid);
  };
  EXPECT_EQ(asSetuidChild(run), 0);
  EXPECT_EQ(inchild(run), 0);  // root, not set-user-id: its ids stay root's
}

// The guardian's body, as the test sees it: its status says that it ran (the guardian
// keeps no descriptor of the test's to say it through).
int markran(pid_t, int, GuardState*, int) {
  return 42;
}

// A guardian that cannot give up root (here: the capability it keeps is not there) runs
// nothing and ends, which ends the daemon; one that can runs its body.
TEST_F(RealIds, GuardianThatCannotGiveUpRootRunsNothing) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct held[2] = {};
  ASSERT_EQ(::syscall(SYS_capget, &header, held), 0);
  if ((held[CAP_TO_INDEX(CAP_SYS_TTY_CONFIG)].permitted & CAP_TO_MASK(CAP_SYS_TTY_CONFIG)) == 0)
    GTEST_SKIP() << "this machine's root has no CAP_SYS_TTY_CONFIG";
  for (const bool withCapability : {true, false}) {
    SCOPED_TRACE(withCapability ? "with CAP_SYS_TTY_CONFIG" : "without it");
    const int status = inchild([withCapability, header, held]() mutable {
      if (!withCapability) {
        held[CAP_TO_INDEX(CAP_SYS_TTY_CONFIG)].permitted &= ~CAP_TO_MASK(CAP_SYS_TTY_CONFIG);
        held[CAP_TO_INDEX(CAP_SYS_TTY_CONFIG)].effective &= ~CAP_TO_MASK(CAP_SYS_TTY_CONFIG);
        if (::syscall(SYS_capset, &header, held) != 0) return 91;
      }
      GuardState* state = nullptr;
      int notes = -1;
      const int keep = ::open("/dev/null", O_RDONLY);
      if (linuxdevice().startguardian(markran, keep, &state, &notes) != 0) return 92;
      _exit(0);  // the daemon's side
    });
    EXPECT_EQ(status, withCapability ? 42 : 127);
  }
}

}  // namespace
