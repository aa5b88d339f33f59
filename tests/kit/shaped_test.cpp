// A kit's glyph map driving the mirror's shaping: a Persian sentence in visual order comes
// out with every letter drawn in the form its neighbours call for.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "kit.h"
#include "vizo/records.h"
#include "vizo/transform.h"

namespace {

// The joining of U+0621..U+06FF that the sentences use: 'D' joins both sides, 'R' only the
// letter before it.
char joining(char32_t u) {
  switch (u) {
    case 0x0627:
    case 0x062F:
    case 0x0631:
    case 0x0632:
    case 0x0648:
    case 0x0698:
    case 0x0622:
    case 0x0630:
      return 'R';
    case 0x0020:
      return 'U';
    default:
      return 'D';
  }
}

struct Case {
  const char* charset;
  std::u32string sentence;  // logical order
};

class Shaped : public ::testing::TestWithParam<Case> {};

TEST_P(Shaped, PersianSentenceIsJoined) {
  std::string path = std::string(VIZO_CONSOLEFONTS) + "/Arabic-VGA16.psf.gz";
  kit::Font font;
  std::string err;
  if (kit::readfont(path.c_str(), font, err) != 0) GTEST_SKIP() << err;
  kit::Charset cs;
  ASSERT_EQ(kit::loadcharset(GetParam().charset, cs, err), 0);
  kit::Kit k;
  ASSERT_EQ(kit::buildkit(font, font, cs, k, err), 0) << err;

  // The glyph map as loadGlyphMap stores it: bytes isolated, final, medial, initial.
  GlyphMap map{};
  for (const kit::GlyphEntry& e : k.entries) {
    auto& m = map.entries[e.code];
    m[0] = e.forms[kit::kIsolated];
    m[1] = e.forms[kit::kFinal];
    m[2] = e.forms[kit::kMedial];
    m[3] = e.forms[kit::kInitial];
  }

  const std::u32string& text = GetParam().sentence;
  const int n = int(text.size()) + 2;  // a blank on either side
  std::vector<uint8_t> line(size_t(2 * n), 0x07);
  for (int i = 0; i < n; ++i) line[size_t(2 * i)] = ' ';
  for (size_t i = 0; i < text.size(); ++i) {
    int byte = -1;
    for (int b = 0; b < 256; ++b)
      if (cs.defined[b] && cs.code[b] == text[i] && byte < 0) byte = b;
    ASSERT_GE(byte, 0) << "U+" << std::hex << unsigned(text[i]);
    line[size_t(2 * (n - 2 - int(i)))] = uint8_t(byte);  // right to left: reversed
  }
  {
    std::lock_guard<std::mutex> hold(stateLock);
    liveSettings.glyphMap = &map;
    shapeline(line.data(), 2 * n);
    liveSettings.glyphMap = nullptr;
  }

  for (size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    if (joining(u) == 'U') continue;
    bool before = i > 0 && joining(text[i - 1]) == 'D';
    bool after = joining(u) == 'D' && i + 1 < text.size() && joining(text[i + 1]) != 'U';
    int form = before && after ? kit::kMedial
               : before        ? kit::kFinal
               : after         ? kit::kInitial
                               : kit::kIsolated;
    std::array<char32_t, 4> codes;
    ASSERT_TRUE(kit::presentationcodes(u, codes));
    int g = font.find(codes[form]);
    ASSERT_GE(g, 0);
    int p = line[size_t(2 * (n - 2 - int(i)))];
    // Identical, or a look-alike the report names (at most two pixels apart).
    EXPECT_LE(kit::pixeldiff(font.glyph(g), k.font.glyph(p), font.glyphBytes()), 2)
        << "letter " << i << " U+" << std::hex << unsigned(u) << " " << kit::formname(form);
  }
  for (int i = 0; i < n; ++i) EXPECT_EQ(line[size_t(2 * i + 1)], 0x07);  // attributes kept
}

// سلام دنیا پیک چوب ژاله گل: CP1256 writes the Persian yeh as the Arabic one.
INSTANTIATE_TEST_SUITE_P(
    Sets, Shaped,
    ::testing::Values(Case{"CP1256",
                           U"\u0633\u0644\u0627\u0645 \u062F\u0646\u064A\u0627 "
                           U"\u067E\u064A\u06A9 \u0686\u0648\u0628 "
                           U"\u0698\u0627\u0644\u0647 \u06AF\u0644"},
                      Case{"ISIRI-3342",
                           U"\u0633\u0644\u0627\u0645 \u062F\u0646\u06CC\u0627 "
                           U"\u067E\u06CC\u06A9 \u0686\u0648\u0628 "
                           U"\u0698\u0627\u0644\u0647 \u06AF\u0644"},
                      Case{"ISO-8859-6",
                           U"\u0633\u0644\u0627\u0645 \u062F\u0646\u064A\u0627 "
                           U"\u0628\u064A\u0643 \u062C\u0648\u0628"}),
    [](const ::testing::TestParamInfo<Case>& param) {
      std::string s = param.param.charset;
      for (char& c : s)
        if (c == '-') c = '_';
      return s;
    });

}  // namespace
