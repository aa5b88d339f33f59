// What the keys give, on its way into the user console: characters in the console's set,
// the right-to-left typing mode's cursor step, Alt as the console's own keyboard sends it,
// and the injection with TIOCSTI as the console's input makes room.
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "device/device.h"
#include "internal.h"
#include "vizo/constants.h"
#include "vizo/core.h"
#include "vizo/messages.h"
#include "vizo/table.h"

namespace vizo::keyboard {

namespace {

// Printable in the console's 8-bit sets: 32..127 and 161..255; 128..160 are controls
// (and the no-break space), which take no cursor step.
bool printable(int b) {
  return (b >= 32 && b <= 127) || (b >= 161 && b <= 255);
}

// How many bytes the user console's input takes now, of the 4095 that n_tty keeps. TIOCINQ
// says how many wait there, but in canonical mode only those of complete lines: the line
// being typed, what went since the last line end, waits uncounted. While that line is all
// there is, n_tty takes every byte (the line cannot grow: its last byte is overwritten),
// one at a time here, so that the line's end comes in its turn. The output's size when the
// kernel does not say; t: the terminal's modes, canonical when they cannot be read.
int userroom(Keyboard& k, termios& t) {
  constexpr int kTtyInput = 4095;
  const int fd = k.user.tty();
  int queued = 0;
  if (fd == kNotOpen || device().ioctl(fd, TIOCINQ, &queued) != 0) return kOutputSize;
  if (device().tcgetattr(fd, &t) != 0) {
    t = termios{};
    t.c_lflag = ICANON;
  }
  if (k.lineVt != k.user.vt()) {
    k.lineVt = k.user.vt();
    k.lineBytes = 0;
  }
  if (!(t.c_lflag & ICANON)) return std::max(0, kTtyInput - queued);
  const int room = kTtyInput - queued - k.lineBytes;
  return room > 0 ? room : queued == 0 ? 1 : 0;
}

// Counts the bytes of the line being typed into a console in canonical mode: those after
// the last that ends a line as n_tty maps it (a newline, a return turned into one). What
// else may end one (EOL, EOF) counts as part of it, which only makes the room smaller. What
// went in raw mode can be read at once, and stays so when the mode changes.
void countline(Keyboard& k, const unsigned char* bytes, int n, const termios& t) {
  if (!(t.c_lflag & ICANON)) {
    k.lineBytes = 0;
    return;
  }
  const tcflag_t in = t.c_iflag;
  for (int i = 0; i < n; ++i) {
    const unsigned char b = bytes[i];
    const bool end = (b == '\n' && !(in & INLCR)) || (b == '\r' && (in & ICRNL) && !(in & IGNCR));
    k.lineBytes = end ? 0 : std::min(k.lineBytes + 1, kOutputSize);
  }
}

void emit(Keyboard& k, const unsigned char* units, int n) {
  if (k.outputCount == 0) k.outputVt = k.user.vt();
  std::memcpy(k.output + k.outputCount, units, static_cast<size_t>(n));
  k.outputCount += n;
}

// The cursor step after each character stores text in visual order: only with the
// reordering off (the typing hot key turns it on only then).
bool stepping(Keyboard& k, const LineSettings& live) {
  return k.typing.rtlTyping != 0 && live.bidi == 0;
}

// One character's units (one byte in the 8-bit sets), then in the right-to-left typing
// mode the cursor step: once per printable character, never inside an escape sequence.
void forwardunits(Keyboard& k, const unsigned char* units, int n, bool isPrintable, bool isEsc,
                  bool step) {
  emit(k, units, n);
  TypingState& t = k.typing;
  if (!step) return;
  if (t.escCountdown == 0 && isPrintable) {
    static const unsigned char kLeft[] = {kEsc, '[', 'D'};
    emit(k, kLeft, sizeof kLeft);
  } else if (isEsc) {
    t.escCountdown = 3;
  } else if (t.escCountdown != 0) {
    --t.escCountdown;
  }
}

// Whether a character takes a cell on a Unicode console: not a control, a zero-width
// format character or a combining mark.
bool takescell(uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return false;
  if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
      (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF)
    return false;
  if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x064B && cp <= 0x065F) || cp == 0x0670)
    return false;
  return true;
}

// A character the console's set cannot hold is not sent at all: a bell on the own VT says
// so, and no stray byte reaches the program.
void ringbell(int fd) {
  static const char kBell = '\a';
  device().write(fd, &kBell, 1);
}

// TIOCSTI with the privileges raised by the caller: 0, or the error.
int pushraised(int tty, char c) {
  return device().ioctl(tty, TIOCSTI, &c) == 0 ? 0 : errno;
}

// One byte with the privileges raised by the caller. A terminal gone bad is reopened once,
// with the user's ids, and the byte tried again; a hung-up one (EIO: the login on it
// ended) is the console's loss, and a lost console gets nothing more.
int injectraised(Keyboard& k, int b) {
  UserConsole& user = k.user;
  if (user.lost()) return -1;
  const char c = static_cast<char>(b & 0xff);
  int err = user.tty() != kNotOpen ? pushraised(user.tty(), c) : EBADF;
  if (err == 0) return 0;
  if (err == EIO) {
    user.lose();
    return -1;
  }
  droppriv();
  const int reopened = user.reopen();
  raisepriv();
  if (reopened != 0 || user.lost()) return -1;
  err = pushraised(user.tty(), c);
  if (err == 0) return 0;
  if (err == EIO) user.lose();
  sayerr("error=%d,sti: TIOCSTI ioctl failed\n", err);
  return -1;
}

}  // namespace

int flush(Keyboard& k, int fd) {
  if (k.outputCount > 0 && k.outputVt != k.user.vt()) k.outputCount = 0;
  int sent = 0;
  while (sent < k.outputCount) {
    termios t{};
    const int n = std::min({k.outputCount - sent, userroom(k, t), kInjectRun});
    if (n == 0) break;
    const int pushed = injectkeys(k, k.output + sent, n);
    countline(k, k.output + sent, pushed, t);
    sent += pushed;
    if (sent < k.outputCount && device().waitreadable(fd, 0) == 1) break;
  }
  k.outputCount -= sent;
  std::memmove(k.output, k.output + sent, static_cast<size_t>(k.outputCount));
  return sent;
}

void forwardbyte(Keyboard& k, int b) {
  const unsigned char unit = static_cast<unsigned char>(b);
  forwardunits(k, &unit, 1, printable(b), b == kEsc, stepping(k, k.table.snapshot()));
}

void forwardstring(Keyboard& k, const unsigned char* text, int length) {
  emit(k, text, length);
  if (k.typing.rtlTyping) k.typing.escCountdown = 0;
}

void forwardchar(Keyboard& k, int fd, uint32_t cp) {
  unsigned char units[utf8::kMaxLength];
  const LineSettings live = k.table.snapshot();
  const int n = encodechar(cp, live.charset, live.unicode, units);
  if (n == 0) {
    ringbell(fd);
    return;
  }
  forwardunits(k, units, n, live.unicode ? takescell(cp) : printable(units[0]), cp == kEsc,
               stepping(k, live));
}

void forwardalt(Keyboard& k, int fd, uint32_t cp) {
  // Debian sets every console to the ESC prefix; the kernel's own default is the same.
  int meta = K_ESCPREFIX;
  const int tty = k.user.tty();
  if (tty != kNotOpen) device().ioctl(tty, KDGKBMETA, &meta);
  if (meta == K_METABIT && cp < 0x80) {
    forwardbyte(k, static_cast<int>(cp | 0x80));
    return;
  }
  // A character beyond ASCII has no meta byte: the ESC prefix says Alt for it.
  forwardbyte(k, kEsc);
  forwardchar(k, fd, cp);
}

int waitkey(int fd, int timeoutUsec) {
  Device& d = device();
  if (d.waitreadable(fd, timeoutUsec) != 1) return kNoKey;
  unsigned char c;
  if (d.read(fd, &c, 1) != 1) return kNoKey;
  return c;
}

int injectkey(Keyboard& k, int b) {
  // A console that is no longer its user's (a logout, another login) gets nothing.
  if (!k.user.held()) return -1;
  PrivilegeBracket bracket;
  return injectraised(k, b);
}

int injectkeys(Keyboard& k, const unsigned char* bytes, int n) {
  if (!k.user.held()) return n;
  PrivilegeBracket bracket;
  const long long end = device().monotonicusec() + kInjectRunUsec;
  int i = 0;
  while (i < n) {
    injectraised(k, bytes[i++]);
    if (device().monotonicusec() >= end) break;
  }
  return i;
}

}  // namespace vizo::keyboard
