// vizo-kit: builds a console kit (font, screen map, glyph map, report) for one charset.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit.h"

namespace {

// Returns 2 so that a wrong command line can be told from a failed build or write, which gives 1.
int usage() {
  std::fprintf(stderr,
               "usage: vizo-kit --charset NAME --font FONT [--arabic FONT] --out PREFIX\n"
               "       vizo-kit --unicode --font FONT --out PREFIX\n"
               "  NAME: an iconv name (CP1256, ISO-8859-6, ISIRI-3342)\n"
               "  FONT: a PSF console font with a Unicode table\n"
               "  --arabic: take the Arabic-script glyphs from this font instead\n"
               "  writes PREFIX.psf, PREFIX.trans, PREFIX.glyphs and PREFIX.report;\n"
               "  --unicode: the font of a UTF-8 console, FONT with the digits it lacks,\n"
               "  as PREFIX.psf and PREFIX.report\n");
  return 2;
}

int unicodekit(const char* fontPath, const char* out) {
  std::string err;
  kit::Font font;
  kit::UnicodeKit k;
  // The second call runs only if the font was read, so err holds the message of the step that
  // failed.
  if (kit::readfont(fontPath, font, err) != 0 || kit::buildunicodekit(font, k, err) != 0) {
    std::fprintf(stderr, "vizo-kit: %s\n", err.c_str());
    return 1;
  }
  const std::string p(out);
  if (kit::writefont((p + ".psf").c_str(), k.font) != 0 ||
      kit::writereport((p + ".report").c_str(), k) != 0) {
    std::fprintf(stderr, "vizo-kit: cannot write %s.*\n", out);
    return 1;
  }
  std::printf("%s: %zu report lines\n", out, k.report.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A null pointer means that the option was not given; the checks after the loop rely on it.
  const char *charset = nullptr, *base = nullptr, *arabic = nullptr, *out = nullptr;
  bool unicode = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--unicode")) {
      unicode = true;
      continue;
    }
    // Points at the variable the option fills and stays null for an unknown option. The next
    // argument is taken as the value whatever it looks like, and a repeated option keeps its last
    // value.
    const char** slot = nullptr;
    if (!std::strcmp(argv[i], "--charset")) slot = &charset;
    if (!std::strcmp(argv[i], "--font")) slot = &base;
    if (!std::strcmp(argv[i], "--arabic")) slot = &arabic;
    if (!std::strcmp(argv[i], "--out")) slot = &out;
    if (!slot || i + 1 >= argc) return usage();
    *slot = argv[++i];
  }
  // --unicode goes with --font and --out alone; combined with --charset or --arabic it falls
  // through to the usage text.
  if (unicode && base && out && !charset && !arabic) return unicodekit(base, out);
  if (unicode || !charset || !base || !out) return usage();
  std::string err;
  kit::Charset cs;
  kit::Font font, arabicFont;
  // Stops at the first failure, whose message is in err; arabicFont stays empty unless --arabic
  // was given.
  if (kit::loadcharset(charset, cs, err) != 0 || kit::readfont(base, font, err) != 0 ||
      (arabic && kit::readfont(arabic, arabicFont, err) != 0)) {
    std::fprintf(stderr, "vizo-kit: %s\n", err.c_str());
    return 1;
  }
  kit::Kit k;
  // Without --arabic the base font serves as both sources.
  if (kit::buildkit(font, arabic ? arabicFont : font, cs, k, err) != 0) {
    std::fprintf(stderr, "vizo-kit: %s\n", err.c_str());
    return 1;
  }
  std::string p(out);
  const std::string files[] = {p + ".psf", p + ".trans", p + ".glyphs", p + ".report"};
  // The files are written in turn and the first failure ends the run, so those already written
  // stay on disk.
  if (kit::writefont(files[0].c_str(), k.font) != 0 ||
      kit::writescreenmap(files[1].c_str(), k) != 0 ||
      kit::writeglyphmap(files[2].c_str(), k) != 0 || kit::writereport(files[3].c_str(), k) != 0) {
    std::fprintf(stderr, "vizo-kit: cannot write %s.*\n", out);
    return 1;
  }
  const kit::Budget& b = k.budget;
  // Unplaced or missing forms are only reported: the exit status is still 0, and a caller that
  // cares must read these counts or the report.
  std::printf(
      "%s: %d forms needed, %d positions free, %d given up, %d shared, %d unplaced, "
      "%d missing\n",
      out, b.formsNeeded, b.positionsFree, b.givenUp, b.shared, b.unplaced, b.missing);
  return 0;
}
