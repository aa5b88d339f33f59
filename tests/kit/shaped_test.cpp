// A kit's glyph map driving the mirror's shaping: a Persian sentence in visual order comes
// out with every letter drawn in the form its neighbours call for, glyph for glyph.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "drawing.h"
#include "reference.h"
#include "tools/kit/kit.h"
#include "vizo/constants.h"
#include "vizo/transform.h"
#include "vizo/unicode.h"

using namespace vizo;
using namespace vizo::transform;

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

// The glyph map's slot of each kit form: loadGlyphMap stores isolated, final, medial, initial.
constexpr int kSlot[4] = {0, 3, 2, 1};  // indexed by kit::Form

using kit::hex;
std::vector<uint8_t> glyph(const kit::Font& f, int g) {
  return std::vector<uint8_t>(f.glyph(g), f.glyph(g) + f.glyphBytes());
}

// What the kit's report says draws this form of the letter instead of its own glyph: the
// presentation code point (hex digits) of the form it shares, or the position ("0x..") of
// the text glyph or stand-in form; "" when the report names none.
std::string reported(const kit::Kit& k, int form, char32_t letter, char32_t code) {
  const std::string head =
      std::string(kit::formname(form)) + " form of " + hex(letter) + " (" + hex(code) + ")";
  for (const std::string& r : k.report) {
    if (r.rfind("shared: " + head + " drawn by ", 0) == 0) {
      const std::string by = r.substr(r.find(" drawn by ") + 10);
      const size_t at = by.find(" at 0x");
      if (by.rfind("the glyph of ", 0) == 0 && at != std::string::npos) return by.substr(at + 4, 4);
      const size_t paren = by.find("(U+");
      if (paren != std::string::npos) return by.substr(paren + 3, by.find(')', paren) - paren - 3);
    }
    for (const char* kind : {"missing: ", "unplaced: "}) {
      if (r.rfind(kind + head + ":", 0) == 0) {
        const size_t at = r.rfind("drawn by 0x");
        if (at != std::string::npos) return r.substr(at + 9, 4);
      }
    }
  }
  return "";
}

struct Case {
  const char* charset;
  std::u32string sentence;  // logical order
};

// The kit of the case's set, Arabic-VGA16 both its base font and its Arabic one.
class Shaped : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const std::string path = std::string(VIZO_CONSOLEFONTS) + "/Arabic-VGA16.psf.gz";
    std::string err;
    if (kit::readfont(path.c_str(), font, err) != 0) GTEST_SKIP() << err;
    ASSERT_EQ(kit::loadcharset(GetParam().charset, cs, err), 0);
    ASSERT_EQ(kit::buildkit(font, font, cs, referenceface(), k, err), 0) << err;
  }

  kit::Font font;
  kit::Charset cs;
  kit::Kit k;
};

TEST_P(Shaped, PersianSentenceIsJoined) {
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
  const std::vector<uint8_t> line0 = line;
  { shapeline(line.data(), 2 * n, map); }

  for (size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    if (joining(u) == 'U') continue;
    bool before = i > 0 && joining(text[i - 1]) == 'D';
    bool after = joining(u) == 'D' && i + 1 < text.size() && joining(text[i + 1]) != 'U';
    int form = before && after ? kit::kMedial
               : before        ? kit::kFinal
               : after         ? kit::kInitial
                               : kit::kIsolated;
    const std::string what =
        "letter " + std::to_string(i) + " " + hex(u) + " " + kit::formname(form);
    const int p = line[size_t(2 * (n - 2 - int(i)))];
    // The shaping picked the glyph-map entry of that form ...
    const int code = line0[size_t(2 * (n - 2 - int(i)))];
    EXPECT_EQ(p, map.entries[code][kSlot[form]]) << what;
    // ... and that entry draws the form: the source font's glyph of its presentation form,
    // bit for bit, unless the kit's report names what draws it instead.
    std::array<char32_t, 4> codes;
    ASSERT_TRUE(kit::presentationcodes(u, codes));
    const std::string named = reported(k, form, u, codes[form]);
    if (named.empty()) {
      const int g = font.find(codes[form]);
      ASSERT_GE(g, 0) << what << ": the font has no " << hex(codes[form]);
      EXPECT_EQ(glyph(font, g), glyph(k.font, p)) << what << ": drawn at " << kit::pos(p);
    } else if (named.rfind("0x", 0) == 0) {
      EXPECT_EQ(kit::pos(p), named) << what;  // a text glyph, or a stand-in form
    } else {
      const int g = font.find(char32_t(std::stoul(named, nullptr, 16)));
      ASSERT_GE(g, 0) << what;
      EXPECT_EQ(glyph(font, g), glyph(k.font, p)) << what << ": shared with U+" << named;
    }
  }
  for (int i = 0; i < n; ++i) EXPECT_EQ(line[size_t(2 * i + 1)], 0x07);  // attributes kept
}

// The kit's text never reads as frames: its font maps box-drawing characters only to glyphs
// that are the set's own characters too ('/' for U+2571 and the like), so paths and words
// stay whole in segments.
TEST_P(Shaped, KitTextHasNoFrames) {
  int boxes = 0;
  for (int g = 0; g < k.font.count; ++g)
    for (char32_t u : k.font.unicode[size_t(g)]) boxes += u >= 0x2500 && u <= 0x259F;
  auto glyphs = std::make_unique<FontGlyphs>();
  drawingtable(k.font, *glyphs, 0);
  const std::string name = GetParam().charset;
  const int charset = name == "CP1256"       ? kCharsetCp1256
                      : name == "ISIRI-3342" ? kCharsetIsiri3342
                                             : kCharsetIso88596;
  EXPECT_GT(boxes, 0);  // the case this is about
  EXPECT_EQ(framesof(*glyphs, charset), FrameGlyphs{});
}

// سلام دنیا پیک چوب ژاله گل حجم برج پنج سپس چپ دم: every form of JEEM, MEEM and PEH, whose
// forms differ by a pixel or two. CP1256 writes the Persian yeh as the Arabic one.
INSTANTIATE_TEST_SUITE_P(
    Sets, Shaped,
    ::testing::Values(Case{"CP1256",
                           U"\u0633\u0644\u0627\u0645 \u062F\u0646\u064A\u0627 "
                           U"\u067E\u064A\u06A9 \u0686\u0648\u0628 "
                           U"\u0698\u0627\u0644\u0647 \u06AF\u0644"
                           U" \u062D\u062C\u0645 \u0628\u0631\u062C \u067E\u0646\u062C "
                           U"\u0633\u067E\u0633 \u0686\u067E \u062F\u0645"},
                      Case{"ISIRI-3342",
                           U"\u0633\u0644\u0627\u0645 \u062F\u0646\u06CC\u0627 "
                           U"\u067E\u06CC\u06A9 \u0686\u0648\u0628 "
                           U"\u0698\u0627\u0644\u0647 \u06AF\u0644"
                           U" \u062D\u062C\u0645 \u0628\u0631\u062C \u067E\u0646\u062C "
                           U"\u0633\u067E\u0633 \u0686\u067E \u062F\u0645"},
                      Case{"ISO-8859-6",
                           U"\u0633\u0644\u0627\u0645 \u062F\u0646\u064A\u0627 "
                           U"\u0628\u064A\u0643 \u062C\u0648\u0628"
                           U" \u062D\u062C\u0645 \u0628\u0631\u062C \u062F\u0645"}),
    [](const ::testing::TestParamInfo<Case>& param) {
      std::string s = param.param.charset;
      for (char& c : s)
        if (c == '-') c = '_';
      return s;
    });

}  // namespace
