// The console kit builder: from an Arabic PSF console font, a 256-glyph font laid out in
// one 8-bit Arabic-script character set, with the contextual letter forms at positions
// that text never produces, the glyph map that names those forms, the screen map that
// stores every byte at its own font position, and a report of what did not fit.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// A console font: count glyphs of height rows, each row rowBytes bytes (width bits,
// most significant bit leftmost), with the code points each glyph stands for.
struct Font {
  int width = 8;
  int height = 0;
  int rowBytes = 1;
  int count = 0;
  std::vector<uint8_t> bits;                   // count * height * rowBytes
  std::vector<std::vector<char32_t>> unicode;  // per glyph

  int glyphBytes() const { return height * rowBytes; }
  const uint8_t* glyph(int g) const { return bits.data() + g * glyphBytes(); }
  int find(char32_t u) const;  // first glyph that stands for u, or -1
};

// Reads a PSF1 or PSF2 font, gzip-compressed or not. 0, or -1 with a message in err.
int readfont(const char* path, Font& font, std::string& err);
// Writes a PSF2 font with its Unicode table. 0, or -1.
int writefont(const char* path, const Font& font);

// An 8-bit character set: the code point of every byte, as glibc's iconv converts it.
struct Charset {
  std::string name;
  std::array<char32_t, 256> code{};
  std::array<bool, 256> defined{};
};
int loadcharset(const char* name, Charset& cs, std::string& err);

// Glyph-map entry in file order: isolated, initial, medial, final (font positions).
enum Form { kIsolated = 0, kInitial = 1, kMedial = 2, kFinal = 3 };
struct GlyphEntry {
  int code = -1;  // -1: no entry
  char32_t letter = 0;
  std::array<uint8_t, 4> forms{};
};

struct Budget {
  int formsNeeded = 0;    // distinct form glyphs that no text glyph already draws
  int positionsFree = 0;  // positions text never produces, before anything is given up
  int givenUp = 0;        // characters of the set drawn by a look-alike to free a position
  int shared = 0;         // form glyphs replaced by a look-alike
  int unplaced = 0;       // form glyphs left without a position
  int missing = 0;        // characters or forms the source fonts have no glyph for
};

struct Kit {
  std::string charset;
  Font font;                              // 256 glyphs
  std::array<char32_t, 256> screenMap{};  // byte -> code point, 0 for an undefined byte
  std::vector<GlyphEntry> entries;
  std::vector<std::string> report;  // one line per thing that did not fit as such
  Budget budget;
};

// Builds the kit of cs from base, taking Arabic-script glyphs from arabic (which may be
// base itself; a taller one is cut to base's height where it loses the least ink).
// 0, or -1 with a message in err.
int buildkit(const Font& base, const Font& arabic, const Charset& cs, Kit& kit, std::string& err);

int writeglyphmap(const char* path, const Kit& kit);
int writescreenmap(const char* path, const Kit& kit);
int writereport(const char* path, const Kit& kit);

// A UTF-8 console's font: Debian's Arabic font with the characters it lacks that Persian
// text needs (the Persian and Arabic-Indic digits, hamza above and below, the Arabic
// percent sign and separators) drawn at positions that show nothing of their own, and
// named in its Unicode table.
struct UnicodeKit {
  Font font;
  std::vector<std::string> report;  // one line per glyph added or position freed
};
// 0, or -1 with a message in err.
int buildunicodekit(const Font& arabic, UnicodeKit& kit, std::string& err);
int writereport(const char* path, const UnicodeKit& kit);

// Persian and Arabic-Indic digits, which no Debian console font has, drawn by hand:
// whether u is one, and its glyph for the cells of base, on the baseline of base's own
// digits (empty when base is neither 8 nor 16 pixels wide).
bool drawndigit(char32_t u);
std::vector<uint8_t> drawndigit(const Font& base, char32_t u);

// Shared helpers.
std::string hex(char32_t u);  // "U+0628"
std::string pos(int p);       // "0xC8": a font position in report lines
int pixeldiff(const uint8_t* a, const uint8_t* b, int bytes);
bool presentationform(char32_t u);  // U+FB50-FDFF, U+FE70-FEFF
const char* formname(int form);
// The presentation code points of letter's forms (0 where it has none), in Form order;
// false if letter is not a joining letter.
bool presentationcodes(char32_t letter, std::array<char32_t, 4>& codes);

}  // namespace kit
