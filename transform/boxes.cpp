// One box, one side: the stretches of a row that lie between two frames, and the direction
// the boxes they make with the rows above and below give them.
#include <cstdint>

#include "cells.h"
#include "internal.h"
#include "vizo/constants.h"
#include "vizo/transform.h"

namespace vizo::transform {

namespace {

uint8_t directionof(FriBidiParType paragraph) {
  if (paragraph == FRIBIDI_PAR_LTR) return kParagraphLtr;
  if (paragraph == FRIBIDI_PAR_RTL) return kParagraphRtl;
  return 0;
}

template <class Route>
void findboxes(typename Route::Cells cells, const Route& route, RowBoxes& boxes) {
  boxes.count = 0;
  const int n = cells.n;
  uint8_t kinds[kMaxCells];
  cellkinds(kinds, n, [&](int i) { return route.kind(cells.ch(i)); });
  int seen = -1;
  forsegments(kinds, n, [&](int, int, const Stretch& stretch) {
    if (stretch.index == seen) return;  // a further column of the same stretch
    seen = stretch.index;
    // Stretches are as long as they can be: one that does not reach an edge has frames on
    // both sides.
    if (stretch.index >= kMaxBoxed || stretch.start == 0 || stretch.end == n) return;
    bool text = false;
    for (int i = stretch.start; i < stretch.end && !text; ++i) text = kinds[i] != kBlankCell;
    RowBoxes::Stretch& s = boxes.stretches[boxes.count++];
    // A blank row has no side to keep, and columns stay where they are: both keep the box
    // going without a say in its direction.
    const bool whole = text && !stretch.columns;
    s = {uint16_t(stretch.start), uint16_t(stretch.end), uint8_t(stretch.index), whole, 0, 0};
    if (whole)
      s.direction = directionof(owndirection(cells.slice(stretch.start, stretch.end), route));
  });
}

// The stretch of row that has the bounds of s, or none.
RowBoxes::Stretch* samebounds(RowBoxes& row, const RowBoxes::Stretch& s) {
  for (int k = 0; k < row.count; ++k) {
    RowBoxes::Stretch& t = row.stretches[k];
    if (t.start == s.start && t.end == s.end) return &t;
  }
  return nullptr;
}

}  // namespace

void rowboxes(const uint8_t* line, int length, const LineSettings& settings, RowBoxes& boxes) {
  const int n = length > 0 && length < kMaxLineBytes ? length / 2 : 0;
  const ByteRoute route{&charsettables(settings.charset), &settings.frames};
  // Read only: the view's characters are never written here.
  findboxes(ByteCells{const_cast<uint8_t*>(line), n}, route, boxes);
}

void rowboxes(const uint32_t* chars, int cells, RowBoxes& boxes) {
  findboxes(CodeCells{const_cast<uint32_t*>(chars), nullptr, std::clamp(cells, 0, kMaxCells)},
            UnicodeRoute{}, boxes);
}

void boxsides(RowBoxes* rows, int count, uint64_t* sides) {
  // Down the screen: each stretch takes the direction its box has shown so far, or its own
  // if it is the first whole row of the box to have one.
  for (int r = 0; r < count; ++r) {
    for (int k = 0; k < rows[r].count; ++k) {
      RowBoxes::Stretch& s = rows[r].stretches[k];
      const RowBoxes::Stretch* above = r > 0 ? samebounds(rows[r - 1], s) : nullptr;
      const uint8_t found = above != nullptr ? above->box : 0;
      s.box = found != 0 ? found : s.whole ? s.direction : 0;
    }
  }
  // Back up: the last row of a box has found the box's direction, which every row above
  // takes from the row below it.
  for (int r = count - 1; r >= 0; --r) {
    sides[r] = 0;
    for (int k = 0; k < rows[r].count; ++k) {
      RowBoxes::Stretch& s = rows[r].stretches[k];
      if (const RowBoxes::Stretch* below = r + 1 < count ? samebounds(rows[r + 1], s) : nullptr)
        s.box = below->box;
      // Only where the box says otherwise than the row would (a row without a strong
      // character reads left to right): most rows stay as they are.
      const uint8_t own = s.direction != 0 ? s.direction : uint8_t(kParagraphLtr);
      if (s.whole && s.box != 0 && s.box != own) sides[r] |= uint64_t{s.box} << (2 * s.index);
    }
  }
}

}  // namespace vizo::transform
