// Cutting a row into segments at its frames and column gaps, each reordered by itself.
#include <cstdint>

#include "internal.h"
#include "vizo/constants.h"
#include "vizo/transform.h"

namespace vizo::transform {

namespace {

constexpr uint32_t kFirstBox = 0x2500;  // Box Drawing ...
constexpr uint32_t kLastBox = 0x259F;   // ... and Block Elements

CellKind asciikind(uint32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
      return kBlankCell;
    case '|':
      return kBarCell;
    case '-':
      return kDashCell;
    case '+':
      return kPlusCell;
    default:
      return kTextCell;
  }
}

// What a + may stand beside to be a corner or a tee.
bool joinsplus(uint8_t kind) {
  return kind == kDashCell || kind == kBarCell || kind == kPlusCell || kind == kBoxCell ||
         kind == kFrameCell;
}

}  // namespace

CellKind cellkind(uint32_t c) {
  if (c >= kFirstBox && c <= kLastBox) return kBoxCell;
  return c < 0x80 ? asciikind(c) : kTextCell;
}

CellKind cellkind(uint8_t glyph, const FrameGlyphs& frames) {
  const CellKind kind = asciikind(glyph);
  if (kind == kBlankCell) return kind;
  return frames.has(glyph) ? kBoxCell : kind;
}

void resolveframes(uint8_t* kinds, int n) {
  // The + first, while the - beside them are still marked: a + that turns into a frame
  // keeps the next + a frame too.
  for (int i = 0; i < n; ++i) {
    if (kinds[i] != kPlusCell) continue;
    const bool frame = i == 0 || i == n - 1 || joinsplus(kinds[i - 1]) || joinsplus(kinds[i + 1]);
    kinds[i] = frame ? kFrameCell : kTextCell;
  }
  for (int i = 0; i < n;) {
    const uint8_t kind = kinds[i];
    if (kind == kDashCell) {
      int end = i;
      while (end < n && kinds[end] == kDashCell) ++end;
      const uint8_t run = end - i >= 3 ? kFrameCell : kTextCell;
      for (; i < end; ++i) kinds[i] = run;
      continue;
    }
    if (kind == kBoxCell || kind == kBarCell) kinds[i] = kFrameCell;
    ++i;
  }
}

void segmentline(uint8_t* line, int length, const LineSettings& settings, LineCursor& cursor) {
  if (length >= kMaxLineBytes) {
    // Refused by the stages as the whole line is.
    placeline(line, length, settings, cursor, true);
    return;
  }
  const int n = length > 0 ? length / 2 : 0;
  uint8_t kinds[kMaxCells];
  for (int i = 0; i < n; ++i) kinds[i] = cellkind(line[2 * i], settings.frames);
  resolveframes(kinds, n);
  placesegments(kinds, n, cursor, [&](int start, int end, LineCursor& piece) {
    placeline(line + 2 * start, 2 * (end - start), settings, piece, true);
  });
}

}  // namespace vizo::transform
