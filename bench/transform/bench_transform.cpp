// Cost of one screen line through the pipeline against the floor set by FriBidi itself.
//   floor:    the FriBidi calls of the reordering alone, on the code points the reordering uses
//   pipeline: transformline with reordering, margin swap and shaping (bidi and direction on,
//             CP1256, a glyph map, the cursor on the line)
//   framed:   the same line with segments on and a frame every 12 cells, each box reordered
//             by itself
//   unframed: the same again with a neutral sign where the frames were: one segment
//   whole:    the pipeline's line with segments on, which nothing cuts
// for an 80-cell and a 255-cell line of mixed Persian and Latin text. Prints pipeline / floor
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

#include "transform/internal.h"
#include "vizo/constants.h"
#include "vizo/transform.h"

#include "ratio.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

constexpr int kMaxChars = kMaxLineBytes;

// Persian words in CP1256 between Latin words, numbers and signs, then the blank end of the line.
std::string text(int cells) {
  const char* words[] = {
      "\xD3\xE1\xC7\xE3",  // salam
      "ls -l",
      "\xCF\xE4\xED\xC7",  // donya
      "file.txt",
      "(\xDD\xC7\xD1\xD3\xED)",  // (farsi)
      "2024",
      "\x98\xCA\xC7\xC8",  // ketab
      "/home/user",
      "\x81\xD1\xE6\xE4\xCF\xE5",  // parvandeh
      "v1.0:",
  };
  std::string s;
  const int used = cells * 3 / 4;
  for (int i = 0; int(s.size()) < used; ++i) {
    if (!s.empty()) s += ' ';
    s += words[i % 10];
  }
  s.resize(size_t(used));
  s.resize(size_t(cells), ' ');
  return s;
}

// The text with a cell every 12 replaced by mark: a frame, or a sign that is none.
std::string boxed(int cells, char mark) {
  std::string s = text(cells);
  for (size_t i = 0; i < s.size(); i += 12) s[i] = mark;
  return s;
}

std::vector<uint8_t> screenline(const std::string& chars) {
  std::vector<uint8_t> line;
  for (char c : chars) {
    line.push_back(uint8_t(c));
    line.push_back(0x07);
  }
  return line;
}

GlyphMap glyphmap() {
  GlyphMap map{};
  for (int c = 0xC1; c <= 0xFF; ++c) {
    for (int k = 0; k < 4; ++k) map.entries[c][k] = uint8_t(0x80 + ((c + k) & 0x7F));
  }
  return map;
}

void Floor(benchmark::State& state) {
  const int n = int(state.range(0));
  const CharsetTables& set = charsettables(kCharsetCp1256);
  std::vector<FriBidiChar> logical;
  for (char c : text(n)) logical.push_back(set.working[uint8_t(c)]);
  static FriBidiChar codePoints[kMaxChars];
  static FriBidiCharType types[kMaxChars];
  static FriBidiBracketType brackets[kMaxChars];
  static FriBidiLevel levels[kMaxChars];
  static FriBidiStrIndex map[kMaxChars];
  for (auto _ : state) {
    // Mirroring changes the string and the reordering needs a fresh map: set both up anew.
    std::memcpy(codePoints, logical.data(), sizeof(FriBidiChar) * size_t(n));
    for (int i = 0; i < n; ++i) map[i] = i;
    FriBidiParType dir = FRIBIDI_PAR_ON;
    fribidi_get_bidi_types(codePoints, n, types);
    fribidi_get_bracket_types(codePoints, n, types, brackets);
    FriBidiLevel ok = fribidi_get_par_embedding_levels_ex(types, brackets, n, &dir, levels);
    fribidi_shape_mirroring(levels, n, codePoints);
    ok = fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types, n, 0, dir, levels, nullptr, map);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(map);
  }
}

void run(benchmark::State& state, const std::vector<uint8_t>& source, int segments) {
  static uint8_t line[kMaxLineBytes];
  static GlyphMap map = glyphmap();
  // The static map, shared without an owner.
  LineSettings settings{1, kCharsetCp1256, 1,
                        std::shared_ptr<const GlyphMap>(std::shared_ptr<void>(), &map)};
  settings.segments = segments;
  LineCursor cursor;
  for (auto _ : state) {
    std::memcpy(line, source.data(), source.size());
    cursor = LineCursor{1, 10, 0};
    transformline(line, int(source.size()), settings, cursor);
    benchmark::DoNotOptimize(line);
    benchmark::DoNotOptimize(cursor);
  }
}

void Pipeline(benchmark::State& state) {
  run(state, screenline(text(int(state.range(0)))), 0);
}

void Whole(benchmark::State& state) {
  run(state, screenline(text(int(state.range(0)))), 1);
}

void Framed(benchmark::State& state) {
  run(state, screenline(boxed(int(state.range(0)), '|')), 1);
}

void Unframed(benchmark::State& state) {
  run(state, screenline(boxed(int(state.range(0)), '!')), 1);
}

BENCHMARK(Floor)->Arg(80)->Arg(255);
BENCHMARK(Pipeline)->Arg(80)->Arg(255);
BENCHMARK(Framed)->Arg(80)->Arg(255);
BENCHMARK(Unframed)->Arg(80)->Arg(255);
BENCHMARK(Whole)->Arg(80)->Arg(255);

}  // namespace

int main(int argc, char** argv) {
  if (initcharsets() != 0) std::fprintf(stderr, "character sets missing\n");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* cells : {"80", "255"}) {
    const auto floor = reporter.nanos.find(std::string("Floor/") + cells);
    const auto full = reporter.nanos.find(std::string("Pipeline/") + cells);
    if (floor == reporter.nanos.end() || full == reporter.nanos.end()) continue;
    std::printf("%s cells: floor %.0f ns, pipeline %.0f ns, ratio pipeline/floor %.2f\n", cells,
                floor->second, full->second, full->second / floor->second);
  }
  printsegmentratios(reporter, {"80", "255"});
  benchmark::Shutdown();
  return 0;
}
