// Pieces the line stages share with each other, their tests and their benchmark.
#pragma once

#include <fribidi.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "vizo/namespaces.h"
#include "vizo/transform.h"

namespace vizo::transform {

inline constexpr uint32_t kNoCodePoint = 0xFFFFFFFFu;

// After FriBidi's shaping: each letter it left as it was (it has no presentation form for
// the form it joins in) held as kShapedLetters + its form, so that the drawing can give it
// the glyph a font names for that form.
void markforms(uint32_t* chars, const FriBidiArabicProp* joining, int n);
// The presentation code point of a letter's form as FriBidi gives it, or 0; the form of a
// presentation code point, or -1.
uint32_t presentationform(uint32_t letter, int form);
int presentationjoins(uint32_t codePoint);
// FontGlyphs::form from the glyphs the font's map gives (resolved false, before any
// fallback), then, once the other glyphs are resolved, for the letters it lacks.
struct FontGlyphs;
void buildformglyphs(FontGlyphs& font, bool resolved);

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
void reorderwithfribidi(uint8_t* line, int length, int charset, LineCursor& cursor,
                        bool attributesMove = false);

// The byte of the set that stands for a code point, or -1. Prefers a byte in the same half
// (below or above 0x80) as `near`. Linear: for start-up and tests, not for lines.
int charsetbyte(const CharsetTables& set, uint32_t codePoint, int near = 0);

// --- Where a row is cut into segments.

// What a cell is to the cutting; resolveframes leaves blank, text and frame only.
enum CellKind : uint8_t {
  kBlankCell,  // white space of the "C" locale, or 0
  kTextCell,
  kFrameCell,
  kBoxCell,   // a box-drawing or block character, U+2500 to U+259F
  kBarCell,   // |
  kDashCell,  // -
  kPlusCell,  // +
};

// Which cells are frames: box characters, every |, runs of three or more -, and a + beside
// a -, |, + or box character or at either end of the row (the corners and tees of ASCII
// boxes as dialog and mc draw them without line graphics). The rest is blank or text.
// present: the kinds the row holds, a bit (1 << kind) each.
void resolveframes(uint8_t* kinds, int n, unsigned present);

// What each ASCII character is to the cutting.
inline constexpr std::array<uint8_t, 128> kAsciiKinds = [] {
  std::array<uint8_t, 128> kinds{};
  kinds.fill(kTextCell);
  for (int c : {0x00, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20}) kinds[size_t(c)] = kBlankCell;
  kinds['|'] = kBarCell;
  kinds['-'] = kDashCell;
  kinds['+'] = kPlusCell;
  return kinds;
}();

// The kind of a cell of a Unicode line.
inline CellKind cellkind(uint32_t c) {
  if (c < 0x80) return CellKind(kAsciiKinds[c]);
  return c >= 0x2500 && c <= 0x259F ? kBoxCell : kTextCell;  // Box Drawing, Block Elements
}

// The kind of a cell of an 8-bit line drawn with these frames.
inline CellKind cellkind(uint8_t glyph, const FrameGlyphs& frames) {
  const CellKind kind = glyph < 0x80 ? CellKind(kAsciiKinds[glyph]) : kTextCell;
  if (kind == kBlankCell) return kind;
  return frames.has(glyph) ? kBoxCell : kind;
}

// Fills kinds with the cells' kinds and resolves them; a row with nothing that may be a
// frame, most of a screen, needs no resolving.
template <class Kind>
void cellkinds(uint8_t* kinds, int n, Kind&& kindof) {
  unsigned present = 0;
  for (int i = 0; i < n; ++i) {
    const CellKind kind = kindof(i);
    kinds[i] = kind;
    present |= 1u << kind;
  }
  if (present >> kBoxCell != 0) resolveframes(kinds, n, present);
}

// A stretch of a row: the cells between two frames, or a frame and the row's edge; with gaps
// it is cut into columns. Counted from 0, left to right, blank stretches too.
struct Stretch {
  int start;
  int end;
  int index;
  bool columns;
};

// Calls place(start, end, stretch) for every segment of a row whose cells have the resolved
// kinds, left to right. Frames cut the row into stretches; within a stretch a run of three
// or more blanks with text on both sides is a gap, as between columns. A stretch without a
// gap is one segment, its blank margins included, so that its text goes to the side its
// direction gives; in a stretch with gaps each run of text between them is a segment as wide
// as its text, so that columns stay where they are. Frames, gaps and those margins belong to
// none.
template <class Place>
void forsegments(const uint8_t* kinds, int n, Place&& place) {
  constexpr int kGap = 3;
  int i = 0;
  int index = 0;
  while (i < n) {
    if (kinds[i] == kFrameCell) {
      ++i;
      continue;
    }
    Stretch stretch{i, i, index++, true};
    while (i < n && kinds[i] != kFrameCell) ++i;
    stretch.end = i;
    int first = stretch.start;
    while (first < stretch.end && kinds[first] == kBlankCell) ++first;
    int last = stretch.end - 1;
    while (last > first && kinds[last] == kBlankCell) --last;
    // The text's pieces, cut at the gaps; one piece is the whole stretch.
    int piece = first;
    bool cut = false;
    for (int j = first; j <= last;) {
      if (kinds[j] != kBlankCell) {
        ++j;
        continue;
      }
      int k = j;
      while (kinds[k] == kBlankCell) ++k;  // ends at last, which is text
      if (k - j >= kGap) {
        place(piece, j, stretch);
        piece = k;
        cut = true;
      }
      j = k;
    }
    if (cut) {
      place(piece, last + 1, stretch);
    } else {
      stretch.columns = false;
      place(stretch.start, stretch.end, stretch);
    }
  }
}

// forsegments with the cursor: place(start, end, cursor, stretch) gets the segment's own
// cursor, which holds the line's if its column is in the segment (past the row's end, in the
// last one if that reaches the end), and the line's cursor follows it without leaving the
// segment (a whole row keeps the line's rule: the kernel keeps the cursor on the screen). On
// a frame, a gap or a margin between columns the cursor stays, as they do.
template <class Place>
void placesegments(const uint8_t* kinds, int n, LineCursor& cursor, Place&& place) {
  const int column = cursor.cursorColumn;
  bool mapped = false;
  forsegments(kinds, n, [&](int start, int end, const Stretch& stretch) {
    const bool holds = (column >= start && column < end) || (end == n && column >= n);
    LineCursor piece{cursor.holdsCursor && holds ? 1 : 0, column - start, 0};
    place(start, end, piece, stretch);
    if (piece.holdsCursor) {
      const int at = start + piece.mappedColumn;
      cursor.mappedColumn = start == 0 && end == n ? at : std::clamp(at, start, end - 1);
      mapped = true;
    }
  });
  if (cursor.holdsCursor && !mapped) cursor.mappedColumn = column;
}

}  // namespace vizo::transform
