// A shipped layout over whatever keymap the kernel has: the kernel's keymap, read with
// KDGKBENT, tells which physical key and level gave a character, and the layout says what
// that key gives instead.
#include <linux/kd.h>
#include <linux/keyboard.h>

#include <algorithm>
#include <cstdint>

#include "device/device.h"
#include "keyboard/internal.h"
#include "vizo/layout.h"

namespace vizo::keyboard {

namespace {

using Position = KeyLookup::Position;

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

// The first key (lowest level, then lowest code) that types each character.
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
  l.positionCount = static_cast<int>(
      std::unique(positions, positions + positionCount,
                  [](const Position& a, const Position& b) { return a.cp == b.cp; }) -
      positions);
}

}  // namespace

uint32_t layoutchar(KeyLookup& l, const KeymapState& keymaps, int fd, uint32_t cp) {
  l.layoutGeneration = keymaps.activelayout(&l.layout, l.layoutGeneration);
  if (l.layoutGeneration == 0 || cp < 0x20 || cp == 0x7f) return cp;
  const uint64_t keymap = keymaps.kernelkeymapgeneration();
  if (keymap != l.keymapRead) {
    readkernelkeymap(l, fd);
    l.keymapRead = keymap;
  }
  const Position* begin = l.positions;
  const Position* end = l.positions + l.positionCount;
  const Position* p =
      std::lower_bound(begin, end, cp, [](const Position& a, uint32_t c) { return a.cp < c; });
  if (p == end || p->cp != cp) return cp;  // no key of the kernel's map types it
  const uint32_t mapped = l.layout.keys[p->code][p->level];
  return mapped != 0 ? mapped : cp;
}

}  // namespace vizo::keyboard
