// Keys typed on the own VT: UTF-8 characters and meta bytes, one key per call; hot keys
// applied here, everything else pushed into the user console's input queue.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "device/device.h"
#include "keyboard/internal.h"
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

// The toggles read and write under one hold, so a client's change cannot land in between
// and be lost.
void toggledirection(Keyboard& k) {
  ConsoleTable& table = k.table;
  int direction;
  {
    std::lock_guard<std::mutex> hold(table.lock());
    if (!table.userregisteredlocked()) return;
    direction = table.livelocked().direction == 0 ? 1 : 0;
    table.setdirectionlocked(-1, direction);
  }
  k.label.show(direction ? "RTL" : "LTR");
}

void togglebidi(Keyboard& k) {
  ConsoleTable& table = k.table;
  int bidi;
  {
    std::lock_guard<std::mutex> hold(table.lock());
    if (!table.userregisteredlocked()) return;
    bidi = table.livelocked().bidi == 0 ? 1 : 0;
    table.setbidilocked(-1, bidi);
  }
  k.label.show(bidi ? "bidi on" : "bidi off");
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

// One character's units (one byte in the 8-bit sets), then in the right-to-left typing
// mode the cursor step: once per printable character, never inside an escape sequence.
void forwardunits(Keyboard& k, const unsigned char* units, int n, bool isPrintable, bool isEsc) {
  for (int i = 0; i < n; ++i) injectkey(k, units[i]);
  TypingState& t = k.typing;
  if (!t.rtlTyping) return;
  if (t.escCountdown == 0 && isPrintable) {
    injectkey(k, kEsc);
    injectkey(k, '[');
    injectkey(k, 'D');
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
  cp = layoutchar(k.lookup, k.table.keymaps(), fd, cp);
  unsigned char units[4];
  const LineSettings live = k.table.snapshot();
  const int n = encodechar(cp, live.charset, live.unicode, units);
  if (n == 0) {
    ringbell(fd);
    return;
  }
  forwardunits(k, units, n, live.unicode ? takescell(cp) : printable(units[0]), cp == kEsc);
}

int nextbyte(Keyboard& k, int fd, int timeoutUsec) {
  if (k.pendingCount > 0) {
    const int b = k.pending[0];
    std::memmove(k.pending, k.pending + 1, static_cast<size_t>(--k.pendingCount));
    return b;
  }
  return waitkey(fd, timeoutUsec);
}

void pushback(Keyboard& k, const unsigned char* b, int n) {
  std::memmove(k.pending + n, k.pending, static_cast<size_t>(k.pendingCount));
  std::memcpy(k.pending, b, static_cast<size_t>(n));
  k.pendingCount += n;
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

}  // namespace

Key readkey(Keyboard& k, int fd, int timeoutUsec) {
  const int b = nextbyte(k, fd, timeoutUsec);
  if (b == kNoKey) return Key{};
  if (b < 0x80) return Key{Key::Char, static_cast<uint32_t>(b)};
  const int more = b >= 0xC2 && b <= 0xDF   ? 1
                   : b >= 0xE0 && b <= 0xEF ? 2
                   : b >= 0xF0 && b <= 0xF4 ? 3
                                            : 0;
  if (more == 0) return Key{Key::Meta, static_cast<uint32_t>(b)};
  // The kernel queues a key's whole sequence at once; a lead byte whose continuation is
  // not there within a few milliseconds is a meta key (Alt+b arrives as 0xE2).
  unsigned char got[3];
  uint32_t cp = static_cast<uint32_t>(b) & (0x3Fu >> more);
  for (int i = 0; i < more; ++i) {
    const int c = nextbyte(k, fd, kContinuationUsec);
    if (c == kNoKey) {
      pushback(k, got, i);
      return Key{Key::Meta, static_cast<uint32_t>(b)};
    }
    got[i] = static_cast<unsigned char>(c);
    if (i == 0 ? !secondok(b, c) : (c < 0x80 || c > 0xBF)) {
      pushback(k, got, i + 1);
      return Key{Key::Meta, static_cast<uint32_t>(b)};
    }
    cp = cp << 6 | (static_cast<uint32_t>(c) & 0x3F);
  }
  return Key{Key::Char, cp};
}

int waitkey(int fd, int timeoutUsec) {
  Device& d = device();
  if (d.waitreadable(fd, timeoutUsec) != 1) return kNoKey;
  unsigned char c;
  if (d.read(fd, &c, 1) != 1) return kNoKey;
  return c;
}

int injectkey(Keyboard& k, int b) {
  Device& d = device();
  char c = static_cast<char>(b & 0xff);
  PrivilegeBracket bracket;
  UserConsole& user = k.user;
  if (user.tty() != kNotOpen && d.ioctl(user.tty(), TIOCSTI, &c) == 0) return 0;
  if (user.reopen() != 0) return -1;
  if (d.ioctl(user.tty(), TIOCSTI, &c) != 0) {
    sayerr("error=%d,sti: TIOCSTI ioctl failed\n", errno);
    return -1;
  }
  return 0;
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
  KeymapLoader(k.table.keymaps(), name);
}

bool takekey(Keyboard& k, int fd, int timeoutUsec) {
  const Key key = readkey(k, fd, timeoutUsec);
  if (key.kind == Key::None) return false;
  if (key.kind == Key::Char) {
    forwardchar(k, fd, key.value);
  } else if (const HotKey* h = hotkey(static_cast<int>(key.value))) {
    h->action(k);
  } else {
    forwardbyte(k, static_cast<int>(key.value));  // Alt with a key, for readline and the like
  }
  return true;
}

}  // namespace vizo::keyboard
