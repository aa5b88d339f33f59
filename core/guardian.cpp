// The guardian: the process the daemon's starter knows and waits for, which watches the
// daemon in a child of its own. While a layout of xkb-data is in force the own VT's
// keyboard gives key codes, and in that mode the kernel switches no VT: a daemon that is
// stopped or killed would leave the user on an own VT whose keys nobody reads. Only a
// parent learns of a child's stop without looking for it, so the guardian is the parent:
// the moment the daemon stops or ends it gives the own VT's keyboard back to the kernel and
// the display back to the console that was mirrored, and when it was stopped, it leaves a
// note, by which the daemon, going on, sets its mode again, so that the last word is the
// daemon's. It holds the least it can: the own VT's terminal and CAP_SYS_TTY_CONFIG.
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "device/device.h"
#include "vizo/context.h"
#include "vizo/core.h"
#include "vizo/messages.h"

namespace vizo::core {

namespace {

// The own VT's keyboard back to the kernel, and the display to the mirrored console when the
// own VT shows, if the daemon had it where the kernel switches no VT. Whether it had.
bool giveback(GuardState& state, int tty) {
  if (state.armed.load() == 0) return false;
  Device& d = device();
  d.ioctl(tty, KDSKBMODE, reinterpret_cast<void*>(static_cast<intptr_t>(state.restoreMode.load())));
  vt_stat shown{};
  const int user = state.userVt.load();
  if (d.ioctl(tty, VT_GETSTATE, &shown) == 0 && shown.v_active == state.ownVt.load() && user > 0)
    d.ioctl(tty, VT_ACTIVATE, reinterpret_cast<void*>(static_cast<intptr_t>(user)));
  state.armed.store(0);
  return true;
}

int guard(pid_t daemon, int tty, GuardState* state, int notes) {
  for (;;) {
    const GuardEvent e = device().waitguarded(daemon);
    switch (e.kind) {
      case GuardEvent::Stopped:
        if (giveback(*state, tty)) {
          sayerr("vizo: the daemon is stopped: VT %d's keys are the kernel's until it goes on\n",
                 state->ownVt.load());
          static const char kNote = 'g';
          device().write(notes, &kNote, 1);
        }
        break;
      case GuardEvent::Continued:
        break;
      case GuardEvent::Signal:
        // A stop signal for the process its starter knows is the daemon's; a stopped
        // daemon goes on, to act on it.
        device().signalprocess(daemon, e.signal);
        device().signalprocess(daemon, SIGCONT);
        break;
      case GuardEvent::Ended:
        if (giveback(*state, tty))
          sayerr("vizo: the daemon ended (%s %d): VT %d's keys are the kernel's again\n",
                 e.signal != 0 ? "signal" : "status", e.signal != 0 ? e.signal : e.status,
                 state->ownVt.load());
        return e.signal != 0 ? -e.signal : e.status;
      case GuardEvent::Failed: {
        // Without its wait the guardian sees only the end.
        sayerr("vizo: the guardian cannot watch the daemon: %s\n", std::strerror(errno));
        const int status = device().waitchild(daemon);
        giveback(*state, tty);
        return status < 0 ? 1 : status;
      }
    }
  }
}

}  // namespace

int guarddaemon(int ownVt) {
  raisepriv();
  char path[32];
  const int tty = trydevice(ownVt, "/dev/tty%d", O_RDWR | O_NOCTTY, path);
  droppriv();
  // The mirror loop says why it would not open, when it tries.
  if (tty == kNotOpen) return -1;
  GuardState* state = nullptr;
  int notes = kNotOpen;
  const int r = device().startguardian(guard, tty, &state, &notes);
  const int err = errno;
  device().close(tty);  // the guardian's own stays with it
  if (r != 0) {
    sayerr("vizo: cannot start the guardian: %s; the keys are the kernel's keymap's\n",
           std::strerror(err));
    return -1;
  }
  state->ownVt.store(ownVt);
  Context& c = context();
  c.guard.store(state);
  c.guardNotes.store(notes);
  return 0;
}

}  // namespace vizo::core
