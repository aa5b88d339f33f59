// The own VT's keyboard mode: key codes (K_MEDIUMRAW) while a layout of xkb-data is in force,
// which the keys translate; characters (K_UNICODE) while the kernel's keymap is, as the
// kernel translates them. In the raw mode the kernel switches no VT: the guardian, which
// watches the daemon, gives the keyboard back to the kernel if the daemon stops or dies,
// so it is told first (armed) and last (disarmed).
#include <linux/kd.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "device/device.h"
#include "internal.h"
#include "vizo/context.h"
#include "vizo/core.h"
#include "vizo/messages.h"
#include "vizo/table.h"

namespace vizo::keyboard {

namespace {

// Sets the own VT's keyboard mode, unless it has it already (a change drops the VT's unread
// input). Whether it has it now; errno set when not.
bool setkbmode(Keyboard& k, int fd, int mode) {
  int now = -1;
  if (device().ioctl(fd, KDGKBMODE, &now) == 0 && now == mode) return true;
  Context& c = k.table.context();
  GuardState* guard = c.guard.load();
  if (mode == K_MEDIUMRAW && guard != nullptr) {
    guard->userVt.store(k.user.vt());
    guard->armed.store(1);
  }
  raisepriv();
  const int r = device().ioctl(fd, KDSKBMODE, reinterpret_cast<void*>(static_cast<intptr_t>(mode)));
  const int err = errno;
  droppriv();
  if (r == 0) c.ownVt.kbModeChanged = 1;
  if (guard != nullptr && (r == 0) != (mode == K_MEDIUMRAW)) guard->armed.store(0);
  errno = err;
  return r == 0;
}

// The own VT's keyboard for a layout (raw) or for the kernel's keymap.
void setmode(Keyboard& k, int fd, bool raw) {
  k.inputStart = k.inputEnd = 0;  // what was read ahead was typed for the mode left
  if (raw) {
    const bool guarded = k.table.context().guard.load() != nullptr;
    if (guarded && setkbmode(k, fd, K_MEDIUMRAW)) {
      k.raw = true;
      resetraw(k, fd);
      return;
    }
    if (!k.rawRefusalShown) {
      if (guarded)
        sayerr(
            "vizo: the own VT's keyboard gives no key codes (%s); the keys are the kernel's "
            "keymap's\n",
            std::strerror(errno));
      else
        sayerr("vizo: no guardian watches the own VT; the keys are the kernel's keymap's\n");
      k.rawRefusalShown = true;
    }
  }
  k.raw = false;
  if (!setkbmode(k, fd, K_UNICODE) && !k.rawRefusalShown) {
    sayerr("vizo: the own VT's keyboard stays out of Unicode mode: %s\n", std::strerror(errno));
    k.rawRefusalShown = true;
  }
}

}  // namespace

Keyboard::Keyboard(ConsoleTable& t, UserConsole& u, Label& l) : table(t), user(u), label(l) {}

Keyboard::~Keyboard() = default;

void relayout(Keyboard& k, int fd) {
  const uint64_t before = k.layoutGeneration;
  const bool layout = xkbtake(k);
  if (k.layoutGeneration == before) return;
  if (layout != k.raw)
    setmode(k, fd, layout);
  else if (layout)
    restate(k, fd);
}

void keyboardattach(Keyboard& k, int fd) {
  setmode(k, fd, xkbtake(k));
}

void keyboardcheck(Keyboard& k, int fd) {
  relayout(k, fd);
}

void keyboarddetach(Keyboard& k, int fd) {
  if (!k.raw) return;
  k.raw = false;
  k.inputStart = k.inputEnd = 0;
  setkbmode(k, fd, K_UNICODE);
}

void keyboardrearm(Keyboard& k, int fd) {
  if (!k.raw) return;
  k.inputStart = k.inputEnd = 0;
  if (setkbmode(k, fd, K_MEDIUMRAW))
    resetraw(k, fd);
  else
    setmode(k, fd, false);
}

}  // namespace vizo::keyboard
