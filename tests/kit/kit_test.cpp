// The console kits built from Debian's Arabic fonts: glyphs where text and shaping expect
// them, no position claimed twice, and nothing dropped without a report line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "reference.h"
#include "tools/kit/kit.h"

namespace {

using kit::Charset;
using kit::Font;
using kit::Kit;

std::string fontpath(const char* name) {
  return std::string(VIZO_CONSOLEFONTS) + "/" + name + ".psf.gz";
}

const Font* loadfont(const char* name) {
  static std::map<std::string, Font> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return &it->second;
  Font f;
  std::string err;
  if (kit::readfont(fontpath(name).c_str(), f, err) != 0) return nullptr;
  return &cache.emplace(name, std::move(f)).first->second;
}

bool isform(char32_t u) {
  return kit::presentationform(u);
}

constexpr char32_t kDirect = 0xF000;  // U+F000 + n shows font position n

std::string hex(char32_t u) {
  char b[16];
  std::snprintf(b, sizeof b, "U+%04X", unsigned(u));
  return b;
}

struct Size {
  const char* base;
  const char* arabic;
};
struct Case {
  const char* charset;
  Size size;
};

// The glyph the source fonts give for u, as the kit of that size must draw it: Arabic
// script from the Arabic font (its top rows when it is taller), the rest from the base
// where it has them.
std::vector<uint8_t> sourceglyph(const Size& s, char32_t u) {
  const Font* base = loadfont(s.base);
  const Font* arabic = loadfont(s.arabic);
  bool script = (u >= 0x600 && u <= 0x6FF) || isform(u);
  const Font* f = (script && arabic->find(u) >= 0) || base->find(u) < 0 ? arabic : base;
  int g = f->find(u);
  if (g < 0) return {};
  return std::vector<uint8_t>(f->glyph(g), f->glyph(g) + base->glyphBytes());
}

std::vector<uint8_t> kitglyph(const Kit& k, int p) {
  return std::vector<uint8_t>(k.font.glyph(p), k.font.glyph(p) + k.font.glyphBytes());
}

class KitTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    const Font* base = loadfont(c.size.base);
    const Font* arabic = loadfont(c.size.arabic);
    if (!base || !arabic) GTEST_SKIP() << "Debian's Arabic console fonts are not installed";
    std::string err;
    ASSERT_EQ(kit::loadcharset(c.charset, cs, err), 0) << err;
    ASSERT_EQ(kit::buildkit(*base, *arabic, cs, referenceface(), k, err), 0) << err;
    for (int p = 0; p < 256; ++p)
      for (char32_t u : k.font.unicode[p]) where[u] = p;
  }
  bool reported(const char* kind, char32_t u) const {
    std::string want = std::string(kind) + ": ";
    for (const std::string& line : k.report)
      if (line.rfind(want, 0) == 0 && line.find("(" + hex(u) + ")") != std::string::npos)
        return true;
    return false;
  }
  Charset cs;
  Kit k;
  std::map<char32_t, int> where;  // code point -> position, from the font's Unicode table
};

constexpr Size k16{"Arabic-VGA16", "Arabic-VGA16"};
constexpr Size k14{"Arabic-VGA14", "Arabic-VGA16"};
constexpr Size k32{"Arabic-VGA32x16", "Arabic-VGA32x16"};

TEST_P(KitTest, EveryArabicLetterOfTheSetKeepsItsSourceGlyph) {
  int letters = 0;
  for (int b = 0; b < 256; ++b) {
    char32_t u = cs.code[b];
    if (!cs.defined[b] || u < 0x621 || u > 0x6FF || where.count(u) == 0 || where[u] != b) continue;
    std::vector<uint8_t> want = sourceglyph(GetParam().size, u);
    if (want.empty()) continue;
    ++letters;
    EXPECT_EQ(kitglyph(k, b), want) << hex(u) << " at byte " << b;
  }
  EXPECT_GT(letters, 35);
}

TEST_P(KitTest, GlyphMapFormsShowTheirPresentationGlyphOrAreReported) {
  ASSERT_FALSE(k.entries.empty());
  // Each form the map gives is drawn by the source glyph of its presentation code point,
  // which the font's table names there, unless a report line says why not.
  int forms = 0;
  for (const kit::GlyphEntry& e : k.entries) {
    std::array<char32_t, 4> codes;
    if (!kit::presentationcodes(e.letter, codes)) {  // tatweel and ZWJ join in every form
      EXPECT_EQ(e.forms, (std::array<uint8_t, 4>{e.forms[0], e.forms[0], e.forms[0], e.forms[0]}));
      continue;
    }
    for (int f = 0; f < 4; ++f) {
      int p = e.forms[f];
      if (!codes[f]) {
        EXPECT_EQ(p, 0) << hex(e.letter) << " has no " << kit::formname(f) << " form";
        continue;
      }
      EXPECT_EQ(where.count(codes[f]) ? where[codes[f]] : -1, p) << hex(codes[f]);
      if (sourceglyph(GetParam().size, codes[f]) == kitglyph(k, p)) {
        ++forms;
        continue;
      }
      EXPECT_TRUE(reported("shared", codes[f]) || reported("missing", codes[f]) ||
                  reported("unplaced", codes[f]) || reported("rendered", codes[f]))
          << hex(codes[f]) << " at " << p << " is drawn by another glyph without a report line";
    }
  }
  EXPECT_GT(forms, 100);
}

TEST_P(KitTest, FormPositionsAreNeverProducedByText) {
  std::set<int> textPositions;
  for (int b = 0; b < 256; ++b) {
    char32_t u = k.screenMap[b];
    if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || b == 0x9B) continue;
    if (u >= kDirect && u < kDirect + 0x200) {  // the kernel's direct-to-font range
      textPositions.insert(int(u - kDirect));
      continue;
    }
    ASSERT_EQ(where.count(u), 1u) << "byte " << b << " " << hex(u) << " reaches no glyph";
    textPositions.insert(where[u]);
  }
  // A position that only presentation forms name is a form position; text must not reach
  // it, and no code point may be named twice.
  std::map<char32_t, int> seen;
  for (int p = 0; p < 256; ++p) {
    bool onlyForms = !k.font.unicode[p].empty();
    for (char32_t u : k.font.unicode[p]) {
      onlyForms = onlyForms && isform(u);
      EXPECT_EQ(seen.count(u), 0u) << hex(u) << " named at " << seen[u] << " and " << p;
      seen[u] = p;
    }
    if (onlyForms) {
      EXPECT_EQ(textPositions.count(p), 0u) << "text reaches form position " << p;
    }
  }
  // Every position text reaches still draws a character named there.
  for (int p : textPositions) {
    bool drawn = false;
    for (char32_t u : k.font.unicode[p]) {
      std::vector<uint8_t> want = sourceglyph(GetParam().size, u);
      drawn = drawn || (!isform(u) && !want.empty() && want == kitglyph(k, p));
      for (const std::string& line : k.report)
        drawn = drawn || (line.find(hex(u) + " at ") != std::string::npos &&
                          (line.rfind("stand-in: ", 0) == 0 || line.rfind("blank: ", 0) == 0 ||
                           line.rfind("rendered: ", 0) == 0));
    }
    EXPECT_TRUE(drawn) << "text position " << p << " lost its glyph";
  }
  for (const kit::GlyphEntry& e : k.entries) {
    EXPECT_TRUE(textPositions.count(e.code)) << hex(e.letter);
    for (int f = 0; f < 4; ++f) {
      int p = e.forms[f];
      if (textPositions.count(p) == 0) continue;
      // A form may reuse a text glyph only when that glyph draws it as it is.
      EXPECT_TRUE(p == e.code || std::any_of(k.font.unicode[p].begin(), k.font.unicode[p].end(),
                                             [](char32_t u) { return isform(u); }))
          << hex(e.letter) << " " << kit::formname(f) << " at text position " << p;
    }
  }
}

// The kernel drops U+200B..U+200F when it writes a character, whatever its mode: the kit's
// screen map sends their bytes to the font directly, to a blank glyph at the byte's own
// position, so the byte stays in its cell and the mirror breaks the joining there.
TEST_P(KitTest, ZeroWidthBytesStayInTheirCells) {
  int kept = 0;
  for (int b = 1; b < 256; ++b) {
    if (!cs.defined[b] || cs.code[b] < 0x200B || cs.code[b] > 0x200F) continue;
    ++kept;
    EXPECT_EQ(k.screenMap[b], kDirect + char32_t(b)) << hex(cs.code[b]);
    const std::vector<uint8_t> glyph = kitglyph(k, b);
    EXPECT_TRUE(std::all_of(glyph.begin(), glyph.end(), [](uint8_t v) { return v == 0; }))
        << hex(cs.code[b]) << " at " << b << " is not blank";
    for (char32_t u : k.font.unicode[b]) EXPECT_EQ(u, cs.code[b]) << "position " << b;
    for (const kit::GlyphEntry& e : k.entries)
      for (int f = 0; f < 4; ++f)
        EXPECT_TRUE(e.forms[f] != b || e.code == b) << hex(e.letter) << " shows a form at " << b;
  }
  // CP1256 has ZWNJ, ZWJ, LRM and RLM; ISIRI 3342 ZWNJ and ZWJ; ISO-8859-6 none.
  const std::string set = GetParam().charset;
  EXPECT_EQ(kept, set == "CP1256" ? 4 : set == "ISIRI-3342" ? 2 : 0);
}

// The set's Persian digits (ISIRI 3342 has them) have glyphs of their own, one per value.
TEST_P(KitTest, PersianDigitsAreDrawn) {
  std::set<std::vector<uint8_t>> shapes;
  int digits = 0;
  for (char32_t u = 0x06F0; u <= 0x06F9; ++u) {
    if (where.count(u) == 0) continue;
    ++digits;
    const std::vector<uint8_t> glyph = kitglyph(k, where[u]);
    EXPECT_TRUE(std::any_of(glyph.begin(), glyph.end(), [](uint8_t v) { return v != 0; }))
        << hex(u);
    EXPECT_NE(glyph, sourceglyph(GetParam().size, U'0' + (u - 0x06F0))) << hex(u);
    shapes.insert(glyph);
  }
  EXPECT_EQ(int(shapes.size()), digits);
  EXPECT_EQ(digits, std::string(GetParam().charset) == "ISIRI-3342" ? 10 : 0);
}

TEST_P(KitTest, PersianLettersAreComplete) {
  for (char32_t persian : {0x067E, 0x0686, 0x0698, 0x06AF, 0x06A9, 0x06CC}) {
    if (where.count(persian) == 0 || isform(persian)) continue;
    auto e = std::find_if(k.entries.begin(), k.entries.end(),
                          [&](const kit::GlyphEntry& x) { return x.code == where[persian]; });
    ASSERT_NE(e, k.entries.end()) << hex(persian);
    for (const std::string& line : k.report)
      EXPECT_EQ(line.find("form of " + hex(e->letter)), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, KitTest,
                         ::testing::Values(Case{"CP1256", k16}, Case{"ISO-8859-6", k16},
                                           Case{"ISIRI-3342", k16}, Case{"CP1256", k14},
                                           Case{"ISO-8859-6", k14}, Case{"ISIRI-3342", k14},
                                           Case{"CP1256", k32}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           std::string n =
                               std::string(param.param.charset) + "_" + param.param.size.base;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// A set that gives nothing up: every byte a distinct character the font draws. Positions
// run short, so forms must share or stay out, and each of them is reported.
TEST(KitShortage, EverySharingAndUnplacedFormIsReportedAndStaysWithinItsLetter) {
  const Font* f = loadfont("Arabic-VGA16");
  if (!f) GTEST_SKIP() << "Debian's Arabic console fonts are not installed";
  Charset cs;
  std::string err;
  ASSERT_EQ(kit::loadcharset("CP1256", cs, err), 0);
  char32_t greek = 0x391;
  for (int b = 0x80; b < 0x100; ++b)
    if (!(cs.code[b] >= 0x600 && cs.code[b] <= 0x6FF)) cs.code[b] = greek++;
  Kit k;
  ASSERT_EQ(kit::buildkit(*f, *f, cs, referenceface(), k, err), 0) << err;
  const kit::Budget& b = k.budget;
  EXPECT_EQ(b.givenUp, 0);
  EXPECT_GT(b.formsNeeded, b.positionsFree);
  EXPECT_GT(b.shared, 0);
  EXPECT_EQ(b.formsNeeded - b.shared - b.unplaced, b.positionsFree);

  int shared = 0, unplaced = 0;
  for (const std::string& line : k.report) {
    unsigned a = 0, c = 0;
    if (line.rfind("shared: ", 0) == 0) {
      ++shared;
      size_t of = line.find("form of U+"), by = line.find("U+", line.find("drawn by"));
      ASSERT_NE(of, std::string::npos);
      ASSERT_NE(by, std::string::npos);
      std::sscanf(line.c_str() + of + 10, "%x", &a);
      std::sscanf(line.c_str() + by + 2, "%x", &c);
      EXPECT_EQ(a, c) << "a form shared with another letter: " << line;
    }
    if (line.rfind("unplaced: ", 0) == 0) ++unplaced;
  }
  EXPECT_GE(shared, b.shared);
  EXPECT_GE(unplaced, b.unplaced);

  // Every form the map shows by a glyph other than its own is named in a report line.
  std::map<char32_t, int> where;
  for (int p = 0; p < 256; ++p)
    for (char32_t u : k.font.unicode[p]) where[u] = p;
  int checked = 0;
  for (const auto& [u, p] : where) {
    if (!isform(u)) continue;
    int g = f->find(u);
    if (g < 0) continue;
    ++checked;
    if (std::equal(f->glyph(g), f->glyph(g) + f->glyphBytes(), k.font.glyph(p))) continue;
    bool listed = false;
    for (const std::string& line : k.report)
      listed = listed || line.find("(" + hex(u) + ")") != std::string::npos;
    EXPECT_TRUE(listed) << hex(u) << " drawn by another glyph at " << p;
  }
  EXPECT_GT(checked, 60);
}

TEST(KitFiles, FontRoundTripsAndTextFilesHaveTheirFormats) {
  const Font* f = loadfont("Arabic-VGA32x16");  // PSF2, two bytes a row
  const Font* g = loadfont("Arabic-VGA16");     // PSF1
  if (!f || !g) GTEST_SKIP() << "Debian's Arabic console fonts are not installed";
  EXPECT_EQ(f->width, 16);
  EXPECT_EQ(f->height, 32);
  EXPECT_EQ(g->height, 16);
  EXPECT_GE(g->find(0xFE8F), 0);
  Charset cs;
  std::string err;
  ASSERT_EQ(kit::loadcharset("ISIRI-3342", cs, err), 0);
  Kit k;
  ASSERT_EQ(kit::buildkit(*f, *f, cs, referenceface(), k, err), 0);
  std::string dir = ::testing::TempDir();
  std::string psf = dir + "/kit.psf", trans = dir + "/kit.trans", glyphs = dir + "/kit.glyphs";
  ASSERT_EQ(kit::writefont(psf.c_str(), k.font), 0);
  ASSERT_EQ(kit::writescreenmap(trans.c_str(), k), 0);
  ASSERT_EQ(kit::writeglyphmap(glyphs.c_str(), k), 0);
  Font back;
  ASSERT_EQ(kit::readfont(psf.c_str(), back, err), 0) << err;
  EXPECT_EQ(back.count, 256);
  EXPECT_EQ(back.width, 16);
  EXPECT_EQ(back.bits, k.font.bits);
  EXPECT_EQ(back.unicode, k.font.unicode);

  std::ifstream t(trans);
  std::string line;
  int bytes = 0;
  while (std::getline(t, line)) {
    if (line.empty() || line[0] == '#') continue;
    unsigned b = 0, u = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "0x%2x U+%4x", &b, &u), 2) << line;
    EXPECT_EQ(b, unsigned(bytes++));
  }
  EXPECT_EQ(bytes, 256);

  std::ifstream m(glyphs);
  size_t entries = 0;
  while (std::getline(m, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string field;
    for (int i = 0; i < 5; ++i) {
      in >> field;
      unsigned long v = std::stoul(field, nullptr, 0);
      EXPECT_LE(v, 255u) << line;
    }
    in >> field;
    EXPECT_EQ(field, "#") << line;
    ++entries;
  }
  EXPECT_EQ(entries, k.entries.size());
}

}  // namespace
