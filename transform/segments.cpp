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

namespace {

template <class Route>
FriBidiParType stretchparagraph(typename Route::Cells cells, const Route& route,
                                const LineSettings& settings, const Stretch& stretch) {
  if (settings.paragraph != kParagraphAuto) return paragraphof(settings.paragraph);
  const int side =
      stretch.index < kMaxBoxed ? int(settings.boxSides >> (2 * stretch.index) & 3) : 0;
  if (side != 0) return paragraphof(side);
  // The columns of a stretch are one row of a table that the program laid out: they read
  // the way the stretch's text does, so that the fields of one column (the day, time and
  // name of ls -l) keep their order.
  if (stretch.columns) return owndirection(cells.slice(stretch.start, stretch.end), route);
  return FRIBIDI_PAR_ON;
}

}  // namespace

template <class Route>
void segmentcells(typename Route::Cells cells, const Route& route, const LineSettings& settings,
                  LineCursor& cursor) {
  uint8_t kinds[kMaxCells];
  cellkinds(kinds, cells.n, [&](int i) { return route.kind(cells.ch(i)); });
  // Found at the stretch's first segment, before any of its cells move.
  int current = -1;
  FriBidiParType paragraph = FRIBIDI_PAR_ON;
  placesegments(
      kinds, cells.n, cursor, [&](int start, int end, LineCursor& piece, const Stretch& stretch) {
        if (stretch.index != current) {
          current = stretch.index;
          paragraph = stretchparagraph(cells, route, settings, stretch);
        }
        placecells(cells.slice(start, end), route, paragraph, settings.direction, piece, true);
      });
}

template void segmentcells<ByteRoute>(ByteCells, const ByteRoute&, const LineSettings&,
                                      LineCursor&);
template void segmentcells<UnicodeRoute>(CodeCells, const UnicodeRoute&, const LineSettings&,
                                         LineCursor&);

}  // namespace vizo::transform
