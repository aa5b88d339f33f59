// The reordering against the Unicode consortium's BidiCharacterTest.txt, on the lines that the
// three 8-bit sets can hold and whose paragraph direction is left to the algorithm. The file has
// few such lines, so lines with a given direction count too when that direction is the one the
// algorithm would find by itself (the first strong character's, rules P2 and P3): for them the
// expected result is the same.
#include <fribidi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal.h"
#include "lines.h"
#include "vizo/transform.h"

namespace {

constexpr const char* kTestFile = "/usr/share/unicode/BidiCharacterTest.txt";

struct TestLine {
  std::vector<uint32_t> codePoints;
  int direction = 0;
  std::vector<int> levels;  // -1 for a character the algorithm removes
  std::vector<int> order;   // logical indices in visual order, removed characters left out
};

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!s.empty() && s.back() == sep) parts.emplace_back();
  return parts;
}

// Paragraph level by rules P2 and P3; none of the sets holds isolates or embeddings.
int firstStrongLevel(const std::vector<uint32_t>& codePoints) {
  for (uint32_t cp : codePoints) {
    const FriBidiCharType type = fribidi_get_bidi_type(cp);
    if (type == FRIBIDI_TYPE_LTR) return 0;
    if (type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL) return 1;
  }
  return 0;
}

bool parse(const std::string& text, TestLine& out) {
  const std::vector<std::string> f = split(text, ';');
  if (f.size() < 5) return false;
  std::istringstream cps(f[0]);
  std::string tok;
  while (cps >> tok) out.codePoints.push_back(uint32_t(std::stoul(tok, nullptr, 16)));
  out.direction = std::stoi(f[1]);
  std::istringstream lv(f[3]);
  while (lv >> tok) out.levels.push_back(tok == "x" ? -1 : std::stoi(tok));
  std::istringstream ord(f[4]);
  while (ord >> tok) out.order.push_back(std::stoi(tok));
  return out.levels.size() == out.codePoints.size();
}

struct Set {
  int charset;
  const char* name;
  int used = 0;
};

TEST(BidiCharacterTest, VisualOrderMatches) {
  std::ifstream file(kTestFile);
  if (!file) GTEST_SKIP() << kTestFile << " missing (package unicode-data)";
  ASSERT_EQ(initcharsets(), 0);

  Set sets[] = {{kCharsetCp1256, "CP1256"},
                {kCharsetIso88596, "ISO-8859-6"},
                {kCharsetIsiri3342, "ISIRI-3342"}};
  int total = 0, used = 0, usedAuto = 0, failed = 0;
  int givenDirection = 0, outside = 0, separator = 0, markAfterLetter = 0, noMirror = 0;
  std::string failures;

  std::string text;
  while (std::getline(file, text)) {
    if (text.empty() || text[0] == '#') continue;
    TestLine t;
    if (!parse(text, t)) continue;
    ++total;
    if (t.direction != 2 && t.direction != firstStrongLevel(t.codePoints)) {
      ++givenDirection;
      continue;
    }
    bool anySet = false, usedHere = false, sawSeparator = false, sawMark = false,
         sawNoMirror = false;
    for (Set& s : sets) {
      const CharsetTables& tables = charsettables(s.charset);
      std::string bytes;
      bool holds = true;
      for (uint32_t cp : t.codePoints) {
        const int b = charsetbyte(tables, cp);
        if (b < 0) {
          holds = false;
          break;
        }
        bytes.push_back(char(b));
      }
      if (!holds) continue;
      anySet = true;
      bool usable = true;
      std::string expected;
      for (size_t i = 0; i < t.codePoints.size(); ++i) {
        const FriBidiCharType type = fribidi_get_bidi_type(t.codePoints[i]);
        // A screen line is one paragraph: its separators read as blanks here.
        if (type == FRIBIDI_TYPE_BS) sawSeparator = usable = false;
        // Marks are put after their right-to-left letter, as a console cell needs.
        if (type == FRIBIDI_TYPE_NSM && t.levels[i] > 0 && t.levels[i] % 2 == 1)
          sawMark = true, usable = false;
      }
      for (int idx : t.order) {
        uint8_t b = uint8_t(bytes[size_t(idx)]);
        FriBidiChar mirror = 0;
        if (t.levels[size_t(idx)] % 2 == 1 &&
            fribidi_get_mirror_char(t.codePoints[size_t(idx)], &mirror)) {
          const int m = charsetbyte(tables, mirror, b);
          if (m < 0) sawNoMirror = usable = false;
          b = uint8_t(m);
        }
        expected.push_back(char(b));
      }
      if (!usable) continue;

      liveSettings = LiveSettings{1, s.charset, 0, nullptr};
      Bytes line = makeline(bytes);
      reorderline(line.data(), int(line.size()));
      std::string actual;
      for (char c : charsof(line)) {
        // Characters the algorithm removes are absent from the expected order.
        if (fribidi_get_bidi_type(tables.working[uint8_t(c)]) != FRIBIDI_TYPE_BN)
          actual.push_back(c);
      }
      ++s.used;
      usedHere = true;
      if (actual != expected) {
        ++failed;
        if (failed <= 10)
          failures += std::string(s.name) + ": " + text + "\n  got " + shown(actual) + "\n  want " +
                      shown(expected) + "\n";
      }
    }
    if (usedHere) {
      ++used;
      if (t.direction == 2) ++usedAuto;
    } else if (!anySet) {
      ++outside;
    } else if (sawSeparator) {
      ++separator;
    } else if (sawMark) {
      ++markAfterLetter;
    } else if (sawNoMirror) {
      ++noMirror;
    }
  }
  liveSettings = LiveSettings{};

  std::printf(
      "BidiCharacterTest.txt: %d test lines, %d used (%d of automatic direction, %d "
      "with the direction automatic resolution finds; runs: CP1256 %d, ISO-8859-6 %d, "
      "ISIRI-3342 %d), %d failed\n",
      total, used, usedAuto, used - usedAuto, sets[0].used, sets[1].used, sets[2].used, failed);
  std::printf(
      "  skipped: %d with a given paragraph direction other than the automatic one, %d with "
      "characters outside the "
      "three sets, %d with a paragraph separator, %d with a mark after a right-to-left "
      "letter, %d with a mirror the set lacks\n",
      givenDirection, outside, separator, markAfterLetter, noMirror);
  EXPECT_GT(used, 0);
  EXPECT_EQ(failed, 0) << failures;
}

}  // namespace
