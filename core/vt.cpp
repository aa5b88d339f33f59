// The VT primitives: which VT is displayed, and displaying another.
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/internal.h"
#include "device/device.h"
#include "vizo/core.h"
#include "vizo/messages.h"
#include "vizo/records.h"

namespace {

// The terminal VT switches go through: the own VT's while the mirror has it open.
std::atomic<int> switchFd{kNotOpen};

std::atomic<int> consoleFd{kNotOpen};
std::atomic<const char*> consolePath{"/dev/console"};
std::mutex consoleOpenLock;  // both threads may be first to need the descriptor

// The console descriptor, opened on first use; call with the privileges raised.
// A failed open is tried again on the next call.
int consoledescriptor() {
  int fd = consoleFd.load();
  if (fd != kNotOpen) return fd;
  std::lock_guard<std::mutex> hold(consoleOpenLock);
  fd = consoleFd.load();
  if (fd != kNotOpen) return fd;
  fd = device().open(consolePath.load(), O_RDONLY);
  if (fd >= 0) consoleFd.store(fd);
  return fd;
}

}  // namespace

void setconsolepath(const char* path) {
  consolePath.store(path);
}

void resetconsole() {
  consoleFd.store(kNotOpen);
  switchFd.store(kNotOpen);
  consolePath.store("/dev/console");
}

int consolefd() {
  return consoleFd.load();
}

int getactive() {
  raisepriv();
  int fd = consoledescriptor();
  if (fd < 0) {
    sayout("Cant't open /dev/console: %s\n", std::strerror(errno));
    droppriv();
    return -1;
  }
  vt_stat state{};
  if (device().ioctl(fd, VT_GETSTATE, &state) != 0) {
    sayout("Error in child::getactive:VT_GETSTATE: %s\n", std::strerror(errno));
    droppriv();
    return -1;
  }
  int mode = KD_TEXT;
  if (device().ioctl(fd, KDGETMODE, &mode) != 0) {
    sayout("Error in child::getactive:KDGETMODE: %s\n", std::strerror(errno));
    droppriv();
    return -1;
  }
  droppriv();
  if (mode != KD_TEXT) return -1;
  return static_cast<int>(state.v_active);
}

int trydevice(int vt, const char* pattern, int flags, char (&path)[32]) {
  std::snprintf(path, sizeof path, pattern, vt);
  int fd = device().open(path, flags);
  return fd >= 0 ? fd : kNotOpen;
}

int opendevice(int vt, const char* pattern, int flags) {
  char path[32];
  int fd = trydevice(vt, pattern, flags, path);
  if (fd != kNotOpen) return fd;
  sayout("Error opening %s: %s\n", path, std::strerror(errno));
  return kNotOpen;
}

int mayuse(int vt, int* err) {
  char path[32];
  std::snprintf(path, sizeof path, "/dev/tty%d", vt);
  if (device().accessible(path) == 0) return 1;
  *err = errno;
  return 0;
}

void setswitchdevice(int fd) {
  switchFd.store(fd);
}

int activatevt(int vt, int fd) {
  raisepriv();
  // Before the mirror loop has opened the own VT, the console descriptor will do.
  if (fd == kNotOpen) fd = switchFd.load();
  if (fd == kNotOpen) fd = consoledescriptor();
  if (fd < 0 ||
      device().ioctl(fd, VT_ACTIVATE, reinterpret_cast<void*>(static_cast<intptr_t>(vt))) != 0) {
    sayout("Error VT_ACTIVATE");
    droppriv();
    return -1;
  }
  droppriv();
  return 0;
}
