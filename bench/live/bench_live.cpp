// One refresh of an 80x25 screen between two real VTs, next to a bare copy of the same
// screen, row by row (a read and a write a row), and whole (one read and one write of the
// whole screen: the kernel's floor); and the daemon's CPU use while it mirrors an idle
// console.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/device.h"
#include "tests/realvt/realvt.h"
#include "vizo/constants.h"
#include "vizo/core.h"
#include "vizo/mirror.h"
#include "vizo/transform.h"

using namespace vizo;
using namespace vizo::dev;
using namespace vizo::transform;
using namespace vizo::core;
using namespace vizo::mirror;

namespace {

using namespace std::chrono_literals;

constexpr int kOwnVt = 40;
constexpr int kUserVt = 41;
constexpr int kOtherUserVt = 42;  // the same text in another colour: every row differs
constexpr int kIdleVt = 43;
constexpr int kSkipped = 77;  // CTest's SKIP_RETURN_CODE for this benchmark

// CP1256 words.
#define FA_REPORT "\x90\xD2\xC7\xD1\xD4"  // gozaresh
#define FA_THIS "\xC7\xED\xE4"            // in
#define FA_SHORT "\xDF\xE6\xCA\xC7\xE5"   // kutah
#define FA_IS "\xC7\xD3\xCA"              // ast
#define FA_PAGE "\xD5\xDD\xCD\xE5"        // safhe

// (a) Persian and Latin mixed on every row.
std::vector<std::string> mixedscreen() {
  std::vector<std::string> rows;
  for (int r = 0; r < 25; ++r)
    rows.push_back("\xE3\xD1\xCD\xC8\xC7 \xC8\xE5 " + std::to_string(r) +
                   " vizo \xDF\xE4\xD3\xE6\xE1 text \xC7\xE1\xDA\xD1\xC8\xED\xC9 (" +
                   std::to_string(r * 7) + ") end \xE1\xC7");
  return rows;
}

// (b) A shell session: Latin lines, a few Persian ones, the prompt, blank rows below.
std::vector<std::string> shellscreen() {
  return {"user@host:~$ ls -l ~/docs",
          "total 24",
          "-rw-r--r-- 1 user user  2310 Jun 11 09:12 notes.txt",
          "-rw-r--r-- 1 user user   812 Jun 11 09:14 " FA_REPORT ".txt",
          "drwxr-xr-x 2 user user  4096 Jun 10 18:40 projects",
          "user@host:~$ cat " FA_REPORT ".txt",
          FA_THIS " " FA_REPORT " " FA_SHORT " " FA_IS ".",
          FA_PAGE " 2 " FA_THIS " " FA_REPORT " (draft, v3)",
          "user@host:~$ make",
          "g++ -O2 -Wall -c main.cpp -o main.o",
          "user@host:~$ "};
}

// (c) A dialog checklist drawn with ASCII lines over a shell: Persian and Latin items in one
// box, which reads one way.
std::vector<std::string> boxedscreen() {
  std::vector<std::string> rows = {"user@host:~$ dialog --ascii-lines --checklist ...", "",
                                   "   +------------------------------------------------+",
                                   "   | " FA_THIS " " FA_REPORT
                                   "                                      |",
                                   "   | +--------------------------------------------+ |"};
  for (int i = 0; i < 14; ++i) {
    std::string item =
        i % 3 == 2 ? "Orange " FA_PAGE : FA_REPORT " " FA_SHORT " " + std::to_string(i % 10);
    item.resize(35, ' ');
    rows.push_back("   | |  [ ] " + std::to_string(i % 10) + "  " + item + "| |");
  }
  rows.push_back("   | +--------------------------------------------+ |");
  rows.push_back("   |        < OK >                 <Cancel>         |");
  rows.push_back("   +------------------------------------------------+");
  return rows;
}

struct Screen {
  const char* name;
  std::vector<std::string> rows;
  int cursorColumn;
  int cursorRow;
};

const Screen& screen(int which) {
  static const Screen screens[] = {{"mixed", mixedscreen(), 30, 10},
                                   {"shell", shellscreen(), 13, 10},
                                   {"boxed", boxedscreen(), 12, 6}};
  return screens[which];
}

struct Vts {
  std::unique_ptr<realvt::Vt> own;
  std::unique_ptr<realvt::Vt> user[2];
  std::string failure;
  int shown = -1;  // the screen the user VTs hold
};

GlyphMap glyphs;

// Never destroyed: the VTs close their own descriptors.
ConsoleTable& benchtable() {
  static ConsoleTable* table = new ConsoleTable;
  return *table;
}
Mirror& benchmirror() {
  static Mirror* mirror = new Mirror(benchtable(), kOwnVt);
  return *mirror;
}

// The three VTs open, settings as a Persian console would have them.
Vts& vts() {
  static Vts v = [] {
    Vts q;
    q.failure = realvt::unusable();
    if (!q.failure.empty()) return q;
    q.own = std::make_unique<realvt::Vt>(kOwnVt);
    q.user[0] = std::make_unique<realvt::Vt>(kUserVt);
    q.user[1] = std::make_unique<realvt::Vt>(kOtherUserVt);
    if (!q.own->ok() || !q.user[0]->ok() || !q.user[1]->ok()) {
      q.failure = "cannot open VTs 40 to 42";
      return q;
    }
    initcharsets();
    for (int c = 0; c < 256; ++c)
      for (int f = 0; f < 4; ++f) glyphs.entries[c][f] = c >= 0xC1 ? static_cast<uint8_t>(c) : 0;
    benchmirror().ownTty = q.own->tty;
    benchmirror().cursorTracking = 1;
    return q;
  }();
  return v;
}

// Puts the screen on both user VTs, in colour 7 on the first and 15 on the second.
void fill(const realvt::Vt& vt, const Screen& s, uint8_t attr) {
  const int cols = vt.columns();
  const int n = vt.lines();
  std::vector<uint8_t> cells(2 * static_cast<size_t>(cols) * n);
  for (size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = attr;
  }
  for (size_t r = 0; r < s.rows.size() && static_cast<int>(r) < n; ++r)
    for (size_t c = 0; c < s.rows[r].size() && static_cast<int>(c) < cols; ++c)
      cells[2 * (r * cols + c)] = static_cast<uint8_t>(s.rows[r][c]);
  const uint8_t cursor[2] = {static_cast<uint8_t>(s.cursorColumn),
                             static_cast<uint8_t>(s.cursorRow)};
  Device& d = device();
  d.seek(vt.vcsa, 4, SEEK_SET);
  d.write(vt.vcsa, cells.data(), cells.size());
  d.seek(vt.vcsa, 2, SEEK_SET);
  d.write(vt.vcsa, cursor, 2);
}

Vts& ready(benchmark::State& state, int which) {
  Vts& v = vts();
  if (!v.failure.empty()) {
    state.SkipWithError(v.failure.c_str());
    return v;
  }
  if (v.shown != which) {
    fill(*v.user[0], screen(which), 0x07);
    fill(*v.user[1], screen(which), 0x0F);
    v.shown = which;
  }
  return v;
}

void settings(int bidi, int direction, const GlyphMap* map, int unicode = 0, int segments = 0) {
  // The map is the caller's, shared without an owner.
  LineSettings s{bidi, kCharsetCp1256, direction,
                 std::shared_ptr<const GlyphMap>(std::shared_ptr<void>(), map), unicode};
  s.segments = segments;
  benchtable().setlive(s);
}

// arg 0: the screen. One read of the whole screen and one write of it: what an unchanged
// screen's refresh is measured against.
void BM_WholeCopy(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  Vts& v = ready(state, which);
  if (!v.failure.empty()) return;
  Device& d = device();
  static uint8_t buffer[4 + 2 * 255 * 255];
  for (auto _ : state) {
    const int user = v.user[0]->vcsa;
    d.seek(user, 0, SEEK_SET);
    const ssize_t got = d.read(user, buffer, sizeof buffer);
    d.seek(v.own->vcsa, 4, SEEK_SET);
    if (got > 4) d.write(v.own->vcsa, buffer + 4, static_cast<size_t>(got - 4));
    d.seek(v.own->vcsa, 0, SEEK_SET);
    d.write(v.own->vcsa, buffer, 4);
  }
  state.SetLabel(screen(which).name);
}

// arg 0: the screen. Row by row, a read and a write of each row: nothing transformed and no
// key polled.
void BM_BareCopy(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  Vts& v = ready(state, which);
  if (!v.failure.empty()) return;
  Device& d = device();
  uint8_t header[4];
  uint8_t line[kLineBufferSize];
  for (auto _ : state) {
    const int user = v.user[0]->vcsa;
    d.seek(user, 0, SEEK_SET);
    d.seek(v.own->vcsa, 4, SEEK_SET);
    d.read(user, header, 4);
    const size_t length = 2u * header[1];
    for (int r = 0; r < header[0]; ++r) {
      d.read(user, line, length);
      d.write(v.own->vcsa, line, length);
    }
    d.seek(v.own->vcsa, 0, SEEK_SET);
    d.write(v.own->vcsa, header, 4);
  }
  state.SetLabel(screen(which).name);
}

// The settings of the refresh benchmarks.
// Segments: the natural view of full-screen programs, each box and column by itself.
enum Mode { kBidiRtl, kBidiRtlGlyphs, kPlain, kSegments };
const char* const kModeNames[] = {"bidi+rtl", "bidi+rtl+glyphs", "plain", "bidi+segments"};

void applymode(int mode, int unicode = 0) {
  settings(mode == kPlain ? 0 : 1, mode == kPlain || mode == kSegments ? 0 : 1,
           mode == kBidiRtlGlyphs ? &glyphs : nullptr, unicode, mode == kSegments ? 1 : 0);
}

// args: screen, mode. The screen is the same at every refresh: the steady state of a
// mirrored console, where only the cursor row goes through the pipeline.
void BM_RefreshUnchanged(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  Vts& v = ready(state, which);
  if (!v.failure.empty()) return;
  applymode(mode);
  Mirror& m = benchmirror();
  forgetownscreen(m);
  refreshscreen(m, v.own->vcsa, v.user[0]->vcsa);
  for (auto _ : state) refreshscreen(m, v.own->vcsa, v.user[0]->vcsa);
  state.SetLabel(std::string(screen(which).name) + " " + kModeNames[mode]);
}

// args: screen, mode. The same screen read as a Unicode console: its characters from vcsu,
// its rows through the same memo, keyed on vcsa's cells and vcsu's characters.
void BM_RefreshUnchangedUtf8(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  Vts& v = ready(state, which);
  if (!v.failure.empty()) return;
  Mirror& m = benchmirror();
  char path[32];
  if (m.user.open(kUserVt, path) != 0) return state.SkipWithError("cannot open VT 41");
  applymode(mode == kBidiRtlGlyphs ? kBidiRtl : mode, 1);
  forgetownscreen(m);
  refreshscreen(m, v.own->vcsa, v.user[0]->vcsa);
  for (auto _ : state) refreshscreen(m, v.own->vcsa, v.user[0]->vcsa);
  m.user.close();
  state.SetLabel(std::string(screen(which).name) + " utf-8 " + kModeNames[mode]);
}

// args: screen, mode. Every row differs from the one the last refresh read (the two user
// VTs take turns): every row goes through the pipeline, the worst case.
void BM_RefreshChanged(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  Vts& v = ready(state, which);
  if (!v.failure.empty()) return;
  applymode(mode);
  int turn = 0;
  for (auto _ : state) {
    refreshscreen(benchmirror(), v.own->vcsa, v.user[turn]->vcsa);
    turn ^= 1;
  }
  state.SetLabel(std::string(screen(which).name) + " " + kModeNames[mode]);
}

void screensandmodes(benchmark::internal::Benchmark* b) {
  for (int which : {0, 1, 2})
    for (int mode : {kBidiRtl, kBidiRtlGlyphs, kPlain, kSegments}) b->Args({which, mode});
}
BENCHMARK(BM_BareCopy)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_WholeCopy)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_RefreshUnchanged)->Apply(screensandmodes);
BENCHMARK(BM_RefreshUnchangedUtf8)
    ->Args({0, kBidiRtl})
    ->Args({1, kBidiRtl})
    ->Args({0, kPlain})
    ->Args({1, kPlain});
BENCHMARK(BM_RefreshChanged)->Apply(screensandmodes);

// The daemon attached to a console that shows nothing new, over twelve seconds: the CPU
// time it used per second of wall time, in percent.
void BM_IdleAttachedCpu(benchmark::State& state) {
  std::string why = realvt::unusable();
  if (!why.empty()) return state.SkipWithError(why.c_str());
  realvt::RunLock lock;
  const int original = realvt::active();
  realvt::Vt user(kIdleVt);
  realvt::Daemon daemon;
  double percent = -1;
  for (auto _ : state) {
    if (!daemon.start(VIZO_DAEMON, VIZOCTL, "/tmp/vizo-idle-bench.log")) {
      state.SkipWithError("the daemon did not start");
      break;
    }
    daemon.ctl({"add", std::to_string(kIdleVt)});
    daemon.ctl({"bidi", std::to_string(kIdleVt), "on", "cp1256"});
    if (!daemon.attach(kIdleVt)) {
      state.SkipWithError("the daemon did not attach");
      break;
    }
    std::this_thread::sleep_for(1s);  // past the attach
    const long long before = daemon.cputicks();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(12s);
    const long long after = daemon.cputicks();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(wall.count());
    percent = 100.0 * static_cast<double>(after - before) /
              static_cast<double>(sysconf(_SC_CLK_TCK)) / wall.count();
  }
  daemon.stop();
  if (original > 0) realvt::activate(original);
  state.counters["cpu_percent"] = percent;
}
BENCHMARK(BM_IdleAttachedCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Google Benchmark 1.8 gave a run `skipped` (with an error or a message) in place of
// `error_occurred`, which 1.9 removed; Debian 12 has 1.7, Debian 13 1.9.
template <typename Run>
bool failed(const Run& r) {
  if constexpr (requires { r.skipped; })
    return r.skipped == decltype(r.skipped)::SkippedWithError;
  else
    return r.error_occurred;
}
template <typename Run>
bool measured(const Run& r) {
  if constexpr (requires { r.skipped; })
    return r.skipped == decltype(r.skipped)::NotSkipped;
  else
    return !r.error_occurred;
}

// Prints, per screen and settings, the bare copy, the refresh of an unchanged screen and the
// refresh of a changed one, with each refresh as a multiple of the bare copy.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (failed(r)) ++errors;
      if (!measured(r)) continue;
      if (r.run_type == Run::RT_Iteration && r.repetitions <= 1)
        times[r.benchmark_name()] = r.GetAdjustedRealTime();
      else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean")
        times[r.run_name.str()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-7s %-16s %9s %9s %12s %11s %10s %10s %11s\n", "screen", "settings", "rows us",
                "whole us", "unchanged us", "changed us", "unch/rows", "chg/rows", "unch/whole");
    for (int which : {0, 1, 2}) {
      auto bare = times.find("BM_BareCopy/" + std::to_string(which));
      auto whole = times.find("BM_WholeCopy/" + std::to_string(which));
      if (bare == times.end() || whole == times.end()) continue;
      for (int mode : {kBidiRtl, kBidiRtlGlyphs, kPlain, kSegments}) {
        const std::string args = "/" + std::to_string(which) + "/" + std::to_string(mode);
        auto hit = times.find("BM_RefreshUnchanged" + args);
        auto miss = times.find("BM_RefreshChanged" + args);
        if (hit == times.end() || miss == times.end()) continue;
        std::printf("%-7s %-16s %9.1f %9.1f %12.1f %11.1f %10.2f %10.2f %11.2f\n",
                    screen(which).name, kModeNames[mode], bare->second / 1e3, whole->second / 1e3,
                    hit->second / 1e3, miss->second / 1e3, hit->second / bare->second,
                    miss->second / bare->second, hit->second / whole->second);
      }
    }
    std::printf("\n%-7s %-16s %14s %14s %10s\n", "screen", "settings", "8-bit unch us",
                "utf-8 unch us", "utf8/8bit");
    for (int which : {0, 1})
      for (int mode : {kBidiRtl, kPlain}) {
        const std::string args = "/" + std::to_string(which) + "/" + std::to_string(mode);
        auto eight = times.find("BM_RefreshUnchanged" + args);
        auto utf8 = times.find("BM_RefreshUnchangedUtf8" + args);
        if (eight == times.end() || utf8 == times.end()) continue;
        std::printf("%-7s %-16s %14.1f %14.1f %10.2f\n", screen(which).name, kModeNames[mode],
                    eight->second / 1e3, utf8->second / 1e3, utf8->second / eight->second);
      }
    std::printf(
        "goals: a refresh at most 1.3 times the row-by-row copy; an unchanged screen's "
        "at most 1.1 times the whole copy; an unchanged UTF-8 screen's at most 1.1 times an "
        "8-bit one's\n");
  }
  std::map<std::string, double> times;
  int errors = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Where the real VTs cannot be used nothing is measured: CTest reports that as skipped.
  const std::string why = realvt::unusable();
  if (!why.empty()) {
    std::printf("bench_live: skipped: %s\n", why.c_str());
    return kSkipped;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.errors == 0 ? 0 : 1;
}
