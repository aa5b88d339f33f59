// What a daemon holds for its life: its user's one daemon, and a VT of its own. Both are
// locks on files in a folder that only root may write, so no user can take or fake one,
// and the kernel gives a lock up when its holder ends, however it ends.
#include <fcntl.h>
#include <linux/vt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/device.h"
#include "vizo/constants.h"
#include "vizo/core.h"
#include "vizo/messages.h"

namespace vizo::core {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kLockMode = 0600;

// The lock folder, made when missing: root's, and nobody else may write it. what: what
// fails without it, for the message.
bool lockfolder(const char* what) {
  Device& d = device();
  int made;
  {
    PrivilegeBracket bracket;
    made = d.makefolder(kLockFolder, kFolderMode);
  }
  if (made != 0) {
    sayerr("vizo: cannot make %s: %s; %s\n", kLockFolder, std::strerror(errno), what);
    return false;
  }
  uid_t owner = 0;
  mode_t mode = 0;
  if (d.fileinfo(kLockFolder, &owner, &mode) != 0 || !S_ISDIR(mode) || owner != 0 ||
      (mode & 022) != 0) {
    sayerr("vizo: %s is not a folder of root's that only root may write; %s\n", kLockFolder, what);
    return false;
  }
  return true;
}

// The lock at path: its descriptor with *locked saying whether this daemon holds it, or
// kNotOpen after saying why it cannot be had.
int takelock(const char* path, bool* locked, const char* what) {
  int fd;
  {
    PrivilegeBracket bracket;
    fd = device().lockfile(path, kLockMode, locked);
  }
  if (fd < 0) sayerr("vizo: cannot lock %s: %s; %s\n", path, std::strerror(errno), what);
  return fd < 0 ? kNotOpen : fd;
}

void release(int& fd) {
  if (fd != kNotOpen) device().close(fd);
  fd = kNotOpen;
}

// Whether nothing holds VT vt open (no getty, login or program has its terminal) and it is
// not displayed. firstFree is the first VT not in use, as the kernel answered a moment ago.
// A VT that is not allocated has nobody: its screen memory has no device node yet (ENOENT)
// or will not open (ENXIO), and opening it allocates nothing. An allocated one the kernel
// frees on request when nobody uses it, and refuses (EBUSY) when somebody does; it refuses
// one that is not allocated too, while no selection was ever made, so that case is told
// apart first.
bool unused(int consoleFd, int vt, int firstFree) {
  if (vt == firstFree) return true;
  char path[32];
  PrivilegeBracket bracket;
  const int screen = trydevice(vt, "/dev/vcsa%d", O_RDONLY, path);
  if (screen == kNotOpen && (errno == ENXIO || errno == ENOENT)) return true;
  if (screen != kNotOpen) device().close(screen);
  return device().ioctl(consoleFd, VT_DISALLOCATE,
                        reinterpret_cast<void*>(static_cast<intptr_t>(vt))) == 0;
}

// Whether VT vt's terminal belongs to root: a login gives it to its user, and a VT that was
// given to one is no mirror's.
bool rootsterminal(int vt) {
  char path[32];
  std::snprintf(path, sizeof path, "/dev/tty%d", vt);
  uid_t owner = 0;
  mode_t mode = 0;
  return device().fileinfo(path, &owner, &mode) == 0 && S_ISCHR(mode) && owner == 0;
}

}  // namespace

int lockuser() {
  constexpr const char* what = "not starting";
  char path[64];
  std::snprintf(path, sizeof path, "%s/user-%u.lock", kLockFolder,
                static_cast<unsigned>(realuid()));
  bool locked = false;
  int fd = lockfolder(what) ? takelock(path, &locked, what) : kNotOpen;
  if (fd == kNotOpen) return kNotOpen;
  Device& d = device();
  char text[16] = {};
  if (!locked) {
    d.seek(fd, 0, SEEK_SET);
    const ssize_t n = d.read(fd, text, sizeof text - 1);
    release(fd);
    const long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    if (pid > 0)
      sayout("Vizo is already running (pid %ld)\n", pid);
    else
      sayout("Vizo is already running\n");
    return kNotOpen;
  }
  // Of a fixed width, so that it covers what an earlier holder wrote.
  const int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(d.getpid()));
  d.seek(fd, 0, SEEK_SET);
  d.write(fd, text, static_cast<size_t>(n));
  return fd;
}

int claimownvt(int consoleFd, int firstFree, int* lock) {
  *lock = kNotOpen;
  constexpr const char* what = "no VT can be claimed";
  const int first = firstFree >= kMinOwnVt ? firstFree : kMinOwnVt;
  const bool folder = lockfolder(what);
  // The kernel's -1: every VT is in use.
  for (int vt = first; folder && firstFree != -1 && vt <= kMaxVt; ++vt) {
    char path[64];
    std::snprintf(path, sizeof path, "%s/tty%d.lock", kLockFolder, vt);
    bool locked = false;
    int fd = takelock(path, &locked, what);
    if (fd == kNotOpen) return -1;
    // Another daemon's, a login's, or in use.
    if (!locked || !rootsterminal(vt) || !unused(consoleFd, vt, firstFree)) {
      release(fd);
      continue;
    }
    *lock = fd;
    return vt;
  }
  if (folder)
    sayerr(
        "vizo: no VT from %d up can be claimed: each is in use, held by a login or another "
        "daemon\n",
        first);
  return -1;
}

}  // namespace vizo::core
