// One refresh of an 80x25 screen between two real VTs, next to a bare copy of the same
// screen (the same reads and writes, nothing transformed: the kernel's floor); and the
// daemon's CPU use while it mirrors an idle console.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "device/device.h"
#include "realvt.h"
#include "vizo/core.h"
#include "vizo/mirror.h"
#include "vizo/records.h"
#include "vizo/transform.h"

namespace {

using namespace std::chrono_literals;

constexpr int kOwnVt = 40;
constexpr int kUserVt = 41;
constexpr int kIdleVt = 43;

struct Pair {
  std::unique_ptr<realvt::Vt> own;
  std::unique_ptr<realvt::Vt> user;
  std::string failure;
};

GlyphMap glyphs;

// Both VTs open, the user screen full of mixed CP1256 and Latin text, settings as a Persian
// console would have them.
Pair& pair() {
  static Pair p = [] {
    Pair q;
    q.failure = realvt::unusable();
    if (!q.failure.empty()) return q;
    q.own = std::make_unique<realvt::Vt>(kOwnVt);
    q.user = std::make_unique<realvt::Vt>(kUserVt);
    if (!q.own->ok() || !q.user->ok()) {
      q.failure = "cannot open VTs 40 and 41";
      return q;
    }
    std::vector<std::string> rows;
    for (int r = 0; r < 25; ++r)
      rows.push_back("\xE3\xD1\xCD\xC8\xC7 \xC8\xE5 " + std::to_string(r) +
                     " vizo \xDF\xE4\xD3\xE6\xE1 text \xC7\xE1\xDA\xD1\xC8\xED\xC9 (" +
                     std::to_string(r * 7) + ") end \xE1\xC7");
    q.user->fill(rows, 30, 10);
    initcharsets();
    for (int c = 0; c < 256; ++c)
      for (int f = 0; f < 4; ++f) glyphs.entries[c][f] = c >= 0xC1 ? static_cast<uint8_t>(c) : 0;
    mirrorState.ownTty = q.own->tty;  // polled after every line; nobody types there
    mirrorState.cursorTracking = 1;
    return q;
  }();
  return p;
}

void settings(int bidi, int direction, const GlyphMap* map) {
  std::lock_guard<std::mutex> hold(stateLock);
  liveSettings.bidi = bidi;
  liveSettings.charset = kCharsetCp1256;
  liveSettings.direction = direction;
  liveSettings.glyphMap = map;
}

void BM_BareCopy(benchmark::State& state) {
  Pair& p = pair();
  if (!p.failure.empty()) return state.SkipWithError(p.failure.c_str());
  Device& d = device();
  uint8_t header[4];
  uint8_t line[kLineBufferSize];
  for (auto _ : state) {
    d.seek(p.user->vcsa, 0, SEEK_SET);
    d.seek(p.own->vcsa, 4, SEEK_SET);
    d.read(p.user->vcsa, header, 4);
    const size_t length = 2u * header[1];
    for (int r = 0; r < header[0]; ++r) {
      d.read(p.user->vcsa, line, length);
      d.write(p.own->vcsa, line, length);
    }
    d.seek(p.own->vcsa, 0, SEEK_SET);
    d.write(p.own->vcsa, header, 4);
  }
}
BENCHMARK(BM_BareCopy);

// arg: 0 bidi and right to left, 1 the same with glyph shaping, 2 cell reversal only,
// 3 no transformation (the cost of the key polls and the pipeline's bookkeeping).
void BM_Refresh(benchmark::State& state) {
  Pair& p = pair();
  if (!p.failure.empty()) return state.SkipWithError(p.failure.c_str());
  const int mode = static_cast<int>(state.range(0));
  settings(mode <= 1 ? 1 : 0, mode <= 2 ? 1 : 0, mode == 1 ? &glyphs : nullptr);
  for (auto _ : state) refreshscreen(p.own->vcsa, p.user->vcsa);
  static const char* const labels[] = {"bidi+rtl", "bidi+rtl+glyphs", "reversal", "plain"};
  state.SetLabel(labels[mode]);
}
BENCHMARK(BM_Refresh)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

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
    realvt::activate(kIdleVt);
    if (!realvt::waitfor([] { return realvt::active() != kIdleVt && realvt::active() >= 8; }, 5s)) {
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

// Prints the refresh's cost as a multiple of the bare copy once the runs are in.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto bare = times.find("BM_BareCopy");
    if (bare == times.end()) return;
    for (const auto& [name, t] : times)
      if (name.rfind("BM_Refresh", 0) == 0)
        std::printf("%s / BM_BareCopy = %.2f (goal <= 1.3)\n", name.c_str(), t / bare->second);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
