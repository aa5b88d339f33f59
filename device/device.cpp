#include "device/device.h"

#include <atomic>
#include <cerrno>

namespace {
std::atomic<Device*> current{nullptr};
}

Device& device() {
  Device* d = current.load(std::memory_order_acquire);
  return d ? *d : linuxdevice();
}

void setdevice(Device* d) {
  current.store(d, std::memory_order_release);
}

// A backend without notifications: the mirror keeps to its clock.
int Device::poll(pollfd*, unsigned, long) {
  errno = ENOSYS;
  return -1;
}

int Device::openwakeup() {
  errno = ENOSYS;
  return -1;
}

void Device::wakeup(int) {}
