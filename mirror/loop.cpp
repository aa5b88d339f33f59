// The mirror loop: wait for a registered console to be displayed, attach, tick, detach;
// the clean-up and the signals that lead to it.
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "device/device.h"
#include "vizo/core.h"
#include "vizo/keyboard.h"
#include "vizo/layout.h"
#include "vizo/mirror.h"
#include "vizo/records.h"

namespace {

bool refusalShown[kMaxConsoles + 1];      // by VT: the access refusal was reported
bool openFailureShown[kMaxConsoles + 1];  // by VT: the failed open was reported

// What setfd changed on the own VT, put back by the clean-up. Plain statics: the fault
// clean-up reads them in a signal handler.
termios savedOwnAttrs{};
int savedOwnMeta = K_METABIT;
volatile sig_atomic_t ownSaved = 0;
// The own VT's keyboard mode as setfd found it (-1: unknown); every attach puts it in
// Unicode mode, so that keys arrive as UTF-8 characters.
volatile sig_atomic_t savedOwnKbMode = -1;
volatile sig_atomic_t kbModeChanged = 0;  // an attach changed it: the clean-up puts it back
bool kbModeRefusalShown = false;

bool stopping() {
  return mirrorState.stopRequested.load() != 0 || mirrorState.pendingSignal.load() != 0;
}

int registeredcount() {
  std::lock_guard<std::mutex> hold(stateLock);
  return consoleTable.count;
}

// The stop signals only record themselves; the loop notices within a tick or a second
// and runs the clean-up in normal context.
void onstop(int sig) {
  mirrorState.pendingSignal.store(sig);
}

void sethandler(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;  // no SA_RESTART: a signal must cut the loop's wait short
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void installsignals() {
  sethandler(SIGTERM, onstop, 0);
  sethandler(SIGHUP, onstop, 0);
  sethandler(SIGINT, onstop, 0);
  sethandler(SIGQUIT, onstop, 0);
  // A second fault inside the clean-up ends the process the default way.
  sethandler(SIGILL, onsignal, SA_RESETHAND | SA_NODEFER);
  sethandler(SIGSEGV, onsignal, SA_RESETHAND | SA_NODEFER);
  sethandler(SIGBUS, onsignal, SA_RESETHAND | SA_NODEFER);
}

void say(int fd, const char* text) {
  ssize_t ignored = ::write(fd, text, std::strlen(text));
  (void)ignored;
}

// Puts the own VT's terminal modes and meta-bit mode back as setfd found them. Only
// device calls, so the fault clean-up can use it too.
void restoreown() {
  int fd = mirrorState.ownTty.load();
  if (ownSaved == 0 || fd < 0) return;
  device().tcsetattr(fd, TCSANOW, &savedOwnAttrs);
  device().seteffective(privuid());
  device().ioctl(fd, KDSKBMETA, reinterpret_cast<void*>(static_cast<intptr_t>(savedOwnMeta)));
  if (savedOwnKbMode >= 0 && kbModeChanged)
    device().ioctl(fd, KDSKBMODE, reinterpret_cast<void*>(static_cast<intptr_t>(savedOwnKbMode)));
  device().seteffective(realuid());
  ownSaved = 0;
  savedOwnKbMode = -1;
  kbModeChanged = 0;
}

// Keys typed on the mirror are read as UTF-8 characters, whatever mode the VT had. The
// kernel drops the VT's unread input on every mode change, so a VT in Unicode mode already
// is left alone.
void unicodekeys(int fd) {
  int mode = -1;
  if (device().ioctl(fd, KDGKBMODE, &mode) == 0 && mode == K_UNICODE) return;
  raisepriv();
  int r = device().ioctl(fd, KDSKBMODE, reinterpret_cast<void*>(static_cast<intptr_t>(K_UNICODE)));
  int err = errno;
  droppriv();
  if (r == 0) kbModeChanged = 1;
  if (r != 0 && !kbModeRefusalShown) {
    std::fprintf(stderr, "vizo: the own VT's keyboard stays out of Unicode mode: %s\n",
                 std::strerror(err));
    kbModeRefusalShown = true;
  }
}

// The clean-up of a fault signal: only async-signal-safe calls, and no lock, since the
// interrupted code may hold any of them.
void faultcleanup() {
  int console = consolefd();
  if (console >= 0) {
    device().seteffective(privuid());
    vt_stat state{};
    int mode = KD_TEXT;
    if (device().ioctl(console, VT_GETSTATE, &state) == 0 &&
        device().ioctl(console, KDGETMODE, &mode) == 0 && mode == KD_TEXT &&
        static_cast<int>(state.v_active) == mirrorState.ownVt) {
      int fd = mirrorState.ownTty.load();
      void* vt = reinterpret_cast<void*>(static_cast<intptr_t>(mirrorState.userVt));
      if (device().ioctl(fd >= 0 ? fd : console, VT_ACTIVATE, vt) != 0)
        say(STDOUT_FILENO, "Error VT_ACTIVATE");
    }
    device().seteffective(realuid());
  }
  say(STDOUT_FILENO, "Cleaning...\n");
  // A path's owners cannot be checked here (no allocation in a handler): only plain names.
  if (loadablekeymap(defaultKeymap) && std::strchr(defaultKeymap, '/') == nullptr &&
      !shippedlayout(defaultKeymap))
    device().runloader(kLoaderPath, defaultKeymap, realuid(), nullptr, 0);
  restoreown();
  say(STDOUT_FILENO, "Vizo is exited\n");
}

// Whether the invoking user may read and write the console's terminal: the daemon must
// not show or drive a console its user could not use without it.
bool mayattach(int vt) {
  bool inRange = vt >= 1 && vt <= kMaxConsoles;
  int err = 0;
  if (mayuse(vt, &err)) {
    if (inRange) refusalShown[vt] = false;
    return true;
  }
  if (!inRange || !refusalShown[vt]) {
    if (err == EACCES || err == EPERM)
      std::fprintf(stderr,
                   "vizo: not mirroring VT %d: /dev/tty%d is not readable and writable by you\n",
                   vt, vt);
    else
      std::fprintf(stderr, "vizo: not mirroring VT %d: /dev/tty%d: %s\n", vt, vt,
                   std::strerror(err));
    if (inRange) refusalShown[vt] = true;
  }
  return false;
}

// Opens the user console's two devices for an attach. A failure (out of descriptors, a
// console gone) skips this attach with one message until an open succeeds again.
bool openuser(int vt) {
  char path[32];
  raisepriv();
  mirrorState.userTty = trydevice(vt, "/dev/tty%d", O_RDWR, path);
  if (mirrorState.userTty != kNotOpen)
    mirrorState.userVcsa = trydevice(vt, "/dev/vcsa%d", O_RDWR, path);
  int err = errno;
  droppriv();
  bool inRange = vt >= 1 && vt <= kMaxConsoles;
  if (mirrorState.userTty != kNotOpen && mirrorState.userVcsa != kNotOpen) {
    if (inRange) openFailureShown[vt] = false;
    return true;
  }
  if (!inRange || !openFailureShown[vt]) {
    std::printf("Error opening %s: %s; VT %d is not mirrored until it opens\n", path,
                std::strerror(err), vt);
    if (inRange) openFailureShown[vt] = true;
  }
  return false;
}

// The default keymap, for the kernel: a shipped layout holds only for the mirror's keys,
// so there is nothing to load for it.
void loadkeymap(const char* shared) {
  char name[kNameSize];
  {
    std::lock_guard<std::mutex> hold(stateLock);
    std::memcpy(name, shared, kNameSize);
  }
  if (shippedlayout(name)) return;
  KeymapLoader(name);
}

void closeuser() {
  if (mirrorState.userTty != kNotOpen) device().close(mirrorState.userTty);
  if (mirrorState.userVcsa != kNotOpen) device().close(mirrorState.userVcsa);
  if (mirrorState.userVcsu >= 0) device().close(mirrorState.userVcsu);
  mirrorState.userTty = kNotOpen;
  mirrorState.userVcsa = kNotOpen;
  mirrorState.userVcsu = kNotOpen;
}

}  // namespace

int setfd(int fd) {
  termios t{};
  int got = device().tcgetattr(fd, &t);
  int meta = K_METABIT;
  if (got == 0 && device().ioctl(fd, KDGKBMETA, &meta) == 0) {
    savedOwnAttrs = t;
    savedOwnMeta = meta;
    ownSaved = 1;
  }
  int kbMode = -1;
  if (got == 0 && device().ioctl(fd, KDGKBMODE, &kbMode) == 0) savedOwnKbMode = kbMode;
  t.c_iflag = 0;
  t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO);
  device().tcsetattr(fd, TCSAFLUSH, &t);
  raisepriv();
  if (device().ioctl(fd, KDSKBMETA, reinterpret_cast<void*>(static_cast<intptr_t>(K_METABIT))) != 0)
    std::printf("Error setfd::KDSKBMETA: %s\n", std::strerror(errno));
  droppriv();
  return 0;
}

void cleanup() {
  int active = getactive();
  if (active != -1 && active == mirrorState.ownVt) {
    int userVt;
    {
      std::lock_guard<std::mutex> hold(stateLock);
      userVt = mirrorState.userVt;
    }
    activatevt(userVt);
  }
  std::printf("Cleaning...\n");
  loadkeymap(defaultKeymap);
  restoreown();
  std::printf("Vizo is exited\n");
}

void onsignal(int) {
  faultcleanup();
  _exit(1);
}

// Ticks of 20 ms that an attach waits for its switch to the own VT to land.
constexpr int kSwitchGraceTicks = 50;

// The own VT's devices would not open: the daemon cannot work, but ends as on a stop.
int ownfailure() {
  cleanup();
  int own = mirrorState.ownTty.exchange(kNotOpen);
  if (own != kNotOpen) device().close(own);
  return -1;
}

int mirrorloop(int ownVt) {
  installsignals();
  std::memset(refusalShown, 0, sizeof refusalShown);
  std::memset(openFailureShown, 0, sizeof openFailureShown);
  ownSaved = 0;
  savedOwnKbMode = -1;
  kbModeChanged = 0;
  kbModeRefusalShown = false;
  {
    std::lock_guard<std::mutex> hold(stateLock);
    mirrorState.ownVt = ownVt;  // the clean-up of a failed start needs it too
  }

  raisepriv();
  int fd = opendevice(ownVt, "/dev/tty%d", O_RDWR | O_NONBLOCK);
  if (fd == kNotOpen) {
    droppriv();
    return ownfailure();
  }
  mirrorState.ownTty.store(fd);
  mirrorState.ownVcsa = opendevice(ownVt, "/dev/vcsa%d", O_RDWR);
  if (mirrorState.ownVcsa == kNotOpen) {
    droppriv();
    return ownfailure();
  }
  droppriv();
  setfd(mirrorState.ownTty);
  device().tcsetpgrp(mirrorState.ownTty, device().getpid());
  mirrorState.tickCount = 0;

  bool wasAttached = false;
  int emptyAttaches = 0;  // attaches in a row that never saw the own VT displayed
  bool openFailed = false;
  while (!stopping()) {
    // A slow switch gets one immediate second attach; a lasting refusal, or a console that
    // would not open, is then retried once a poll, so that it cannot spin.
    if (emptyAttaches >= 2 || openFailed) {
      openFailed = false;
      device().sleep(1);
      if (stopping()) break;
    }
    // Wait for a registered console, polling once a second.
    int vt = getactive();
    bool found;
    while (!(found = vt != -1 && findconsole(vt) != 0 && mayattach(vt))) {
      if (stopping()) break;
      if (wasAttached) {
        wasAttached = false;
        loadkeymap(defaultKeymap);
      }
      device().sleep(1);
      vt = getactive();
    }
    if (!found) break;  // stopped while waiting

    // Attach.
    {
      std::lock_guard<std::mutex> hold(stateLock);
      mirrorState.userVt = vt;
      mirrorState.mirroredVt = vt;
    }
    if (!openuser(vt)) {
      closeuser();
      openFailed = true;
      std::lock_guard<std::mutex> hold(stateLock);
      mirrorState.mirroredVt = 0;
      continue;
    }
    unicodekeys(mirrorState.ownTty.load());
    kernelkeymapchanged();  // it may have changed while the mirror was away
    applysettings(vt);
    const bool switching = transferfont(mirrorState.userTty, mirrorState.ownTty.load(), ownVt) == 0;
    buildownfont(mirrorState.ownTty.load());
    wasAttached = true;

    // Ticks, while the own VT is displayed and there is something to mirror. The switch
    // lands a moment after its request: until it has, for at most a second of ticks, the
    // console being attached counts as displayed. Detaching at once would leave the user
    // on an own VT that nothing refreshes any more.
    ++emptyAttaches;
    int switchTicks = switching ? kSwitchGraceTicks : 0;
    auto showing = [&] {
      int active = getactive();
      if (active == ownVt) {
        emptyAttaches = 0;
        switchTicks = 0;
        return true;
      }
      return active == vt && switchTicks-- > 0;
    };
    while (registeredcount() != 0 && showing() && !stopping()) {
      int old = mirrorState.tickCount++;
      if (old % kRefreshEvery == 0 || mirrorState.refreshNow) {
        mirrorState.refreshNow = 0;
        refreshscreen(mirrorState.ownVcsa, mirrorState.userVcsa);
      }
      handlekey(kKeyWaitUsec);
      droppriv();
    }
    closeuser();
    std::lock_guard<std::mutex> hold(stateLock);
    mirrorState.mirroredVt = 0;
  }

  cleanup();
  device().close(mirrorState.ownVcsa);
  mirrorState.ownVcsa = kNotOpen;
  int own = mirrorState.ownTty.exchange(kNotOpen);
  device().close(own);
  return 0;
}
