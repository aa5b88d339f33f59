// Exchanges the blank margins of a reordered right-to-left line.
#include <cstdint>

#include "internal.h"
#include "vizo/constants.h"
#include "vizo/transform.h"

namespace vizo::transform {

namespace {

uint8_t scratch[kMaxLineBytes];

// The white space of the "C" locale; nothing from 0x80 up, so 0xA0 is text.
bool isspacebyte(uint8_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D);
}

}  // namespace

Margins swapmargins(uint8_t* line, int length) {
  Margins result;
  if (length >= kMaxLineBytes) {
    reporttoowide();
    return result;
  }
  const int n = length > 0 ? length / 2 : 0;
  for (int i = 0; i < n; ++i) {
    if (line[2 * i] == 0) line[2 * i] = 0x20;
  }
  int first = 0;
  while (first < n && isspacebyte(line[2 * first])) ++first;
  if (first == n) return result;
  int last = n - 1;
  while (isspacebyte(line[2 * last])) --last;

  const int leading = first;
  const int trailing = n - 1 - last;
  int out = 0;
  for (int j = 0; j < trailing; ++j, out += 2) {
    scratch[out] = 0x20;
    scratch[out + 1] = line[2 * (last + 1 + j) + 1];
  }
  for (int i = 2 * first; i < 2 * (last + 1); ++i) scratch[out++] = line[i];
  for (int j = 0; j < leading; ++j, out += 2) {
    scratch[out] = 0x20;
    scratch[out + 1] = line[2 * j + 1];
  }
  for (int i = 0; i < 2 * n; ++i) line[i] = scratch[i];

  result.moved = true;
  result.leadingBlanks = leading;
  result.trailingBlanks = trailing;
  return result;
}

}  // namespace vizo::transform
