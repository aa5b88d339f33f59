// The hot keys' label on the mirror: a few cells of row 0 replaced as the row is written,
// so that the next refresh after its time takes it away again by writing the row alone.
#include "vizo/label.h"

#include <cstdint>
#include <cstring>

#include "device/device.h"
#include "vizo/mirror.h"
#include "vizo/unicode.h"

namespace vizo::mirror {

namespace {

// The reverse of the console's default white on black; fixed rather than taken from the
// cells beneath, so that the label reads the same over any line.
constexpr uint8_t kReverseVideo = 0x70;
constexpr uint16_t kFramebufferHiFont = 0x100;

}  // namespace

void drawlabel(const Label& label, const FontGlyphs& font, uint8_t* cells, int columns,
               int cursorColumn, int cursorRow) {
  int labelWidth = 0;
  const char* text = label.text(&labelWidth);
  if (labelWidth == 0 || columns <= 0) return;
  const int width = labelWidth < columns ? labelWidth : columns;
  const int cursor = cursorColumn < columns ? cursorColumn : columns - 1;
  auto covers = [&](int start) {
    return cursorRow == 0 && cursor >= start && cursor < start + width;
  };
  int start = columns - width;
  if (covers(start)) start = 0;
  if (covers(start)) return;

  // The attribute as the kernel keeps it for the own VT's font: a framebuffer with a
  // 512-glyph font holds the colours one bit higher, and one bit of it is the glyph's ninth.
  const uint8_t hiBit = static_cast<uint8_t>(font.hiFontMask >> 8);
  const uint8_t colours = font.hiFontMask == kFramebufferHiFont
                              ? static_cast<uint8_t>(kReverseVideo << 1)
                              : kReverseVideo;
  uint8_t* cell = cells + 2 * start;
  for (int i = 0; i < width; ++i, cell += 2) {
    const uint16_t g = font.glyph[static_cast<unsigned char>(text[i])];
    cell[0] = static_cast<uint8_t>(g & 0xFF);
    cell[1] = static_cast<uint8_t>((colours & ~hiBit) | ((g & 0x100) ? hiBit : 0));
  }
}

}  // namespace vizo::mirror
