// The Unicode route's drawing through Debian's Arabic-VGA16, as one table: every form
// FriBidi's shaping gives each Arabic letter, in every way the letter can join, drawn with
// the glyph the font's own Unicode table gives that form, or where the font has no glyph
// for the form its nearest form's (initial and medial for each other, then final, then the
// letter itself). The forms and their bases come from UnicodeData's
// decompositions and the ways of joining from ArabicShaping.txt, never from the code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/kit/kit.h"
#include "unicode.h"
#include "vizo/unicode.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

constexpr char32_t kTatweel = 0x0640;  // joins both neighbours, has no forms of its own
constexpr uint16_t kHiFontMask = 0x800;

std::string hex(uint32_t u) {
  char b[16];
  std::snprintf(b, sizeof b, "U+%04X", unsigned(u));
  return b;
}

struct Row {
  std::string what;
  std::u32string line;
  int cell;                            // the cell that shows the letter
  uint32_t shown;                      // what it must show: a form, or the letter itself
  std::vector<uint32_t> instead = {};  // where the font lacks it, the first of these it has
};

class Drawing : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = std::string(VIZO_CONSOLEFONTS) + "/Arabic-VGA16.psf.gz";
    std::string err;
    ASSERT_EQ(kit::readfont(path.c_str(), psf, err), 0)
        << err << " (install console-setup-linux: scripts/deps)";
    decompositions = ucd::decompositions();
    joining = ucd::joiningtypes();
    ASSERT_FALSE(decompositions.empty()) << ucd::path("UnicodeData.txt") << " missing";
    ASSERT_FALSE(joining.empty()) << ucd::path("ArabicShaping.txt") << " missing";
    std::vector<unipair> pairs;
    for (int g = 0; g < psf.count; ++g)
      for (char32_t u : psf.unicode[size_t(g)]) {
        pairs.push_back({static_cast<unsigned short>(u), static_cast<unsigned short>(g)});
        if (!glyphOf.count(u)) glyphOf[u] = g;
      }
    font = std::make_unique<FontGlyphs>();
    buildfontglyphs(*font, pairs.data(), int(pairs.size()), unsigned(psf.count), kHiFontMask);
  }

  // The glyph the font's table gives u, else the first of instead it has, else U+FFFD's.
  int expected(uint32_t u, std::vector<uint32_t> instead) const {
    instead.insert(instead.begin(), u);
    instead.push_back(0xFFFD);
    for (uint32_t c : instead)
      if (auto it = glyphOf.find(c); it != glyphOf.end()) return it->second;
    return -1;
  }

  // The glyph drawn for the cell-th character of a logical text.
  int drawn(const std::u32string& text, int cell) const {
    UnicodeLine line;
    line.cells = int(text.size());
    // Reordering off: the text stands in visual order, right to left, and the letters join.
    const std::u32string visual(text.rbegin(), text.rend());
    for (size_t i = 0; i < text.size(); ++i) line.chars[i] = visual[i], line.attrs[i] = 0x07;
    uint8_t cells[64];
    LineCursor cursor;
    transformunicode(linesettings(0, 0, 1), *font, line, cursor, cells);
    const int at = line.cells - 1 - cell;
    return cells[2 * at] | ((cells[2 * at + 1] & 0x08) ? 0x100 : 0);
  }

  kit::Font psf;
  std::map<uint32_t, std::string> decompositions;
  std::map<uint32_t, char> joining;
  std::map<uint32_t, int> glyphOf;  // from the font's own table
  std::unique_ptr<FontGlyphs> font;
};

TEST_F(Drawing, EveryFormThroughArabicVga16) {
  // (letter, form) -> presentation form, from the single-letter decompositions.
  std::map<std::pair<uint32_t, std::string>, uint32_t> forms;
  for (const auto& [cp, d] : decompositions) {
    if (cp < 0xFB50 || cp > 0xFEFC || d[0] != '<') continue;
    const std::string tag = d.substr(1, d.find('>') - 1);
    const std::string rest = d.substr(d.find('>') + 2);
    if (rest.find(' ') == std::string::npos)
      forms[{uint32_t(std::stoul(rest, nullptr, 16)), tag}] = cp;
  }
  std::vector<Row> rows;
  for (const auto& [letter, type] : joining) {
    if (letter < 0x0620 || letter > 0x06FF || (type != 'D' && type != 'R')) continue;
    const char32_t l = letter, t = kTatweel;
    struct Context {
      const char* tag;
      std::u32string line;
      int cell;
    };
    std::vector<Context> contexts = {{"isolated", {l}, 0}, {"final", {t, l}, 1}};
    if (type == 'D') {
      contexts.push_back({"initial", {l, t}, 0});
      contexts.push_back({"medial", {t, l, t}, 1});
    }
    const std::map<std::string, std::vector<std::string>> nearest = {
        {"isolated", {}},
        {"final", {"isolated"}},
        {"initial", {"medial", "isolated"}},
        {"medial", {"initial", "final", "isolated"}}};
    // A form without a presentation code point is the font's if its table gives the form's
    // private name (U+E000 + 4 x (letter - U+0600) + form); Arabic-VGA16 gives none.
    const std::map<std::string, uint32_t> number = {
        {"isolated", 0}, {"final", 1}, {"initial", 2}, {"medial", 3}};
    const uint32_t base = letter;  // clang 14 captures no structured binding
    auto code = [&](const std::string& tag) {
      auto form = forms.find({base, tag});
      if (form != forms.end()) return form->second;
      return tag == "isolated" ? base : 0xE000 + 4 * (base - 0x0600) + number.at(tag);
    };
    for (const Context& c : contexts) {
      std::vector<uint32_t> instead;
      for (const std::string& tag : nearest.at(c.tag))
        if (forms.count({letter, tag})) instead.push_back(code(tag));
      instead.push_back(letter);
      rows.push_back({hex(letter) + " " + c.tag, c.line, c.cell, code(c.tag), instead});
    }
  }
  // Lam-alef keeps two cells: lam joined to alef, alef in its final form.
  for (char32_t alef : {0x0622, 0x0623, 0x0625, 0x0627}) {
    rows.push_back({"lam before " + hex(alef), {0x0644, alef}, 0, forms.at({0x0644, "initial"})});
    rows.push_back({hex(alef) + " after lam", {0x0644, alef}, 1, forms.at({alef, "final"})});
  }
  // Digits the font lacks show the European digit of their value.
  for (char32_t d = 0; d < 10; ++d) {
    rows.push_back({"Arabic-Indic digit " + hex(0x0660 + d), {0x0660 + d}, 0, U'0' + d});
    rows.push_back({"Persian digit " + hex(0x06F0 + d), {0x06F0 + d}, 0, U'0' + d});
  }
  rows.push_back({"ZWNJ is a blank", {0x200C}, 0, U' '});

  int forms_drawn = 0;
  for (const Row& r : rows) {
    const int want = expected(r.shown, r.instead);
    ASSERT_GE(want, 0) << r.what;
    EXPECT_EQ(drawn(r.line, r.cell), want) << r.what << ": " << hex(r.shown);
    forms_drawn += glyphOf.count(r.shown) && r.shown >= 0xFB50;
  }
  std::printf("%zu cases, %d forms drawn with a glyph of their own\n", rows.size(), forms_drawn);
  // Pinned: a change here means the table reaches more or fewer forms than before.
  EXPECT_EQ(rows.size(), 517u);
  EXPECT_EQ(forms_drawn, 232);
}

}  // namespace
