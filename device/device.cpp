#include "device/device.h"

#include <atomic>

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
