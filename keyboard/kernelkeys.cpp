// The kernel's keymap, which every user may read: the function keys' strings (KDGKBSENT), by
// which a key's whole string is told from characters typed one by one while the kernel
// translates the keys, and what the kernel sends for the function, editing, keypad and
// control keys, which the keys send as it would while the own VT gives key codes.
#include <linux/kd.h>
#include <linux/keyboard.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "device/device.h"
#include "internal.h"
#include "vizo/table.h"

namespace vizo::keyboard {

namespace {

// Function key index's string as the kernel has it now, into e: its length, -1 when the
// kernel does not say.
int kernelstring(int fd, int index, kbsentry& e) {
  e = kbsentry{};
  e.kb_func = static_cast<unsigned char>(index);
  if (device().ioctl(fd, KDGKBSENT, &e) != 0) return -1;
  return static_cast<int>(strnlen(reinterpret_cast<const char*>(e.kb_string), sizeof e.kb_string));
}

// The strings that begin with ESC: the others cannot be told from typing.
void readkeystrings(KeyStrings& s, int fd) {
  for (int i = 0; i < 256; ++i) {
    KeyStrings::KeyString& out = s.byIndex[i];
    out.length = 0;
    kbsentry e;
    const int n = kernelstring(fd, i, e);
    if (n < 2 || n > kKeyStringMax || e.kb_string[0] != kEsc) continue;
    out.length = static_cast<uint8_t>(n);
    std::memcpy(out.text, e.kb_string, static_cast<size_t>(n));
  }
}

// Whether bytes begin a string that the kernel builds itself for the cursor keys and the
// keypad (ESC [ A..D and G; ESC O with a letter in the application modes): 1 whole, -1 a
// start that may go on, 0 neither.
int builtstring(const unsigned char* b, int n) {
  if (n < 2) return -1;
  if (b[1] == '[') {
    if (n < 3) return -1;
    return (b[2] >= 'A' && b[2] <= 'D') || b[2] == 'G' ? 1 : 0;
  }
  if (b[1] == 'O') {
    if (n < 3) return -1;
    return b[2] >= 0x40 && b[2] <= 0x7e ? 1 : 0;
  }
  return 0;
}

// The kernel's own strings for the cursor keys (K_DOWN, K_LEFT, K_RIGHT, K_UP), in the
// normal cursor mode: the mirror cannot learn a console's cursor-key mode, which the kernel
// tells no program.
void cursorkey(Keyboard& k, char letter) {
  const unsigned char text[3] = {kEsc, '[', static_cast<unsigned char>(letter)};
  forwardstring(k, text, 3);
}

// A function key's string as the kernel has it now.
void functionkey(Keyboard& k, int fd, int index) {
  kbsentry e;
  const int n = kernelstring(fd, index, e);
  if (n > 0) forwardstring(k, e.kb_string, n);
}

// The keypad as the kernel's k_pad sends it, in the numeric keypad mode.
void padkey(Keyboard& k, int fd, unsigned value, bool numLock) {
  static const char kPadChars[] = "0123456789+-*/\015,.?()#";
  if (!numLock) {
    switch (value) {
      case KVAL(K_PCOMMA):
      case KVAL(K_PDOT):
        return functionkey(k, fd, KVAL(K_REMOVE));
      case KVAL(K_P0):
        return functionkey(k, fd, KVAL(K_INSERT));
      case KVAL(K_P1):
        return functionkey(k, fd, KVAL(K_SELECT));
      case KVAL(K_P2):
        return cursorkey(k, 'B');
      case KVAL(K_P3):
        return functionkey(k, fd, KVAL(K_PGDN));
      case KVAL(K_P4):
        return cursorkey(k, 'D');
      case KVAL(K_P5):
        return cursorkey(k, 'G');
      case KVAL(K_P6):
        return cursorkey(k, 'C');
      case KVAL(K_P7):
        return functionkey(k, fd, KVAL(K_FIND));
      case KVAL(K_P8):
        return cursorkey(k, 'A');
      case KVAL(K_P9):
        return functionkey(k, fd, KVAL(K_PGUP));
      default:
        break;
    }
  }
  if (value < sizeof kPadChars - 1) forwardbyte(k, kPadChars[value]);
}

}  // namespace

unsigned kernelentry(int fd, int table, int code) {
  if (table < 0 || table >= MAX_NR_KEYMAPS || code < 0 || code >= NR_KEYS) return K_HOLE;
  kbentry e{};
  e.kb_table = static_cast<unsigned char>(table);
  e.kb_index = static_cast<unsigned char>(code);
  if (device().ioctl(fd, KDGKBENT, &e) != 0 || e.kb_value == K_NOSUCHMAP) return K_HOLE;
  return e.kb_value;
}

bool kernelkey(Keyboard& k, int fd, unsigned value, bool numLock) {
  const unsigned type = KTYP(value);
  const unsigned v = KVAL(value);
  switch (type) {
    case KT_LATIN:
    case KT_LETTER:
      if (value == K_HOLE) return false;
      if (v < 0x80)
        forwardbyte(k, static_cast<int>(v));
      else
        forwardchar(k, fd, v);  // a Latin-1 character, as the kernel reads one in Unicode mode
      return true;
    case KT_META:
      forwardalt(k, fd, v);
      return true;
    case KT_FN:
      functionkey(k, fd, static_cast<int>(v));
      return true;
    case KT_SPEC:
      if (v != KVAL(K_ENTER)) return false;
      forwardbyte(k, '\r');
      return true;
    case KT_PAD:
      padkey(k, fd, v, numLock);
      return true;
    case KT_CUR: {
      static const char kCurChars[] = "BDCA";  // K_DOWN, K_LEFT, K_RIGHT, K_UP
      if (v >= 4) return false;
      cursorkey(k, kCurChars[v]);
      return true;
    }
    default:
      return false;
  }
}

int keystring(Keyboard& k, int fd, const unsigned char* bytes, int n, bool* more) {
  KeyStrings& s = k.strings;
  const uint64_t keymap = k.table.keymaps().kernelkeymapgeneration();
  if (keymap != s.read) {
    readkeystrings(s, fd);
    s.read = keymap;
  }
  int whole = 0;
  const int built = builtstring(bytes, n);
  if (built == 1) whole = 3;
  *more = built == -1;
  for (const KeyStrings::KeyString& str : s.byIndex) {
    if (str.length == 0) continue;
    const int m = std::min(n, static_cast<int>(str.length));
    if (std::memcmp(bytes, str.text, static_cast<size_t>(m)) != 0) continue;
    if (str.length <= n)
      whole = std::max(whole, static_cast<int>(str.length));
    else
      *more = true;
  }
  return whole;
}

}  // namespace vizo::keyboard
