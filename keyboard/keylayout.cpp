// A shipped layout over whatever keymap the kernel has: the kernel's keymap, read with
// KDGKBENT, tells which physical key and level gave a character, and the layout says what
// that key gives instead. The keymap's function key strings (KDGKBSENT) tell a function or
// editing key's string from characters typed one by one.
#include <linux/kd.h>
#include <linux/keyboard.h>
#include <linux/tiocl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "device/device.h"
#include "internal.h"
#include "vizo/core.h"
#include "vizo/layout.h"
#include "vizo/table.h"

namespace vizo::keyboard {

namespace {

using Position = KeyLookup::Position;
constexpr unsigned char kEsc = 27;

// The character an entry of the kernel's keymap types, or 0.
uint32_t entrychar(unsigned value) {
  const unsigned type = KTYP(value);
  uint32_t cp = 0;
  if (type > KT_BRL)
    cp = value ^ 0xf000u;  // a Unicode entry
  else if (type == KT_LATIN || type == KT_LETTER)
    cp = KVAL(value);
  return cp < 0x20 || (cp >= 0x7f && cp < 0xa0) ? 0 : cp;
}

// Every key and level (plain, Shift, AltGr, Shift+AltGr) that types a character, ordered by
// the character, then the level, then the code.
void readkernelkeymap(KeyLookup& l, int fd) {
  Device& d = device();
  Position* positions = l.positions;
  int positionCount = 0;
  for (int level = 0; level < kLayoutLevels; ++level) {
    for (int code = 1; code < kLayoutKeys; ++code) {
      kbentry e{};
      e.kb_table = static_cast<unsigned char>(level);
      e.kb_index = static_cast<unsigned char>(code);
      if (d.ioctl(fd, KDGKBENT, &e) != 0) {
        if (code == 1) break;
        continue;
      }
      if (code == 1 && e.kb_value == K_NOSUCHMAP) break;  // no such table
      const uint32_t cp = entrychar(e.kb_value);
      if (cp != 0)
        positions[positionCount++] =
            Position{cp, static_cast<uint8_t>(code), static_cast<uint8_t>(level)};
    }
  }
  std::stable_sort(positions, positions + positionCount,
                   [](const Position& a, const Position& b) { return a.cp < b.cp; });
  l.positionCount = positionCount;
}

// The function keys' strings that begin with ESC: the others cannot be told from typing.
void readkeystrings(KeyLookup& l, int fd) {
  Device& d = device();
  l.stringCount = 0;
  for (int i = 0; i < 256; ++i) {
    kbsentry e{};
    e.kb_func = static_cast<unsigned char>(i);
    if (d.ioctl(fd, KDGKBSENT, &e) != 0) continue;
    const size_t n = strnlen(reinterpret_cast<const char*>(e.kb_string), sizeof e.kb_string);
    if (n < 2 || n > kKeyStringMax || e.kb_string[0] != kEsc) continue;
    KeyLookup::KeyString& s = l.strings[l.stringCount++];
    s.length = static_cast<uint8_t>(n);
    std::memcpy(s.text, e.kb_string, n);
  }
}

// The level that the modifiers held now select; -1 when the kernel will not say. The
// request needs CAP_SYS_ADMIN: the own VT is not the daemon's controlling terminal.
int shiftlevel(Keyboard& k, int fd) {
  if (k.shiftState == kShiftUnread) {
    char state = TIOCL_GETSHIFTSTATE;
    PrivilegeBracket bracket;
    k.shiftState =
        device().ioctl(fd, TIOCLINUX, &state) == 0 ? static_cast<unsigned char>(state) : -1;
  }
  if (k.shiftState < 0) return -1;
  return (k.shiftState & (1 << KG_SHIFT) ? 1 : 0) | (k.shiftState & (1 << KG_ALTGR) ? 2 : 0);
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

}  // namespace

uint32_t layoutchar(Keyboard& k, int fd, uint32_t cp) {
  KeyLookup& l = k.lookup;
  const KeymapState& keymaps = k.table.keymaps();
  l.layoutGeneration = keymaps.activelayout(&l.layout, l.layoutGeneration);
  if (l.layoutGeneration == 0 || cp < 0x20 || cp == 0x7f) return cp;
  const uint64_t keymap = keymaps.kernelkeymapgeneration();
  if (keymap != l.keymapRead) {
    readkernelkeymap(l, fd);
    l.keymapRead = keymap;
  }
  const Position* begin = l.positions;
  const Position* end = l.positions + l.positionCount;
  const auto [first, last] =
      std::equal_range(begin, end, Position{cp, 0, 0},
                       [](const Position& a, const Position& b) { return a.cp < b.cp; });
  if (first == last) return cp;  // no key of the kernel's map types it
  // One level types it (on one key or more: the first key is the main one), or the
  // modifiers held say which; a level they do not select is the lowest that types it.
  const Position* p = first;
  if (first->level != (last - 1)->level) {
    const int level = shiftlevel(k, fd);
    for (const Position* q = first; q != last; ++q) {
      if (q->level == level) {
        p = q;
        break;
      }
    }
  }
  const uint32_t mapped = l.layout.keys[p->code][p->level];
  return mapped != 0 ? mapped : cp;
}

int keystring(Keyboard& k, int fd, const unsigned char* bytes, int n, bool* more) {
  KeyLookup& l = k.lookup;
  const uint64_t keymap = k.table.keymaps().kernelkeymapgeneration();
  if (keymap != l.stringsRead) {
    readkeystrings(l, fd);
    l.stringsRead = keymap;
  }
  int whole = 0;
  const int built = builtstring(bytes, n);
  if (built == 1) whole = 3;
  *more = built == -1;
  for (int i = 0; i < l.stringCount; ++i) {
    const KeyLookup::KeyString& s = l.strings[i];
    const int m = std::min(n, static_cast<int>(s.length));
    if (std::memcmp(bytes, s.text, static_cast<size_t>(m)) != 0) continue;
    if (s.length <= n)
      whole = std::max(whole, static_cast<int>(s.length));
    else
      *more = true;
  }
  return whole;
}

}  // namespace vizo::keyboard
