// How a scalable font's glyphs are laid into console cells: one style per face and cell
// size, chosen for legibility at that size, and the drawing of letters, digits and signs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render.h"

namespace kit {

struct Font;

using Bitmap = std::vector<uint8_t>;

struct CellStyle {
  int width = 8, height = 16;
  double scale = 0;     // pixels per font unit, vertically
  double aspect = 1;    // horizontal scale over vertical, before a wide glyph is narrowed
  double baseline = 0;  // pixels from the cell's top
  double threshold = 0.5;
  double embolden = 0;
  int hinting = 0;            // as in Placement
  int gap = 1;                // blank columns a glyph that joins nothing leaves beside it
  std::vector<int> joinRows;  // rows at which a joined letter meets the cell's edge
};

// Letters: the face's alef to the depth of its reh (or of its Hebrew lamed to the depth of
// its final kaf) fill the cell, and a letter that would still leave it is made smaller
// about the baseline. Where base (a console font, or nullptr) has a tatweel, its joining
// rows are kept, so that drawn forms join the font's own letters; else the face's tatweel
// gives them.
CellStyle letterstyle(const Typeface& face, int width, int height, const Font* base);

// A letter in the form that joins the sides asked for (kJoins* bits): narrowed to the cell
// when wide, against the edges it joins, its joining stroke carried to those edges.
// Each drawing gives the placement it used in used, when asked.
Bitmap drawletter(const Typeface& face, const Shape& s, int joins, const CellStyle& st,
                  Placement* used = nullptr);
// A digit, sign or mark: narrowed to the cell when wide, centred in it.
Bitmap drawsign(const Typeface& face, const Shape& s, const CellStyle& st,
                Placement* used = nullptr);

// How far apart two glyphs look: the pixels in which they differ, with the one shifted by
// up to a pixel each way where that makes them closer. A glyph moved by a pixel is the same
// shape; a stroke or a tooth more is not.
int glyphdistance(const Bitmap& a, const Bitmap& b, int width, int height);

// The Persian and Arabic-Indic digits and the signs of numbers (percent sign, decimal and
// thousands separators): drawn in the digits' style.
inline bool numberchar(char32_t u) {
  return (u >= 0x06F0 && u <= 0x06F9) || (u >= 0x0660 && u <= 0x066C);
}

// The rendering of a face's digits chosen for base's cells: among thresholds, emboldenings,
// sizes (up to a fifth taller than base's European digits, within the cell) and hinting, the
// one whose two closest digits of a set lie farthest apart, and how far that is.
struct DigitChoice {
  CellStyle style;
  int distance = -1;  // glyphdistance of the closest pair
  int pixels = 0;     // the pixels in which that pair differs
  char32_t closeA = 0, closeB = 0;
  double rows = 0;  // the tallest digit's height
};
DigitChoice choosedigits(const Typeface& face, const Font& base, const std::string& lang);
// "11.0 rows tall, threshold 0.4, emboldened 0.25 px, unhinted: closest U+06F2 and U+06F3,
// 16 apart (17 pixels differ)"
std::string describe(const DigitChoice& choice);

// A glyph a kit rendered, for its glyph page: where it went, and how, so that the page can
// set the reference face's own rendering of it beside it.
struct Rendition {
  char32_t code;  // what it draws (a letter in a form: the form's name in the kit's table)
  int position;
  Shape shape;
  Placement placement;
};
// The page: each rendition enlarged zoom times, the face's own grey rendering of it at that
// size beside it, labelled with its code point in the kit's own Latin glyphs. 0, or -1.
int writepage(const char* path, const Font& kit, const Typeface& face,
              const std::vector<Rendition>& renditions, int zoom);

}  // namespace kit
