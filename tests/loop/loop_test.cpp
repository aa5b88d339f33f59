// Start-up, the VT primitives and the mirror loop, on the simulated console.
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "vizo/mirror.h"

using namespace vizo;
using namespace vizo::mirror;

namespace {

int serverCalls = 0;
int readystarter(ConsoleTable&, int, char**, void (*ready)()) {
  ++serverCalls;
  ready();
  return 0;
}
int failedstarter(ConsoleTable&, int, char**, void (*)()) {
  ++serverCalls;
  return -1;
}

// Runs body in a child process; what it writes on standard output comes back in text, and
// how it ended in status.
void inchild(const std::function<void()>& body, std::string& text, int& status) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    body();
    _exit(99);
  }
  close(out[1]);
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
}

class LoopTest : public SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    serverCalls = 0;
  }
  // Runs start-up as main() would and returns its exit status.
  int runmain(ServerStarter starter = readystarter) {
    char name[] = "vizo";
    char* argv[] = {name, nullptr};
    sim.setThreadEuid(0);  // as a set-user-id process starts
    return vizomain(table, 1, argv, starter);
  }
  // Calls the action at the n-th "sleep" or "tick" from now on, counted apart; a tick is
  // the key wait of one tick (the refresh's own key polls do not wait). A run that never
  // ends is stopped after many waits, so that a failing test cannot hang.
  void at(const std::string& name, int n, std::function<void()> action) {
    actions.push_back({name, (name == "sleep" ? sleeps : ticks) + n, std::move(action)});
    sim.setHook([this](SimConsole&, const SimCall& c) {
      std::string kind = c.name == "sleep" ? "sleep" : c.arg == kKeyWaitUsec ? "tick" : "";
      if (kind.empty()) return;
      int seen = kind == "sleep" ? ++sleeps : ++ticks;
      for (const Action& a : actions)
        if (a.name == kind && a.n == seen) a.action();
      if (sleeps + ticks > 10000) table.requeststop();
    });
  }
  // Runs the mirror loop on VT 8, or start-up, keeping what they print in out and err.
  int loop() {
    return captured([&] { return mirrorloop(table, 8); });
  }
  int startup(ServerStarter starter = readystarter) {
    return captured([&] { return runmain(starter); });
  }
  int captured(const std::function<int()>& run) {
    Capture cap;
    const int rc = run();
    out = cap.out();
    err = cap.err();
    return rc;
  }
  // The next case of a table: state, faults, calls and actions as a test starts with them.
  void nextcase() {
    freshcontext(sim);  // no console descriptor kept from the last case
    freshtable();
    sim.clearFaults();
    sim.clearCalls();
    sim.display(1);
    actions.clear();
  }
  int sleeps = 0;
  int ticks = 0;
  std::string out;
  std::string err;
  std::vector<int> activations() {
    std::vector<int> vts;
    for (const SimCall& c : sim.calls("ioctl", VT_ACTIVATE)) vts.push_back(static_cast<int>(c.arg));
    return vts;
  }
  std::vector<std::string> opened() {
    std::vector<std::string> paths;
    for (const SimCall& c : sim.calls("open"))
      if (c.result >= 0) paths.push_back(c.path);
    return paths;
  }
  struct Action {
    std::string name;
    int n;
    std::function<void()> action;
  };
  std::vector<Action> actions;
};

TEST_F(LoopTest, StartUpClaimsOwnVtFromFirstFree) {
  const int answers[][2] = {{3, 8}, {7, 8}, {8, 8}, {9, 9}};
  for (const auto& a : answers) {
    nextcase();
    const int fdsBefore = sim.openFds();
    sim.setOpenQuery(a[0]);
    at("sleep", 1, [&] { table.requeststop(); });
    const int rc = startup();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "Vizo is loaded \nCleaning...\nVizo is exited\n");
    std::string tty = "/dev/tty" + std::to_string(a[1]);
    std::string vcsa = "/dev/vcsa" + std::to_string(a[1]);
    // The own VT's terminal twice: the guardian's, then the mirror loop's.
    std::vector<std::string> want = {"/dev/console", tty, tty, vcsa, "/dev/console"};
    std::vector<std::string> kept;  // but the claim's look at a VT's screen memory
    for (const SimCall& c : sim.calls("open")) {
      const bool look = c.path.rfind("/dev/vcsa", 0) == 0 && (c.arg & O_ACCMODE) == O_RDONLY;
      if (c.result >= 0 && !look) kept.push_back(c.path);
    }
    EXPECT_EQ(kept, want) << "first free " << a[0];
    EXPECT_EQ(sim.openFds(), fdsBefore + 1);  // only the console descriptor stays open
  }
}

// The VT that start-up claims as its own: never one that another daemon has locked, that
// a login was given (its terminal is no longer root's) or that something holds open.
TEST_F(LoopTest, TheOwnVtIsOneThatNobodyElseHas) {
  struct Case {
    const char* what;
    int firstFree;
    std::function<void()> setup;
    int ownVt;  // 0: none can be claimed
  };
  std::vector<int> held;  // other daemons' locks
  auto lockedbyanother = [&](int vt) {
    sim.setThreadEuid(0);
    sim.makefolder("/run/vizo", 0755);
    bool locked = false;
    held.push_back(
        sim.lockfile(("/run/vizo/tty" + std::to_string(vt) + ".lock").c_str(), 0600, &locked));
    sim.setThreadEuid(kUser);
    ASSERT_TRUE(locked);
  };
  const Case cases[] = {
      {"free", 3, [] {}, 8},
      {"another daemon's", 3, [&] { lockedbyanother(8); }, 9},
      {"a login's", 3, [&] { sim.setOwner("/dev/tty8", 1001); }, 9},
      {"held open by a getty", 3, [&] { sim.allocate(8); }, 9},
      {"each in a different way", 3,
       [&] {
         lockedbyanother(8);
         sim.setOwner("/dev/tty9", 1001);
         sim.allocate(10);
       },
       11},
      {"first free above 8", 12, [] {}, 12},
      {"every VT in use", -1, [] {}, 0},
      {"all from 8 locked", 3,
       [&] {
         for (int vt = 8; vt <= kMaxVt; ++vt) lockedbyanother(vt);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nextcase();
    for (int vt = 8; vt <= kMaxVt; ++vt) {
      sim.setOwner("/dev/tty" + std::to_string(vt), 0);
      sim.allocate(vt, false);
    }
    sim.setOpenQuery(c.firstFree);
    c.setup();
    int claimedWhileRunning = 0;
    bool lockHeld = false;
    at("sleep", 1, [&] {
      claimedWhileRunning = table.mirrorstate().ownVt;
      lockHeld = sim.lockHeld("/run/vizo/tty" + std::to_string(c.ownVt) + ".lock");
      table.requeststop();
    });
    const int rc = startup();
    if (c.ownVt == 0) {
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(out, "");
      EXPECT_EQ(err, "vizo: no VT from " + std::to_string(c.firstFree < 8 ? 8 : c.firstFree) +
                         " up can be claimed: each is in use, held by a login or another daemon\n");
    } else {
      EXPECT_EQ(rc, 0) << err;
      EXPECT_EQ(claimedWhileRunning, c.ownVt);
      EXPECT_TRUE(lockHeld);
      EXPECT_FALSE(sim.lockHeld("/run/vizo/tty" + std::to_string(c.ownVt) + ".lock"));
    }
    EXPECT_FALSE(sim.lockHeld("/run/vizo/user-1000.lock"));  // given up at the end
    for (int fd : held) sim.close(fd);
    held.clear();
  }
}

// Two daemons starting at the same moment never claim the same VT: the lock is taken before
// the VT is looked at.
TEST_F(LoopTest, DaemonsStartingAtOnceClaimDifferentVts) {
  const int console = openraised("/dev/console", O_RDONLY);
  Capture cap;
  for (int round = 0; round < 50; ++round) {
    int vts[2] = {0, 0};
    int locks[2] = {kNotOpen, kNotOpen};
    std::atomic<int> ready{0};
    auto daemon = [&](int i) {
      ready++;
      while (ready.load() < 2) {
      }
      vts[i] = claimownvt(console, 3, &locks[i]);
    };
    std::thread a(daemon, 0), b(daemon, 1);
    a.join();
    b.join();
    ASSERT_GE(vts[0], 8);
    ASSERT_GE(vts[1], 8);
    ASSERT_NE(vts[0], vts[1]) << "round " << round;
    // A third, while both hold theirs, takes the next.
    int third = kNotOpen;
    EXPECT_EQ(claimownvt(console, 3, &third), 10);
    for (int fd : {locks[0], locks[1], third}) sim.close(fd);
  }
  EXPECT_EQ(cap.err(), "");
  EXPECT_EQ(sim.geteuid(), kUser);
}

// A user runs one daemon: a second says so, with the first one's process id, and claims
// nothing; the lock folder must be root's alone.
TEST_F(LoopTest, ASecondDaemonOfTheUserIsRefused) {
  sim.setPid(4321);
  int secondStatus = -1;
  std::string secondOut;
  at("sleep", 1, [&] {
    ConsoleTable second;
    Capture cap;
    sim.setPid(5555);
    char name[] = "vizo";
    char* argv[] = {name, nullptr};
    sim.setThreadEuid(0);
    secondStatus = vizomain(second, 1, argv, readystarter);
    secondOut = cap.out();
    sim.setPid(4321);
    table.requeststop();
  });
  const int rc = startup();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(secondStatus, 1);
  EXPECT_EQ(secondOut, "Vizo is already running (pid 4321)\n");
  EXPECT_EQ(sim.lockText("/run/vizo/user-1000.lock"), "      4321\n");
  EXPECT_EQ(sim.count("ioctl", VT_OPENQRY), 1);  // the second asked for no VT

  nextcase();
  sim.setFile("/run/vizo", kUser, S_IFDIR | 0755);
  EXPECT_EQ(startup(), 1);
  EXPECT_EQ(err,
            "vizo: /run/vizo is not a folder of root's that only root may write; not starting\n");
}

TEST_F(LoopTest, StartUpFailures) {
  struct Case {
    const char* name;
    std::function<void(SimConsole&)> setup;
    int status;
    const char* out;
    int servers;
  } cases[] = {
      {"no console device",
       [](SimConsole& s) {
         s.failOpen("/dev/console", ENOENT);
         s.failOpen("/dev/tty0", ENOENT);
       },
       1, "Cant open /dev/console: No such file or directory\n", 0},
      {"no free-VT answer", [](SimConsole& s) { s.failRequest(VT_OPENQRY, EINVAL); }, 1,
       "Error in vizo:VT_OPENQRY: Invalid argument\n", 0},
      {"serial console, tty0 missing",
       [](SimConsole& s) {
         s.setConsoleAnswers(false, true);
         s.failOpen("/dev/tty0", ENOENT);
       },
       1, "Error in vizo:VT_OPENQRY: Inappropriate ioctl for device\n", 0},
      {"own terminal", [](SimConsole& s) { s.failOpen("/dev/tty8", EIO); }, 1,
       "Vizo is loaded \nError opening /dev/tty8: Input/output error\nCleaning...\nVizo is "
       "exited\n",
       1},
      {"own screen memory",
       [](SimConsole& s) {
         s.allocate(8);  // allocated, and nobody holds it
         s.holdOpen(8, false);
         s.failOpen("/dev/vcsa8", ENOENT);
       },
       1,
       "Vizo is loaded \nError opening /dev/vcsa8: No such file or directory\nCleaning...\nVizo "
       "is exited\n",
       1},
  };
  for (const Case& c : cases) {
    nextcase();
    sim.setConsoleAnswers(true, true);
    serverCalls = 0;
    c.setup(sim);
    const int rc = startup();
    EXPECT_EQ(rc, c.status) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_EQ(serverCalls, c.servers) << c.name;
    EXPECT_EQ(sim.geteuid(), kUser) << c.name;
  }
}

TEST_F(LoopTest, SerialConsoleFallsBackToTty0) {
  sim.setConsoleAnswers(false, true);
  table.add(2);
  at("sleep", 1, [this] { sim.display(2); });
  at("tick", 2, [&] { table.requeststop(); });
  const int rc = startup();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "Vizo is loaded \nCleaning...\nVizo is exited\n");
  for (const SimCall& c : sim.calls("ioctl", VT_GETSTATE)) EXPECT_EQ(c.path, "/dev/tty0");
  EXPECT_EQ(activations(), (std::vector<int>{8, 2}));
}

// Below the descriptors it needs the daemon would fail somewhere later, perhaps with the
// display taken or without a word: it says so, and starts nothing.
TEST_F(LoopTest, TooFewDescriptorsEndStartUpAtOnce) {
  for (long limit : {6, 9, 23}) {
    nextcase();
    sim.setDescriptorLimit(limit);
    EXPECT_EQ(startup(), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "vizo: too few file descriptors: " + std::to_string(limit) +
                       " allowed, 24 needed (ulimit -n)\n");
    EXPECT_EQ(serverCalls, 0);
    EXPECT_EQ(sim.count("lockfile") + sim.count("open"), 0);
  }
  nextcase();
  sim.setDescriptorLimit(24);
  sim.failOpen("/dev/console", ENOENT);  // enough: start-up goes on, to its next failure
  sim.failOpen("/dev/tty0", ENOENT);
  EXPECT_EQ(startup(), 1);
  EXPECT_EQ(out, "Cant open /dev/console: No such file or directory\n");
  EXPECT_EQ(err, "");
}

// Started from a login's shell, the daemon gives up the terminal before anything else, and
// saves the loader's environment from its own before any thread runs.
TEST_F(LoopTest, StartUpGivesUpItsTerminalAndSavesTheLoadersEnvironment) {
  sim.setTerminal(4);
  const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  setenv("LANG", "fa_IR.UTF-8", 1);
  setenv("PATH", "/home/user/bin:/usr/bin:/bin", 1);
  table.setdefaultkeymap("us");
  at("sleep", 1, [&] { table.requeststop(); });
  EXPECT_EQ(startup(), 0);
  unsetenv("LANG");
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(sim.terminal(), 0);
  std::vector<std::string> first;  // the calls after the ids are saved and dropped
  for (const SimCall& c : sim.calls())
    if (c.name != "seteffective" && first.size() < 3) first.push_back(c.name);
  EXPECT_EQ(first, (std::vector<std::string>{"descriptorlimit", "dropterminal", "makefolder"}));
  const std::vector<SimLoaderRun> runs = sim.loaderRuns();  // the clean-up's default keymap
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].env,
            (std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=fa_IR.UTF-8"}));
}

TEST_F(LoopTest, FailedServerStartIsNotWaitedFor) {
  at("sleep", 1, [&] { table.requeststop(); });
  const int rc = startup(failedstarter);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(serverCalls, 1);
  EXPECT_EQ(out, "Vizo is loaded \nCleaning...\nVizo is exited\n");
}

// A stop signal between the plain-exit handlers and the loop's ends the process at once.
TEST_F(LoopTest, StopSignalBeforeTheLoopEndsWithItsNumber) {
  for (int sig : {SIGINT, SIGTERM}) {
    std::string text;
    int status = 0;
    ASSERT_NO_FATAL_FAILURE(inchild(
        [&] {
          static int stopWith;
          stopWith = sig;
          runmain([](ConsoleTable&, int, char**, void (*)()) {
            raise(stopWith);
            return 0;
          });
        },
        text, status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), sig);
    EXPECT_EQ(text, "Vizo is loaded \n");
  }
}

TEST_F(LoopTest, GetactiveResultsMessagesAndPrivileges) {
  struct Case {
    const char* name;
    std::function<void(SimConsole&)> setup;
    int result;
    const char* out;
  } cases[] = {
      {"text mode", [](SimConsole& s) { s.display(3); }, 3, ""},

      {"graphics mode",
       [](SimConsole& s) {
         s.display(3);
         s.setMode(3, KD_GRAPHICS);
       },
       -1, ""},
      {"no console", [](SimConsole& s) { s.failOpen("/dev/console", EIO); }, -1,
       "Cant't open /dev/console: Input/output error\n"},
      {"state refused", [](SimConsole& s) { s.failRequest(VT_GETSTATE, EIO); }, -1,
       "Error in child::getactive:VT_GETSTATE: Input/output error\n"},
      {"mode refused", [](SimConsole& s) { s.failRequest(KDGETMODE, EIO); }, -1,
       "Error in child::getactive:KDGETMODE: Input/output error\n"},
  };
  for (const Case& c : cases) {
    SimConsole fresh;
    fresh.setids(kUser, 0);
    freshcontext(fresh);
    saveids();
    droppriv();
    c.setup(fresh);
    Capture cap;
    EXPECT_EQ(getactive(), c.result) << c.name;
    EXPECT_EQ(cap.out(), c.out) << c.name;
    EXPECT_EQ(fresh.geteuid(), kUser) << c.name;
    for (const SimCall& call : fresh.calls()) {
      if (call.name == "open" || call.name == "ioctl") {
        EXPECT_EQ(call.euid, 0u) << c.name;
      }
    }
    freshcontext(sim);
  }
}

TEST_F(LoopTest, GetactiveRetriesTheConsoleOpen) {
  sim.failOpen("/dev/console", EIO, 1);
  Capture cap;
  EXPECT_EQ(getactive(), -1);
  EXPECT_EQ(getactive(), 1);
  EXPECT_EQ(cap.out(), "Cant't open /dev/console: Input/output error\n");
  EXPECT_EQ(sim.count("open"), 2);
}

TEST_F(LoopTest, ActivatevtBeforeTheOwnTerminalUsesTheConsole) {
  Capture cap;
  EXPECT_EQ(activatevt(3), 0);
  EXPECT_EQ(sim.displayed(), 3);
  ASSERT_EQ(sim.calls("ioctl", VT_ACTIVATE).size(), 1u);
  EXPECT_EQ(sim.calls("ioctl", VT_ACTIVATE)[0].path, "/dev/console");
  EXPECT_EQ(sim.calls("ioctl", VT_ACTIVATE)[0].euid, 0u);
  sim.failRequest(VT_ACTIVATE, EINVAL, 1);
  EXPECT_EQ(activatevt(4), -1);
  EXPECT_EQ(cap.out(), "Error VT_ACTIVATE");
  EXPECT_EQ(sim.geteuid(), kUser);
  EXPECT_EQ(sim.displayed(), 3);
}

TEST_F(LoopTest, AttachTickDetachAndOneDefaultKeymapLoad) {
  table.setdefaultkeymap("us");
  table.add(2);
  setkeyboards(table, 2, "ir", "fa");
  sim.writeScreen(2, {"hello"}, 5, 0);
  at("sleep", 1, [this] { sim.display(2); });
  termios attached{};
  at("tick", 3, [this, &attached] {
    attached = sim.attrs(8);
    sim.display(1);  // the user leaves for an unregistered VT
  });
  at("sleep", 4, [&] { table.requeststop(); });
  const int rc = loop();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "Cleaning...\nVizo is exited\n");
  EXPECT_EQ(sim.loadedKeymaps(), (std::vector<std::string>{"ir", "us", "us"}));
  EXPECT_EQ(activations(), std::vector<int>{8});
  EXPECT_EQ(table.mirrorstate().userVt, 2);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(sim.screenText(8, 0), "hello");
  EXPECT_EQ(sim.output(2), "\x1b%@");
  EXPECT_EQ(sim.openFds(), 1);
  EXPECT_EQ(sim.pgrp(8), sim.getpid());
  termios t = attached;
  EXPECT_EQ(t.c_iflag, 0u);
  EXPECT_EQ(t.c_lflag & (ISIG | ICANON | ECHO), 0u);
  EXPECT_NE(t.c_lflag & ECHOE, 0u);  // the other flags stay
  EXPECT_EQ(sim.geteuid(), kUser);
}

TEST_F(LoopTest, MovesStraightToAnotherRegisteredConsole) {
  table.setdefaultkeymap("us");
  table.add(2);
  table.add(3);
  setkeyboards(table, 2, "k2", "x");
  setkeyboards(table, 3, "k3", "x");
  at("sleep", 1, [this] { sim.display(2); });
  at("tick", 2, [this] { sim.display(3); });
  at("tick", 4, [&] { table.requeststop(); });
  const int rc = loop();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(sim.loadedKeymaps(), (std::vector<std::string>{"k2", "k3", "us"}));
  EXPECT_EQ(activations(), (std::vector<int>{8, 8, 3}));
  EXPECT_EQ(sleeps, 1);
}

TEST_F(LoopTest, StopWhileAttachedSwitchesBack) {
  table.setdefaultkeymap("us");
  table.add(2);
  sim.display(2);
  at("tick", 2, [&] { table.requeststop(); });
  const int rc = loop();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "Cleaning...\nVizo is exited\n");
  EXPECT_EQ(activations(), (std::vector<int>{8, 2}));
  EXPECT_EQ(sim.displayed(), 2);
  EXPECT_EQ(sim.loadedKeymaps(), std::vector<std::string>{"us"});  // the record has no names
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(sim.openFds(), 1);
}

TEST_F(LoopTest, StopSignalWhileAttachedCleansUpAndEndsWithOne) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    nextcase();
    table.add(2);
    at("sleep", 1, [this] { sim.display(2); });
    at("tick", 2, [sig] { raise(sig); });
    const int rc = startup();
    EXPECT_EQ(rc, 1) << sig;
    EXPECT_EQ(out, "Vizo is loaded \nCleaning...\nVizo is exited\n") << sig;
    EXPECT_EQ(sim.displayed(), 2) << sig;
  }
}

TEST_F(LoopTest, FaultSignalRunsTheSafeCleanUp) {
  std::string text;
  int status = 0;
  ASSERT_NO_FATAL_FAILURE(inchild(
      [this] {
        table.setdefaultkeymap("us");
        table.add(2);
        sim.display(2);
        // Refused, so the attempt to switch back shows in the output.
        at("tick", 2, [this] {
          sim.failRequest(VT_ACTIVATE, EIO);
          raise(SIGSEGV);
        });
        runmain();
      },
      text, status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(text, "Vizo is loaded \nError VT_ACTIVATECleaning...\nVizo is exited\n");
}

TEST_F(LoopTest, DetachesWhenTheLastConsoleIsRemoved) {
  table.add(2);
  sim.display(2);
  at("tick", 2, [&] {
    std::thread server([&] { removeconsole(table, 2); });
    server.join();
  });
  at("sleep", 1, [&] { table.requeststop(); });
  const int rc = loop();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(activations(), (std::vector<int>{8, 2}));  // the removal shows the console
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(table.count(), 0);
}

TEST_F(LoopTest, NeverAttachesToAGraphicsConsole) {
  table.add(2);
  sim.display(2);
  sim.setMode(2, KD_GRAPHICS);
  at("sleep", 3, [&] { table.requeststop(); });
  const int rc = loop();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "Cleaning...\nVizo is exited\n");
  EXPECT_TRUE(activations().empty());
  EXPECT_EQ(ticks, 0);
}

TEST_F(LoopTest, RefusesAConsoleTheUserMayNotUseAndSaysSoOnce) {
  table.add(2);
  sim.display(2);
  sim.setUserAccess(2, false);
  at("sleep", 3, [this] { sim.setUserAccess(2, true); });
  at("tick", 1, [&] { table.requeststop(); });
  const int rc = loop();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(err, "vizo: not mirroring VT 2: /dev/tty2 is not readable and writable by you\n");
  EXPECT_EQ(sleeps, 3);
  EXPECT_EQ(activations(), (std::vector<int>{8, 2}));  // attached once allowed
}

// The login on the mirrored console ends (its terminal is hung up) or another user's begins
// there (the terminal changes hands): the mirror leaves it at once, before the keys typed
// at that moment, and shows nothing of it any more; the display goes back to the console
// itself. It mirrors the console again only once the user may use it again.
TEST_F(LoopTest, ALoginEndingOrAnotherBeginningDetachesAtOnce) {
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* refusal;  // said when the loop looks at the console again
  };
  const Case cases[] = {
      {"hang-up", [&] { sim.hangUp(2); }, ""},
      {"another user's login",
       [&] {
         sim.hangUp(2);
         sim.setOwner("/dev/tty2", 1001);
         sim.setUserAccess(2, false);
       },
       "vizo: not mirroring VT 2: /dev/tty2 is not readable and writable by you\n"},
      {"new owner, no hang-up",
       [&] {
         sim.setOwner("/dev/tty2", 1001);
         sim.setUserAccess(2, false);
       },
       "vizo: not mirroring VT 2: /dev/tty2 is not readable and writable by you\n"},
      {"TIOCSTI says EIO", [&] { sim.failRequest(TIOCSTI, EIO); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nextcase();
    sim.setOwner("/dev/tty2", 0);
    sim.setUserAccess(2, true);
    table.add(2);
    sim.writeScreen(2, {"secret"}, 0, 0);
    sim.display(2);
    int detachedAt = 0;
    const int before = ticks;
    at("tick", 2, [&] {
      c.change();
      sim.typeKeys(8, "id -u\r");
    });
    at("sleep", 1, [&] {
      detachedAt = ticks - before;
      EXPECT_EQ(sim.screenText(8, 0), "");  // nothing of it is left on the own VT
      EXPECT_EQ(sim.displayed(), 2);
      sim.clearFaults();
    });
    // Looked at again after a wait: mirrored again after a hang-up alone (the user's next
    // login), refused for another user's.
    at("sleep", 2, [&] { table.requeststop(); });
    at("tick", 3, [&] { table.requeststop(); });
    const int rc = loop();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(detachedAt, 2);
    EXPECT_EQ(sim.injected(2), "");
    EXPECT_EQ(err, std::string("vizo: VT 2 is no longer yours (its login ended or another "
                               "began); the mirror left it\n") +
                       c.refusal);
  }
}

// The issue's stopped daemon: a second user's daemon, on VT 9 (VT 8 is the first user's),
// is stopped while it shows its console; the first user switches to VT 2, whose mirror
// their daemon shows on VT 8, and types there; the stopped daemon goes on. It never reads
// the keys typed on VT 8, sends nothing anywhere, and leaves its console, whose VT is no
// longer displayed.
TEST_F(LoopTest, AStoppedDaemonNeverTakesAnotherDaemonsKeys) {
  sim.allocate(8);  // the other daemon's own VT, which it holds open
  table.add(3);
  sim.display(3);
  at("tick", 2, [&] {
    // Stopped here: meanwhile the other daemon takes the display to its own VT 8.
    sim.display(2);
    sim.display(8);
    sim.typeKeys(8, "echo my secret password\r");
  });
  at("sleep", 1, [&] { table.requeststop(); });
  const int rc = captured([&] { return mirrorloop(table, 9); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(sim.injected(3), "");
  EXPECT_EQ(sim.injected(2), "");
  EXPECT_EQ(sim.vtState(8).typed, "echo my secret password\r");
  for (const SimCall& c : sim.calls()) EXPECT_NE(c.path, "/dev/tty8") << c.name;
  EXPECT_EQ(activations(), (std::vector<int>{9}));  // and it does not switch back from 8
}

// Out of descriptors, or a console gone: the attach is skipped with one message, the loop
// waits on and attaches once the devices open again.
TEST_F(LoopTest, UserConsoleThatWillNotOpenIsSkippedAndTriedAgain) {
  struct Case {
    const char* path;
    int err;
    const char* message;
  } cases[] = {
      {"/dev/tty2", EMFILE,
       "Error opening /dev/tty2: Too many open files; VT 2 is not mirrored until it opens\n"},
      {"/dev/vcsa2", ENOENT,
       "Error opening /dev/vcsa2: No such file or directory; VT 2 is not mirrored until it "
       "opens\n"},
  };
  for (const Case& c : cases) {
    nextcase();
    table.setdefaultkeymap("us");
    table.add(2);
    sim.display(2);
    sim.failOpen(c.path, c.err, 3);
    const int fdsBefore = sim.openFds();
    at("tick", 2, [&] { table.requeststop(); });
    const int rc = loop();
    EXPECT_EQ(rc, 0) << c.path;
    EXPECT_EQ(out, std::string(c.message) + "Cleaning...\nVizo is exited\n") << c.path;
    EXPECT_EQ(activations(), (std::vector<int>{8, 2})) << c.path;
    EXPECT_GE(sleeps, 3) << c.path;                     // retried once a poll, not in a spin
    EXPECT_EQ(sim.openFds(), fdsBefore + 1) << c.path;  // the console descriptor
    EXPECT_EQ(sim.geteuid(), kUser) << c.path;
  }
}

// Only the own VT's devices failing ends the daemon, and then through the clean-up: the
// default keymap is loaded and the process ends with a failure status.
TEST_F(LoopTest, OwnVtThatWillNotOpenEndsThroughTheCleanUp) {
  for (const char* path : {"/dev/tty8", "/dev/vcsa8"}) {
    nextcase();
    std::string text;
    int status = 0;
    ASSERT_NO_FATAL_FAILURE(inchild(
        [this, path] {
          table.setdefaultkeymap("us");
          sim.allocate(8);  // allocated, and nobody holds it: the claim looks no further
          sim.holdOpen(8, false);
          sim.failOpen(path, EMFILE);
          int rc = runmain();
          std::fflush(stdout);
          _exit(rc);
        },
        text, status));
    ASSERT_TRUE(WIFEXITED(status)) << path;
    EXPECT_EQ(WEXITSTATUS(status), 1) << path;
    EXPECT_EQ(text, "Vizo is loaded \nError opening " + std::string(path) +
                        ": Too many open files\nCleaning...\nVizo is exited\n");
  }
  sim.failOpen("/dev/vcsa8", EMFILE);
  table.setdefaultkeymap("us");
  EXPECT_EQ(loop(), -1);
  EXPECT_EQ(sim.loadedKeymaps(), std::vector<std::string>{"us"});
  EXPECT_EQ(sim.openFds(), 1);  // the own terminal closed again
}

// The clean-up puts back what setrawkeys changed on the own VT: its terminal modes and its
// meta-bit mode, whichever way the daemon ends.
TEST_F(LoopTest, CleanUpRestoresTheOwnVtModes) {
  struct Case {
    const char* how;
    bool fault;
  } cases[] = {{"stop request", false}, {"fault signal", true}};
  for (const Case& c : cases) {
    nextcase();
    table.add(2);
    sim.display(2);
    int fd = openraised("/dev/tty8");
    sim.setThreadEuid(0);
    sim.ioctl(fd, KDSKBMETA, reinterpret_cast<void*>(static_cast<intptr_t>(K_ESCPREFIX)));
    sim.setThreadEuid(kUser);
    sim.close(fd);
    const termios before = sim.attrs(8);
    termios during{};
    int metaDuring = -1;
    if (c.fault) {
      // The handler ends the child: the console says what the clean-up set as it happens.
      struct Telling : SimConsole {
        int ioctl(int fd, unsigned long request, void* arg) override {
          int r = SimConsole::ioctl(fd, request, arg);
          if (request == KDSKBMETA) {
            char line[32];
            int n = std::snprintf(line, sizeof line, "meta %ld\n", reinterpret_cast<long>(arg));
            ssize_t ignored = ::write(1, line, static_cast<size_t>(n));
            (void)ignored;
          }
          return r;
        }
      };
      std::string text;
      int status = 0;
      ASSERT_NO_FATAL_FAILURE(inchild(
          [this] {
            static Telling telling;
            telling.setids(kUser, 0);
            telling.display(2);
            telling.setThreadEuid(0);
            int own = telling.open("/dev/tty8", O_RDWR);
            telling.ioctl(own, KDSKBMETA,
                          reinterpret_cast<void*>(static_cast<intptr_t>(K_ESCPREFIX)));
            telling.close(own);
            setdevice(&telling);
            static int ticksSeen = 0;
            telling.setHook([](SimConsole&, const SimCall& call) {
              if (call.name == "waitreadable" && call.arg == kKeyWaitUsec && ++ticksSeen == 2)
                raise(SIGSEGV);
            });
            runmain();
          },
          text, status));
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_EQ(text, "meta " + std::to_string(K_ESCPREFIX) + "\nVizo is loaded \nmeta " +
                          std::to_string(K_METABIT) + "\nCleaning...\nmeta " +
                          std::to_string(K_ESCPREFIX) + "\nVizo is exited\n");
      continue;
    }
    at("tick", 2, [&] {
      during = sim.attrs(8);
      metaDuring = sim.meta(8);
      table.requeststop();
    });
    ASSERT_EQ(loop(), 0);
    EXPECT_EQ(metaDuring, K_METABIT) << c.how;
    EXPECT_EQ(during.c_lflag & ICANON, 0u) << c.how;
    EXPECT_EQ(sim.meta(8), K_ESCPREFIX) << c.how;
    const termios after = sim.attrs(8);
    EXPECT_EQ(after.c_iflag, before.c_iflag) << c.how;
    EXPECT_EQ(after.c_lflag, before.c_lflag) << c.how;
  }
}

TEST_F(LoopTest, MetaModeRefusalIsReportedAndTheLoopGoesOn) {
  sim.failRequest(KDSKBMETA, EINVAL);
  at("sleep", 1, [&] { table.requeststop(); });
  const int rc = loop();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "Error setfd::KDSKBMETA: Invalid argument\nCleaning...\nVizo is exited\n");
}

// Keys on the mirror are read as UTF-8 whatever the VT's keyboard mode was; the mode it
// had comes back at clean-up, after a stop and after a stop signal alike.
TEST_F(LoopTest, OwnKeyboardInUnicodeModeWhileAttachedAndRestoredAtCleanUp) {
  for (bool bySignal : {false, true}) {
    nextcase();
    sim.setKbMode(8, K_XLATE);
    table.add(2);
    int duringAttach = -1;
    at("sleep", 1, [this] { sim.display(2); });
    at("tick", 2, [&, this] {
      duringAttach = sim.kbMode(8);
      if (bySignal)
        raise(SIGTERM);
      else
        table.requeststop();
    });
    const int rc = bySignal ? startup() : loop();
    EXPECT_EQ(rc, bySignal ? 1 : 0);
    EXPECT_EQ(duringAttach, K_UNICODE) << bySignal;
    EXPECT_EQ(sim.kbMode(8), K_XLATE) << bySignal;
    EXPECT_EQ(sim.kbMode(2), K_UNICODE) << bySignal;  // the user console's is its own
    // Set once: a second attach finds it in Unicode mode and keeps its typed keys.
    EXPECT_EQ(sim.count("ioctl", KDSKBMODE), 2) << bySignal;  // and once back
  }
}

TEST_F(LoopTest, RefusedUnicodeModeIsReportedOnce) {
  sim.setKbMode(8, K_XLATE);
  sim.failRequest(KDSKBMODE, EPERM);
  table.add(2);
  at("sleep", 1, [this] { sim.display(2); });
  at("tick", 2, [this] { sim.display(1); });
  at("sleep", 2, [this] { sim.display(2); });
  at("tick", 4, [&] { table.requeststop(); });
  const int rc = loop();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(err,
            "vizo: the own VT's keyboard stays out of Unicode mode: Operation not permitted\n");
}

// Every request on the bracket list runs with the privileged id; nothing else does.
TEST_F(LoopTest, PrivilegeRecord) {
  const std::set<unsigned long> bracketed = {
      VT_GETSTATE, KDGETMODE,     VT_ACTIVATE,    KDSKBMETA,      GIO_FONTX,
      PIO_FONTX,   KDFONTOP,      GIO_UNISCRNMAP, PIO_UNISCRNMAP, GIO_UNIMAP,
      PIO_UNIMAP,  PIO_UNIMAPCLR, TIOCSTI,        KDSKBMODE,      VT_DISALLOCATE};
  table.setdefaultkeymap("us");
  table.add(2);
  table.add(3);
  setkeyboards(table, 2, "ir", "fa");
  at("sleep", 1, [this] { sim.display(2); });
  at("tick", 2, [this] { sim.typeKeys(8, "ab"); });
  at("tick", 6, [&] {
    std::thread server([&] {
      droppriv();  // as the server thread starts
      removeconsole(table, 2);
    });
    server.join();
  });
  at("sleep", 3, [&] { table.requeststop(); });
  const int rc = startup();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(sim.injected(2), "ab");
  EXPECT_GT(sim.count("runloader"), 0);
  EXPECT_GT(sim.count("tcsetattr"), 0);
  EXPECT_GT(sim.count("ioctl", VT_OPENQRY), 0);
  for (const SimCall& c : sim.calls()) {
    if (c.name == "seteffective") continue;
    // The user consoles' terminals open with the user's ids: the kernel checks the access.
    const bool userTerminal = c.path == "/dev/tty2" || c.path == "/dev/tty3";
    bool raised = (c.name == "open" && !userTerminal) || c.name == "makefolder" ||
                  c.name == "lockfile" || (c.name == "ioctl" && bracketed.count(c.request) != 0);
    EXPECT_EQ(c.euid, raised ? 0u : kUser)
        << c.name << " " << c.path << " request " << std::hex << c.request;
    EXPECT_EQ(c.result < 0 && c.error == EPERM, false) << c.name << " " << c.path;
  }
  EXPECT_EQ(sim.geteuid(), kUser);
}

// The server thread's operations run while the loop mirrors: nothing is lost or read after
// release, and each thread's requests keep their own privileges.
TEST_F(LoopTest, RemoteOperationsWhileMirroring) {
  table.add(2);
  setkeyboards(table, 2, "ir", "fa");
  sim.writeScreen(2, {"abc"}, 0, 0);
  sim.display(2);
  std::thread server([this] {
    for (int i = 0; i < 300; ++i) {
      table.enableglyphs(2, i % 3);
      table.setglyphforms(2, 'a', 1, 2, 3, 4);
      table.setdirection(-1, i % 2);
      table.setbidi(2, i % 2, 6);
      setkeyboards(table, -1, "ir", "fa");
      table.add(3);
      removeconsole(table, 3);
      sim.display(2);
    }
    table.requeststop();
  });
  Capture cap;
  const int rc = mirrorloop(table, 8);
  server.join();
  cap.stop();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(table.count(), 1);
  for (const SimCall& c : sim.calls()) {
    EXPECT_NE(c.error, EPERM) << c.name << " " << c.path << " request " << std::hex << c.request;
  }
  EXPECT_EQ(sim.geteuid(), kUser);
}

// Whatever device or request fails, the daemon ends its run normally and no thread is
// left with the privileges raised.
TEST_F(LoopTest, NoFailureLeavesPrivilegesRaised) {
  struct Fault {
    const char* call;
    const char* path;
    unsigned long request;
  } faults[] = {
      {"open", "/dev/console", 0}, {"open", "/dev/tty0", 0},      {"open", "/dev/tty8", 0},
      {"open", "/dev/vcsa8", 0},   {"open", "/dev/tty2", 0},      {"open", "/dev/vcsa2", 0},
      {"ioctl", "", VT_GETSTATE},  {"ioctl", "", KDGETMODE},      {"ioctl", "", VT_ACTIVATE},
      {"ioctl", "", KDSKBMETA},    {"ioctl", "", GIO_FONTX},      {"ioctl", "", PIO_FONTX},
      {"ioctl", "", KDFONTOP},     {"ioctl", "", GIO_UNISCRNMAP}, {"ioctl", "", PIO_UNISCRNMAP},
      {"ioctl", "", GIO_UNIMAP},   {"ioctl", "", PIO_UNIMAP},     {"ioctl", "", TIOCSTI},
      {"read", "/dev/vcsa2", 0},   {"write", "/dev/vcsa8", 0},    {"read", "/dev/tty8", 0},
      {"tcsetattr", "", 0},        {"tcsetpgrp", "", 0},
  };
  for (const Fault& f : faults) {
    nextcase();
    table.setdefaultkeymap("us");
    table.add(2);
    if (std::string(f.call) == "ioctl")
      sim.failRequest(f.request, EIO);
    else
      sim.failCall(f.call, f.path, EIO);
    at("sleep", 1, [this] { sim.display(2); });
    at("tick", 2, [this] { sim.typeKeys(8, "x"); });
    at("tick", 4, [&] { table.requeststop(); });
    at("sleep", 4, [&] { table.requeststop(); });
    const int rc = startup();
    SCOPED_TRACE(std::string(f.call) + " " + f.path + " " + std::to_string(f.request));
    const bool ownDevice =
        std::string(f.path).find("8") != std::string::npos && f.call == std::string("open");
    EXPECT_TRUE(rc == 0 || (rc == 1 && (out.find("Cant open") != std::string::npos || ownDevice)))
        << rc << " " << out;
    EXPECT_EQ(sim.geteuid(), kUser);
  }
}

// A switch that lands a few ticks after its request: the attach holds, and the mirror is
// refreshed and shown, instead of detaching at once and leaving the own VT unrefreshed.
TEST_F(LoopTest, SlowSwitchKeepsTheAttach) {
  table.add(2);
  sim.writeScreen(2, {"hello"});
  sim.setSwitchDelay(3);
  at("sleep", 1, [this] { sim.display(2); });
  at("tick", 8, [&] { table.requeststop(); });
  const int rc = loop();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(activations(), (std::vector<int>{8, 2}));  // the attach, then the clean-up
  const std::vector<std::string> paths = opened();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/dev/tty2"), 1);  // attached once
  EXPECT_EQ(sim.screenText(8, 0), "hello");
  EXPECT_GE(ticks, 8);
}

// The display never reaches the own VT: a second attach follows at once (the switch may
// only be slow), later ones once a poll.
TEST_F(LoopTest, RefusedSwitchIsRetriedOncePerPoll) {
  table.add(2);
  sim.display(2);
  sim.failRequest(VT_ACTIVATE, EPERM);
  at("sleep", 3, [&] { table.requeststop(); });
  const int rc = loop();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out,
            "Error VT_ACTIVATEError VT_ACTIVATEError VT_ACTIVATEError VT_ACTIVATECleaning...\nVizo "
            "is exited\n");
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(sleeps, 3);
}

}  // namespace
