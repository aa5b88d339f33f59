// Cutting a row into segments at its frames and column gaps, each reordered by itself.
#include <cstdint>

#include "internal.h"
#include "vizo/constants.h"
#include "vizo/transform.h"

namespace vizo::transform {

namespace {

// What a + may stand beside to be a corner or a tee.
bool joinsplus(uint8_t kind) {
  return kind == kDashCell || kind == kBarCell || kind == kPlusCell || kind == kBoxCell ||
         kind == kFrameCell;
}

}  // namespace

void resolveframes(uint8_t* kinds, int n, unsigned present) {
  // The + first, while the - beside them are still marked: a + that turns into a frame
  // keeps the next + a frame too.
  for (int i = 0; (present & 1u << kPlusCell) != 0 && i < n; ++i) {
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
  cellkinds(kinds, n, [&](int i) { return cellkind(line[2 * i], settings.frames); });
  placesegments(kinds, n, cursor, [&](int start, int end, LineCursor& piece) {
    placeline(line + 2 * start, 2 * (end - start), settings, piece, true);
  });
}

}  // namespace vizo::transform
