// Pieces the line stages share with each other, their tests and their benchmark.
#pragma once

#include <fribidi.h>

#include <cstdint>

#include "vizo/namespaces.h"
#include "vizo/transform.h"

namespace vizo::transform {

inline constexpr uint32_t kNoCodePoint = 0xFFFFFFFFu;

// One 8-bit character set, decoded once at start.
struct CharsetTables {
  const char* name;
  // The set's published mapping to Unicode; kNoCodePoint where the set defines no character.
  uint32_t published[256];
  // The code point the reordering sees for each byte: the published one, except that byte 0
  // and the paragraph separators count as a space (a screen line is always one paragraph) and
  // undefined bytes count as a neutral sign. The byte itself is kept for the way back.
  uint32_t working[256];
  // The byte that shows the mirrored form of each byte, for paired signs in right-to-left
  // runs; '?' when the set lacks the mirror. Bytes without a mirror map to themselves.
  uint8_t mirrored[256];
  // 1 for a byte whose character can give a line a non-zero embedding level (a strong
  // right-to-left letter, an Arabic number, an embedding, override or isolate); a line
  // without one is left to right and stays in logical order.
  uint8_t mayBeRtl[256];
  // Every code point the set holds with its byte (the lowest where two bytes hold it), in
  // code point order: the way from Unicode to the set.
  struct Entry {
    uint32_t codePoint;
    uint8_t byte;
  };
  Entry bytes[255];
  int byteCount;
};

// The tables of a charset code; every code but CP1256 and ISIRI 3342 reads as ISO-8859-6.
const CharsetTables& charsettables(int charset);

// Whether a character's bidi type leaves a line without right-to-left letters at level 0
// throughout: such a line stays in logical order.
bool staysleft(uint32_t codePoint);

// Puts the cursor of a reordered line of n characters on the cell of the character it
// stands before (logical column i: the visual cell of character i); past the last
// character, beyond the line's end in the paragraph's direction.
void mapcursor(const FriBidiStrIndex* visualToLogical, int n, bool rtlParagraph,
               LineCursor& cursor);

// reorderline without its left-to-right shortcut: always through FriBidi. For tests that
// check the shortcut gives the same line and cursor column.
void reorderwithfribidi(uint8_t* line, int length, int charset, LineCursor& cursor);

// The byte of the set that stands for a code point, or -1. Prefers a byte in the same half
// (below or above 0x80) as `near`. Linear: for start-up and tests, not for lines.
int charsetbyte(const CharsetTables& set, uint32_t codePoint, int near = 0);

}  // namespace vizo::transform
