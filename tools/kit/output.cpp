// The kit's text files: glyph map, screen map and report.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kit.h"

namespace kit {

namespace {

// Closes the file on every way out of a writer, while done() closes it early to learn whether the
// output arrived.
struct File {
  FILE* f;
  explicit File(const char* path) : f(std::fopen(path, "w")) {}
  ~File() {
    if (f) std::fclose(f);
  }
  int done() {
    // Buffered text may reach the disk only in fclose, so its result decides as well as ferror.
    // Clearing f afterwards keeps the destructor from closing the file again.
    int r = (f && !std::ferror(f) && std::fclose(f) == 0) ? 0 : -1;
    f = nullptr;
    return r;
  }
};

}  // namespace

int writeglyphmap(const char* path, const Kit& kit) {
  File out(path);
  if (!out.f) return -1;
  std::fprintf(out.f,
               "# Glyph map of the %s kit: CODE ISOLATED INITIAL MEDIAL FINAL, as font positions.\n"
               "# Load it with: vizoctl glyphs VT load FILE\n",
               kit.charset.c_str());
  // Entries are printed without a test for code -1, so the list must hold only filled ones.
  for (const GlyphEntry& e : kit.entries)
    std::fprintf(out.f, "0x%02X 0x%02X 0x%02X 0x%02X 0x%02X  # U+%04X\n", e.code,
                 e.forms[kIsolated], e.forms[kInitial], e.forms[kMedial], e.forms[kFinal],
                 unsigned(e.letter));
  return out.done();
}

int writescreenmap(const char* path, const Kit& kit) {
  File out(path);
  if (!out.f) return -1;
  std::fprintf(out.f,
               "# Screen map: every byte to its character; load with setfont -m or mapscrn.\n");
  // Writes all 256 lines, so that no byte is left without a mapping; a byte whose entry is 0 goes
  // to U+FFFD, the replacement character.
  for (int b = 0; b < 256; ++b)
    std::fprintf(out.f, "0x%02X U+%04X\n", b,
                 unsigned(kit.screenMap[b] ? kit.screenMap[b] : 0xFFFD));
  return out.done();
}

int writereport(const char* path, const Kit& kit) {
  File out(path);
  if (!out.f) return -1;
  const Budget& b = kit.budget;
  std::fprintf(out.f,
               "forms needed: %d\npositions free: %d\ngiven up: %d\nshared: %d\nunplaced: %d\n"
               "missing: %d\n",
               b.formsNeeded, b.positionsFree, b.givenUp, b.shared, b.unplaced, b.missing);
  for (const std::string& line : kit.report) std::fprintf(out.f, "%s\n", line.c_str());
  return out.done();
}

// A UnicodeKit has no budget, so the report is its lines alone; with none, the file is empty and
// the result still 0.
int writereport(const char* path, const UnicodeKit& kit) {
  File out(path);
  if (!out.f) return -1;
  for (const std::string& line : kit.report) std::fprintf(out.f, "%s\n", line.c_str());
  return out.done();
}

}  // namespace kit
