// The UTF-8 kit: Debian's 512-glyph Arabic font as it is, with what Persian text needs and
// the font lacks (the digits above all) rendered where the font shows nothing of its own:
// positions its Unicode table never names, then positions whose glyph repeats an earlier
// one (their names move there).
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cells.h"
#include "kit.h"

namespace kit {

int buildunicodekit(const Font& arabic, const Typeface& reference, UnicodeKit& kit,
                    std::string& err) {
  if (arabic.count <= 0 || arabic.height <= 0) {
    err = "the font has no glyphs";
    return -1;
  }
  if (!reference.isopen()) {
    err = "no reference face to render the missing glyphs from";
    return -1;
  }
  kit = UnicodeKit{};
  Font& font = kit.font;
  font = arabic;
  const int gb = font.glyphBytes();
  auto bitmap = [&](int g) { return std::vector<uint8_t>(font.glyph(g), font.glyph(g) + gb); };

  std::vector<int> unnamed, repeats;
  std::map<std::vector<uint8_t>, int> first;  // a named glyph's bitmap -> its position
  for (int g = 0; g < font.count; ++g) {
    if (font.unicode[size_t(g)].empty()) {
      unnamed.push_back(g);
      continue;
    }
    auto [it, added] = first.emplace(bitmap(g), g);
    if (!added) repeats.push_back(g);
  }
  // Repeats are taken from the top down, so that the lower positions keep their names.
  std::reverse(repeats.begin(), repeats.end());
  size_t nextUnnamed = 0, nextRepeat = 0;
  auto takeposition = [&]() -> int {
    if (nextUnnamed < unnamed.size()) return unnamed[nextUnnamed++];
    if (nextRepeat == repeats.size()) return -1;
    const int g = repeats[nextRepeat++];
    const int same = first.at(bitmap(g));
    std::vector<char32_t>& names = font.unicode[size_t(same)];
    names.insert(names.end(), font.unicode[size_t(g)].begin(), font.unicode[size_t(g)].end());
    font.unicode[size_t(g)].clear();
    kit.report.push_back("freed: " + pos(g) + ", the glyph of " + pos(same) +
                         ", which takes its names");
    return g;
  };

  // What Persian text needs that Debian's fonts lack, rendered from the reference face: the
  // digits as tall as the font's own; hamza above and below (the ezafe of خانهٔ, which the
  // kernel gives a cell of its own) where they stand over and under a letter; the Arabic
  // percent sign and separators with the digits.
  const DigitChoice digits = choosedigits(reference, arabic, "fa");
  const CellStyle letters = letterstyle(reference, font.width, font.height, &arabic);
  kit.report.push_back("rendered from " + reference.path());
  kit.report.push_back("digits: " + describe(digits));
  std::vector<char32_t> wanted;
  for (char32_t d = 0; d < 10; ++d) wanted.push_back(0x06F0 + d);
  for (char32_t d = 0; d < 10; ++d) wanted.push_back(0x0660 + d);
  wanted.insert(wanted.end(), {0x0654, 0x0655, 0x066A, 0x066B, 0x066C});
  for (char32_t u : wanted) {
    if (font.find(u) >= 0) continue;
    std::vector<uint8_t> drawn;
    Rendition rendition{u, -1, {}, {}};
    if (reference.shape(u, 0, "fa", rendition.shape))
      drawn = drawsign(reference, rendition.shape, numberchar(u) ? digits.style : letters,
                       &rendition.placement);
    if (drawn.empty()) {
      kit.report.push_back("missing: " + hex(u) + ": nothing to draw it from");
      continue;
    }
    // A glyph rendered already (a Persian digit as the Arabic-Indic one) is shared.
    int g = -1;
    for (int h = 0; h < font.count && g < 0; ++h)
      if (!font.unicode[size_t(h)].empty() && bitmap(h) == drawn) g = h;
    if (g < 0) {
      g = takeposition();
      if (g < 0) {
        kit.report.push_back("unplaced: " + hex(u) + ": no free position");
        continue;
      }
      std::copy(drawn.begin(), drawn.end(), font.bits.begin() + g * gb);
      rendition.position = g;
      kit.renditions.push_back(rendition);
    }
    font.unicode[size_t(g)].push_back(u);
    kit.report.push_back("rendered: " + hex(u) + " at " + pos(g));
  }
  return 0;
}

int checkdigits(const Font& font, const std::vector<char32_t>& zeros, std::string& err) {
  for (char32_t zero : zeros) {
    std::map<std::vector<uint8_t>, char32_t> seen;
    for (char32_t d = 0; d < 10; ++d) {
      const int g = font.find(zero + d);
      if (g < 0) {
        err = "the digit " + hex(zero + d) + " has no glyph";
        return -1;
      }
      std::vector<uint8_t> b(font.glyph(g), font.glyph(g) + font.glyphBytes());
      auto [it, added] = seen.emplace(b, zero + d);
      if (!added) {
        err = "the digits " + hex(it->second) + " and " + hex(zero + d) + " have the same glyph";
        return -1;
      }
    }
  }
  return 0;
}

}  // namespace kit
