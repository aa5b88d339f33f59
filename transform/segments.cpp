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

// The direction that the settings or the box rule give a stretch's segments, else ON.
FriBidiParType stretchparagraph(const LineSettings& settings, const Stretch& stretch) {
  if (settings.paragraph != kParagraphAuto) return paragraphof(settings.paragraph);
  const int side =
      stretch.index < kMaxBoxed ? int(settings.boxSides >> (2 * stretch.index) & 3) : 0;
  return paragraphof(side);
}

uint8_t directionof(FriBidiParType paragraph) {
  if (paragraph == FRIBIDI_PAR_LTR) return kParagraphLtr;
  if (paragraph == FRIBIDI_PAR_RTL) return kParagraphRtl;
  return 0;
}

// Leaves in boxes a stretch with a frame on either side (one that reaches no edge of the
// row, stretches being as long as they can be), with its own direction if it is one segment
// with text: a blank row has no side to keep, and columns stay where they are, so both keep
// a box going without a say in its direction. Called before the stretch's cells move.
template <class Route>
void notebox(typename Route::Cells cells, const Route& route, const uint8_t* kinds,
             const Stretch& stretch, RowBoxes& boxes) {
  if (stretch.index >= kMaxBoxed || stretch.start == 0 || stretch.end == cells.n) return;
  bool text = false;
  for (int i = stretch.start; i < stretch.end && !text; ++i) text = kinds[i] != kBlankCell;
  const bool whole = text && !stretch.columns;
  const uint8_t direction =
      whole ? directionof(owndirection(cells.slice(stretch.start, stretch.end), route)) : 0;
  boxes.stretches[boxes.count++] = {
      uint16_t(stretch.start), uint16_t(stretch.end), uint8_t(stretch.index), whole, direction, 0};
}

}  // namespace

template <class Route>
void segmentcells(typename Route::Cells cells, const Route& route, const LineSettings& settings,
                  LineCursor& cursor, RowBoxes* boxes) {
  uint8_t kinds[kMaxCells];
  cellkinds(kinds, cells.n, [&](int i) { return route.kind(cells.ch(i)); });
  // Found at the stretch's first segment, before any of its cells move.
  int current = -1;
  FriBidiParType paragraph = FRIBIDI_PAR_ON;
  FriBidiParType row = FRIBIDI_PAR_ON;
  placesegments(kinds, cells.n, cursor,
                [&](int start, int end, LineCursor& piece, const Stretch& stretch) {
                  if (stretch.index != current) {
                    current = stretch.index;
                    if (boxes != nullptr) notebox(cells, route, kinds, stretch, *boxes);
                    paragraph = stretchparagraph(settings, stretch);
                    if (paragraph == FRIBIDI_PAR_ON && stretch.columns)
                      row = owndirection(cells.slice(stretch.start, stretch.end), route);
                  }
                  // A column that begins with a number is a field of the row that the program laid
                  // out (a size, a day and time, then a name in ls -l): it reads as its row does,
                  // so that its fields keep their order. Any other finds its own direction.
                  FriBidiParType own = paragraph;
                  if (own == FRIBIDI_PAR_ON && stretch.columns && route.number(cells.ch(start)))
                    own = row;
                  placecells(cells.slice(start, end), route, own, settings.direction, piece, true);
                });
}

template void segmentcells<ByteRoute>(ByteCells, const ByteRoute&, const LineSettings&, LineCursor&,
                                      RowBoxes*);
template void segmentcells<UnicodeRoute>(CodeCells, const UnicodeRoute&, const LineSettings&,
                                         LineCursor&, RowBoxes*);

}  // namespace vizo::transform
