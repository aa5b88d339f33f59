// The UTF-8 kit: Debian's 512-glyph Arabic font as it is, with what Persian text needs and
// the font lacks (the digits above all) drawn where the font shows nothing of its own:
// positions its Unicode table never names, then positions whose glyph repeats an earlier
// one (their names move there).
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kit.h"

namespace kit {

namespace {

// The glyph of u with its ink moved to the top of the cell (up), else to the bottom.
std::vector<uint8_t> movedmark(const Font& font, char32_t u, bool up) {
  const int g = font.find(u);
  if (g < 0) return {};
  const int rb = font.rowBytes;
  const uint8_t* src = font.glyph(g);
  int top = font.height, bottom = -1;
  for (int r = 0; r < font.height; ++r)
    for (int i = 0; i < rb; ++i)
      if (src[r * rb + i]) top = std::min(top, r), bottom = std::max(bottom, r);
  if (bottom < 0) return {};
  const int shift = up ? -top : font.height - 1 - bottom;
  std::vector<uint8_t> out(size_t(font.glyphBytes()), 0);
  for (int r = top; r <= bottom; ++r) std::copy_n(src + r * rb, rb, out.begin() + (r + shift) * rb);
  return out;
}

}  // namespace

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

  // What Persian text needs that Debian's fonts lack: the digits, drawn by hand; hamza above
  // and below (the ezafe of خانهٔ), the font's hamza at the top or the bottom of the cell;
  // the Arabic percent sign and separators, by the glyphs of '%' and ','.
  std::vector<char32_t> wanted;
  for (char32_t d = 0; d < 10; ++d) wanted.push_back(0x0660 + d);
  for (char32_t d = 0; d < 10; ++d) wanted.push_back(0x06F0 + d);
  wanted.insert(wanted.end(), {0x0654, 0x0655, 0x066A, 0x066B, 0x066C});
  for (char32_t u : wanted) {
    if (font.find(u) >= 0) continue;
    std::vector<uint8_t> drawn;
    std::string how = "drawn by hand";
    if (drawndigit(u)) {
      drawn = drawndigit(font, u);
    } else if (u == 0x0654 || u == 0x0655) {
      drawn = movedmark(font, 0x0621, u == 0x0654);
      how = std::string("the glyph of U+0621 ") + (u == 0x0654 ? "raised" : "lowered");
    } else {
      const int g = font.find(u == 0x066A ? '%' : ',');
      if (g >= 0) drawn = bitmap(g);
      how = std::string("the glyph of ") + hex(u == 0x066A ? '%' : ',');
    }
    if (drawn.empty()) {
      kit.report.push_back("missing: " + hex(u) + ": nothing to draw it from");
      continue;
    }
    // A glyph drawn already (a Persian digit as the Arabic-Indic one) is shared.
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
    kit.report.push_back("drawn: " + hex(u) + " at " + pos(g) + ", " + how);
  }
  return 0;
}

}  // namespace kit
