// The line pipeline of a Unicode console: its characters come from vcsu as code points,
// are reordered and shaped in Unicode, and are drawn with the glyphs of the own VT's font.
// The stages are pure: they read only their arguments and change only the line and cursor
// they are given, so a refresh can run them on one snapshot of the settings per line.
#pragma once

#include <linux/kd.h>

#include <cstdint>

#include "vizo/constants.h"
#include "vizo/namespaces.h"
#include "vizo/transform.h"

namespace vizo::transform {

inline constexpr uint16_t kNoGlyph = 0xFFFF;

// The letters whose joining forms the drawing knows, and the names a console font gives a
// form that Unicode has no presentation code point for: U+E000 + 4 x (letter - U+0600) +
// the form (0 isolated, 1 final, 2 initial, 3 medial), as the language kits' Unicode tables
// carry them. The kernel keeps such names like any other, so they come with the font's map.
inline constexpr uint32_t kFirstFormLetter = 0x0600;
inline constexpr int kFormLetters = 0x0300;  // U+0600 to U+08FF
inline constexpr uint32_t kPrivateForms = 0xE000;
// On a line, a letter in a form that it has no presentation code point for is held as
// kShapedLetters + 4 x (letter - U+0600) + form: beyond Unicode, so that no character a
// program writes is ever taken for one.
inline constexpr uint32_t kShapedLetters = 0x110000;

// The own VT's font as the Unicode path draws with it, built once per attach from the
// Unicode map that the font transfer copies.
struct FontGlyphs {
  // The glyph each code point of the Basic Multilingual Plane is drawn with, fallbacks
  // resolved: a presentation form the font lacks shows the letter's nearest form that it
  // has (see form), a Persian or Arabic-Indic digit the other script's digit or the
  // European one, a zero-width or joining control a blank, anything else missing the font's
  // U+FFFD (else '?').
  uint16_t glyph[0x10000];
  // The glyph of each letter from U+0600 in each form: the font's presentation form, else
  // its private name for the form, else the nearest form it has (initial and medial stand
  // in for each other, then final, which shares the isolated form's tail; the isolated form
  // is the letter itself).
  uint16_t form[kFormLetters][4];
  uint16_t replacement;  // for code points beyond the table
  // The screen-word bit that selects glyphs 256 to 511 (VT_GETHIFONTMASK): 0x100 on a
  // framebuffer, 0x800 on VGA text, 0 for a 256-glyph font.
  uint16_t hiFontMask;
  // The frames of an 8-bit console drawn with this font, in ISO-8859-6, CP1256 and ISIRI
  // 3342: see framesof.
  FrameGlyphs frames[3]{};
};

// The frames of an 8-bit console in charset drawn with font: the glyphs below 256 that its
// map gives a box-drawing or block character, unless it also gives them the character the
// set has at that byte (a kit draws '/' for U+2571 too) or the set reads that byte as a
// right-to-left letter or an Arabic digit (a PC font's lines are CP1256's letters): the set
// has the last word, as the reordering reads the bytes in it.
const FrameGlyphs& framesof(const FontGlyphs& font, int charset);

// Fills font from a font's Unicode map. Pairs that point past the font's glyphs, or to a
// glyph above 255 when the VT has no high-font bit, are left out.
void buildfontglyphs(FontGlyphs& font, const unipair* pairs, int count, unsigned glyphCount,
                     uint16_t hiFontMask);

// A line of a Unicode console: each cell's code point and attribute byte.
struct UnicodeLine {
  uint32_t chars[kMaxCells];
  uint8_t attrs[kMaxCells];
  int cells = 0;
};

// Joins and shapes the Arabic letters (lam and alef in their joining forms, a cell each).
// With bidi on, the line is first resolved as one paragraph, whose direction its first
// strong character gives, and put into visual order, the cursor mapped when the line holds
// it; with bidi off it is taken as visual-order text, read from the right, so that a cell
// joins the cell on its left as the letter that follows it. Attributes stay in their
// columns.
void shapeunicode(const LineSettings& settings, UnicodeLine& line, LineCursor& cursor);
// Writes the screen cells (glyph byte, attribute) of the line, 2 bytes a cell. A glyph of
// 256 or more sets the font's high bit in the attribute.
void drawunicode(const FontGlyphs& font, const UnicodeLine& line, uint8_t* cells);

// The whole pipeline: the stages as the settings ask, then the drawing into cells.
void transformunicode(const LineSettings& settings, const FontGlyphs& font, UnicodeLine& line,
                      LineCursor& cursor, uint8_t* cells, RowBoxes* boxes = nullptr);

// The base letter of an Arabic presentation form (a lam-alef ligature gives lam) or of a
// letter held in its form (kShapedLetters), or 0.
uint32_t presentationbase(uint32_t codePoint);

}  // namespace vizo::transform
