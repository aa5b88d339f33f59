// vizo-kit: builds a console kit (font, screen map, glyph map, report) for one charset, or
// the font of a UTF-8 console, for Persian or for another right-to-left language.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cells.h"
#include "kit.h"
#include "render.h"

namespace {

// Returns 2, where fail returns 1, so a wrong command line can be told from a failed build by the
// exit status.
int usage() {
  std::fprintf(
      stderr,
      "usage: vizo-kit --charset NAME --font FONT [--arabic FONT] --render FACE --out PREFIX\n"
      "       vizo-kit --unicode --font FONT --render FACE --out PREFIX\n"
      "       vizo-kit --unicode --lang LANG --font FONT --render FACE --ucd DIR --out PREFIX\n"
      "  NAME: an iconv name (CP1256, ISO-8859-6, ISIRI-3342)\n"
      "  FONT: a PSF console font with a Unicode table\n"
      "  --arabic: take the Arabic-script glyphs from this font instead\n"
      "  FACE: the scalable font (TrueType, OpenType) that what the fonts lack is\n"
      "  rendered from\n"
      "  writes PREFIX.psf, PREFIX.trans, PREFIX.glyphs and PREFIX.report;\n"
      "  --unicode: the font of a UTF-8 console, FONT with the digits it lacks,\n"
      "  as PREFIX.psf and PREFIX.report; with --lang (ur, ps, prs, ckb, ug, sd, he),\n"
      "  FONT's Latin and box glyphs with that language's letters in all their forms,\n"
      "  from FACE and Unicode's data in DIR\n"
      "  --page PNG: also a page of the glyphs rendered from FACE\n");
  return 2;
}

// The pointers are argv's own strings, or null for an option not given; the checks in main and
// unicodekit rest on that null.
struct Options {
  const char *charset = nullptr, *base = nullptr, *arabic = nullptr, *out = nullptr;
  const char *render = nullptr, *lang = nullptr, *ucd = nullptr, *page = nullptr;
  bool unicode = false;
};

// Returns the exit status, so that a caller can report and leave in one statement.
int fail(const std::string& err) {
  std::fprintf(stderr, "vizo-kit: %s\n", err.c_str());
  return 1;
}

// A kit whose digits the reader could mistake for one another fails the build.
int check(const kit::Font& font, const std::vector<char32_t>& zeros, const char* out) {
  std::string err;
  if (kit::checkdigits(font, zeros, err) != 0) return fail(std::string(out) + ": " + err);
  return 0;
}

// Does nothing and succeeds without --page. Both builders call it last, so when the page cannot be
// written the kit's own files are already there, though the exit status is 1.
int page(const Options& o, const kit::Font& font, const kit::Typeface& face,
         const std::vector<kit::Rendition>& renditions) {
  if (!o.page) return 0;
  const int zoom = font.height >= 28 ? 3 : 4;
  if (kit::writepage(o.page, font, face, renditions, zoom) != 0)
    return fail(std::string("cannot write ") + o.page);
  return 0;
}

// Reads the base font, builds either one language's kit or the general one, checks its digits, and
// only then writes the files.
int unicodekit(const Options& o, const kit::Typeface& face) {
  std::string err;
  kit::Font font;
  kit::UnicodeKit k;
  if (kit::readfont(o.base, font, err) != 0) return fail(err);
  // Both digit sets are required unless the language chosen below has no digits.
  std::vector<char32_t> zeros = {0x06F0, 0x0660};
  if (o.lang) {
    const kit::Language* lang = kit::findlanguage(o.lang);
    kit::Ucd ucd;
    if (!lang) return fail(std::string("no kit for the language ") + o.lang);
    // Without --ucd the first test is already true and loaducd is not called, so the usage is
    // shown; with it, the message is loaducd's.
    if (!o.ucd || kit::loaducd(o.ucd, ucd, err) != 0) return o.ucd ? fail(err) : usage();
    if (kit::buildlanguagekit(font, face, ucd, *lang, k, err) != 0) return fail(err);
    // buildlanguagekit strips the base font's right-to-left names, the Persian and Arabic-Indic
    // digits among them, and puts back only what the language lists. For one without digits the
    // check would look for glyphs the kit does not have.
    if (lang->digits.empty()) zeros.clear();
  } else if (kit::buildunicodekit(font, face, k, err) != 0) {
    return fail(err);
  }
  // Checked before anything is written, so a kit that fails leaves no new font behind.
  if (check(k.font, zeros, o.out) != 0) return 1;
  const std::string p(o.out);
  if (kit::writefont((p + ".psf").c_str(), k.font) != 0 ||
      kit::writereport((p + ".report").c_str(), k) != 0)
    return fail("cannot write " + p + ".*");
  std::printf("%s: %zu report lines\n", o.out, k.report.size());
  return page(o, k.font, face, k.renditions);
}

int charsetkit(const Options& o, const kit::Typeface& face) {
  std::string err;
  kit::Charset cs;
  kit::Font font, arabicFont;
  // The tests stop at the first failure, so err holds the message of the step that failed. The
  // Arabic font is read only if one was named.
  if (kit::loadcharset(o.charset, cs, err) != 0 || kit::readfont(o.base, font, err) != 0 ||
      (o.arabic && kit::readfont(o.arabic, arabicFont, err) != 0))
    return fail(err);
  kit::Kit k;
  // Without --arabic the base font serves as the source of the Arabic-script glyphs too.
  if (kit::buildkit(font, o.arabic ? arabicFont : font, cs, face, k, err) != 0) return fail(err);
  // The digit sets the charset has, each whole and told apart.
  std::vector<char32_t> zeros;
  // One digit in the charset is enough to have its whole set checked: a byte that stands for
  // U+06F5 lies between U+06F0 and U+06F9, so U+06F0 is added. The break keeps a set from being
  // added once per digit.
  for (char32_t zero : {char32_t(0x06F0), char32_t(0x0660)})
    for (int b = 0; b < 256; ++b)
      if (cs.defined[b] && cs.code[b] >= zero && cs.code[b] <= zero + 9) {
        zeros.push_back(zero);
        break;
      }
  if (check(k.font, zeros, o.out) != 0) return 1;
  std::string p(o.out);
  const std::string files[] = {p + ".psf", p + ".trans", p + ".glyphs", p + ".report"};
  // Written in this order up to the first failure; files written before it stay on disk.
  if (kit::writefont(files[0].c_str(), k.font) != 0 ||
      kit::writescreenmap(files[1].c_str(), k) != 0 ||
      kit::writeglyphmap(files[2].c_str(), k) != 0 || kit::writereport(files[3].c_str(), k) != 0)
    return fail("cannot write " + p + ".*");
  const kit::Budget& b = k.budget;
  std::printf(
      "%s: %d forms needed, %d positions free, %d given up, %d shared, %d unplaced, "
      "%d missing\n",
      o.out, b.formsNeeded, b.positionsFree, b.givenUp, b.shared, b.unplaced, b.missing);
  return page(o, k.font, face, k.renditions);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    // The one option without a value, so it is handled before the code that takes the next
    // argument.
    if (!std::strcmp(argv[i], "--unicode")) {
      o.unicode = true;
      continue;
    }
    // Points at the field the next argument goes into, and stays null for an unknown option. An
    // option given twice keeps its last value.
    const char** slot = nullptr;
    if (!std::strcmp(argv[i], "--charset")) slot = &o.charset;
    if (!std::strcmp(argv[i], "--font")) slot = &o.base;
    if (!std::strcmp(argv[i], "--arabic")) slot = &o.arabic;
    if (!std::strcmp(argv[i], "--out")) slot = &o.out;
    if (!std::strcmp(argv[i], "--render")) slot = &o.render;
    if (!std::strcmp(argv[i], "--lang")) slot = &o.lang;
    if (!std::strcmp(argv[i], "--ucd")) slot = &o.ucd;
    if (!std::strcmp(argv[i], "--page")) slot = &o.page;
    if (!slot || i + 1 >= argc) return usage();
    *slot = argv[++i];
  }
  // The comparison asks for exactly one of --unicode and --charset: with both it is true == true,
  // with neither false == false, and either way the usage is shown. That --lang needs --ucd is
  // left to unicodekit.
  if (!o.base || !o.out || !o.render || (o.unicode == (o.charset != nullptr)) ||
      (o.unicode && o.arabic) || (!o.unicode && (o.lang || o.ucd)))
    return usage();
  // Opened before either builder runs, since both render from it; an unreadable face ends the run
  // before any font is read.
  kit::Typeface face;
  std::string err;
  if (face.open(o.render, err) != 0) return fail(err);
  return o.unicode ? unicodekit(o, face) : charsetkit(o, face);
}
