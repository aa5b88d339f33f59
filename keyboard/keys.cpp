// Keys typed on the own VT, taken as they come: as characters (UTF-8 and meta bytes) while
// the kernel's keymap translates them, or as key codes (rawkeys.cpp) while a layout of
// xkb-data does; hot keys applied here, everything else pushed into the user console.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "device/device.h"
#include "internal.h"
#include "vizo/keyboard.h"
#include "vizo/utf8.h"

namespace vizo::keyboard {

namespace {

// The most one character or key string puts out: the room the bytes read ahead wait for.
constexpr int kKeyOutputMax = kKeyStringMax + 3;

// Whether the bytes waiting leave room for those of a whole read.
bool roomforread(const Keyboard& k) {
  return kOutputSize - k.outputCount >= kKeyOutputMax * kInputSize / 4;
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

// A key of length bytes, taken from those kept.
Key take(Keyboard& k, int length, Key::Kind kind, uint32_t value) {
  k.inputStart += length;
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
  // A lead byte whose continuation does not follow at once is a meta key (Alt+b arrives as
  // 0xE2); the bytes after it are keys of their own.
  utf8::Decoded d = utf8::decode(k.input + k.inputStart, static_cast<size_t>(available(k)));
  while (d.codePoint == utf8::kIncomplete && have(k, fd, available(k) + 1))
    d = utf8::decode(k.input + k.inputStart, static_cast<size_t>(available(k)));
  if (d.codePoint == utf8::kInvalid || d.codePoint == utf8::kIncomplete)
    return take(k, 1, Key::Meta, static_cast<uint32_t>(b));
  return take(k, d.length, Key::Char, d.codePoint);
}

// The keys as the kernel's keymap translated them, as far as the output holds what they
// give; hot keys act here.
void decodecharacters(Keyboard& k, int fd) {
  while (!k.raw && kOutputSize - k.outputCount >= kKeyOutputMax) {
    const Key key = nextkey(k, fd);
    if (key.kind == Key::None) return;
    if (key.kind == Key::Char) {
      forwardchar(k, fd, key.value);
    } else if (key.kind == Key::String) {
      forwardstring(k, key.text, key.length);
    } else if (const HotKey* h = hotkeybybyte(static_cast<int>(key.value))) {
      presshotkey(k, fd, *h);
    } else {
      // Alt with a key: the meta bit the own VT gives it, as the user console sends Alt.
      forwardalt(k, fd, key.value & 0x7f);
    }
  }
}

// The room the next key needs in the output.
int keyroom(const Keyboard& k) {
  return k.raw ? kRawKeyOutputMax : kKeyOutputMax;
}

}  // namespace

int available(const Keyboard& k) {
  return k.inputEnd - k.inputStart;
}

bool have(Keyboard& k, int fd, int n) {
  while (available(k) < n)
    if (readmore(k, fd, kContinuationUsec) == 0) return false;
  return true;
}

Key readkey(Keyboard& k, int fd, int timeoutUsec) {
  if (available(k) == 0 && readmore(k, fd, timeoutUsec) == 0) return Key{};
  return nextkey(k, fd);
}

bool keyswaiting(const Keyboard& k) {
  return k.outputCount > 0 || available(k) > 0;
}

bool roomforkeys(const Keyboard& k) {
  return roomforread(k);
}

bool takekeys(Keyboard& k, int fd, int timeoutUsec) {
  relayout(k, fd);  // a client may have changed the layout since the last keys
  bool moved = false;
  int taken = 0;
  for (;;) {
    if (k.raw)
      decoderaw(k, fd);
    else
      decodecharacters(k, fd);
    if (flush(k, fd) > 0) moved = true;
    // What stayed read ahead goes before anything new, once the output has room for it.
    if (available(k) > 0 && kOutputSize - k.outputCount >= keyroom(k)) continue;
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
  }
  return moved;
}

}  // namespace vizo::keyboard
