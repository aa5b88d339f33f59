// What the mirror's sources share: the parts of the Mirror too large for its own storage.
#pragma once

#include <linux/kd.h>

#include <cstdint>

#include "vizo/mirror.h"
#include "vizo/namespaces.h"
#include "vizo/unicode.h"

namespace vizo::mirror {

inline constexpr int kMaxRows = 255;  // rows past these are left as they are

// The refresh's working storage and what it remembers from one refresh to the next. Each
// array starts on a cache line: the refresh compares and copies rows between them, and
// packed back to back they made the refresh of an unchanged screen 6% slower.
struct ScreenMemo {
  // The user console's screen as one read delivered it: the header, then the cells. One
  // read sees one moment of the screen, and re-arms its change notification once, before
  // anything of it is taken: a change during the refresh notifies again. A short read keeps
  // the bytes it did not deliver from the previous refresh.
  alignas(64) uint8_t screen[4 + static_cast<size_t>(kLineBufferSize) * kMaxRows];
  // A Unicode console's characters, read whole the same way.
  alignas(64) uint32_t vcsuScreen[static_cast<size_t>(kMaxCells) * kMaxRows];
  // One line of the widest screen mirrored, reused for every line; the same line of a
  // Unicode console as code points and attributes.
  alignas(64) uint8_t line[kLineBufferSize];
  UnicodeLine unicodeLine;

  // What this mirror last wrote to each row of the own VT, so that a refresh writes only
  // the rows that change. length -1: nothing known (after an attach, a resize, a failed
  // write).
  struct ShownRow {
    int length = -1;
    uint8_t cells[kLineBufferSize];
  };
  alignas(64) ShownRow shown[kMaxRows];
  // The rows of this refresh that differ from what the own VT shows, written in runs.
  alignas(64) uint8_t out[static_cast<size_t>(kLineBufferSize) * kMaxRows];

  // The line stages are pure, so what they make of a row depends only on its bytes, its
  // length and the settings it was transformed under; most rows of a mirrored console stay
  // the same from one refresh to the next, so each row keeps the line read and the line
  // written with the settings they were made under. The settings carry their generation,
  // and the values beside it, so that a writer that does not move it on still cannot leave
  // a stale line on the screen.
  struct CachedRow {
    int length = -1;  // none yet
    LineSettings settings;
  };
  CachedRow cached[kMaxRows];
  alignas(64) uint8_t readRows[kMaxRows][kLineBufferSize];
  alignas(64) uint8_t writtenRows[kMaxRows][kLineBufferSize];

  int refusedWidth = 0;  // the width last refused as too wide, so that it is said once
};

inline constexpr unsigned kMaxFontChars = 512;
inline constexpr unsigned kFontWidth = 8;
inline constexpr unsigned kRowsPerChar = 32;  // the font requests' layout: 32 rows a character

// Reused at every attach: a set after a failed read passes what the last successful read
// left here (zeros before the first).
struct FontTransfer {
  consolefontdesc font{};
  unsigned char fontData[kMaxFontChars * kRowsPerChar]{};
  unsigned fontWidth = kFontWidth;  // as the font operation reports it
  uint16_t screenMap[E_TABSZ]{};
  unimapdesc unimap{};
  unipair pairs[kMaxUnimapPairs]{};
  // The own VT's font as the Unicode path draws with it; rebuilt at every transfer.
  FontGlyphs ownFont{};
};

}  // namespace vizo::mirror
