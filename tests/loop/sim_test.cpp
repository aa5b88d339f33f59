// The simulated console behaves as the kernel does where the daemon depends on it.
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/simconsole.h"

using namespace vizo;
using namespace vizo::dev;

namespace {

TEST(SimConsole, OpenNeedsRootOrOwner) {
  struct Case {
    const char* path;
    uid_t euid;
    uid_t owner;
    bool userAccess;  // the real user's, on VT 2's terminal
    int err;
  } cases[] = {
      {"/dev/tty2", 0, 0, false, 0},
      {"/dev/tty2", 1000, 0, false, EACCES},
      {"/dev/tty2", 1000, 0, true, 0},
      {"/dev/tty2", 1000, 1000, false, 0},
      {"/dev/vcsa2", 1000, 0, true, EACCES},
      {"/dev/vcsa3", 0, 0, false, ENXIO},  // not allocated
      {"/dev/console", 1000, 0, false, EACCES},
      {"/dev/tty64", 0, 0, false, ENOENT},
      {"/dev/null", 0, 0, false, ENOENT},
  };
  for (const Case& c : cases) {
    SimConsole sim;
    sim.allocate(2);
    sim.setUserAccess(2, c.userAccess);
    if (c.owner) sim.setOwner(c.path, c.owner);
    sim.setThreadEuid(c.euid);
    errno = 0;
    int fd = sim.open(c.path, O_RDWR);
    EXPECT_EQ(fd < 0 ? errno : 0, c.err) << c.path << " euid " << c.euid;
  }
}

TEST(SimConsole, PrivilegedRequestsRefusedWithRealId) {
  SimConsole sim;
  int tty = sim.open("/dev/tty8", O_RDWR);
  ASSERT_GE(tty, 0);
  char b = 'x';
  int vtNumber = 8;
  sim.setThreadEuid(1000);
  EXPECT_EQ(sim.ioctl(tty, VT_ACTIVATE, reinterpret_cast<void*>(8L)), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(sim.ioctl(tty, TIOCSTI, &b), -1);
  EXPECT_EQ(sim.ioctl(tty, KDSKBMETA, reinterpret_cast<void*>(long{K_METABIT})), -1);
  EXPECT_EQ(sim.ioctl(tty, VT_OPENQRY, &vtNumber), 0);
  EXPECT_EQ(vtNumber, 2);
  sim.setThreadEuid(0);
  EXPECT_EQ(sim.ioctl(tty, VT_ACTIVATE, reinterpret_cast<void*>(8L)), 0);
  EXPECT_EQ(sim.displayed(), 8);
  EXPECT_EQ(sim.ioctl(tty, TIOCSTI, &b), 0);
  EXPECT_EQ(sim.injected(8), "x");
  auto activations = sim.calls("ioctl", VT_ACTIVATE);
  ASSERT_EQ(activations.size(), 2u);
  EXPECT_EQ(activations[0].euid, 1000u);
  EXPECT_EQ(activations[0].error, EPERM);
  EXPECT_EQ(activations[1].arg, 8);
}

TEST(SimConsole, StateAndModeOnConsoleFollowDisplayedVt) {
  SimConsole sim;
  sim.allocate(3);
  sim.display(5);
  sim.setMode(5, KD_GRAPHICS);
  int fd = sim.open("/dev/tty0", O_RDONLY);
  vt_stat st{};
  int mode = -1;
  ASSERT_EQ(sim.ioctl(fd, VT_GETSTATE, &st), 0);
  EXPECT_EQ(st.v_active, 5);
  EXPECT_EQ(st.v_state, (1 << 0) | (1 << 1) | (1 << 3) | (1 << 5));
  // The mask holds the VTs in use: one that nobody holds (a login ended) is left out, though
  // it is allocated and its screen memory opens.
  sim.holdOpen(3, false);
  ASSERT_EQ(sim.ioctl(fd, VT_GETSTATE, &st), 0);
  EXPECT_EQ(st.v_state, (1 << 0) | (1 << 1) | (1 << 5));
  const int vcsa = sim.open("/dev/vcsa3", O_RDONLY);
  EXPECT_GE(vcsa, 0);
  sim.close(vcsa);
  ASSERT_EQ(sim.ioctl(fd, KDGETMODE, &mode), 0);
  EXPECT_EQ(mode, KD_GRAPHICS);
  sim.setConsoleAnswers(true, false);
  EXPECT_EQ(sim.ioctl(fd, VT_GETSTATE, &st), -1);
  EXPECT_EQ(errno, ENOTTY);
}

TEST(SimConsole, UnimapReportsRealCountWhenBufferTooSmall) {
  SimConsole sim;
  sim.setUnimap(2, {{0x41, 1}, {0x42, 2}, {0x43, 3}});
  sim.display(2);
  int fd = sim.open("/dev/tty2", O_RDWR);
  unipair room[2] = {};
  unimapdesc d{2, room};
  EXPECT_EQ(sim.ioctl(fd, GIO_UNIMAP, &d), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(d.entry_ct, 3);
  EXPECT_EQ(room[1].unicode, 0x42);
  unipair all[3] = {};
  unimapdesc full{3, all};
  EXPECT_EQ(sim.ioctl(fd, GIO_UNIMAP, &full), 0);
  EXPECT_EQ(all[2].fontpos, 3);
}

TEST(SimConsole, ScreenMemoryReadsWritesAndCursor) {
  SimConsole sim;
  sim.allocate(2);
  sim.setScreenSize(2, 10, 3);
  sim.writeScreen(2, {"hello", "world"}, 4, 1);
  int fd = sim.open("/dev/vcsa2", O_RDWR);
  uint8_t head[4];
  ASSERT_EQ(sim.read(fd, head, 4), 4);
  EXPECT_EQ(head[0], 3);
  EXPECT_EQ(head[1], 10);
  EXPECT_EQ(head[2], 4);
  EXPECT_EQ(head[3], 1);
  uint8_t cells[2] = {'W', 0x07};
  ASSERT_EQ(sim.seek(fd, 4 + 20, SEEK_SET), 24);
  ASSERT_EQ(sim.write(fd, cells, 2), 2);
  EXPECT_EQ(sim.screenText(2, 1), "World");
  uint8_t moved[4] = {99, 99, 7, 2};  // lines and columns are not writable
  sim.seek(fd, 0, SEEK_SET);
  sim.write(fd, moved, 4);
  EXPECT_EQ(sim.cursor(2), std::make_pair(7, 2));
  EXPECT_EQ(sim.vtState(2).screen[1], 10);
  sim.shortRead("/dev/vcsa2", 3, 1);
  sim.seek(fd, 0, SEEK_SET);
  EXPECT_EQ(sim.read(fd, head, 4), 3);
  EXPECT_EQ(sim.read(fd, head, 4), 4);
}

TEST(SimConsole, FaultsCountDownAndMatchPath) {
  SimConsole sim;
  sim.failOpen("/dev/tty2", EIO, 2);
  sim.failRequest(VT_GETSTATE, EINVAL, SimConsole::kAlways, "/dev/console");
  EXPECT_EQ(sim.open("/dev/tty2", O_RDWR), -1);
  EXPECT_EQ(sim.open("/dev/tty2", O_RDWR), -1);
  EXPECT_GE(sim.open("/dev/tty2", O_RDWR), 0);
  vt_stat st{};
  int console = sim.open("/dev/console", O_RDONLY);
  int tty0 = sim.open("/dev/tty0", O_RDONLY);
  EXPECT_EQ(sim.ioctl(console, VT_GETSTATE, &st), -1);
  EXPECT_EQ(sim.ioctl(console, VT_GETSTATE, &st), -1);
  EXPECT_EQ(sim.ioctl(tty0, VT_GETSTATE, &st), 0);
}

// As on Linux: each thread has its own effective id, and a new thread starts with the one
// of the thread that created it, whether made by std::thread or by pthread_create.
TEST(SimConsole, EffectiveIdIsPerThreadAndInherited) {
  SimConsole sim;
  sim.setids(1000, 0);
  ASSERT_EQ(sim.seteffective(1000), 0);
  uid_t dropped = 12345, raised = 12345, grandchild = 12345;
  std::thread([&] { dropped = sim.geteuid(); }).join();
  EXPECT_EQ(dropped, 1000u);
  ASSERT_EQ(sim.seteffective(0), 0);  // the saved id may come back
  pthread_t t;
  auto body = [](void* p) -> void* {
    auto* s = static_cast<std::pair<SimConsole*, uid_t*>*>(p);
    *s->second = s->first->geteuid();
    return nullptr;
  };
  std::pair<SimConsole*, uid_t*> arg{&sim, &raised};
  ASSERT_EQ(pthread_create(&t, nullptr, body, &arg), 0);
  pthread_join(t, nullptr);
  EXPECT_EQ(raised, 0u);
  std::thread([&] {
    sim.seteffective(1000);
    std::thread([&] { grandchild = sim.geteuid(); }).join();
  }).join();
  EXPECT_EQ(grandchild, 1000u);  // the creator's id at creation, not the process's first
  EXPECT_EQ(sim.geteuid(), 0u);  // the other thread's drop is its own
  sim.setids(1000, 1000);
  EXPECT_EQ(sim.seteffective(0), -1);
  EXPECT_EQ(errno, EPERM);
}

// VT_WAITACTIVE returns once the VT is shown: at once when it is, after a slow switch has
// landed, or when another thread switches; a switch that never comes ends the wait.
TEST(SimConsole, WaitActiveBlocksUntilTheVtIsShown) {
  SimConsole sim;
  int tty = sim.open("/dev/tty8", O_RDWR);
  auto wait = [&](long vt) { return sim.ioctl(tty, VT_WAITACTIVE, reinterpret_cast<void*>(vt)); };
  EXPECT_EQ(wait(1), 0);
  sim.setSwitchDelay(3);
  ASSERT_EQ(sim.ioctl(tty, VT_ACTIVATE, reinterpret_cast<void*>(8L)), 0);
  EXPECT_EQ(sim.displayed(), 1);
  EXPECT_EQ(wait(8), 0);
  EXPECT_EQ(sim.displayed(), 8);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sim.display(3);
  });
  EXPECT_EQ(wait(3), 0);
  other.join();
  EXPECT_EQ(wait(0), -1);
  EXPECT_EQ(errno, ENXIO);
  sim.setWaitBound(std::chrono::milliseconds(100));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(wait(5), -1);  // nobody shows VT 5
  EXPECT_EQ(errno, EINTR);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
}

// VT_OPENQRY answers the first VT whose terminal nobody holds open, allocated or not.
TEST(SimConsole, OpenQueryAnswersTheFirstVtNotOpen) {
  SimConsole sim;
  auto query = [&] {
    int fd = sim.open("/dev/tty0", O_RDONLY);
    int answer = 0;
    EXPECT_EQ(sim.ioctl(fd, VT_OPENQRY, &answer), 0);
    sim.close(fd);
    return answer;
  };
  EXPECT_EQ(query(), 2);  // VT 1 has its getty
  int tty2 = sim.open("/dev/tty2", O_RDWR);
  int vcsa3 = sim.open("/dev/vcsa2", O_RDWR);
  EXPECT_EQ(query(), 3);
  sim.allocate(3);
  EXPECT_EQ(query(), 4);
  sim.setThreadEuid(0);
  ASSERT_EQ(sim.ioctl(tty2, VT_ACTIVATE, reinterpret_cast<void*>(4L)), 0);
  EXPECT_EQ(query(), 4);  // allocated by the switch, but open to nobody
  sim.close(tty2);
  EXPECT_EQ(query(), 2);  // the screen memory holds no VT
  sim.holdOpen(1, false);
  EXPECT_EQ(query(), 1);
  sim.close(vcsa3);
}

TEST(SimConsole, WaitsAndSleepsAdvanceClockAndRunHook) {
  SimConsole sim;
  int tty = sim.open("/dev/tty8", O_RDWR | O_NONBLOCK);
  sim.setHook([](SimConsole& s, const SimCall& c) {
    if (c.name == "waitreadable" && s.waits() == 2) s.typeKeys(8, "k");
  });
  EXPECT_EQ(sim.waitreadable(tty, 20000), 0);
  EXPECT_EQ(sim.waitreadable(tty, 20000), 1);
  char b = 0;
  EXPECT_EQ(sim.read(tty, &b, 1), 1);
  EXPECT_EQ(b, 'k');
  EXPECT_EQ(sim.read(tty, &b, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  sim.sleep(1);
  EXPECT_EQ(sim.clockUsec(), 1020000);
  EXPECT_EQ(sim.sleeps(), 1);
}

// A hang-up kills the descriptors open then, as a logout's does on Linux: requests and
// writes fail with EIO, reads end, poll and hungup say POLLHUP; a new open works.
TEST(SimConsole, HangUpKillsTheDescriptorsOpenThen) {
  SimConsole sim;
  sim.allocate(2);
  const int old = sim.open("/dev/tty2", O_RDWR);
  sim.typeKeys(2, "x");
  sim.hangUp(2);
  const int fresh = sim.open("/dev/tty2", O_RDWR);
  char c = 'a';
  termios t{};
  EXPECT_EQ(sim.hungup(old), 1);
  EXPECT_EQ(sim.ioctl(old, TIOCSTI, &c), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(sim.write(old, &c, 1), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(sim.tcgetattr(old, &t), -1);
  EXPECT_EQ(sim.read(old, &c, 1), 0);
  sim.setNotifications(true);
  pollfd p{old, 0, 0};
  EXPECT_EQ(sim.poll(&p, 1, 0), 1);
  EXPECT_NE(p.revents & POLLHUP, 0);
  EXPECT_EQ(sim.hungup(fresh), 0);
  EXPECT_EQ(sim.ioctl(fresh, TIOCSTI, &c), 0);
  EXPECT_EQ(sim.injected(2), "a");
}

// VT_DISALLOCATE frees a VT that nobody holds and that is not displayed, for any caller.
TEST(SimConsole, DisallocateRefusesAVtInUse) {
  SimConsole sim;
  const int console = sim.open("/dev/tty0", O_RDONLY);
  sim.setThreadEuid(1000);
  sim.allocate(3);  // its getty holds it
  sim.display(4);
  sim.holdOpen(5, false);
  sim.allocate(6);
  sim.holdOpen(6, false);
  auto disallocate = [&](long vt) {
    errno = 0;
    return sim.ioctl(console, VT_DISALLOCATE, reinterpret_cast<void*>(vt)) == 0 ? 0 : errno;
  };
  EXPECT_EQ(disallocate(3), EBUSY);
  EXPECT_EQ(disallocate(4), EBUSY);  // displayed
  EXPECT_EQ(disallocate(6), 0);
  EXPECT_FALSE(sim.vtState(6).allocated);
  EXPECT_EQ(disallocate(9), EBUSY);  // never allocated: the kernel's quirk
  const int tty9 = sim.open("/dev/tty9", O_RDWR);
  EXPECT_EQ(disallocate(9), EBUSY);
  sim.close(tty9);
  EXPECT_EQ(disallocate(9), 0);
  EXPECT_EQ(disallocate(64), ENXIO);
}

// Lock files in a folder of root's: made only by root, one holder at a time, the lock
// given up with its holder's descriptor; what a holder wrote can be read by the next.
TEST(SimConsole, LockFilesHaveOneHolder) {
  SimConsole sim;
  bool locked = true;
  sim.setThreadEuid(1000);
  EXPECT_EQ(sim.makefolder("/run/vizo", 0755), -1);
  EXPECT_EQ(errno, EACCES);
  sim.setThreadEuid(0);
  ASSERT_EQ(sim.makefolder("/run/vizo", 0755), 0);
  EXPECT_EQ(sim.makefolder("/run/vizo", 0700), 0);  // left as it is
  uid_t owner = 1;
  mode_t mode = 0;
  ASSERT_EQ(sim.fileinfo("/run/vizo", &owner, &mode), 0);
  EXPECT_EQ(owner, 0u);
  EXPECT_EQ(mode, static_cast<mode_t>(S_IFDIR | 0755));
  const int first = sim.lockfile("/run/vizo/a.lock", 0600, &locked);
  ASSERT_GE(first, 0);
  EXPECT_TRUE(locked);
  ASSERT_EQ(sim.write(first, "42\n", 3), 3);
  const int second = sim.lockfile("/run/vizo/a.lock", 0600, &locked);
  ASSERT_GE(second, 0);
  EXPECT_FALSE(locked);
  char text[8] = {};
  EXPECT_EQ(sim.read(second, text, sizeof text), 3);
  EXPECT_STREQ(text, "42\n");
  sim.close(second);
  sim.setThreadEuid(1000);
  EXPECT_EQ(sim.lockfile("/run/vizo/a.lock", 0600, &locked), -1);  // root's
  EXPECT_EQ(sim.lockfile("/run/vizo/b.lock", 0600, &locked), -1);  // root's folder
  EXPECT_EQ(sim.lockfile("/run/other/c.lock", 0600, &locked), -1);
  EXPECT_EQ(errno, ENOENT);
  sim.setThreadEuid(0);
  sim.close(first);
  EXPECT_FALSE(sim.lockHeld("/run/vizo/a.lock"));
  const int third = sim.lockfile("/run/vizo/a.lock", 0600, &locked);
  EXPECT_TRUE(locked);
  sim.close(third);
}

// A child stands for a process whose every id is the real user's for good: it cannot
// raise, nor can a thread it starts; the parent keeps its own ids.
TEST(SimConsole, ChildHasTheRealUsersIdsForGood) {
  SimConsole sim;
  sim.setids(1000, 0);
  struct Seen {
    SimConsole* sim;
    uid_t uid = 0, euid = 0;
    int raise = 0, raiseErr = 0, threadRaise = 0;
  } seen{&sim};
  auto body = [](int keep, void* arg) {
    Seen& s = *static_cast<Seen*>(arg);
    s.uid = s.sim->getuid();
    s.euid = s.sim->geteuid();
    s.raise = s.sim->seteffective(0);
    s.raiseErr = errno;
    std::thread([&] { s.threadRaise = s.sim->seteffective(0); }).join();
    return keep + 1;
  };
  const pid_t child = sim.startchild(body, &seen, 41);
  ASSERT_GT(child, 0);
  EXPECT_EQ(sim.waitchild(child), 42);
  EXPECT_EQ(seen.uid, 1000u);
  EXPECT_EQ(seen.euid, 1000u);
  EXPECT_EQ(seen.raise, -1);
  EXPECT_EQ(seen.raiseErr, EPERM);
  EXPECT_EQ(seen.threadRaise, -1);
  EXPECT_EQ(sim.seteffective(1000), 0);
  EXPECT_EQ(sim.seteffective(0), 0);
  EXPECT_EQ(sim.waitchild(child), -1);
}

}  // namespace
