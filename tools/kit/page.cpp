// A kit's glyph page: what it rendered, enlarged, beside the reference face's own rendering.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cells.h"
#include "kit.h"

namespace kit {

namespace {

// The drawing calls clip against width and height, not against px.size(), so px must hold width *
// height bytes before the first of them.
struct Canvas {
  int width, height;
  std::vector<uint8_t> px;  // grey, 255 white
  // Clips the rectangle to the canvas, so one that hangs over an edge is cut and one wholly
  // outside draws nothing; glyph and text get their bounds checks from here.
  void fill(int x, int y, int w, int h, uint8_t v) {
    for (int r = std::max(0, y); r < std::min(height, y + h); ++r)
      for (int c = std::max(0, x); c < std::min(width, x + w); ++c) px[size_t(r * width + c)] = v;
  }
  // A console glyph, each pixel a zoom x zoom square, on a pale cell.
  void glyph(const Font& f, const uint8_t* bits, int x, int y, int zoom) {
    fill(x, y, f.width * zoom, f.height * zoom, 232);
    for (int r = 0; r < f.height; ++r)
      for (int c = 0; c < f.width; ++c)
        if (bits[r * f.rowBytes + c / 8] & (0x80 >> (c % 8)))
          fill(x + c * zoom, y + r * zoom, zoom, zoom, 0);
  }
  void text(const Font& f, const std::string& s, int x, int y) {
    for (char ch : s) {
      // Each byte is looked up as a code point of its own. The cast keeps a byte from 0x80 up from
      // turning negative, and then into a huge code, where char is signed.
      const int g = f.find(char32_t(static_cast<unsigned char>(ch)));
      if (g >= 0)
        for (int r = 0; r < f.height; ++r)
          for (int c = 0; c < f.width; ++c)
            if (f.glyph(g)[r * f.rowBytes + c / 8] & (0x80 >> (c % 8))) fill(x + c, y + r, 1, 1, 0);
      // The pen moves on even when the font lacks the character, so the rest of the label keeps
      // its columns.
      x += f.width;
    }
  }
};

}  // namespace

int writepage(const char* path, const Font& kit, const Typeface& face,
              const std::vector<Rendition>& renditions, int zoom) {
  const int cw = kit.width * zoom, ch = kit.height * zoom;
  // With an 8 x 16 font at zoom 4, cw is 32 and ch 64, so a box is 84 by 92: two cells, the gaps,
  // and one line of label under them.
  const int boxW = 2 * cw + 3 * zoom + 8, boxH = ch + kit.height + 12;
  const int columns = std::max(1, std::min(int(renditions.size()), 1600 / boxW));
  // Rounds up, so a last row that is only partly filled still gets its height.
  const int rows = (int(renditions.size()) + columns - 1) / columns;
  Canvas page{columns * boxW + 8, rows * boxH + 8, {}};
  page.px.assign(size_t(page.width * page.height), 255);
  for (size_t i = 0; i < renditions.size(); ++i) {
    const Rendition& r = renditions[i];
    const int x = 8 + int(i) % columns * boxW, y = 8 + int(i) / columns * boxH;
    page.glyph(kit, kit.glyph(r.position), x, y, zoom);
    // The face's own rendering of the same outline, placed alike, zoom times finer.
    Placement fine = r.placement;
    // Scale and pen grow by the same factor as the cell, so the outline falls where it does in the
    // enlarged glyph; hinting is off, as it would refit the outline to the finer grid.
    fine.sx *= zoom, fine.sy *= zoom, fine.x *= zoom, fine.baseline *= zoom, fine.hinting = 0;
    const std::vector<uint8_t> grey = face.coverage(r.shape, fine, cw, ch, 0);
    const int gx = x + cw + 2 * zoom;
    page.fill(gx, y, cw, ch, 232);
    for (int yy = 0; yy < ch; ++yy)
      for (int xx = 0; xx < cw; ++xx) {
        const uint8_t v = grey[size_t(yy * cw + xx)];
        // Maps coverage onto the cell's grey: 0 would stay 232, 128 gives 116 and 255 gives 0. The
        // write skips fill's clipping, which holds because boxW leaves room for both cells.
        if (v) page.px[size_t((y + yy) * page.width + gx + xx)] = uint8_t(232 - v * 232 / 255);
      }
    page.text(kit, hex(r.code), x, y + ch + 4);
  }
  return writepng(path, page.width, page.height, page.px);
}

}  // namespace kit
