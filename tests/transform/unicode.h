// What the Unicode Character Database and iconv say about the three 8-bit sets, read here
// on their own, so that the transformation tests never take their expectations from the
// tables they test. The files come with Debian's unicode-data package (scripts/packages).
#pragma once

#include <iconv.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace ucd {

inline constexpr const char* kDir = "/usr/share/unicode/";

inline std::string path(const char* file) {
  return std::string(kDir) + file;
}

// BidiMirroring.txt: each character with a mirrored glyph, and that glyph's character.
// Empty when the file is missing.
inline std::map<uint32_t, uint32_t> mirroring() {
  std::map<uint32_t, uint32_t> pairs;
  std::ifstream in(path("BidiMirroring.txt"));
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    const size_t semi = line.find(';');
    if (semi == std::string::npos) continue;
    pairs[uint32_t(std::stoul(line.substr(0, semi), nullptr, 16))] =
        uint32_t(std::stoul(line.substr(semi + 1), nullptr, 16));
  }
  return pairs;
}

// One field of UnicodeData.txt for each listed code point where it is not empty. Empty
// when the file is missing.
inline std::map<uint32_t, std::string> unicodedata(int field) {
  std::map<uint32_t, std::string> out;
  std::ifstream in(path("UnicodeData.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string code, f;
    std::getline(fields, code, ';');
    for (int i = 0; i < field; ++i) std::getline(fields, f, ';');
    if (!code.empty() && !f.empty()) out[uint32_t(std::stoul(code, nullptr, 16))] = f;
  }
  return out;
}

// The bidi class (field 4) of each listed code point.
inline std::map<uint32_t, std::string> bidiclasses() {
  return unicodedata(4);
}

// The decomposition (field 5) of each code point that has one, as written: "<final> 0647",
// "0627 0653" ...
inline std::map<uint32_t, std::string> decompositions() {
  return unicodedata(5);
}

// ArabicShaping.txt's joining type (D, R, C, U, L, T) of each listed code point. Empty when
// the file is missing.
inline std::map<uint32_t, char> joiningtypes() {
  std::map<uint32_t, char> out;
  std::ifstream in(path("ArabicShaping.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string f[3];
    for (std::string& s : f) std::getline(fields, s, ';');
    const size_t at = f[2].find_first_not_of(' ');
    if (!f[0].empty() && at != std::string::npos)
      out[uint32_t(std::stoul(f[0], nullptr, 16))] = f[2][at];
  }
  return out;
}

// One set as iconv decodes each byte on its own; byte 0 is left out (a blank on a screen).
struct Decoding {
  uint32_t code[256] = {};
  bool defined[256] = {};

  // The byte that decodes to u, preferring one in the same half (below or above 0x80) as
  // near; -1 if none.
  int byteof(uint32_t u, int near = 0) const {
    int found = -1;
    for (int b = 1; b < 256; ++b) {
      if (!defined[b] || code[b] != u) continue;
      if ((b & 0x80) == (near & 0x80)) return b;
      if (found < 0) found = b;
    }
    return found;
  }
};

inline Decoding decoding(const char* set) {
  Decoding d;
  iconv_t cd = iconv_open("UTF-32LE", set);
  if (cd == iconv_t(-1)) return d;
  for (int b = 1; b < 256; ++b) {
    char in[1] = {char(b)};
    unsigned char out[8] = {};
    char* inp = in;
    char* outp = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == size_t(-1) || sizeof out - outLeft != 4)
      continue;
    d.defined[b] = true;
    d.code[b] =
        uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 | uint32_t(out[3]) << 24;
  }
  iconv_close(cd);
  return d;
}

// The byte a right-to-left run shows for byte b: the byte of its mirror character in the
// same half where the set has two, '?' where the set lacks the mirror, b itself for a
// character without one.
inline uint8_t mirroredbyte(const Decoding& d, const std::map<uint32_t, uint32_t>& mirrors,
                            uint8_t b) {
  if (!d.defined[b]) return b;
  auto it = mirrors.find(d.code[b]);
  if (it == mirrors.end()) return b;
  const int m = d.byteof(it->second, b);
  return m < 0 ? uint8_t('?') : uint8_t(m);
}

}  // namespace ucd
