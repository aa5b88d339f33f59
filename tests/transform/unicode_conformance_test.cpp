// The Unicode path against the Unicode consortium's BidiCharacterTest.txt, on the lines it can
// take: one paragraph (no separator), the direction left to the algorithm or the one it would
// find (rules P2 and P3); marks keep the file's order (no rule L3). Shaped letters are
// compared by their base letter, and characters the algorithm removes are left out of the
// comparison, as the test file leaves them out. Mirrored signs come from BidiMirroring.txt,
// not from FriBidi.
#include <fribidi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "transform/cells.h"
#include "unicode.h"
#include "vizo/unicode.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

const std::string kTestFile = ucd::path("BidiCharacterTest.txt");

std::vector<std::string> fields(const std::string& s) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, ';')) parts.push_back(part);
  return parts;
}

int firststrong(const std::vector<uint32_t>& cps) {
  for (uint32_t cp : cps) {
    const FriBidiCharType t = fribidi_get_bidi_type(cp);
    if (t == FRIBIDI_TYPE_LTR) return 0;
    if (t == FRIBIDI_TYPE_RTL || t == FRIBIDI_TYPE_AL) return 1;
    // An isolate hides what it holds from the paragraph.
    if (t == FRIBIDI_TYPE_LRI || t == FRIBIDI_TYPE_RLI || t == FRIBIDI_TYPE_FSI) return -1;
  }
  return 0;
}

bool removed(uint32_t cp) {
  const FriBidiCharType t = fribidi_get_bidi_type(cp);
  return t == FRIBIDI_TYPE_BN || t == FRIBIDI_TYPE_LRE || t == FRIBIDI_TYPE_RLE ||
         t == FRIBIDI_TYPE_LRO || t == FRIBIDI_TYPE_RLO || t == FRIBIDI_TYPE_PDF;
}

std::string hex(const std::vector<uint32_t>& v) {
  std::string s;
  char buf[12];
  for (uint32_t c : v) std::snprintf(buf, sizeof buf, "%04X ", c), s += buf;
  return s;
}

// A line that segments leave whole, by their rule read on its own: no |, + or box
// character, no run of three -, and no three blanks in a row between other cells.
bool uncut(const std::vector<uint32_t>& cps) {
  int dashes = 0, blanks = 0;
  bool text = false;
  for (uint32_t c : cps) {
    if (c == '|' || c == '+' || (c >= 0x2500 && c <= 0x259F)) return false;
    dashes = c == '-' ? dashes + 1 : 0;
    if (dashes == 3) return false;
    const bool blank = c == 0 || c == ' ' || (c >= 0x09 && c <= 0x0D);
    if (!blank && text && blanks >= 3) return false;
    blanks = blank ? blanks + 1 : 0;
    text = text || !blank;
  }
  return true;
}

// The line's characters as the test file compares them: base letters, removed ones left out.
std::vector<uint32_t> visible(const UnicodeLine& line) {
  std::vector<uint32_t> out;
  for (int i = 0; i < line.cells; ++i) {
    const uint32_t base = presentationbase(line.chars[i]);
    const uint32_t c = base != 0 ? base : line.chars[i];
    if (!removed(c)) out.push_back(c);
  }
  return out;
}

TEST(UnicodeBidiCharacterTest, VisualOrderMatches) {
  std::ifstream file(kTestFile);
  ASSERT_TRUE(file) << kTestFile << " missing: install unicode-data (scripts/deps)";
  const std::map<uint32_t, uint32_t> mirrors = ucd::mirroring();
  ASSERT_FALSE(mirrors.empty()) << ucd::path("BidiMirroring.txt")
                                << " missing: install unicode-data (scripts/deps)";
  int total = 0, used = 0, failed = 0, skipped = 0, whole = 0;
  std::string failures;
  std::string text;
  while (std::getline(file, text)) {
    if (text.empty() || text[0] == '#') continue;
    const std::vector<std::string> f = fields(text);
    if (f.size() < 5) continue;
    ++total;
    std::vector<uint32_t> cps;
    std::vector<int> levels, order;
    std::istringstream in(f[0]);
    std::string tok;
    while (in >> tok) cps.push_back(uint32_t(std::stoul(tok, nullptr, 16)));
    std::istringstream lv(f[3]);
    while (lv >> tok) levels.push_back(tok == "x" ? -1 : std::stoi(tok));
    std::istringstream ord(f[4]);
    while (ord >> tok) order.push_back(std::stoi(tok));
    const int direction = std::stoi(f[1]);
    bool usable = cps.size() == levels.size() && int(cps.size()) <= kMaxCells &&
                  (direction == 2 || direction == firststrong(cps));
    for (size_t i = 0; usable && i < cps.size(); ++i) {
      const FriBidiCharType t = fribidi_get_bidi_type(cps[i]);
      if (t == FRIBIDI_TYPE_BS || cps[i] == 0) usable = false;
    }
    if (!usable) {
      ++skipped;
      continue;
    }
    std::vector<uint32_t> expected;
    for (int idx : order) {
      uint32_t c = cps[size_t(idx)];
      if (levels[size_t(idx)] % 2 == 1)
        if (auto m = mirrors.find(c); m != mirrors.end()) c = m->second;
      expected.push_back(c);
    }

    UnicodeLine line;
    line.cells = int(cps.size());
    for (size_t i = 0; i < cps.size(); ++i) line.chars[i] = cps[i], line.attrs[i] = 0x07;
    // Left whole by segments, it comes out of them as out of the reordering.
    if (uncut(cps)) {
      UnicodeLine viaSegments = line;
      LineCursor cursor;
      segmentcells(cellsof(viaSegments), UnicodeRoute{}, linesettings(1, 0, 1), cursor);
      ++whole;
      if (visible(viaSegments) != expected && ++failed <= 10)
        failures += "in segments: " + text + "\n  got  " + hex(visible(viaSegments)) + "\n";
    }
    LineCursor cursor;
    shapeunicode(linesettings(1, 0, 1), line, cursor);
    const std::vector<uint32_t> actual = visible(line);
    ++used;
    if (actual != expected) {
      ++failed;
      if (failed <= 10)
        failures += text + "\n  got  " + hex(actual) + "\n  want " + hex(expected) + "\n";
    }
  }
  std::printf(
      "BidiCharacterTest.txt on the Unicode path: %d test lines, %d used, %d skipped, "
      "%d failed; %d through segments, left whole\n",
      total, used, skipped, failed, whole);
  EXPECT_GT(whole, 0);
  EXPECT_EQ(failed, 0) << failures;
  // Pinned: a change here means the test reaches more or fewer lines than before.
  EXPECT_EQ(used, 45831);
}

}  // namespace
