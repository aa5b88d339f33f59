// A daemon without the mirror: the real console table and server thread, for tests that
// talk to it over the ORB. On a stop request it prints the table, so a test can see what
// its requests did, and exits 0 once its standard input is closed.
//
//   vizo_testserver sim|setuid REFERENCE ENDPOINTDIR USERVT [ORB options...]
//
// It reports itself as mirroring USERVT on own VT 8.
//
// sim:    the simulated console, with the process's own ids.
// setuid: the Linux backend in an emulated set-user-id run: as root it takes the ids that
//         exec gives a set-user-id root program run by user 65534 (real 65534, effective
//         and saved 0, every group id 65534), saves them, drops, and then raises the main
//         thread's bracket and keeps it raised while the server starts and serves. The
//         keymap loader is replaced by a probe that records the ids of the thread that runs
//         it (the server thread). At the stop it also prints the ids of the remote
//         control's process.
//
//         VT switches are only recorded.
// Environment: VIZO_TEST_NO_FDS leaves the server no descriptor to open.
#include <grp.h>
#include <linux/vt.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "device/device.h"
#include "sim/simconsole.h"
#include "vizo/constants.h"
#include "vizo/core.h"
#include "vizo/layout.h"
#include "vizo/remote.h"
#include "vizo/table.h"

using namespace vizo;
using namespace vizo::dev;
using namespace vizo::core;
using namespace vizo::remote;

namespace {

std::atomic<int> readyCalls{0};
void ready() {
  readyCalls++;
}

// The Linux backend, but the loader only records who asked for it.
struct ProbeDevice : Device {
  Device& real = linuxdevice();
  std::atomic<int> loaderUid{-1};
  std::atomic<int> loaderEuid{-1};

  int open(const char* path, int flags) override { return real.open(path, flags); }
  int close(int fd) override { return real.close(fd); }
  ssize_t read(int fd, void* buf, size_t count) override { return real.read(fd, buf, count); }
  ssize_t write(int fd, const void* buf, size_t count) override {
    return real.write(fd, buf, count);
  }
  off_t seek(int fd, off_t offset, int whence) override { return real.seek(fd, offset, whence); }
  int ioctl(int fd, unsigned long request, void* arg) override {
    if (request == VT_ACTIVATE) {  // never the real display
      activated = static_cast<int>(reinterpret_cast<intptr_t>(arg));
      return 0;
    }
    return real.ioctl(fd, request, arg);
  }
  std::atomic<int> activated{0};
  int waitreadable(int fd, long usec) override { return real.waitreadable(fd, usec); }
  int tcgetattr(int fd, termios* t) override { return real.tcgetattr(fd, t); }
  int tcsetattr(int fd, int action, const termios* t) override {
    return real.tcsetattr(fd, action, t);
  }
  int tcsetpgrp(int fd, pid_t pgrp) override { return real.tcsetpgrp(fd, pgrp); }
  pid_t getpid() override { return real.getpid(); }
  long long monotonicusec() override { return real.monotonicusec(); }
  void sleep(unsigned seconds) override { real.sleep(seconds); }
  int runloader(const char*, const char* arg, uid_t, const char* const*, char* line,
                size_t size) override {
    if (size != 0) line[0] = '\0';
    loaderUid = static_cast<int>(real.getuid());
    loaderEuid = static_cast<int>(real.geteuid());
    std::lock_guard<std::mutex> hold(loadedLock);
    loaded.push_back(arg);
    return 0;
  }
  std::mutex loadedLock;
  std::vector<std::string> loaded;
  uid_t getuid() override { return real.getuid(); }
  uid_t geteuid() override { return real.geteuid(); }
  int seteffective(uid_t euid) override { return real.seteffective(euid); }
  int accessible(const char* path) override { return real.accessible(path); }
  int resolvepath(const char* path, char* out, size_t size) override {
    return real.resolvepath(path, out, size);
  }
  int fileinfo(const char* path, uid_t* owner, mode_t* mode) override {
    return real.fileinfo(path, owner, mode);
  }
  ssize_t readfile(const char* path, void* buf, size_t size) override {
    return real.readfile(path, buf, size);
  }
  int fdinfo(int fd, uid_t* owner, mode_t* mode) override { return real.fdinfo(fd, owner, mode); }
  pid_t startchild(int (*body)(int, void*), void* arg, int keep) override {
    return real.startchild(body, arg, keep);
  }
  int waitchild(pid_t pid) override { return real.waitchild(pid); }
};

void quoted(const char* label, const char* s) {
  std::printf("%s \"%s\"", label, s);
}

// The table the server serves; never destroyed, as the daemon's.
ConsoleTable& servedtable() {
  static ConsoleTable* table = new ConsoleTable;
  return *table;
}

void dumptable() {
  ConsoleTable& table = servedtable();
  const int count = table.count();
  std::printf("count %d\n", count);
  for (int i = 0; i < count; ++i) {
    const ConsoleRecord r = table.record(i);
    const int vt = table.vtat(i);
    std::printf("console %d bidi %d charset %d direction %d active %d", vt, r.bidi, r.charset,
                r.direction, r.activeKeymap);
    quoted(" keymaps", r.keymaps[0]);
    quoted("", r.keymaps[1]);
    std::printf(" glyphs %s\n", r.glyphMap != nullptr ? "on" : "off");
    for (int c = 0; r.glyphMap != nullptr && c < 256; ++c) {
      const uint8_t* e = r.glyphMap->entries[c];
      if (e[0] | e[1] | e[2] | e[3])
        std::printf("glyph %d %d: %d %d %d %d\n", vt, c, e[0], e[1], e[2], e[3]);
    }
    // The other settings of the word kind, where they differ from a new console's.
    for (const SettingRow& row : kSettings) {
      const SettingField f = settingfield(row.id);
      if (f.record == nullptr || f.record == &ConsoleRecord::direction ||
          f.record == &ConsoleRecord::bidi || f.record == &ConsoleRecord::charset)
        continue;
      if (r.*f.record != row.initial) std::printf("%s %d %d\n", row.name, vt, r.*f.record);
    }
  }
  char keymap[kNameSize];
  table.defaultkeymap(keymap);
  quoted("default", keymap);
  const LineSettings live = table.snapshot();
  std::printf("\nlive bidi %d charset %d direction %d\n", live.bidi, live.charset, live.direction);
  if (live.unicode != 0) std::printf("live unicode %d\n", live.unicode);
  std::printf("live segments %d\n", live.segments);
  if (live.paragraph != 0) std::printf("live paragraph %d\n", live.paragraph);
}

// The program's threads other than the main one; with onlyRaised, those whose effective id
// is 0 (the kernel's per-thread credentials, from /proc). A thread that pthread_create did
// not start is a sanitizer runtime's (ThreadSanitizer's background thread), not the
// program's.
int raisedthreads(bool onlyRaised) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == std::to_string(getpid())) continue;
    if (!pthreadstarted(std::stoi(task.path().filename().string()))) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Uid:", 0) != 0) continue;
      std::istringstream ids(line.substr(4));
      long real = -1, effective = -1;
      ids >> real >> effective;
      if (!onlyRaised || effective == 0) ++n;
    }
  }
  return n;
}

// The Uid, Gid and Groups lines of a process's status, as "Uid: R E S F" and so on.
std::string idsof(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line, out;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0 && line.rfind("Gid:", 0) != 0 && line.rfind("Groups:", 0) != 0)
      continue;
    std::istringstream words(line);
    std::string word, joined;
    while (words >> word) joined += (joined.empty() ? "" : " ") + word;
    out += (out.empty() ? "" : ", ") + joined;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: vizo_testserver sim|setuid REFERENCE ENDPOINTDIR USERVT ...\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool setuid = std::strcmp(argv[1], "setuid") == 0;
  SimConsole* sim = nullptr;
  ProbeDevice* probe = nullptr;
  if (setuid) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 0, 0) != 0) {
      std::perror("setresuid");
      return 2;
    }
    probe = new ProbeDevice;
    setdevice(probe);
  } else {
    sim = new SimConsole;
    sim->setids(getuid(), geteuid());
    for (int vt = 1; vt <= 12; ++vt) sim->allocate(vt);
    setdevice(sim);
  }
  saveids();
  if (setuid) {
    droppriv();   // as start-up does
    raisepriv();  // held by the main thread for the rest of the run
  }
  setremotepaths(argv[2], argv[3]);
  // xkb-data from a folder of the test's own that holds none, whatever the machine has
  // installed: every name goes to the loader.
  static const std::string noLayouts = std::string(argv[3]) + "/no-xkb";
  setxkbdir(noLayouts.c_str());
  // As if attached to USERVT on own VT 8, for what getStatus reports.
  ConsoleTable& table = servedtable();
  table.setuservt(std::atoi(argv[4]));
  table.setownvt(8);

  // No descriptor left for the server to open but the two of its channel: every message
  // must name the real error.
  if (std::getenv("VIZO_TEST_NO_FDS") != nullptr) {
    int last[2] = {-1, -1};
    for (int fd; (fd = dup(2)) >= 0;) {
      last[0] = last[1];
      last[1] = fd;
    }
    close(last[0]);
    close(last[1]);
  }

  // As start-up does: a stop signal ends the process with its number from here on.
  setplainexit(SIGINT);
  setplainexit(SIGTERM);
  // The ORB sees the program name and whatever follows the four arguments.
  int orbArgc = argc - 4;
  char** orbArgv = argv + 4;
  orbArgv[0] = argv[0];
  if (startserver(table, orbArgc, orbArgv, ready) != 0) {
    std::fprintf(stderr, "vizo_testserver: no server thread\n");
    return 2;
  }
  while (table.mirrorstate().stopRequested == 0) usleep(2000);

  dumptable();
  std::printf("ready %d\n", readyCalls.load());
  if (sim != nullptr) {
    for (const std::string& name : sim->loadedKeymaps()) {
      quoted("loaded", name.c_str());
      std::printf("\n");
    }
    std::printf("displayed %d\n", sim->displayed());
  }
  if (probe != nullptr) {
    {
      std::lock_guard<std::mutex> hold(probe->loadedLock);
      for (const std::string& name : probe->loaded) {
        quoted("loaded", name.c_str());
        std::printf("\n");
      }
    }
    std::printf("upcall uid %d euid %d\n", probe->loaderUid.load(), probe->loaderEuid.load());
    std::printf("activated %d\n", probe->activated.load());
    std::printf("raised threads besides main %d of %d\n", raisedthreads(true),
                raisedthreads(false));
    std::printf("main euid %d\n", static_cast<int>(probe->real.geteuid()));
    std::printf("remote control's process: %s\n", idsof(serverprocess()).c_str());
  }
  std::fflush(stdout);
  // Serve on until the test closes our standard input: the stop request must be
  // answered before the process ends.
  char c;
  while (read(0, &c, 1) > 0) {
  }
  _exit(0);
}
