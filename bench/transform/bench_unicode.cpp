// Cost of one line of a Unicode console through its pipeline against FriBidi's own calls
// alone on the same line:
//   floor:    the FriBidi calls the pipeline makes (types, brackets, levels, joining,
//             shaping with mirroring and presentation forms, reordering)
//   pipeline: transformunicode with bidi and direction on, the cursor on the line and the
//             drawing through a 512-glyph font's map
//   framed:   the same line with segments on and a box-drawing line every 12 cells
//   unframed: the same again with a neutral sign where the lines were: one segment
//   whole:    the pipeline's line with segments on, which nothing cuts
// for lines of 80, 255 and 1024 cells of mixed Persian and Latin text. Prints pipeline / floor
// and framed / unframed (at most 1.5).
#include <benchmark/benchmark.h>
#include <fribidi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vizo/unicode.h"

#include "ratio.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

// Persian words between Latin words, numbers and signs, then the blank end of the line.
std::u32string text(int cells) {
  const char32_t* words[] = {
      U"\u0633\u0644\u0627\u0645",  // salam
      U"ls -l",
      U"\u062F\u0646\u06CC\u0627",  // donya
      U"file.txt",
      U"(\u0641\u0627\u0631\u0633\u06CC)",  // (farsi)
      U"\u06F2\u06F0\u06F2\u06F4",          // 2024 in Persian digits
      U"\u06A9\u062A\u0627\u0628",          // ketab
      U"/home/user",
      U"\u067E\u0631\u0648\u0646\u062F\u0647",  // parvandeh
      U"v1.0:",
  };
  std::u32string s;
  const size_t used = size_t(cells) * 3 / 4;
  for (int i = 0; s.size() < used; ++i) {
    if (!s.empty()) s += U' ';
    s += words[i % 10];
  }
  s.resize(used);
  s.resize(size_t(cells), U' ');
  return s;
}

// A font the way Debian's Arabic-VGA16 lays one out: ASCII, the Arabic letters and their
// presentation forms, the forms above glyph 255.
const FontGlyphs& font() {
  static std::unique_ptr<FontGlyphs> f = [] {
    std::vector<unipair> pairs;
    unsigned short g = 0;
    for (unsigned short c = 0x20; c < 0x7F; ++c) pairs.push_back({c, c});
    g = 0x80;
    for (unsigned short c = 0x0600; c <= 0x06FF && g < 0x100; ++c) pairs.push_back({c, g++});
    g = 0x100;
    for (unsigned short c = 0xFB50; c <= 0xFBFF && g < 0x200; ++c) pairs.push_back({c, g++});
    for (unsigned short c = 0xFE70; c <= 0xFEFC && g < 0x200; ++c) pairs.push_back({c, g++});
    auto made = std::make_unique<FontGlyphs>();
    buildfontglyphs(*made, pairs.data(), int(pairs.size()), 512, 0x100);
    return made;
  }();
  return *f;
}

void Floor(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::u32string logical = text(n);
  static FriBidiChar chars[kMaxCells];
  static FriBidiCharType types[kMaxCells];
  static FriBidiBracketType brackets[kMaxCells];
  static FriBidiLevel levels[kMaxCells];
  static FriBidiArabicProp joining[kMaxCells];
  static FriBidiStrIndex map[kMaxCells];
  for (auto _ : state) {
    // Shaping changes the string and the reordering needs a fresh map: set both up anew.
    std::memcpy(chars, logical.data(), sizeof(FriBidiChar) * size_t(n));
    for (int i = 0; i < n; ++i) map[i] = i;
    FriBidiParType dir = FRIBIDI_PAR_ON;
    fribidi_get_bidi_types(chars, n, types);
    fribidi_get_bracket_types(chars, n, types, brackets);
    FriBidiLevel ok = fribidi_get_par_embedding_levels_ex(types, brackets, n, &dir, levels);
    fribidi_get_joining_types(chars, n, joining);
    fribidi_join_arabic(types, n, levels, joining);
    fribidi_shape(FRIBIDI_FLAG_SHAPE_MIRRORING | FRIBIDI_FLAG_SHAPE_ARAB_PRES, levels, n, joining,
                  chars);
    ok = fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types, n, 0, dir, levels, chars, map);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(chars);
    benchmark::DoNotOptimize(map);
  }
}

// The text with a cell every 12 replaced by mark: a frame, or a sign that is none.
std::u32string boxed(int cells, char32_t mark) {
  std::u32string s = text(cells);
  for (size_t i = 0; i < s.size(); i += 12) s[i] = mark;
  return s;
}

void run(benchmark::State& state, const std::u32string& logical, int segments) {
  const int n = int(logical.size());
  static UnicodeLine line;
  static uint8_t cells[2 * kMaxCells];
  const FontGlyphs& glyphs = font();
  LineSettings settings = linesettings(1, 1, 1);
  settings.segments = segments;
  LineCursor cursor;
  for (auto _ : state) {
    line.cells = n;
    std::memcpy(line.chars, logical.data(), sizeof(uint32_t) * size_t(n));
    std::memset(line.attrs, 0x07, size_t(n));
    cursor = LineCursor{1, 10, 0};
    transformunicode(settings, glyphs, line, cursor, cells);
    benchmark::DoNotOptimize(cells);
    benchmark::DoNotOptimize(cursor);
  }
}

void Pipeline(benchmark::State& state) {
  run(state, text(int(state.range(0))), 0);
}

void Whole(benchmark::State& state) {
  run(state, text(int(state.range(0))), 1);
}

void Framed(benchmark::State& state) {
  run(state, boxed(int(state.range(0)), U'\u2502'), 1);
}

void Unframed(benchmark::State& state) {
  run(state, boxed(int(state.range(0)), U'!'), 1);
}

BENCHMARK(Floor)->Arg(80)->Arg(255)->Arg(1024);
BENCHMARK(Pipeline)->Arg(80)->Arg(255)->Arg(1024);
BENCHMARK(Framed)->Arg(80)->Arg(255)->Arg(1024);
BENCHMARK(Unframed)->Arg(80)->Arg(255)->Arg(1024);
BENCHMARK(Whole)->Arg(80)->Arg(255)->Arg(1024);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* cells : {"80", "255", "1024"}) {
    const auto floor = reporter.nanos.find(std::string("Floor/") + cells);
    const auto full = reporter.nanos.find(std::string("Pipeline/") + cells);
    if (floor == reporter.nanos.end() || full == reporter.nanos.end()) continue;
    std::printf("%s cells: FriBidi alone %.0f ns, Unicode pipeline %.0f ns, ratio %.2f\n", cells,
                floor->second, full->second, full->second / floor->second);
  }
  printsegmentratios(reporter, {"80", "255", "1024"});
  benchmark::Shutdown();
  return 0;
}
