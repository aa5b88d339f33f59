// The line pipeline: which stages run on a line, in which order, and the cursor's shift.
#include <cstdint>
#include <memory>

#include "internal.h"
#include "vizo/constants.h"
#include "vizo/transform.h"

namespace vizo::transform {

void placeline(uint8_t* line, int length, const LineSettings& settings, LineCursor& cursor,
               bool attributesMove) {
  reorderline(line, length, settings.charset, cursor, attributesMove);
  if (settings.direction) {
    const Margins margins = swapmargins(line, length);
    if (margins.moved && cursor.holdsCursor) {
      // The text moved right by trailing minus leading blanks, so the cursor does too: with 7
      // leading and 0 trailing, a cursor on column 9 goes to 2.
      cursor.mappedColumn += margins.trailingBlanks - margins.leadingBlanks;
    }
  }
}

void transformline(uint8_t* line, int length, const LineSettings& settings, LineCursor& cursor) {
  if (settings.bidi) {
    if (settings.segments)
      segmentline(line, length, settings, cursor);
    else
      placeline(line, length, settings, cursor, false);
  } else if (settings.direction) {
    reverseline(line, length);
  }
  // Shaping comes last: the reordering looks bytes up in the character set, which glyph codes no
  // longer follow, and forms are chosen by neighbours in screen order.
  if (settings.glyphMap != nullptr) shapeline(line, length, *settings.glyphMap);
}

void reverseline(uint8_t* line, int length) {
  const int n = length > 0 ? length / 2 : 0;
  // For length 7, n is 3: cells 0 and 2 swap, cell 1 stays, and the odd last byte is untouched.
  for (int k = 0, m = n - 1; k < m; ++k, --m) {
    uint8_t c = line[2 * k];
    uint8_t a = line[2 * k + 1];
    line[2 * k] = line[2 * m];
    line[2 * k + 1] = line[2 * m + 1];
    line[2 * m] = c;
    line[2 * m + 1] = a;
  }
}

}  // namespace vizo::transform
