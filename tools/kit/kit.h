// The console kit builder: from an Arabic PSF console font, a 256-glyph font laid out in
// one 8-bit Arabic-script character set, with the contextual letter forms at positions
// that text never produces, the glyph map that names those forms, the screen map that
// stores every byte at its own font position, and a report of what did not fit.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cells.h"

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
  std::vector<Rendition> renditions;  // the glyphs rendered from the reference face
};

// Builds the kit of cs from base, taking Arabic-script glyphs from arabic (which may be
// base itself; a taller one is cut to base's height where it loses the least ink) and what
// neither has (digits, signs, forms) from the scalable reference face where a position is
// left for it. 0, or -1 with a message in err.
int buildkit(const Font& base, const Font& arabic, const Charset& cs, const Typeface& reference,
             Kit& kit, std::string& err);

int writeglyphmap(const char* path, const Kit& kit);
int writescreenmap(const char* path, const Kit& kit);
int writereport(const char* path, const Kit& kit);

// A UTF-8 console's font: Debian's Arabic font with the characters it lacks that Persian
// text needs (the Persian and Arabic-Indic digits, hamza above and below, the Arabic
// percent sign and separators) rendered from the reference face at positions that show
// nothing of their own, and named in its Unicode table.
struct UnicodeKit {
  Font font;
  std::vector<std::string> report;    // one line per glyph added, position freed or form left out
  std::vector<Rendition> renditions;  // the glyphs rendered from the reference face
};
// 0, or -1 with a message in err.
int buildunicodekit(const Font& arabic, const Typeface& reference, UnicodeKit& kit,
                    std::string& err);
int writereport(const char* path, const UnicodeKit& kit);

// Forms without a presentation code point are named in a kit's Unicode table by a private
// code point: U+E000 + 4 x (letter - U+0600) + the form's number (0 isolated, 1 final, 2
// initial, 3 medial), for the letters U+0600 to U+08FF. The kernel keeps them like any other
// name, so the mirror reads them back from the console with the rest of the font's map.
constexpr char32_t kPrivateForms = 0xE000;
constexpr char32_t kFirstFormLetter = 0x0600, kLastFormLetter = 0x08FF;
inline char32_t privateform(char32_t letter, int joins) {
  return kPrivateForms + 4 * (letter - kFirstFormLetter) + char32_t(joins);
}

// What the kits need of Unicode's data: the joining type of each character (ArabicShaping.txt)
// and the presentation form of a letter in a form (UnicodeData.txt's decompositions).
struct Ucd {
  std::map<char32_t, char> joining;                    // 'D', 'R', 'L', 'C', 'T', 'U'
  std::map<std::pair<char32_t, int>, char32_t> forms;  // (letter, form number) -> code point
  // The form numbers a letter has: isolated always; final where it joins the letter before
  // it, initial the one after, medial both.
  std::vector<int> formsof(char32_t letter) const;
};
int loaducd(const char* dir, Ucd& ucd, std::string& err);  // 0, or -1 with a message

// A right-to-left language's kit: the letters, digits, punctuation and marks it writes.
// keyed: the letters its layouts of xkb-data type beyond its alphabet, its own in its kit
// but, in a neighbour's, after every neighbour's alphabet.
struct Language {
  std::string code;  // the kit's name and HarfBuzz's language: "ur", "he" ...
  std::string name;  // "Urdu"
  bool hebrew = false;
  std::vector<char32_t> letters, keyed, digits, signs, marks;
};
// Its alphabet, then its keyed letters: every letter its kit holds in every form.
std::vector<char32_t> ownletters(const Language& l);
const std::vector<Language>& languages();
const Language* findlanguage(const std::string& code);

// A UTF-8 console's font for one language: base's glyphs of every other script (Latin, box
// drawing ...) and, rendered from the reference face (Hebrew's for Hebrew), the language's
// letters in every form they have, its digits, punctuation and marks; then, as room allows,
// the letters of the other right-to-left languages. What does not fit is reported with the
// form the mirror draws instead. 0, or -1 with a message in err.
int buildlanguagekit(const Font& base, const Typeface& face, const Ucd& ucd, const Language& lang,
                     UnicodeKit& kit, std::string& err);

// The build's check of a kit: every digit of each set (named by its zero: U+06F0 Persian,
// U+0660 Arabic-Indic) has a glyph, and no two digits of one set share a bitmap. 0, or -1
// with what is wrong in err.
int checkdigits(const Font& font, const std::vector<char32_t>& zeros, std::string& err);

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
