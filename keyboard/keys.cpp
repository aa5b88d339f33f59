// Keys typed on the own VT: one byte per call, hot keys applied here, everything else
// pushed into the user console's input queue.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device/device.h"
#include "vizo/core.h"
#include "vizo/keyboard.h"
#include "vizo/label.h"
#include "vizo/records.h"

TypingState typingState;

namespace {

constexpr int kEsc = 27;

// Printable in the console's 8-bit sets: 32..127 and 161..255; 128..160 are controls
// (and the no-break space), which take no cursor step.
bool printable(int b) {
  return (b >= 32 && b <= 127) || (b >= 161 && b <= 255);
}

int uservt() {
  std::lock_guard<std::mutex> hold(stateLock);
  return mirrorState.userVt;
}

// Closes the user console's devices and opens them again; privileges must be raised.
// Returns 0, or -1 after printing which device failed.
int reopenuser() {
  Device& d = device();
  if (mirrorState.userVcsa != kNotOpen) d.close(mirrorState.userVcsa);
  if (mirrorState.userTty != kNotOpen) d.close(mirrorState.userTty);
  mirrorState.userVcsa = kNotOpen;
  mirrorState.userTty = kNotOpen;

  const int vt = uservt();
  mirrorState.userTty = opendevice(vt, "/dev/tty%d", O_RDWR);
  if (mirrorState.userTty == kNotOpen) return -1;
  mirrorState.userVcsa = opendevice(vt, "/dev/vcsa%d", O_RDWR);
  return mirrorState.userVcsa == kNotOpen ? -1 : 0;
}

bool userregisteredlocked() {
  return consoleindexlocked(mirrorState.userVt) >= 0;
}

// The toggles read and write under one hold, so a client's change cannot land in between
// and be lost.
void toggledirection() {
  int direction;
  {
    std::lock_guard<std::mutex> hold(stateLock);
    if (!userregisteredlocked()) return;
    direction = liveSettings.direction == 0 ? 1 : 0;
    setdirectionlocked(-1, direction);
  }
  showlabel(direction ? "RTL" : "LTR");
}

void togglebidi() {
  int bidi;
  {
    std::lock_guard<std::mutex> hold(stateLock);
    if (!userregisteredlocked()) return;
    bidi = liveSettings.bidi == 0 ? 1 : 0;
    setbidilocked(-1, bidi);
  }
  showlabel(bidi ? "bidi on" : "bidi off");
}

void toggletyping() {
  typingState.rtlTyping = typingState.rtlTyping == 0 ? 1 : 0;
  showlabel(typingState.rtlTyping ? "RTL typing" : "typing");
}

void forward(int b) {
  injectkey(b);
  TypingState& t = typingState;
  if (!t.rtlTyping) return;
  if (t.escCountdown == 0 && printable(b)) {
    injectkey(kEsc);
    injectkey('[');
    injectkey('D');
  } else if (b == kEsc) {
    t.escCountdown = 3;
  } else if (t.escCountdown != 0) {
    --t.escCountdown;
  }
}

}  // namespace

int waitkey(int fd, int timeoutUsec) {
  Device& d = device();
  if (d.waitreadable(fd, timeoutUsec) != 1) return kNoKey;
  unsigned char c;
  if (d.read(fd, &c, 1) != 1) return kNoKey;
  return c;
}

int injectkey(int b) {
  Device& d = device();
  char c = static_cast<char>(b & 0xff);
  PrivilegeBracket bracket;
  if (mirrorState.userTty != kNotOpen && d.ioctl(mirrorState.userTty, TIOCSTI, &c) == 0) return 0;
  if (reopenuser() != 0) return -1;
  if (d.ioctl(mirrorState.userTty, TIOCSTI, &c) != 0) {
    std::fprintf(stderr, "error=%d,sti: TIOCSTI ioctl failed\n", errno);
    return -1;
  }
  return 0;
}

void togglekeymap() {
  char name[kNameSize];
  int active;
  {
    std::lock_guard<std::mutex> hold(stateLock);
    const int i = consoleindexlocked(mirrorState.userVt);
    if (i < 0) return;
    ConsoleRecord& r = consoleTable.records[i];
    r.activeKeymap = (r.activeKeymap + 1) % 2;
    std::memcpy(name, r.keymaps[r.activeKeymap], kNameSize);
    active = r.activeKeymap;
  }
  name[kNameSize - 1] = '\0';
  if (name[0] != '\0') {
    showlabel(name);
  } else {
    showlabel(active == 0 ? "keymap 1" : "keymap 2");
  }
  KeymapLoader(name);
}

int handlekey(int timeoutUsec) {
  const int b = waitkey(mirrorState.ownTty.load(), timeoutUsec);
  if (b == kNoKey) return 0;
  mirrorState.refreshNow = 1;
  mirrorState.cursorTracking = 1;
  switch (b) {
    case kKeyBidi:
      togglebidi();
      break;
    case kKeyDirection:
      toggledirection();
      break;
    case kKeyKeymap:
      togglekeymap();
      break;
    case kKeyTyping:
      toggletyping();
      break;
    default:
      forward(b);
      break;
  }
  return 0;
}
