// What the mirror's sources share: the parts of the Mirror too large for its own storage.
#pragma once

#include <linux/kd.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "vizo/mirror.h"
#include "vizo/namespaces.h"
#include "vizo/unicode.h"

namespace vizo::mirror {

// Rows mirrored at most: a tall screen as far as a wide one; rows past these are left as
// they are.
inline constexpr int kMaxRows = kMaxCells;

// Storage that starts on a cache line: the refresh compares and copies rows between its
// arrays, and packed back to back they made the refresh of an unchanged screen 6% slower.
template <typename T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kLine{64};
  CacheLineAllocator() = default;
  template <typename U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kLine)); }
  void deallocate(T* p, size_t) { ::operator delete(p, kLine); }
  bool operator==(const CacheLineAllocator&) const = default;
};
template <typename T>
using Cells = std::vector<T, CacheLineAllocator<T>>;

// The refresh's working storage and what it remembers from one refresh to the next, laid
// out for the screen's size when it changes (never while it stays).
struct ScreenMemo {
  // The user console's screen as one read delivered it: the header, then the cells. One
  // read sees one moment of the screen, and re-arms its change notification once, before
  // anything of it is taken: a change during the refresh notifies again. A short read keeps
  // the bytes it did not deliver from the previous refresh. Room for what a header can
  // say, and more once the terminal tells of a larger screen.
  Cells<uint8_t> screen = Cells<uint8_t>(4 + 2 * static_cast<size_t>(kMaxColumns) * kMaxColumns);
  // A Unicode console's characters, read whole the same way; blanks past a short read.
  Cells<uint32_t> vcsuScreen;
  // One line of the widest screen mirrored, reused for every line; the same line of a
  // Unicode console as code points and attributes.
  alignas(64) uint8_t line[kLineBufferSize];
  UnicodeLine unicodeLine;

  int rows = -1;     // the size the per-row storage below is laid out for
  int columns = -1;  // (-1: none yet)

  // What the own VT shows, row by row, as far as this mirror knows: what it last wrote
  // there, or read back from it. known 0: nothing known (after an attach, a resize, a
  // failed write, a change made by someone else), so the next refresh writes the row.
  Cells<uint8_t> shown;
  std::vector<uint8_t> known;
  // The rows of this refresh that differ from what the own VT shows, written in runs after
  // the header that out begins with.
  Cells<uint8_t> out;
  std::vector<uint8_t> changedRow;
  // The own VT's screen as the last look at it delivered it.
  Cells<uint8_t> own;

  // The line stages are pure, so what they make of a row depends only on its cells, the
  // settings it was transformed under and, for a Unicode console, the own VT's font; most
  // rows stay the same from one refresh to the next, so each row keeps its cells as read
  // (the key) and the line written. The settings carry their generation, and the values
  // beside it, so that a writer that does not move it on still cannot leave a stale line.
  // A row's key is its vcsa cells, then for a Unicode console its vcsu characters.
  struct RowMemo {
    bool valid = false;
    bool unicode = false;
    uint64_t font = 0;  // the own font's generation a Unicode row was drawn with
    LineSettings settings;
  };
  std::vector<RowMemo> memo;
  // Each row's stretches between frames as the stages last found them, and the sides the
  // boxes they make gave each row (sidesKnown: for these stretches; freshSides: those found
  // this refresh, before they replace the old).
  std::vector<RowBoxes> boxes;
  std::vector<uint64_t> sides;
  std::vector<uint64_t> freshSides;
  bool sidesKnown = false;
  Cells<uint8_t> keys;     // rows x keyBytes()
  Cells<uint8_t> written;  // rows x 2 x columns
  int cursorColumn = -1;   // the cursor the last refresh read
  int cursorRow = -1;

  int refusedWidth = 0;  // the width last refused as too wide, so that it is said once

  size_t rowBytes() const { return columns > 0 ? 2 * static_cast<size_t>(columns) : 0; }
  size_t keyBytes() const { return 3 * rowBytes(); }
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
  // The own VT's font as the Unicode path draws with it; rebuilt at every transfer, which
  // moves its generation on.
  FontGlyphs ownFont{};
  uint64_t ownFontGeneration = 0;
};

}  // namespace vizo::mirror
