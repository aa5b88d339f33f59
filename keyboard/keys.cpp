// Keys typed on the own VT: UTF-8 characters and meta bytes, one key per call; hot keys
// applied here, everything else pushed into the user console's input queue.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "device/device.h"
#include "internal.h"
#include "vizo/constants.h"
#include "vizo/core.h"
#include "vizo/keyboard.h"
#include "vizo/label.h"
#include "vizo/layout.h"
#include "vizo/messages.h"
#include "vizo/table.h"

namespace vizo::keyboard {

namespace {

constexpr int kEsc = 27;

// Printable in the console's 8-bit sets: 32..127 and 161..255; 128..160 are controls
// (and the no-break space), which take no cursor step.
bool printable(int b) {
  return (b >= 32 && b <= 127) || (b >= 161 && b <= 255);
}

void toggledirection(Keyboard& k) {
  const int direction = k.table.toggledirection();
  if (direction >= 0) k.label.show(direction ? "RTL" : "LTR");
}

void togglebidi(Keyboard& k) {
  const int bidi = k.table.togglebidi();
  if (bidi >= 0) k.label.show(bidi ? "bidi on" : "bidi off");
}

void toggletyping(Keyboard& k) {
  k.typing.rtlTyping = k.typing.rtlTyping == 0 ? 1 : 0;
  k.label.show(k.typing.rtlTyping ? "RTL typing" : "typing");
}

// The hot keys: meta bytes (Alt with a control character, as the meta-bit mode gives them)
// that arrive outside a UTF-8 sequence. They act in every layout, since a layout applies
// to characters only.
struct HotKey {
  int key;
  void (*action)(Keyboard&);
};
const HotKey kHotKeys[] = {
    {kKeyBidi, togglebidi},
    {kKeyDirection, toggledirection},
    {kKeyTyping, toggletyping},
    {kKeyKeymap, togglekeymap},
};

const HotKey* hotkey(int b) {
  for (const HotKey& h : kHotKeys)
    if (h.key == b) return &h;
  return nullptr;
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

// Sends what the user console has room for, in runs under a privilege bracket each. Keys
// that reach the own VT (fd) meanwhile end it between two runs, to be read first: its
// input drops what does not fit. Bytes for a console left meanwhile are dropped. The
// number sent.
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

void emit(Keyboard& k, const unsigned char* units, int n) {
  if (k.outputCount == 0) k.outputVt = k.user.vt();
  std::memcpy(k.output + k.outputCount, units, static_cast<size_t>(n));
  k.outputCount += n;
}

// The most one key puts out: a key string, or a character's 4 bytes and a cursor step.
constexpr int kKeyOutputMax = kKeyStringMax + 3;

// Whether the bytes waiting leave room for those of a whole read.
bool roomforread(const Keyboard& k) {
  return kOutputSize - k.outputCount >= kKeyOutputMax * kInputSize / 4;
}

// One character's units (one byte in the 8-bit sets), then in the right-to-left typing
// mode the cursor step: once per printable character, never inside an escape sequence.
void forwardunits(Keyboard& k, const unsigned char* units, int n, bool isPrintable, bool isEsc) {
  emit(k, units, n);
  TypingState& t = k.typing;
  if (!t.rtlTyping) return;
  if (t.escCountdown == 0 && isPrintable) {
    static const unsigned char kLeft[] = {kEsc, '[', 'D'};
    emit(k, kLeft, sizeof kLeft);
  } else if (isEsc) {
    t.escCountdown = 3;
  } else if (t.escCountdown != 0) {
    --t.escCountdown;
  }
}

void forwardbyte(Keyboard& k, int b) {
  const unsigned char unit = static_cast<unsigned char>(b);
  forwardunits(k, &unit, 1, printable(b), b == kEsc);
}

// A function or editing key's string is one key, not characters: it goes out as it came,
// in every layout and set, with no cursor step after it.
void forwardstring(Keyboard& k, const Key& key) {
  emit(k, key.text, key.length);
  if (k.typing.rtlTyping) k.typing.escCountdown = 0;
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

void forwardchar(Keyboard& k, int fd, uint32_t cp) {
  cp = layoutchar(k, fd, cp);
  unsigned char units[4];
  const LineSettings live = k.table.snapshot();
  const int n = encodechar(cp, live.charset, live.unicode, units);
  if (n == 0) {
    ringbell(fd);
    return;
  }
  forwardunits(k, units, n, live.unicode ? takescell(cp) : printable(units[0]), cp == kEsc);
}

int available(const Keyboard& k) {
  return k.inputEnd - k.inputStart;
}

// Reads what the terminal has, after the bytes kept, waiting at most timeoutUsec for it;
// the number of bytes read.
int readmore(Keyboard& k, int fd, int timeoutUsec) {
  if (k.inputStart > 0) {
    std::memmove(k.input, k.input + k.inputStart, static_cast<size_t>(available(k)));
    k.inputEnd -= k.inputStart;
    k.inputStart = 0;
  }
  const int room = kInputSize - k.inputEnd;
  if (room == 0) return 0;
  Device& d = device();
  if (d.waitreadable(fd, timeoutUsec) != 1) return 0;
  const ssize_t n = d.read(fd, k.input + k.inputEnd, static_cast<size_t>(room));
  if (n <= 0) return 0;
  k.inputEnd += static_cast<int>(n);
  return static_cast<int>(n);
}

// Whether n bytes are kept, reading those still to come as they follow.
bool have(Keyboard& k, int fd, int n) {
  while (available(k) < n)
    if (readmore(k, fd, kContinuationUsec) == 0) return false;
  return true;
}

// Continuation bytes allowed second after a lead byte (the rest take 0x80..0xBF): no
// overlong forms, no surrogates, nothing beyond U+10FFFF.
bool secondok(int lead, int b) {
  if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
  if (lead == 0xED) return b >= 0x80 && b <= 0x9F;
  if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
  if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
  return b >= 0x80 && b <= 0xBF;
}

Key single(Keyboard& k, Key::Kind kind, uint32_t value) {
  ++k.inputStart;
  Key key;
  key.kind = kind;
  key.value = value;
  return key;
}

// The next key of the bytes kept; None when there are none.
Key nextkey(Keyboard& k, int fd) {
  if (available(k) == 0) return Key{};
  const int b = k.input[k.inputStart];
  if (b == kEsc) {
    // A key's string is queued whole; one that is cut short by the end of what was read
    // is waited for as the rest of a character is. ESC with anything else is Escape.
    int length;
    bool more;
    for (;;) {
      length = keystring(k, fd, k.input + k.inputStart, available(k), &more);
      if (!more || readmore(k, fd, kContinuationUsec) == 0) break;
    }
    if (length > 0) {
      Key key;
      key.kind = Key::String;
      key.length = length;
      std::memcpy(key.text, k.input + k.inputStart, static_cast<size_t>(length));
      k.inputStart += length;
      return key;
    }
  }
  if (b < 0x80) return single(k, Key::Char, static_cast<uint32_t>(b));
  const int more = b >= 0xC2 && b <= 0xDF   ? 1
                   : b >= 0xE0 && b <= 0xEF ? 2
                   : b >= 0xF0 && b <= 0xF4 ? 3
                                            : 0;
  // A lead byte whose continuation does not follow at once is a meta key (Alt+b arrives as
  // 0xE2); the bytes after it are keys of their own.
  uint32_t cp = static_cast<uint32_t>(b) & (0x3Fu >> more);
  for (int i = 1; i <= more; ++i) {
    if (!have(k, fd, i + 1)) return single(k, Key::Meta, static_cast<uint32_t>(b));
    const int c = k.input[k.inputStart + i];
    if (i == 1 ? !secondok(b, c) : (c < 0x80 || c > 0xBF))
      return single(k, Key::Meta, static_cast<uint32_t>(b));
    cp = cp << 6 | (static_cast<uint32_t>(c) & 0x3F);
  }
  if (more == 0) return single(k, Key::Meta, static_cast<uint32_t>(b));
  k.inputStart += more + 1;
  Key key;
  key.kind = Key::Char;
  key.value = cp;
  return key;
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

// Turns the keys read ahead into bytes for the user console, as far as the output holds
// them (the rest stays read ahead); hot keys act here.
void decodekeys(Keyboard& k, int fd) {
  while (kOutputSize - k.outputCount >= kKeyOutputMax) {
    const Key key = nextkey(k, fd);
    if (key.kind == Key::None) return;
    if (key.kind == Key::Char) {
      forwardchar(k, fd, key.value);
    } else if (key.kind == Key::String) {
      forwardstring(k, key);
    } else if (const HotKey* h = hotkey(static_cast<int>(key.value))) {
      flush(k, fd);  // what was typed before the hot key goes first
      h->action(k);
    } else {
      forwardbyte(k, static_cast<int>(key.value));  // Alt with a key, for readline and the like
    }
  }
}

}  // namespace

Key readkey(Keyboard& k, int fd, int timeoutUsec) {
  if (available(k) == 0 && readmore(k, fd, timeoutUsec) == 0) return Key{};
  return nextkey(k, fd);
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

void togglekeymap(Keyboard& k) {
  char name[kNameSize];
  const int active = k.table.togglekeymap(name);
  if (active < 0) return;
  name[kNameSize - 1] = '\0';
  if (name[0] != '\0') {
    k.label.show(name);
  } else {
    k.label.show(active == 0 ? "keymap 1" : "keymap 2");
  }
  loadkeymap(k.table.keymaps(), name);
}

bool keyswaiting(const Keyboard& k) {
  return k.outputCount > 0 || available(k) > 0;
}

bool roomforkeys(const Keyboard& k) {
  return roomforread(k);
}

bool takekeys(Keyboard& k, int fd, int timeoutUsec) {
  bool moved = false;
  int taken = 0;
  for (;;) {
    decodekeys(k, fd);
    if (flush(k, fd) > 0) moved = true;
    // What stayed read ahead goes before anything new, once the output has room for it.
    if (available(k) > 0 && kOutputSize - k.outputCount >= kKeyOutputMax) continue;
    // A stream that never ends still leaves the loop its turn.
    if (taken >= kOutputSize) break;
    const int wait = moved ? 0 : timeoutUsec;
    if (!roomforread(k)) {
      // The own VT keeps the next keys until the user console makes room.
      if (wait > 0) device().poll(nullptr, 0, wait);
      break;
    }
    const int n = readmore(k, fd, wait);
    if (n == 0) break;
    taken += n;
    moved = true;
    k.shiftState = kShiftUnread;
  }
  return moved;
}

}  // namespace vizo::keyboard
