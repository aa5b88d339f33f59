// The reordering against the Unicode consortium's own conformance files, on every line that
// the three 8-bit sets can hold, with the paragraph direction left to the algorithm.
//
// BidiTest.txt lists sequences of bidi classes; each class becomes one byte of the set that
// has it (a set that lacks a class skips the line). BidiCharacterTest.txt lists real text;
// lines with a given direction count too when it is the one the algorithm would find by
// itself (the first strong character's, rules P2 and P3).
//
// The expectations come from the files, UnicodeData.txt, BidiMirroring.txt and iconv, never
// from the daemon's tables. Two deliberate differences from the files are modelled: a screen
// line is one paragraph, so lines with a paragraph separator are left out, and marks follow
// their right-to-left letter (rule L3), as a console cell needs. The numbers of lines used are
// pinned, so that coverage cannot shrink unnoticed.
#include <fribidi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lines.h"
#include "transform/internal.h"
#include "unicode.h"
#include "vizo/transform.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

struct Set {
  int charset;
  const char* name;
};
const Set kSets[] = {{kCharsetCp1256, "CP1256"},
                     {kCharsetIso88596, "ISO-8859-6"},
                     {kCharsetIsiri3342, "ISIRI-3342"}};

struct Counts {
  int used = 0;     // lines compared
  int rtl = 0;      // of those, holding a character that can raise a level: FriBidi's lines
  int changed = 0;  // of those, whose visual order differs from the logical one
  int failed = 0;
};

bool explicitorbn(const std::string& c) {
  return c == "BN" || c == "LRE" || c == "RLE" || c == "LRO" || c == "RLO" || c == "PDF";
}

bool rtlcapable(const std::string& c) {
  return c == "R" || c == "AL" || c == "AN" || c == "LRE" || c == "RLE" || c == "LRO" ||
         c == "RLO" || c == "LRI" || c == "RLI" || c == "FSI";
}

// The visual order the daemon must give: the file's, with rule L3 applied. Each run of marks
// at an odd level keeps its letter before it in visual order too; removed characters
// (level -1) are left out of order and pass as part of the run.
std::vector<int> withmarksafter(const std::vector<std::string>& classes,
                                const std::vector<int>& levels, std::vector<int> order) {
  const int n = int(classes.size());
  std::vector<int> slot(size_t(n), -1);
  for (size_t k = 0; k < order.size(); ++k) slot[size_t(order[k])] = int(k);
  for (int i = n - 1; i >= 0; --i) {
    if (classes[size_t(i)] != "NSM" || levels[size_t(i)] < 0 || levels[size_t(i)] % 2 == 0)
      continue;
    const int level = levels[size_t(i)];
    const int end = i;
    for (--i; i >= 0 && (explicitorbn(classes[size_t(i)]) || classes[size_t(i)] == "NSM") &&
              (levels[size_t(i)] == level || levels[size_t(i)] < 0);
         --i) {
    }
    if (i < 0 || levels[size_t(i)] != level) ++i;
    std::vector<int> members, slots;
    for (int j = i; j <= end; ++j)
      if (levels[size_t(j)] >= 0) members.push_back(j), slots.push_back(slot[size_t(j)]);
    std::sort(slots.begin(), slots.end());
    for (size_t m = 0; m < members.size(); ++m) order[size_t(slots[m])] = members[m];
  }
  return order;
}

// The line through the daemon's reordering, with removed characters taken out; with
// segments, through the pipeline that cuts rows into segments.
std::string reordered(int charset, const std::string& bytes,
                      const std::vector<std::string>& byteClass, bool segments = false) {
  Bytes line = makeline(bytes);
  LineCursor cursor;
  if (segments) {
    LineSettings settings = linesettings(1, 0);
    settings.charset = charset;
    settings.segments = 1;
    transformline(line.data(), int(line.size()), settings, cursor);
  } else {
    reorderline(line.data(), int(line.size()), charset, cursor);
  }
  std::string actual;
  for (char c : charsof(line))
    if (!explicitorbn(byteClass[uint8_t(c)])) actual.push_back(c);
  return actual;
}

// A line that segments leave whole, by their rule read on its own: no | or + (the sets have
// no box characters), no run of three -, and no three blanks in a row between other cells.
bool uncut(const std::string& bytes) {
  if (bytes.find_first_of("|+") != std::string::npos) return false;
  if (bytes.find("---") != std::string::npos) return false;
  auto blank = [](char c) { return c == 0 || c == ' ' || (c >= 0x09 && c <= 0x0D); };
  const size_t first = std::find_if_not(bytes.begin(), bytes.end(), blank) - bytes.begin();
  size_t run = 0;
  for (size_t i = first; i < bytes.size(); ++i) {
    if (!blank(bytes[i])) {
      if (run >= 3) return false;
      run = 0;
    } else {
      ++run;
    }
  }
  return true;
}

// Lines that segments leave whole must come out of them as the reordering gives them.
struct WholeLines {
  int compared[3] = {};
  std::string failures;

  void check(size_t set, const Set& s, const std::string& bytes,
             const std::vector<std::string>& byteClass, const std::string& expected,
             const std::string& what) {
    if (!uncut(bytes)) return;
    ++compared[set];
    const std::string actual = reordered(s.charset, bytes, byteClass, true);
    if (actual != expected && failures.size() < 2000)
      failures += std::string(s.name) + " in segments: " + what + "\n  got " + shown(actual) +
                  "\n  want " + shown(expected) + "\n";
  }

  void report() const {
    std::printf("  through segments, left whole: %d, %d, %d lines\n", compared[0], compared[1],
                compared[2]);
    for (int n : compared) EXPECT_GT(n, 0);
    EXPECT_EQ(failures, "");
  }
};

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!s.empty() && s.back() == sep) parts.emplace_back();
  return parts;
}

std::vector<int> numbers(const std::string& s) {
  std::vector<int> out;
  std::istringstream in(s);
  std::string tok;
  while (in >> tok) out.push_back(tok == "x" ? -1 : std::stoi(tok));
  return out;
}

class Conformance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(initcharsets(), 0);
    classes = ucd::bidiclasses();
    mirrors = ucd::mirroring();
    ASSERT_FALSE(classes.empty()) << ucd::path("UnicodeData.txt")
                                  << " missing: install unicode-data (scripts/deps)";
    ASSERT_FALSE(mirrors.empty()) << ucd::path("BidiMirroring.txt")
                                  << " missing: install unicode-data (scripts/deps)";
    for (const Set& s : kSets) {
      decodings.push_back(ucd::decoding(s.name));
      std::vector<std::string> c(256, "?");
      for (int b = 1; b < 256; ++b)
        if (decodings.back().defined[b]) c[size_t(b)] = classes[decodings.back().code[b]];
      byteClass.push_back(c);
    }
  }

  std::map<uint32_t, std::string> classes;
  std::map<uint32_t, uint32_t> mirrors;
  std::vector<ucd::Decoding> decodings;
  std::vector<std::vector<std::string>> byteClass;  // per set, per byte
};

// One byte per bidi class in each set: the usual one where the set has it, else the first
// byte of that class.
std::map<std::string, uint8_t> classbytes(const std::vector<std::string>& byteClass) {
  const std::map<std::string, uint8_t> usual = {{"L", 'a'},  {"AL", 0xC7}, {"EN", '1'}, {"ES", '+'},
                                                {"ET", '$'}, {"CS", ','},  {"WS", ' '}, {"S", '\t'},
                                                {"ON", '!'}, {"BN", 0x01}};
  std::map<std::string, uint8_t> bytes;
  for (int b = 255; b >= 1; --b)
    if (byteClass[size_t(b)] != "?") bytes[byteClass[size_t(b)]] = uint8_t(b);
  for (auto [c, b] : usual)
    if (byteClass[b] == c) bytes[c] = b;
  bytes.erase("B");  // a screen line is one paragraph: its separators read as blanks
  return bytes;
}

TEST_F(Conformance, BidiTestClassSequences) {
  const std::string file = ucd::path("BidiTest.txt");
  std::ifstream in(file);
  ASSERT_TRUE(in) << file << " missing: install unicode-data (scripts/deps)";
  std::vector<std::map<std::string, uint8_t>> bytesOf;
  for (size_t s = 0; s < std::size(kSets); ++s) {
    bytesOf.push_back(classbytes(byteClass[s]));
    std::string shownClasses;
    for (auto [c, b] : bytesOf.back()) {
      char buf[24];
      std::snprintf(buf, sizeof buf, " %s=0x%02X", c.c_str(), b);
      shownClasses += buf;
    }
    std::printf("%s:%s\n", kSets[s].name, shownClasses.c_str());
  }

  Counts counts[std::size(kSets)];
  int automatic = 0, separator = 0;
  std::set<std::string> lacking[std::size(kSets)];
  std::string failures;
  WholeLines whole;
  std::vector<int> levels, order;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    if (text.rfind("@Levels:", 0) == 0) {
      levels = numbers(text.substr(8));
      continue;
    }
    if (text.rfind("@Reorder:", 0) == 0) {
      order = numbers(text.substr(9));
      continue;
    }
    const std::vector<std::string> f = split(text, ';');
    if (f.size() < 2 || (std::stoi(f[1]) & 1) == 0) continue;  // 1: automatic direction
    ++automatic;
    std::vector<std::string> seq;
    std::istringstream cls(f[0]);
    for (std::string c; cls >> c;) seq.push_back(c);
    if (std::find(seq.begin(), seq.end(), "B") != seq.end()) {
      ++separator;
      continue;
    }
    const std::vector<int> want = withmarksafter(seq, levels, order);
    for (size_t s = 0; s < std::size(kSets); ++s) {
      std::string bytes;
      bool rtl = false;
      for (const std::string& c : seq) {
        auto b = bytesOf[s].find(c);
        if (b == bytesOf[s].end()) {
          lacking[s].insert(c);
          break;
        }
        bytes.push_back(char(b->second));
        rtl = rtl || rtlcapable(c);
      }
      if (bytes.size() != seq.size()) continue;
      std::string expected;
      for (int idx : want) expected.push_back(bytes[size_t(idx)]);
      const std::string actual = reordered(kSets[s].charset, bytes, byteClass[s]);
      whole.check(s, kSets[s], bytes, byteClass[s], expected, f[0]);
      Counts& k = counts[s];
      ++k.used;
      k.rtl += rtl;
      std::string logical;
      for (size_t i = 0; i < seq.size(); ++i)
        if (levels[i] >= 0) logical.push_back(bytes[i]);
      k.changed += expected != logical;
      if (actual != expected && ++k.failed <= 5)
        failures += std::string(kSets[s].name) + ": " + f[0] + "\n  got " + shown(actual) +
                    "\n  want " + shown(expected) + "\n";
    }
  }
  std::printf("BidiTest.txt: %d lines of automatic direction, %d with a paragraph separator\n",
              automatic, separator);
  for (size_t s = 0; s < std::size(kSets); ++s) {
    std::string lack;
    for (const std::string& c : lacking[s]) lack += " " + c;
    std::printf("  %-10s %6d used, %6d through FriBidi, %6d reordered, %d failed; lacks%s\n",
                kSets[s].name, counts[s].used, counts[s].rtl, counts[s].changed, counts[s].failed,
                lack.c_str());
  }
  EXPECT_EQ(failures, "");
  whole.report();
  // Pinned: a change here means the test reaches more or fewer lines than before.
  const Counts pinned[] = {
      {22633, 11523, 10015, 0}, {16104, 4994, 4251, 0}, {22620, 11510, 5754, 0}};
  for (size_t s = 0; s < std::size(kSets); ++s) {
    EXPECT_EQ(counts[s].used, pinned[s].used) << kSets[s].name;
    EXPECT_EQ(counts[s].rtl, pinned[s].rtl) << kSets[s].name;
    EXPECT_EQ(counts[s].changed, pinned[s].changed) << kSets[s].name;
  }
}

// Paragraph level by rules P2 and P3; none of the sets holds isolates or embeddings.
int firststronglevel(const std::vector<std::string>& seq) {
  for (const std::string& c : seq) {
    if (c == "L") return 0;
    if (c == "R" || c == "AL") return 1;
  }
  return 0;
}

TEST_F(Conformance, BidiCharacterTestText) {
  const std::string file = ucd::path("BidiCharacterTest.txt");
  std::ifstream in(file);
  ASSERT_TRUE(in) << file << " missing: install unicode-data (scripts/deps)";

  Counts counts[std::size(kSets)];
  int total = 0, givenDirection = 0, outside = 0, separator = 0, noMirror = 0;
  std::string failures;
  WholeLines whole;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    const std::vector<std::string> f = split(text, ';');
    if (f.size() < 5) continue;
    std::vector<uint32_t> cps;
    std::istringstream cpText(f[0]);
    for (std::string tok; cpText >> tok;) cps.push_back(uint32_t(std::stoul(tok, nullptr, 16)));
    const std::vector<int> levels = numbers(f[3]);
    const std::vector<int> order = numbers(f[4]);
    if (levels.size() != cps.size()) continue;
    ++total;
    std::vector<std::string> seq;
    for (uint32_t cp : cps) seq.push_back(classes.count(cp) ? classes[cp] : "?");
    const int direction = std::stoi(f[1]);
    if (direction != 2 && direction != firststronglevel(seq)) {
      ++givenDirection;
      continue;
    }
    if (std::find(seq.begin(), seq.end(), "B") != seq.end()) {
      ++separator;
      continue;
    }
    const std::vector<int> want = withmarksafter(seq, levels, order);
    bool anySet = false, lacksMirror = false;
    for (size_t s = 0; s < std::size(kSets); ++s) {
      const ucd::Decoding& d = decodings[s];
      std::string bytes;
      for (uint32_t cp : cps) {
        const int b = d.byteof(cp);
        if (b < 0) break;
        bytes.push_back(char(b));
      }
      if (bytes.size() != cps.size()) continue;
      anySet = true;
      std::string expected;
      bool mirrorMissing = false;
      for (int idx : want) {
        uint8_t b = uint8_t(bytes[size_t(idx)]);
        if (levels[size_t(idx)] % 2 == 1) b = ucd::mirroredbyte(d, mirrors, b);
        mirrorMissing = mirrorMissing || (b == '?' && bytes[size_t(idx)] != '?');
        expected.push_back(char(b));
      }
      if (mirrorMissing) {  // shown as '?': the set has no glyph for it
        lacksMirror = true;
        continue;
      }
      const std::string actual = reordered(kSets[s].charset, bytes, byteClass[s]);
      whole.check(s, kSets[s], bytes, byteClass[s], expected, text);
      Counts& k = counts[s];
      ++k.used;
      k.rtl += std::any_of(seq.begin(), seq.end(), rtlcapable);
      std::string logical;
      for (size_t i = 0; i < cps.size(); ++i)
        if (levels[i] >= 0) logical.push_back(bytes[i]);
      k.changed += expected != logical;
      if (actual != expected && ++k.failed <= 5)
        failures += std::string(kSets[s].name) + ": " + text + "\n  got " + shown(actual) +
                    "\n  want " + shown(expected) + "\n";
    }
    if (!anySet)
      ++outside;
    else if (lacksMirror)
      ++noMirror;
  }
  std::printf(
      "BidiCharacterTest.txt: %d lines; left out: %d with another given direction, %d with "
      "characters outside the sets, %d with a paragraph separator, %d (in some set) with a "
      "mirror the set lacks\n",
      total, givenDirection, outside, separator, noMirror);
  for (size_t s = 0; s < std::size(kSets); ++s)
    std::printf("  %-10s %6d used, %6d through FriBidi, %6d reordered, %d failed\n", kSets[s].name,
                counts[s].used, counts[s].rtl, counts[s].changed, counts[s].failed);
  EXPECT_EQ(failures, "");
  whole.report();
  // Pinned as above. The file has little text these sets can hold, hence the class sequences.
  const Counts pinned[] = {{509, 3, 3, 0}, {509, 3, 3, 0}, {513, 7, 7, 0}};
  for (size_t s = 0; s < std::size(kSets); ++s) {
    EXPECT_EQ(counts[s].used, pinned[s].used) << kSets[s].name;
    EXPECT_EQ(counts[s].rtl, pinned[s].rtl) << kSets[s].name;
    EXPECT_EQ(counts[s].changed, pinned[s].changed) << kSets[s].name;
  }
}

}  // namespace
