// The line stages written once, over a view of a line's cells. The two routes differ only
// where they must: how a cell's character becomes a code point for the reordering and goes
// back (an 8-bit console's set, a Unicode console's code point itself), and the shaping
// (mirroring alone for the bytes, which the glyph map shapes later; Arabic joining and
// presentation forms for the code points).
#pragma once

#include <fribidi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal.h"
#include "vizo/constants.h"
#include "vizo/namespaces.h"
#include "vizo/transform.h"
#include "vizo/unicode.h"

namespace vizo::transform {

// An 8-bit line as the screen memory holds it: each cell's character byte, then its
// attribute byte.
struct ByteCells {
  using Char = uint8_t;
  uint8_t* line;
  int n;

  uint8_t& ch(int i) const { return line[2 * i]; }
  uint8_t& attr(int i) const { return line[2 * i + 1]; }
  ByteCells slice(int start, int end) const { return {line + 2 * start, end - start}; }
  // Moves count cells from cell from to cell to, the two ranges may overlap.
  void move(int to, int from, int count) const {
    std::memmove(line + 2 * to, line + 2 * from, 2 * size_t(count));
  }
};

// A Unicode line: its code points and attribute bytes in arrays of their own.
struct CodeCells {
  using Char = uint32_t;
  uint32_t* chars;
  uint8_t* attrs;
  int n;

  uint32_t& ch(int i) const { return chars[i]; }
  uint8_t& attr(int i) const { return attrs[i]; }
  CodeCells slice(int start, int end) const { return {chars + start, attrs + start, end - start}; }
  void move(int to, int from, int count) const {
    std::memmove(chars + to, chars + from, sizeof(uint32_t) * size_t(count));
    std::memmove(attrs + to, attrs + from, size_t(count));
  }
};

inline CodeCells cellsof(UnicodeLine& line) {
  return {line.chars, line.attrs, std::clamp(line.cells, 0, kMaxCells)};
}

// The white space of the "C" locale, on both routes; nothing from 0x80 up, so that a
// no-break space is text.
template <class Char>
bool blankchar(Char c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D);
}

// The bidi types of a line's code points. A screen line is one paragraph: a separator in it
// reads as a blank.
inline void linetypes(FriBidiChar* codePoints, int n, FriBidiCharType* types) {
  fribidi_get_bidi_types(codePoints, n, types);
  for (int i = 0; i < n; ++i) {
    if (types[i] == FRIBIDI_TYPE_BS) {
      codePoints[i] = 0x20;
      types[i] = FRIBIDI_TYPE_WS;
    }
  }
}

// European, Persian or Arabic-Indic digits and the signs that go with the numbers they
// write (bidi types EN and AN).
inline bool numbertype(FriBidiChar c) {
  const FriBidiCharType type = fribidi_get_bidi_type(c);
  return type == FRIBIDI_TYPE_EN || type == FRIBIDI_TYPE_AN;
}

// The 8-bit route: bytes read in the console's set.
struct ByteRoute {
  using Cells = ByteCells;
  const CharsetTables* set;
  const FrameGlyphs* frames;
  // Off for the tests that hold the left-to-right shortcut against FriBidi's own result.
  bool shortcut = true;
  // With rule L3: a mark in its own byte goes after its letter on the screen.
  static constexpr FriBidiFlags kReorderFlags = FRIBIDI_FLAGS_DEFAULT;

  CellKind kind(uint8_t c) const { return cellkind(c, *frames); }
  // Whether some cell may leave level 0; a line where none can stays in logical order.
  bool mayberight(ByteCells cells) const {
    if (!shortcut) return true;
    unsigned rtl = 0;
    for (int i = 0; i < cells.n; ++i) rtl |= set->mayBeRtl[cells.ch(i)];
    return rtl != 0;
  }
  // The code point the reordering sees for a byte.
  FriBidiChar codepoint(uint8_t b) const { return set->working[b]; }
  // Mirroring as fribidi_log2vis does it, but no joining or presentation forms: the line must
  // stay in the set, and the glyph map shapes it later.
  void shape(const FriBidiCharType*, const FriBidiLevel* levels, int n,
             FriBidiChar* codePoints) const {
    fribidi_shape_mirroring(levels, n, codePoints);
  }
  // A digit of any script.
  bool number(uint8_t b) const { return numbertype(set->working[b]); }
  // The byte a cell shows for the character byte b became: b, or its mirror.
  uint8_t back(uint8_t b, FriBidiChar codePoint) const {
    return codePoint != set->working[b] ? set->mirrored[b] : b;
  }
};

// The Unicode route: the code points themselves.
struct UnicodeRoute {
  using Cells = CodeCells;
  // No rule L3: a mark the kernel keeps in a cell of its own (hamza above on a 6.1 kernel) is
  // drawn there, not over its letter, so it stays after the letter in reading order.
  static constexpr FriBidiFlags kReorderFlags = 0;

  CellKind kind(uint32_t c) const { return cellkind(c); }
  // Also turns 0 cells into blanks: a screen line is one paragraph of characters.
  bool mayberight(CodeCells cells) const;
  FriBidiChar codepoint(uint32_t c) const { return c; }
  // Arabic joining and presentation forms, and the mirrors of paired signs.
  void shape(const FriBidiCharType* types, const FriBidiLevel* levels, int n,
             FriBidiChar* codePoints) const;
  bool number(uint32_t c) const { return numbertype(c); }
  uint32_t back(uint32_t, FriBidiChar codePoint) const { return codePoint; }
};

// --- The stages, each defined once in its own file for both routes.

// FriBidi's paragraph direction for a LineSettings::paragraph: ON lets it find its own.
inline FriBidiParType paragraphof(int32_t paragraph) {
  if (paragraph == kParagraphLtr) return FRIBIDI_PAR_LTR;
  if (paragraph == kParagraphRtl) return FRIBIDI_PAR_RTL;
  return FRIBIDI_PAR_ON;
}

// Reorders the cells into visual order as one paragraph of that direction, mapping the cursor
// when they hold it. Attributes stay in their columns or, with attributesMove, go with their
// characters.
template <class Route>
void reordercells(typename Route::Cells cells, const Route& route, FriBidiParType paragraph,
                  LineCursor& cursor, bool attributesMove);

// The direction the cells take as one paragraph of their own (P2: their first strong
// character's): LTR, RTL, or ON when they have none.
template <class Route>
FriBidiParType owndirection(typename Route::Cells cells, const Route& route);

// Exchanges the blank margins: the blanks after the last non-blank cell go to the front,
// those before the first to the end, each keeping its attribute and becoming a space; a 0
// cell counts as a blank and becomes one.
template <class Cells>
Margins swapcells(Cells cells);

// Mirrors the cells, attributes with their characters.
template <class Cells>
void reversecells(Cells cells);

// The reordering as one paragraph and the margin swap the direction asks for, the cursor
// following both.
template <class Route>
void placecells(typename Route::Cells cells, const Route& route, FriBidiParType paragraph,
                int direction, LineCursor& cursor, bool attributesMove);

// placecells on each segment of the row as a paragraph of its own, attributes moving with
// their characters; frames and the blank gaps between columns stay where they are, and the
// cursor maps within its segment. A row that is one segment comes out as the whole-line
// reordering gives it. With boxes, the stretches between two frames are left there, each
// with its own direction. Each segment's paragraph direction is the settings' paragraph, else
// what the box rule says of its stretch (boxSides), else for a column that begins with a
// number the direction of its stretch's text, else its own.
template <class Route>
void segmentcells(typename Route::Cells cells, const Route& route, const LineSettings& settings,
                  LineCursor& cursor, RowBoxes* boxes = nullptr);

// The cells in screen order as the settings ask: reordered (by segments or as one line)
// with the margin swap, or with reordering off mirrored for a right-to-left console. Inline:
// a plain console's line passes here at the cost of two tests.
template <class Route>
void ordercells(typename Route::Cells cells, const Route& route, const LineSettings& settings,
                LineCursor& cursor, RowBoxes* boxes = nullptr) {
  if (boxes != nullptr) boxes->count = 0;
  if (settings.bidi) {
    if (settings.segments)
      segmentcells(cells, route, settings, cursor, boxes);
    else
      placecells(cells, route, paragraphof(settings.paragraph), settings.direction, cursor, false);
  } else if (settings.direction) {
    // The cursor column is the refresh's to mirror.
    reversecells(cells);
  }
}

}  // namespace vizo::transform
