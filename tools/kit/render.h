// Glyphs from a scalable font: HarfBuzz chooses the glyphs that draw a character in a
// joining form, in its language's own style (Urdu digits, say); FreeType rasterises them
// into a console cell.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kit {

// The sides a letter joins, as bits: its right neighbour (in right-to-left text the letter
// before it) and its left one. The value is the form's number as the Unicode tables and the
// mirror count them: 0 isolated, 1 final, 2 initial, 3 medial.
constexpr int kJoinsRight = 1, kJoinsLeft = 2;

// A character's glyphs in font units, the pen at 0 on the baseline.
struct Shape {
  struct Piece {
    unsigned glyph;
    int dx, dy;
  };
  std::vector<Piece> pieces;
  int advance = 0;
  int xMin = 0, yMin = 0, xMax = 0, yMax = 0;  // the ink's box; all 0 when it has none
  bool inked() const { return xMax > xMin && yMax > yMin; }
};

// Where a shape goes in a cell: pixels per font unit, and the pen's place in the cell.
struct Placement {
  double sx = 0, sy = 0;
  double x = 0;         // pixels from the cell's left edge
  double baseline = 0;  // pixels from the cell's top
  int hinting = 0;      // 0 none; 1 FreeType's light hinting
};

class Typeface {
 public:
  Typeface();
  ~Typeface();
  Typeface(const Typeface&) = delete;
  Typeface& operator=(const Typeface&) = delete;

  int open(const char* path, std::string& err);  // 0, or -1 with a message in err
  bool isopen() const;
  const std::string& path() const;
  // The glyphs of u joined on the sides asked for (kJoins* bits), in the style of lang (a
  // BCP 47 tag such as "ur"; empty for the font's default); false if the font lacks u.
  bool shape(char32_t u, int joins, const std::string& lang, Shape& out) const;
  // The cell's coverage, 0 to 255 a pixel, row by row from the top; every stroke made
  // embolden pixels wider.
  std::vector<uint8_t> coverage(const Shape& s, const Placement& p, int width, int height,
                                double embolden) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A console glyph (rows of (width + 7) / 8 bytes, leftmost pixel in the top bit) from
// coverage: a pixel is ink from threshold (0 to 1) up, and a blob that the threshold would
// erase altogether (a dot at a small size) keeps its most covered pixel.
std::vector<uint8_t> inkof(const std::vector<uint8_t>& coverage, int width, int height,
                           double threshold);

// PNG files, 8-bit grey, row by row from the top. 0, or -1.
int writepng(const char* path, int width, int height, const std::vector<uint8_t>& px);

}  // namespace kit
