// Digits a reader tells apart: in every kit the build made, at every size, each Persian and
// Arabic-Indic digit the kit names has a glyph, no two of a set are alike, and the closest
// two differ by more than the few pixels that let ۴ pass for ۳ in the hand-drawn kit.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/kit/cells.h"
#include "tools/kit/kit.h"

namespace {

// The kits' fonts in the build, by name.
std::vector<std::string> builtkits() {
  std::vector<std::string> names;
  if (DIR* d = opendir(VIZO_KIT_DIR)) {
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".psf") == 0) names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

// The digit sets a kit must hold whole: the UTF-8 kits both (Hebrew none), the 8-bit kits
// those of their set (ISIRI 3342 the Persian digits).
std::vector<char32_t> setsof(const std::string& name) {
  if (name.rfind("utf-8-he-", 0) == 0) return {};
  if (name.rfind("utf-8-", 0) == 0) return {0x06F0, 0x0660};
  if (name.rfind("isiri3342-", 0) == 0) return {0x06F0};
  return {};
}

TEST(Digits, EveryBuiltKitTellsItsDigitsApart) {
  const std::vector<std::string> names = builtkits();
  ASSERT_GT(names.size(), 40u) << "the kits are built into " << VIZO_KIT_DIR;
  int sets = 0;
  for (const std::string& name : names) {
    kit::Font font;
    std::string err;
    ASSERT_EQ(kit::readfont((std::string(VIZO_KIT_DIR) + "/" + name).c_str(), font, err), 0) << err;
    const std::vector<char32_t> zeros = setsof(name);
    EXPECT_EQ(kit::checkdigits(font, zeros, err), 0) << name << ": " << err;
    for (char32_t zero : zeros) {
      ++sets;
      int closest = -1;
      for (char32_t a = 0; a < 10; ++a)
        for (char32_t b = a + 1; b < 10; ++b) {
          const int ga = font.find(zero + a), gb = font.find(zero + b);
          if (ga < 0 || gb < 0) continue;
          const int d =
              kit::glyphdistance(kit::Bitmap(font.glyph(ga), font.glyph(ga) + font.glyphBytes()),
                                 kit::Bitmap(font.glyph(gb), font.glyph(gb) + font.glyphBytes()),
                                 font.width, font.height);
          if (closest < 0 || d < closest) closest = d;
        }
      EXPECT_GT(closest, 4) << name << ": two digits from " << kit::hex(zero) << " are " << closest
                            << " apart";
    }
  }
  EXPECT_GT(sets, 60);
}

// The check itself: a missing digit and two alike each fail it, saying which.
TEST(Digits, TheCheckNamesAMissingDigitAndTwoAlike) {
  kit::Font font;
  std::string err;
  ASSERT_EQ(kit::readfont(VIZO_KIT_DIR "/utf-8-16.psf", font, err), 0) << err;
  ASSERT_EQ(kit::checkdigits(font, {0x06F0, 0x0660}, err), 0) << err;

  kit::Font alike = font;
  const int three = alike.find(0x06F3), four = alike.find(0x06F4);
  ASSERT_GE(three, 0);
  ASSERT_GE(four, 0);
  std::copy(alike.glyph(three), alike.glyph(three) + alike.glyphBytes(),
            alike.bits.begin() + four * alike.glyphBytes());
  EXPECT_EQ(kit::checkdigits(alike, {0x06F0}, err), -1);
  EXPECT_EQ(err, "the digits U+06F3 and U+06F4 have the same glyph");

  kit::Font missing = font;
  auto& names = missing.unicode[size_t(missing.find(0x0662))];
  names.erase(std::find(names.begin(), names.end(), char32_t(0x0662)));
  EXPECT_EQ(kit::checkdigits(missing, {0x06F0}, err), 0) << "the Persian set is whole";
  EXPECT_EQ(kit::checkdigits(missing, {0x06F0, 0x0660}, err), -1);
  EXPECT_EQ(err, "the digit U+0662 has no glyph");
}

}  // namespace
