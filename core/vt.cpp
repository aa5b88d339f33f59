// The VT primitives: which VT is displayed, and displaying another.
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "device/device.h"
#include "vizo/constants.h"
#include "vizo/context.h"
#include "vizo/core.h"
#include "vizo/messages.h"

namespace vizo::core {

namespace {

// The console descriptor, opened on first use; call with the privileges raised.
// A failed open is tried again on the next call.
int consoledescriptor() {
  ConsoleDevices& console = context().console;
  int fd = console.fd.load();
  if (fd != kNotOpen) return fd;
  std::lock_guard<std::mutex> hold(console.openLock);
  fd = console.fd.load();
  if (fd != kNotOpen) return fd;
  fd = device().open(console.path.load(), O_RDONLY);
  if (fd >= 0) console.fd.store(fd);
  return fd;
}

}  // namespace

void setconsolepath(const char* path) {
  context().console.path.store(path);
}

int consolefd() {
  return context().console.fd.load();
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

bool vtallocated(int vt) {
  if (vt < 1 || vt > kMaxVt) return false;
  PrivilegeBracket bracket;
  // The screen memory opens only for an allocated VT, which is what the kernel's console
  // keys ask. VT_GETSTATE's mask is no stand-in: it holds the VTs whose terminal someone has
  // open, and a VT whose login has ended is allocated with nobody holding it.
  char path[32];
  const int fd = trydevice(vt, "/dev/vcsa%d", O_RDONLY, path);
  if (fd == kNotOpen) return false;
  device().close(fd);
  return true;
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
  const int err = errno;
  sayout("Error opening %s: %s\n", path, std::strerror(err));
  errno = err;
  return kNotOpen;
}

namespace {

// The user console's terminal is opened with the user's own ids, so that the kernel says
// whether the user may use it; O_NOCTTY: it never becomes the daemon's terminal.
constexpr int kUserTtyFlags = O_RDWR | O_NOCTTY;

// A terminal's owner, or -1 when it cannot be had.
long ownerof(int fd) {
  uid_t owner = 0;
  mode_t mode = 0;
  return device().fdinfo(fd, &owner, &mode) == 0 ? static_cast<long>(owner) : -1;
}

}  // namespace

int UserConsole::open(int vt, char (&path)[32]) {
  close();
  vt_ = vt;
  lost_ = false;
  tty_ = trydevice(vt, "/dev/tty%d", kUserTtyFlags, path);
  if (tty_ == kNotOpen) return -1;
  owner_ = ownerof(tty_);
  PrivilegeBracket bracket;
  vcsa_ = trydevice(vt, "/dev/vcsa%d", O_RDWR, path);
  return vcsa_ == kNotOpen ? -1 : 0;
}

int UserConsole::reopen() {
  Device& d = device();
  if (vcsa_ != kNotOpen) d.close(vcsa_);
  if (tty_ != kNotOpen) d.close(tty_);
  vcsa_ = kNotOpen;
  tty_ = opendevice(vt_, "/dev/tty%d", kUserTtyFlags);
  // No longer the user's to open, or no longer the owner it had: another login's now.
  if (tty_ == kNotOpen) {
    if (errno == EACCES || errno == EPERM) lost_ = true;
    return -1;
  }
  if (ownerof(tty_) != owner_) lost_ = true;
  PrivilegeBracket bracket;
  vcsa_ = opendevice(vt_, "/dev/vcsa%d", O_RDWR);
  return vcsa_ == kNotOpen ? -1 : 0;
}

bool UserConsole::held() {
  if (lost_) return false;
  if (tty_ == kNotOpen) return true;
  if (device().hungup(tty_) == 1 || ownerof(tty_) != owner_) lost_ = true;
  return !lost_;
}

void UserConsole::close() {
  if (tty_ != kNotOpen) device().close(tty_);
  if (vcsa_ != kNotOpen) device().close(vcsa_);
  if (vcsu_ >= 0) device().close(vcsu_);
  tty_ = kNotOpen;
  vcsa_ = kNotOpen;
  vcsu_ = kNotOpen;
}

int UserConsole::vcsu() {
  if (vcsu_ == kNotOpen) {
    PrivilegeBracket bracket;
    const int fd = opendevice(vt_, "/dev/vcsu%d", O_RDONLY);
    vcsu_ = fd == kNotOpen ? kFailed : fd;
  }
  return vcsu_ >= 0 ? vcsu_ : kNotOpen;
}

bool mayuse(int vt) {
  char path[32];
  std::snprintf(path, sizeof path, "/dev/tty%d", vt);
  return device().accessible(path) == 0;
}

void setswitchdevice(int fd) {
  context().console.switchFd.store(fd);
}

int activatevt(int vt, int fd) {
  raisepriv();
  // Before the mirror loop has opened the own VT, the console descriptor will do.
  if (fd == kNotOpen) fd = context().console.switchFd.load();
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

}  // namespace vizo::core
