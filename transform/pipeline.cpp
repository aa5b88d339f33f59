// The line pipeline: which stages run on a line, in which order, and the cursor's shift; the
// 8-bit route's whole pipeline.
#include <cstdint>
#include <memory>
#include <utility>

#include "cells.h"
#include "internal.h"
#include "vizo/constants.h"
#include "vizo/transform.h"

namespace vizo::transform {

template <class Cells>
void reversecells(Cells cells) {
  for (int k = 0, m = cells.n - 1; k < m; ++k, --m) {
    std::swap(cells.ch(k), cells.ch(m));
    std::swap(cells.attr(k), cells.attr(m));
  }
}

template <class Route>
void placecells(typename Route::Cells cells, const Route& route, FriBidiParType paragraph,
                int direction, LineCursor& cursor, bool attributesMove) {
  reordercells(cells, route, paragraph, cursor, attributesMove);
  if (!direction) return;
  const Margins margins = swapcells(cells);
  if (margins.moved && cursor.holdsCursor)
    cursor.mappedColumn += margins.trailingBlanks - margins.leadingBlanks;
}

template void reversecells(ByteCells);
template void reversecells(CodeCells);
template void placecells<ByteRoute>(ByteCells, const ByteRoute&, FriBidiParType, int, LineCursor&,
                                    bool);
template void placecells<UnicodeRoute>(CodeCells, const UnicodeRoute&, FriBidiParType, int,
                                       LineCursor&, bool);

void transformline(uint8_t* line, int length, const LineSettings& settings, LineCursor& cursor,
                   RowBoxes* boxes) {
  if (boxes != nullptr) boxes->count = 0;
  if (settings.bidi && length >= kMaxLineBytes) {
    // Too wide for the reordering's storage: it refuses the line, and so does the margin
    // swap the direction asks for, each with its message.
    reporttoowide();
    if (settings.direction) reporttoowide();
  } else {
    // The set is looked up for the reordering alone: most lines of a plain console pass
    // without it.
    const ByteRoute route{settings.bidi ? &charsettables(settings.charset) : nullptr,
                          &settings.frames};
    ordercells(ByteCells{line, length > 0 ? length / 2 : 0}, route, settings, cursor, boxes);
  }
  if (settings.glyphMap != nullptr) shapeline(line, length, *settings.glyphMap);
}

void reverseline(uint8_t* line, int length) {
  reversecells(ByteCells{line, length > 0 ? length / 2 : 0});
}

}  // namespace vizo::transform
