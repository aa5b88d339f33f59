// Contextual glyph forms from the console's glyph map, on the line in screen order.
#include <cstdint>

#include "vizo/constants.h"
#include "vizo/transform.h"

namespace vizo::transform {

void shapeline(uint8_t* line, int length, const GlyphMap& glyphs) {
  const GlyphMap* map = &glyphs;
  const int n = length > 0 ? length / 2 : 0;
  if (n < 2) return;

  // pending: the form the previous cell takes if the current one joins it
  // (0 isolated, 1 final, 2 medial, 3 initial).
  int pending = map->entries[line[0]][1] != 0 ? 1 : 0;
  for (int k = 1; k < n; ++k) {
    const uint8_t* prev = map->entries[line[2 * (k - 1)]];
    const uint8_t* cur = map->entries[line[2 * k]];
    const bool joinsLeft = (cur[2] | cur[3]) != 0;
    int form = 0;
    int next = cur[1] != 0 ? 1 : 0;
    if (joinsLeft) {
      form = pending;
      if (pending == 1 || pending == 2) next = cur[2] != 0 ? 2 : 3;
    } else if (pending == 2 && prev[3] != 0) {
      form = 3;
    }
    // Cell k still holds its starting code: only cell k - 1 is rewritten here.
    if (prev[form] != 0) line[2 * (k - 1)] = prev[form];
    pending = next;
  }
  // The last cell has no right neighbour to join: it ends as a cell whose right neighbour
  // does not join it. In the natural view a right-to-left line starts there.
  uint8_t& lastChar = line[2 * (n - 1)];
  const uint8_t* last = map->entries[lastChar];
  const int form = pending == 2 && last[3] != 0 ? 3 : 0;
  if (last[form] != 0) lastChar = last[form];
}

}  // namespace vizo::transform
