// What happens to one screen line (2 bytes a cell: character, attribute) between the
// user console and the own VT. Every stage works in place and keeps the length. The stages
// are pure: they read only their arguments and change only the line and the cursor they are
// given, so a refresh runs them on one snapshot of the settings per line, and what they make
// of a line depends on nothing else.
//
// Returns: the stages nothing (they work in place); a length or count, or -1 for what cannot
// be had (initcharsets: a conversion iconv lacks).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "vizo/constants.h"
#include "vizo/namespaces.h"

namespace vizo::transform {

// Byte k of the entry of code c is the glyph shown for form k:
// 0 isolated, 1 final, 2 medial, 3 initial. 0 means no glyph for that form.
struct GlyphMap {
  uint8_t entries[256][4];
};

// The cursor on the line being transformed: whether the line holds it, its column, and
// the column the stages moved it to.
struct LineCursor {
  int holdsCursor = 0;
  int cursorColumn = 0;
  int mappedColumn = 0;
};

// The glyph positions of an 8-bit console's font that draw a frame, as its Unicode map and
// the console's set tell them (framesof).
struct FrameGlyphs {
  std::array<uint64_t, 4> bits{};

  bool has(uint8_t glyph) const { return (bits[glyph >> 6] >> (glyph & 63)) & 1; }
  void add(uint8_t glyph) { bits[glyph >> 6] |= uint64_t{1} << (glyph & 63); }
  bool operator==(const FrameGlyphs&) const = default;
};

inline constexpr int32_t kParagraphAuto = 0;
inline constexpr int32_t kParagraphLtr = 1;
inline constexpr int32_t kParagraphRtl = 2;

// The settings one line is transformed under, copied from the user console's in one go,
// with the generation of the console table's settings they were copied at.
struct LineSettings {
  int32_t bidi = 0;
  int32_t charset = kCharsetIso88596;
  int32_t direction = 0;
  std::shared_ptr<const GlyphMap> glyphMap;  // none: no shaping; shared, never changed
  int32_t unicode = 0;
  // With bidi on: each box and column of a row is reordered by itself.
  int32_t segments = 0;
  // The paragraph direction of every line and segment: 0 each finds its own (its first
  // strong character's; with segments, a row's columns and a box's rows agree), 1 left to
  // right, 2 right to left.
  int32_t paragraph = kParagraphAuto;
  // Not the console's setting but the box rule's answer for this row, which the refresh adds
  // to its snapshot (boxsides): two bits for each of the row's first stretches between
  // frames (0 its own direction, 1 left to right, 2 right to left), so that a row is not
  // taken for the same row in another box.
  uint64_t boxSides = 0;
  // The frame glyphs of the font the line is drawn with: not the console's setting but its
  // font's, which the refresh adds to every snapshot, so that a row transformed under one
  // font is not taken for the same row under another.
  FrameGlyphs frames{};
  uint64_t generation = 0;

  bool operator==(const LineSettings&) const = default;
};

// Settings with these switches and the rest as they start.
inline LineSettings linesettings(int32_t bidi, int32_t direction, int32_t unicode = 0) {
  LineSettings s;
  s.bidi = bidi;
  s.direction = direction;
  s.unicode = unicode;
  return s;
}

// --- One box, one side: the stretches of a row between two frames (the box-drawing and
// ASCII frames of segments) that consecutive rows share make a box, and the rows of a box
// that are one segment each, whose text goes to the side its direction gives, take one
// direction: that of the first of them, top down, that has a strong character. The pipeline
// leaves each row's boxed stretches as segments find them, and boxsides finds the sides of
// all rows at once, which each row's settings then carry (LineSettings::boxSides).

inline constexpr int kMaxBoxed = 32;  // stretches of a row the rule looks at, left to right

struct RowBoxes {
  struct Stretch {
    uint16_t start, end;  // its cells, a frame on either side
    uint8_t index;        // among the row's stretches, counted from 0
    uint8_t whole;        // one segment, not cut into columns
    uint8_t direction;    // its own: 0 none (no strong character), 1 ltr, 2 rtl
    uint8_t box;          // boxsides' working field, not compared
  };
  Stretch stretches[kMaxBoxed];
  int count = 0;

  bool operator==(const RowBoxes& other) const {
    if (count != other.count) return false;
    for (int k = 0; k < count; ++k) {
      const Stretch &a = stretches[k], &b = other.stretches[k];
      if (a.start != b.start || a.end != b.end || a.index != b.index || a.whole != b.whole ||
          a.direction != b.direction)
        return false;
    }
    return true;
  }
};

// The boxSides of each of count rows.
void boxsides(RowBoxes* rows, int count, uint64_t* sides);

// The whole pipeline of an 8-bit line: the stages as the settings ask, the cursor's shift.
// boxes: where to leave the row's stretches between frames as the segments find them (none
// without segments).
void transformline(uint8_t* line, int length, const LineSettings& settings, LineCursor& cursor,
                   RowBoxes* boxes = nullptr);

// The stages.
// Characters move into visual order; their attributes stay in their columns, or with
// attributesMove go with them.
void reorderline(uint8_t* line, int length, int charset, LineCursor& cursor,
                 bool attributesMove = false);
struct Margins {
  bool moved = false;
  int leadingBlanks = 0;
  int trailingBlanks = 0;
};
Margins swapmargins(uint8_t* line, int length);
void reverseline(uint8_t* line, int length);
void shapeline(uint8_t* line, int length, const GlyphMap& map);

// Prints the message for a line too wide for the working storage.
void reporttoowide();

// Builds the character-set tables; call once at start, before any line (idempotent).
// Returns 0, or -1 when a set cannot be loaded.
int initcharsets();

// The byte of the 8-bit set of a charset code that holds a code point, the lower half
// first; -1 when the set has none.
int charsetbyteof(int charset, uint32_t codePoint);

// The byte of a character in the 8-bit set of a charset code as Persian text there writes
// it: its own byte, else what Persian writers put in its place (Persian yeh and Arabic yeh,
// keheh and kaf for each other, Persian and Arabic-Indic digits for each other, else the
// European digits); -1 when the set has neither. The keyboard and `vizoctl convert` share it.
int tocharset(int charset, uint32_t codePoint);

}  // namespace vizo::transform
