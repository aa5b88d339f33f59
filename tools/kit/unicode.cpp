// The UTF-8 kit: Debian's 512-glyph Arabic font as it is, with the digits Persian text
// needs drawn where the font shows nothing of its own: positions its Unicode table never
// names, then positions whose glyph repeats an earlier one (their names move there).
#include <algorithm>
#include <map>

#include "kit.h"

namespace kit {

int buildunicodekit(const Font& arabic, UnicodeKit& kit, std::string& err) {
  if (arabic.count <= 0 || arabic.height <= 0) {
    err = "the font has no glyphs";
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

  for (char32_t zero : {char32_t(0x0660), char32_t(0x06F0)}) {
    for (char32_t u = zero; u < zero + 10; ++u) {
      if (font.find(u) >= 0) continue;
      const std::vector<uint8_t> drawn = drawndigit(font, u);
      if (drawn.empty()) {
        err = "cannot draw digits for a font " + std::to_string(font.width) + " pixels wide";
        return -1;
      }
      // A Persian digit that looks as the Arabic-Indic one shares its glyph.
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
      }
      font.unicode[size_t(g)].push_back(u);
      kit.report.push_back("drawn: " + hex(u) + " at " + pos(g) + ", drawn by hand");
    }
  }
  return 0;
}

}  // namespace kit
