#include "device/device.h"

#include <unistd.h>

#include <cerrno>

#include "vizo/context.h"

namespace vizo::dev {

namespace {
int unsupported() {
  errno = ENOSYS;
  return -1;
}
}  // namespace

Device& device() {
  return context().dev();
}

void setdevice(Device* d) {
  context().device.store(d, std::memory_order_release);
}

// Two calls, so not atomic: threads sharing the descriptor can move its offset in between.
ssize_t Device::readat(int fd, void* buf, size_t count, off_t offset) {
  if (seek(fd, offset, SEEK_SET) < 0) return -1;
  return read(fd, buf, count);
}

ssize_t Device::writeat(int fd, const void* buf, size_t count, off_t offset) {
  if (seek(fd, offset, SEEK_SET) < 0) return -1;
  return write(fd, buf, count);
}

// A backend without notifications: the mirror keeps to its clock.
int Device::poll(pollfd*, unsigned, long) {
  return unsupported();
}

int Device::openwakeup() {
  return unsupported();
}

void Device::wakeup(int) {}

// No terminal to give up, and no limit known: nothing to check.
int Device::dropterminal() {
  return 0;
}
long Device::descriptorlimit() {
  return unsupported();
}

int Device::makefolder(const char*, mode_t) {
  return unsupported();
}
int Device::lockfile(const char*, mode_t, bool* locked) {
  *locked = false;
  return unsupported();
}
int Device::fdinfo(int, uid_t*, mode_t*) {
  return unsupported();
}
int Device::hungup(int) {
  return unsupported();
}
pid_t Device::startchild(int (*)(int, void*), void*, int) {
  return unsupported();
}
int Device::waitchild(pid_t) {
  return unsupported();
}
int Device::startguardian(int (*)(pid_t, int, GuardState*, int), int, GuardState**, int*) {
  return unsupported();
}
GuardEvent Device::waitguarded(pid_t) {
  errno = ENOSYS;
  return GuardEvent{};
}
int Device::signalprocess(pid_t, int) {
  return unsupported();
}

}  // namespace vizo::dev
