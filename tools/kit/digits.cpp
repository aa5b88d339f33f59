// Persian and Arabic-Indic digits drawn by hand: no Debian console font has them. Each is
// drawn at the heights of the European digits of Debian's Arabic-VGA fonts (10 rows in
// the 16-line fonts, 7 in the 8-line one), made one row shorter for the 14-line fonts and
// twice as large for the 16-pixel-wide ones, and stands on the European digits' baseline.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kit.h"

namespace kit {

namespace {

constexpr int kTall = 10, kShort = 7;

struct Drawing {
  char32_t code;  // Arabic-Indic, or Persian where its shape differs
  const char* tall[kTall];
  const char* shortRows[kShort];
};

// clang-format off
constexpr Drawing kDrawings[] = {
    {0x0660, {"........", "........", "........", "........", "...##...",
              "..####..", "...##...", "........", "........", "........"},
             {"........", "........", "........", "..##....", "..##....", "........", "........"}},
    {0x0661, {"..##....", "..##....", "...##...", "...##...", "...##...",
              "...##...", "...##...", "...##...", "...##...", "...##..."},
             {".##.....", "..##....", "..##....", "..##....", "..##....", "..##....", "..##...."}},
    {0x0662, {"##...##.", "##..##..", ".####...", ".##.....", "..##....",
              "..##....", "..##....", "..##....", "..##....", "..##...."},
             {"##..##..", "##.##...", ".###....", ".##.....", "..##....", "..##....", "..##...."}},
    {0x0663, {"##.#.##.", "##.#.#..", ".#####..", ".##.....", "..##....",
              "..##....", "..##....", "..##....", "..##....", "..##...."},
             {"##.#.##.", "##.#.#..", ".#####..", ".##.....", "..##....", "..##....", "..##...."}},
    {0x0664, {"...####.", "..##....", ".##.....", "..###...", ".##.....",
              "##......", "##......", "##....#.", ".##..##.", "..####.."},
             {"..####..", ".##.....", "..###...", ".##.....", "##......", "##...##.", ".#####.."}},
    {0x0665, {"........", "........", "........", "..###...", ".##.##..",
              "##...##.", "##...##.", "##...##.", ".##.##..", "..###..."},
             {"........", "........", ".####...", "##..##..", "##..##..", "##..##..", ".####..."}},
    {0x0666, {"#.......", "##......", ".######.", ".....##.", ".....##.",
              ".....##.", ".....##.", ".....##.", ".....##.", ".....##."},
             {"#.......", "##......", ".#####..", "....##..", "....##..", "....##..", "....##.."}},
    {0x0667, {"##...##.", "##...##.", ".##.##..", ".##.##..", ".##.##..",
              "..###...", "..###...", "..###...", "...#....", "...#...."},
             {"##...##.", "##...##.", ".##.##..", ".##.##..", "..###...", "..###...", "...#...."}},
    {0x0668, {"...#....", "...#....", "..###...", "..###...", "..###...",
              ".##.##..", ".##.##..", ".##.##..", "##...##.", "##...##."},
             {"...#....", "..###...", "..###...", ".##.##..", ".##.##..", "##...##.", "##...##."}},
    {0x0669, {".####...", "##..##..", "##..##..", ".#####..", "....##..",
              "....##..", "....##..", "....##..", "....##..", "....##.."},
             {".###....", "##.##...", "##.##...", ".####...", "...##...", "...##...", "...##..."}},
    // Persian four, five and six; the other Persian digits are the Arabic-Indic ones.
    {0x06F4, {"##.#.##.", ".#.#.##.", ".#####..", "....##..", "...##...",
              "...##...", "...##...", "...##...", "...##...", "...##..."},
             {"##.#.##.", ".#.#.##.", ".#####..", "....##..", "...##...", "...##...", "...##..."}},
    {0x06F5, {"........", "........", "...#....", "..###...", ".##.##..",
              "##...##.", "##...##.", "##...##.", "##.#.##.", ".##.##.."},
             {"...#....", "..###...", ".##.##..", "##...##.", "##...##.", "##.#.##.", ".##.##.."}},
    {0x06F6, {".###....", "##.##...", "....##..", "....##..", "...##...",
              "...##...", "..##....", "..##....", ".##.....", ".##....."},
             {".###....", "##.##...", "...##...", "...##...", "..##....", "..##....", ".##....."}},
};
// clang-format on

const Drawing* drawingof(char32_t u) {
  if (u >= 0x06F0 && u <= 0x06F9 && u != 0x06F4 && u != 0x06F5 && u != 0x06F6) u -= 0x06F0 - 0x0660;
  for (const Drawing& d : kDrawings)
    if (d.code == u) return &d;
  return nullptr;
}

// The rows of a drawing at the height wanted: the tall one, the tall one less the lowest row
// that repeats the one above it, or the short one.
std::vector<const char*> rowsfor(const Drawing& d, int height) {
  if (height < kTall - 1) return std::vector<const char*>(d.shortRows, d.shortRows + kShort);
  std::vector<const char*> rows(d.tall, d.tall + kTall);
  if (height >= kTall) return rows;
  int drop = kTall - 1;
  for (int r = kTall - 1; r > 0; --r)
    if (std::string(rows[size_t(r)]) == rows[size_t(r - 1)]) {
      drop = r;
      break;
    }
  rows.erase(rows.begin() + drop);
  return rows;
}

}  // namespace

bool drawndigit(char32_t u) {
  return drawingof(u) != nullptr;
}

std::vector<uint8_t> drawndigit(const Font& base, char32_t u) {
  const Drawing* d = drawingof(u);
  const int scale = base.width / 8;
  if (!d || base.width % 8 != 0 || scale < 1 || scale > 2) return {};
  // The rows the font's own digits take.
  int top = base.height, bottom = -1;
  for (char32_t c = '0'; c <= '9'; ++c) {
    const int g = base.find(c);
    if (g < 0) continue;
    for (int r = 0; r < base.height; ++r)
      for (int i = 0; i < base.rowBytes; ++i)
        if (base.glyph(g)[r * base.rowBytes + i])
          top = std::min(top, r), bottom = std::max(bottom, r);
  }
  if (bottom < 0) top = 0, bottom = base.height - 1;
  const std::vector<const char*> rows = rowsfor(*d, (bottom - top + 1) / scale);
  const int height = int(rows.size()) * scale;
  const int first = std::max(0, bottom + 1 - height);
  std::vector<uint8_t> bits(size_t(base.glyphBytes()), 0);
  for (int r = 0; r < height && first + r < base.height; ++r)
    for (int c = 0; c < 8 * scale; ++c)
      if (rows[size_t(r / scale)][c / scale] == '#')
        bits[size_t((first + r) * base.rowBytes + c / 8)] |= uint8_t(0x80 >> (c % 8));
  return bits;
}

}  // namespace kit
