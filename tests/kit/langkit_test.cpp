// The kits of the other right-to-left languages: each letter of the language in every form
// it has (ArabicShaping.txt), named by its presentation code point or, where Unicode has
// none, by its private one; the mirror's own drawing finds every form through those names,
// and a form a kit lacks shows as the letter's nearest form, never as the replacement sign.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "drawing.h"
#include "reference.h"
#include "tools/kit/kit.h"
#include "vizo/unicode.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

const kit::Ucd& ucd() {
  static kit::Ucd u;
  if (u.joining.empty()) {
    std::string err;
    kit::loaducd(VIZO_UNICODE_DATA, u, err);
  }
  return u;
}

struct Built {
  kit::UnicodeKit k;
  std::unique_ptr<FontGlyphs> glyphs = std::make_unique<FontGlyphs>();
};

// The glyphs the mirror draws for a logical line, reordering off: the line stands on the
// screen in visual order, right to left, so that its letters join; out[i] is character i's.
std::vector<int> drawn(const FontGlyphs& glyphs, const std::u32string& text) {
  UnicodeLine line;
  const int n = int(text.size());
  line.cells = n;
  for (int i = 0; i < n; ++i) line.chars[i] = text[size_t(n - 1 - i)], line.attrs[i] = 0x07;
  uint8_t cells[2 * kMaxCells];
  LineCursor cursor;
  transformunicode(linesettings(0, 0, 1), glyphs, line, cursor, cells);
  std::vector<int> out;
  for (int i = n - 1; i >= 0; --i) out.push_back(cells[2 * i] | (cells[2 * i + 1] & 1) << 8);
  return out;
}

class LanguageKit : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    lang = kit::findlanguage(GetParam());
    ASSERT_NE(lang, nullptr);
    ASSERT_FALSE(ucd().joining.empty()) << VIZO_UNICODE_DATA << " (install unicode-data)";
    const std::string path = std::string(VIZO_CONSOLEFONTS) + "/Arabic-VGA16.psf.gz";
    std::string err;
    ASSERT_EQ(kit::readfont(path.c_str(), base, err), 0) << err;
    const kit::Typeface& face = referenceface(lang->hebrew ? VIZO_HEBREW_FACE : VIZO_ARABIC_FACE);
    ASSERT_TRUE(face.isopen()) << "install fonts-noto-core";
    ASSERT_EQ(kit::buildlanguagekit(base, face, ucd(), *lang, b.k, err), 0) << err;
    drawingtable(b.k.font, *b.glyphs, 0x100);
  }
  // The name a form goes by in the kit's table.
  static char32_t nameof(char32_t letter, int joins) {
    if (joins == 0) return letter;
    auto p = ucd().forms.find({letter, joins});
    return p != ucd().forms.end() ? p->second : kit::privateform(letter, joins);
  }
  const kit::Language* lang = nullptr;
  kit::Font base;
  Built b;
};

TEST_P(LanguageKit, EveryFormOfEveryLetterHasAGlyphAndTheReportCountsThem) {
  int forms = 0;
  for (char32_t l : kit::ownletters(*lang))
    for (int joins : ucd().formsof(l)) {
      ++forms;
      EXPECT_GE(b.k.font.find(nameof(l, joins)), 0)
          << kit::hex(l) << " form " << joins << " (" << kit::hex(nameof(l, joins)) << ")";
    }
  const std::string want = "forms: " + std::to_string(forms) + " of " + std::to_string(forms);
  EXPECT_NE(std::find_if(b.k.report.begin(), b.k.report.end(),
                         [&](const std::string& l) { return l.rfind(want, 0) == 0; }),
            b.k.report.end())
      << want;
  // Latin and the box-drawing characters stay as the base font draws them.
  for (char32_t u : {char32_t('A'), char32_t('z'), char32_t('7'), char32_t(0x2500)}) {
    const int g = b.k.font.find(u), s = base.find(u);
    ASSERT_GE(g, 0) << kit::hex(u);
    EXPECT_TRUE(std::equal(base.glyph(s), base.glyph(s) + base.glyphBytes(), b.k.font.glyph(g)));
  }
}

// Each letter between two tatweels, after one, before one and alone: the mirror draws the
// glyph the kit's table names for that form, the private names too.
TEST_P(LanguageKit, TheMirrorDrawsEachFormThroughTheKitsTable) {
  const char32_t t = 0x0640;
  int privates = 0;
  for (char32_t l : kit::ownletters(*lang)) {
    const std::vector<int> has = ucd().formsof(l);
    struct Context {
      int joins;
      std::u32string line;
      size_t cell;
    };
    for (const Context& c : {Context{0, {l}, 0}, Context{1, {t, l}, 1}, Context{2, {l, t}, 0},
                             Context{3, {t, l, t}, 1}}) {
      if (std::find(has.begin(), has.end(), c.joins) == has.end()) continue;
      const char32_t name = nameof(l, c.joins);
      privates += name >= kit::kPrivateForms && name < 0xF000;
      EXPECT_EQ(drawn(*b.glyphs, c.line)[c.cell], b.k.font.find(name))
          << kit::hex(l) << " form " << c.joins;
    }
  }
  // Every Arabic-script alphabet has a letter without presentation forms (Dari: ڷ, which
  // af types); Hebrew's letters do not join.
  EXPECT_EQ(privates > 0, !lang->hebrew) << privates;
}

// A form the kit lacks: the nearest the letter has, never the replacement sign.
class ArabicScriptKit : public LanguageKit {};

TEST_P(ArabicScriptKit, AFormTheKitLacksShowsTheNearestOne) {
  const char32_t t = 0x0640;
  for (char32_t l : kit::ownletters(*lang)) {
    const std::vector<int> has = ucd().formsof(l);
    if (has.size() != 4) continue;
    kit::Font f = b.k.font;
    for (int joins : {2, 3}) {  // initial and medial gone
      auto& names = f.unicode[size_t(f.find(nameof(l, joins)))];
      names.erase(std::find(names.begin(), names.end(), nameof(l, joins)));
    }
    auto glyphs = std::make_unique<FontGlyphs>();
    drawingtable(f, *glyphs, 0x100);
    const int final = f.find(nameof(l, 1)), isolated = f.find(nameof(l, 0));
    EXPECT_EQ(drawn(*glyphs, {t, l, t})[1], final) << kit::hex(l) << " medial as final";
    EXPECT_EQ(drawn(*glyphs, {l, t})[0], isolated) << kit::hex(l) << " initial as isolated";
    EXPECT_NE(drawn(*glyphs, {l, t})[0], glyphs->replacement);
    return;  // one letter shows the rule
  }
  FAIL() << "no dual-joining letter";
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageKit,
                         ::testing::Values("ur", "ps", "prs", "ckb", "ug", "sd", "he"));
INSTANTIATE_TEST_SUITE_P(Languages, ArabicScriptKit,
                         ::testing::Values("ur", "ps", "prs", "ckb", "ug", "sd"));

}  // namespace
