// Cutting a row into segments at its frames and column gaps, each reordered by itself.
#include <cstdint>

#include "cells.h"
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

template <class Route>
void segmentcells(typename Route::Cells cells, const Route& route, int direction,
                  LineCursor& cursor) {
  uint8_t kinds[kMaxCells];
  cellkinds(kinds, cells.n, [&](int i) { return route.kind(cells.ch(i)); });
  placesegments(kinds, cells.n, cursor, [&](int start, int end, LineCursor& piece) {
    placecells(cells.slice(start, end), route, direction, piece, true);
  });
}

template void segmentcells<ByteRoute>(ByteCells, const ByteRoute&, int, LineCursor&);
template void segmentcells<UnicodeRoute>(CodeCells, const UnicodeRoute&, int, LineCursor&);

}  // namespace vizo::transform
