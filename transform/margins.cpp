// Exchanges the blank margins of a reordered right-to-left line, on both routes.
#include <cstdint>

#include "cells.h"
#include "internal.h"
#include "vizo/constants.h"
#include "vizo/transform.h"

namespace vizo::transform {

template <class Cells>
Margins swapcells(Cells cells) {
  Margins result;
  const int n = cells.n;
  for (int i = 0; i < n; ++i) {
    if (cells.ch(i) == 0) cells.ch(i) = 0x20;
  }
  int first = 0;
  while (first < n && blankchar(cells.ch(first))) ++first;
  if (first == n) return result;
  int last = n - 1;
  while (blankchar(cells.ch(last))) --last;

  const int leading = first;
  const int trailing = n - 1 - last;
  const int text = last - first + 1;
  // The margins' attributes, leading then trailing, on the caller's stack: the text moves
  // over them.
  uint8_t margins[kMaxCells];
  for (int j = 0; j < leading; ++j) margins[j] = cells.attr(j);
  for (int j = 0; j < trailing; ++j) margins[leading + j] = cells.attr(last + 1 + j);
  // The text moves right by trailing - leading; each blank keeps its attribute in its order.
  cells.move(trailing, first, text);
  for (int j = 0; j < trailing; ++j) {
    cells.ch(j) = 0x20;
    cells.attr(j) = margins[leading + j];
  }
  for (int j = 0; j < leading; ++j) {
    cells.ch(trailing + text + j) = 0x20;
    cells.attr(trailing + text + j) = margins[j];
  }
  result.moved = true;
  result.leadingBlanks = leading;
  result.trailingBlanks = trailing;
  return result;
}

template Margins swapcells(ByteCells);
template Margins swapcells(CodeCells);

Margins swapmargins(uint8_t* line, int length) {
  if (length >= kMaxLineBytes) {
    reporttoowide();
    return Margins{};
  }
  return swapcells(ByteCells{line, length > 0 ? length / 2 : 0});
}

}  // namespace vizo::transform
