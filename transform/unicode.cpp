// The line pipeline of a Unicode console: reordering and Arabic shaping with FriBidi on code
// points, margin swap or reversal, and the drawing with the own VT's font.
#include "vizo/unicode.h"

#include <fribidi.h>

#include <algorithm>

#include "cells.h"
#include "internal.h"

namespace vizo::transform {

namespace {

constexpr uint32_t kSpace = 0x20;
constexpr uint32_t kArabicIndicZero = 0x0660;
constexpr uint32_t kPersianZero = 0x06F0;

// Below the Hebrew block every character is left to right, weak or neutral.
bool rightchar(uint32_t c) {
  return c >= 0x0590 && !staysleft(c);
}

// Zero-width and joining controls: the kernel draws none of them, so a cell that holds one
// shows a blank.
bool zerowidth(uint32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

// A Persian or Arabic-Indic digit the font lacks: the other script's digit of the same
// value, else the European one, rather than the replacement sign.
uint16_t digitglyph(const FontGlyphs& font, uint32_t c) {
  for (uint32_t zero : {kPersianZero, kArabicIndicZero}) {
    if (c < zero || c > zero + 9) continue;
    const uint32_t other = zero == kPersianZero ? kArabicIndicZero : kPersianZero;
    const uint16_t g = font.glyph[other + (c - zero)];
    return g != kNoGlyph ? g : font.glyph['0' + (c - zero)];
  }
  return kNoGlyph;
}

}  // namespace

bool UnicodeRoute::mayberight(CodeCells cells) const {
  bool right = false;
  for (int i = 0; i < cells.n; ++i) {
    uint32_t& c = cells.ch(i);
    if (c == 0) c = kSpace;
    if (!right) right = rightchar(c);
  }
  return right;
}

namespace {

void joinandshape(const FriBidiCharType* types, const FriBidiLevel* levels, int n,
                  FriBidiChar* chars, FriBidiFlags flags) {
  FriBidiArabicProp joining[kMaxCells];
  fribidi_get_joining_types(chars, n, joining);
  fribidi_join_arabic(types, n, levels, joining);
  // No lam-alef ligature: on a grid it would leave a blank cell in the word. Lam and alef
  // keep a cell each in their joining forms, which the Arabic fonts draw as one lam-alef
  // over the two cells.
  fribidi_shape(flags, levels, n, joining, chars);
  markforms(chars, joining, n);
}

// Joins and shapes the letters of a line in visual order, as text that is not reordered is
// stored: read from the right, as one right-to-left run, each cell joins the cell on its
// left as the letter that follows it. The glyph map of an 8-bit console shapes the same way.
void shapevisual(CodeCells cells) {
  if (!UnicodeRoute{}.mayberight(cells)) return;
  const int n = cells.n;
  uint32_t* chars = cells.chars;
  std::reverse(chars, chars + n);  // into reading order
  FriBidiCharType types[kMaxCells];
  FriBidiLevel levels[kMaxCells];
  linetypes(chars, n, types);
  std::fill_n(levels, n, FriBidiLevel{1});
  joinandshape(types, levels, n, chars, FRIBIDI_FLAG_SHAPE_ARAB_PRES);
  std::reverse(chars, chars + n);
}

}  // namespace

void UnicodeRoute::shape(const FriBidiCharType* types, const FriBidiLevel* levels, int n,
                         FriBidiChar* codePoints) const {
  joinandshape(types, levels, n, codePoints,
               FRIBIDI_FLAG_SHAPE_ARAB_PRES | FRIBIDI_FLAG_SHAPE_MIRRORING);
}

void shapeunicode(const LineSettings& settings, UnicodeLine& line, LineCursor& cursor) {
  if (settings.bidi)
    reordercells(cellsof(line), UnicodeRoute{}, paragraphof(settings.paragraph), cursor, false);
  else
    shapevisual(cellsof(line));
}

void drawunicode(const FontGlyphs& font, const UnicodeLine& line, uint8_t* cells) {
  const int n = std::clamp(line.cells, 0, kMaxCells);
  const uint8_t hiBit = static_cast<uint8_t>(font.hiFontMask >> 8);
  for (int i = 0; i < n; ++i) {
    const uint32_t c = line.chars[i];
    uint16_t g = font.replacement;
    if (c < 0x10000)
      g = font.glyph[c];
    else if (c >= kShapedLetters && c < kShapedLetters + 4 * kFormLetters)
      g = font.form[(c - kShapedLetters) / 4][(c - kShapedLetters) % 4];
    uint8_t attr = line.attrs[i];
    // The attribute as the kernel keeps it for this font: on a 512-glyph font one of its
    // bits is the glyph's ninth bit (and on a framebuffer the colours sit one bit higher,
    // as the user console's attributes already do).
    if (hiBit != 0) attr = static_cast<uint8_t>((attr & ~hiBit) | ((g & 0x100) ? hiBit : 0));
    cells[2 * i] = static_cast<uint8_t>(g & 0xFF);
    cells[2 * i + 1] = attr;
  }
}

void transformunicode(const LineSettings& settings, const FontGlyphs& font, UnicodeLine& line,
                      LineCursor& cursor, uint8_t* cells, RowBoxes* boxes) {
  const CodeCells view = cellsof(line);
  ordercells(view, UnicodeRoute{}, settings, cursor, boxes);
  // Not reordered, the line on the screen is the visual order: reversed for a right-to-left
  // console, as it is for a left-to-right one.
  if (!settings.bidi) shapevisual(view);
  drawunicode(font, line, cells);
}

const FrameGlyphs& framesof(const FontGlyphs& font, int charset) {
  if (charset == kCharsetCp1256) return font.frames[1];
  if (charset == kCharsetIsiri3342) return font.frames[2];
  return font.frames[0];
}

void buildfontglyphs(FontGlyphs& font, const unipair* pairs, int count, unsigned glyphCount,
                     uint16_t hiFontMask) {
  std::fill_n(font.glyph, 0x10000, kNoGlyph);
  font.hiFontMask = hiFontMask;
  const unsigned usable = hiFontMask != 0 ? std::min(glyphCount, 512u) : std::min(glyphCount, 256u);
  for (int i = 0; i < count; ++i) {
    const unipair& p = pairs[i];
    // The first pair of a code point wins, as in the kernel's table.
    if (p.fontpos < usable && font.glyph[p.unicode] == kNoGlyph) font.glyph[p.unicode] = p.fontpos;
  }
  // The kernel's direct range: U+F000 + n is glyph n.
  for (unsigned g = 0; g < usable && g < 0x200; ++g)
    if (font.glyph[0xF000 + g] == kNoGlyph) font.glyph[0xF000 + g] = static_cast<uint16_t>(g);

  // Frames as the 8-bit route sees them: a glyph byte on its own, so only the first 256.
  bool drawsframe[256] = {};
  for (int i = 0; i < count; ++i) {
    const unipair& p = pairs[i];
    if (p.fontpos < usable && p.fontpos < 256 && cellkind(p.unicode) == kBoxCell)
      drawsframe[p.fontpos] = true;
  }
  const int charsets[] = {kCharsetIso88596, kCharsetCp1256, kCharsetIsiri3342};
  for (int k = 0; k < 3; ++k) {
    const CharsetTables& set = charsettables(charsets[k]);
    bool own[256] = {};
    for (int i = 0; i < count; ++i)
      if (pairs[i].fontpos < 256 && set.published[pairs[i].fontpos] == pairs[i].unicode)
        own[pairs[i].fontpos] = true;
    font.frames[k] = FrameGlyphs{};
    for (int g = 0; g < 256; ++g)
      if (drawsframe[g] && !own[g] && set.mayBeRtl[g] == 0) font.frames[k].add(uint8_t(g));
  }

  buildformglyphs(font, false);
  const uint16_t question = font.glyph[u'?'] != kNoGlyph ? font.glyph[u'?'] : uint16_t('?');
  font.replacement = font.glyph[0xFFFD] != kNoGlyph ? font.glyph[0xFFFD] : question;
  const uint16_t space = font.glyph[kSpace] != kNoGlyph ? font.glyph[kSpace] : uint16_t(kSpace);
  for (uint32_t c = 0; c < 0x10000; ++c) {
    if (font.glyph[c] != kNoGlyph) continue;
    uint16_t g = kNoGlyph;
    // A presentation form the font lacks: the letter's nearest form it has.
    const uint32_t base = presentationbase(c);
    const int joins = presentationjoins(c);
    if (base != 0) g = joins >= 0 ? font.form[base - kFirstFormLetter][joins] : font.glyph[base];
    if (g == kNoGlyph) g = digitglyph(font, c);
    if (g == kNoGlyph && (zerowidth(c) || c == 0)) g = space;
    // Without a map entry the kernel shows ASCII by its own code.
    if (g == kNoGlyph && c < 0x80 && c < usable) g = static_cast<uint16_t>(c);
    font.glyph[c] = g != kNoGlyph ? g : font.replacement;
  }
  buildformglyphs(font, true);
}

}  // namespace vizo::transform
