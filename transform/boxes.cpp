// One box, one side: the direction that the boxes which rows make together give each row's
// stretches between frames.
#include <cstdint>

#include "vizo/transform.h"

namespace vizo::transform {

namespace {

// The stretch of row that has the bounds of s, or none.
RowBoxes::Stretch* samebounds(RowBoxes& row, const RowBoxes::Stretch& s) {
  for (int k = 0; k < row.count; ++k) {
    RowBoxes::Stretch& t = row.stretches[k];
    if (t.start == s.start && t.end == s.end) return &t;
  }
  return nullptr;
}

}  // namespace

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
