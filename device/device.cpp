#include "device/device.h"

#include <atomic>
#include <cerrno>

namespace vizo::dev {

namespace {
std::atomic<Device*> current{nullptr};
std::atomic<uint64_t> installation{0};
}  // namespace

Device& device() {
  Device* d = current.load(std::memory_order_acquire);
  return d ? *d : linuxdevice();
}

void setdevice(Device* d) {
  installation.fetch_add(1, std::memory_order_acq_rel);
  current.store(d, std::memory_order_release);
}

uint64_t deviceinstallation() {
  return installation.load(std::memory_order_acquire);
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

}  // namespace vizo::dev
