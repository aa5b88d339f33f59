// Bidirectional reordering of one screen line on both routes, and the 8-bit character-set
// tables it uses.
#include <fribidi.h>

#include <algorithm>
#include <cstdint>
#include <mutex>  // std::call_once

#include "cells.h"
#include "internal.h"
#include "vizo/charsettable.h"
#include "vizo/constants.h"
#include "vizo/transform.h"

namespace vizo::transform {

namespace {

constexpr int kMaxChars = kMaxCells;       // the widest line accepted
constexpr uint32_t kNeutralSign = 0xFFFD;  // ON: takes the direction of its surroundings
constexpr uint32_t kSpace = 0x20;

CharsetTables iso88596{"ISO-8859-6", {}, {}, {}, {}, {}, 0};
CharsetTables cp1256{"CP1256", {}, {}, {}, {}, {}, 0};
CharsetTables isiri3342{"ISIRI-3342", {}, {}, {}, {}, {}, 0};

std::once_flag loadOnce;
int loadResult = 0;

// Working storage of the line being reordered, on the caller's stack: left uninitialised,
// since every call writes what it reads.
template <class Char>
struct Reordering {
  FriBidiChar codePoints[kMaxChars];
  FriBidiCharType bidiTypes[kMaxChars];
  FriBidiBracketType bracketTypes[kMaxChars];
  FriBidiLevel levels[kMaxChars];
  FriBidiStrIndex visualToLogical[kMaxChars];
  Char logicalChars[kMaxChars];
  uint8_t logicalAttrs[kMaxChars];
};

// Decodes every byte on its own; -1 when iconv has no such set, whose bytes then read as
// ASCII and nothing else.
int decode(CharsetTables& set) {
  for (int b = 0; b < 256; ++b) set.published[b] = b < 0x80 ? uint32_t(b) : kNoCodePoint;
  return charsettable(set.name, set.published, kNoCodePoint);
}

void derive(CharsetTables& set) {
  for (int b = 0; b < 256; ++b) {
    uint32_t cp = set.published[b];
    if (b == 0) {
      cp = kSpace;
    } else if (cp == kNoCodePoint) {
      cp = kNeutralSign;
    } else if (fribidi_get_bidi_type(cp) == FRIBIDI_TYPE_BS) {
      cp = kSpace;
    }
    set.working[b] = cp;
    set.mayBeRtl[b] = staysleft(cp) ? 0 : 1;
  }
  set.byteCount = 0;
  for (int b = 1; b < 256; ++b) {
    const uint32_t cp = set.published[b];
    if (cp != kNoCodePoint && charsetbyte(set, cp) == b)
      set.bytes[set.byteCount++] = {cp, uint8_t(b)};
  }
  std::sort(set.bytes, set.bytes + set.byteCount,
            [](const CharsetTables::Entry& x, const CharsetTables::Entry& y) {
              return x.codePoint < y.codePoint;
            });
  for (int b = 0; b < 256; ++b) {
    set.mirrored[b] = uint8_t(b);
    FriBidiChar mirror = 0;
    if (set.working[b] == set.published[b] && fribidi_get_mirror_char(set.working[b], &mirror)) {
      int m = charsetbyte(set, mirror, b);
      set.mirrored[b] = m < 0 ? uint8_t('?') : uint8_t(m);
    }
  }
}

void load() {
  for (CharsetTables* set : {&iso88596, &cp1256, &isiri3342}) {
    if (decode(*set) != 0) loadResult = -1;
    derive(*set);
  }
}

}  // namespace

// Types that leave a paragraph without right-to-left letters at level 0 throughout: with
// no R or AL the paragraph is left to right (P2, P3), numbers after it or after sos become
// L (W7), neutrals between L resolve to L (N1, N2), and nothing is raised (I1) or mirrored.
bool staysleft(uint32_t codePoint) {
  switch (fribidi_get_bidi_type(codePoint)) {
    case FRIBIDI_TYPE_LTR:
    case FRIBIDI_TYPE_EN:
    case FRIBIDI_TYPE_ES:
    case FRIBIDI_TYPE_ET:
    case FRIBIDI_TYPE_CS:
    case FRIBIDI_TYPE_NSM:
    case FRIBIDI_TYPE_BN:
    case FRIBIDI_TYPE_BS:
    case FRIBIDI_TYPE_SS:
    case FRIBIDI_TYPE_WS:
    case FRIBIDI_TYPE_ON:
      return true;
    default:
      return false;
  }
}

void mapcursor(const FriBidiStrIndex* visualToLogical, int n, bool rtlParagraph,
               LineCursor& cursor) {
  const int column = cursor.cursorColumn;
  if (column < 0) {
    cursor.mappedColumn = column;
    return;
  }
  if (column >= n) {
    // Past the last character: beyond the line's end in the paragraph's direction.
    cursor.mappedColumn = rtlParagraph ? n - 1 - column : column;
    return;
  }
  // The cursor stands before character `column`: it shows on that character's cell.
  int visual = 0;
  while (visual < n - 1 && visualToLogical[visual] != column) ++visual;
  cursor.mappedColumn = visual;
}

int charsetbyteof(int charset, uint32_t codePoint) {
  const CharsetTables& set = charsettables(charset);
  const CharsetTables::Entry* end = set.bytes + set.byteCount;
  const CharsetTables::Entry* e =
      std::lower_bound(set.bytes, end, codePoint,
                       [](const CharsetTables::Entry& x, uint32_t cp) { return x.codePoint < cp; });
  return e != end && e->codePoint == codePoint ? e->byte : -1;
}

int charsetbyte(const CharsetTables& set, uint32_t codePoint, int near) {
  int found = -1;
  for (int b = 1; b < 256; ++b) {
    if (set.published[b] != codePoint) continue;
    if ((b & 0x80) == (near & 0x80)) return b;
    if (found < 0) found = b;
  }
  return found;
}

int initcharsets() {
  std::call_once(loadOnce, load);
  return loadResult;
}

const CharsetTables& charsettables(int charset) {
  initcharsets();
  if (charset == kCharsetCp1256) return cp1256;
  if (charset == kCharsetIsiri3342) return isiri3342;
  return iso88596;
}

template <class Route>
void reordercells(typename Route::Cells cells, const Route& route, FriBidiParType paragraph,
                  LineCursor& cursor, bool attributesMove) {
  const int n = cells.n;
  // Blank and Latin lines, the most of a console: nothing can leave level 0, so the visual
  // order is the logical one and the cursor stays where it is; but not in a right-to-left
  // paragraph, which raises them.
  const bool right = n > 0 && route.mayberight(cells);
  if (n <= 0 || (!right && paragraph != FRIBIDI_PAR_RTL)) {
    if (cursor.holdsCursor) cursor.mappedColumn = cursor.cursorColumn;
    return;
  }
  Reordering<typename Route::Cells::Char> r;
  FriBidiChar* codePoints = r.codePoints;
  FriBidiCharType* types = r.bidiTypes;
  FriBidiLevel* levels = r.levels;
  FriBidiStrIndex* visualToLogical = r.visualToLogical;
  for (int i = 0; i < n; ++i) {
    const auto c = cells.ch(i);
    r.logicalChars[i] = c;
    codePoints[i] = route.codepoint(c);
    visualToLogical[i] = i;
  }
  if (attributesMove)
    for (int i = 0; i < n; ++i) r.logicalAttrs[i] = cells.attr(i);

  const FriBidiStrIndex len = n;
  FriBidiParType baseDir = paragraph;
  linetypes(codePoints, len, types);
  fribidi_get_bracket_types(codePoints, len, types, r.bracketTypes);
  // Results not examined: on failure the line keeps the order the map started with.
  FriBidiLevel ok =
      fribidi_get_par_embedding_levels_ex(types, r.bracketTypes, len, &baseDir, levels);
  route.shape(types, levels, n, codePoints);
  ok = fribidi_reorder_line(Route::kReorderFlags, types, len, 0, baseDir, levels, nullptr,
                            visualToLogical);
  (void)ok;

  for (int k = 0; k < n; ++k) {
    const int l = visualToLogical[k];
    cells.ch(k) = route.back(r.logicalChars[l], codePoints[l]);
    if (attributesMove) cells.attr(k) = r.logicalAttrs[l];
  }
  if (cursor.holdsCursor) mapcursor(visualToLogical, n, FRIBIDI_IS_RTL(baseDir) != 0, cursor);
}

template <class Route>
FriBidiParType owndirection(typename Route::Cells cells, const Route& route) {
  const int n = std::clamp(cells.n, 0, kMaxChars);
  // The first strong character, which is most often near the start; past an isolate, whose
  // characters do not count, P2 in full.
  for (int i = 0; i < n; ++i) {
    const FriBidiCharType type = fribidi_get_bidi_type(route.codepoint(cells.ch(i)));
    if (FRIBIDI_IS_ISOLATE(type)) {
      FriBidiChar codePoints[kMaxChars];
      FriBidiCharType types[kMaxChars];
      for (int k = 0; k < n; ++k) codePoints[k] = route.codepoint(cells.ch(k));
      fribidi_get_bidi_types(codePoints, n, types);
      return fribidi_get_par_direction(types, n);
    }
    if (FRIBIDI_IS_LETTER(type)) return FRIBIDI_IS_RTL(type) ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
  }
  return FRIBIDI_PAR_ON;
}

template void reordercells<ByteRoute>(ByteCells, const ByteRoute&, FriBidiParType, LineCursor&,
                                      bool);
template void reordercells<UnicodeRoute>(CodeCells, const UnicodeRoute&, FriBidiParType,
                                         LineCursor&, bool);
template FriBidiParType owndirection<ByteRoute>(ByteCells, const ByteRoute&);
template FriBidiParType owndirection<UnicodeRoute>(CodeCells, const UnicodeRoute&);

namespace {

void reorderbytes(uint8_t* line, int length, int charset, LineCursor& cursor, bool attributesMove,
                  bool shortcut) {
  if (length >= kMaxLineBytes) {
    reporttoowide();
    return;
  }
  // One read of charset serves both directions of the conversion.
  const ByteRoute route{&charsettables(charset), nullptr, shortcut};
  reordercells(ByteCells{line, length > 0 ? length / 2 : 0}, route, FRIBIDI_PAR_ON, cursor,
               attributesMove);
}

}  // namespace

void reorderline(uint8_t* line, int length, int charset, LineCursor& cursor, bool attributesMove) {
  reorderbytes(line, length, charset, cursor, attributesMove, true);
}

void reorderwithfribidi(uint8_t* line, int length, int charset, LineCursor& cursor,
                        bool attributesMove) {
  reorderbytes(line, length, charset, cursor, attributesMove, false);
}

}  // namespace vizo::transform
