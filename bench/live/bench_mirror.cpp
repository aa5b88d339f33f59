// The daemon on this machine's real VTs, notified and on its clock (VIZO_MIRROR_CLOCK=1) in
// the same run: an idle mirror's CPU use and wake-ups, a screen change and an echoed
// character until the mirror shows them, something written on the own VT until the mirror
// has put it right, a switch to a registered console until the own VT is displayed, and a
// flood through cat; then floods of five contents (lines that all differ, and four whose
// screens repeat) with the mirror and without a daemon, taking turns, for their ratios and
// the delay of each flood's end. --floods: those alone. --quick: a few samples of each, to
// keep it running. VIZO_BENCH_DAEMON and VIZO_BENCH_VIZOCTL measure other binaries (an
// older build) with the same benchmark.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <termios.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <ratio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/realvt/realvt.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kUserVt = 47;   // registered, mirrored
constexpr int kOtherVt = 48;  // not registered: the display waits there between switches
constexpr int kSkipped = 77;

bool quick = false;

const char* fromenv(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' ? v : fallback;
}
const char* daemonpath() {
  return fromenv("VIZO_BENCH_DAEMON", VIZO_DAEMON);
}
const char* vizoctlpath() {
  return fromenv("VIZO_BENCH_VIZOCTL", VIZOCTL);
}

double msince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Per thread: schedstat's CPU nanoseconds, or the voluntary context switches.
using PerThread = std::map<std::string, long long>;

PerThread perthread(pid_t pid, bool switches) {
  PerThread out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + (switches ? "/status" : "/schedstat"));
    long long value = 0;
    if (!switches) {
      in >> value;
    } else {
      std::string line;
      while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) value = std::stoll(line.substr(24));
    }
    out[e->d_name] = value;
  }
  ::closedir(d);
  return out;
}

// What the threads added from before to after: a thread that ended meanwhile counts with
// nothing, one that began with all it has; only (when given) the main thread.
long long added(const PerThread& before, const PerThread& after, const std::string& only = "") {
  long long total = 0;
  for (const auto& [tid, value] : after) {
    if (!only.empty() && tid != only) continue;
    auto was = before.find(tid);
    total += value - (was == before.end() ? 0 : was->second);
  }
  return total;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Waits until cond holds, woken by the screen device's change notification (and every
// millisecond besides); the milliseconds it took from start, or -1 after the limit.
double until(int vcsa, Clock::time_point start, const std::function<bool()>& cond,
             std::chrono::milliseconds limit) {
  char scratch[4];
  while (!cond()) {
    if (Clock::now() - start > limit) return -1;
    pollfd p{vcsa, POLLPRI, 0};
    if (::poll(&p, 1, 1) > 0) ::pread(vcsa, scratch, sizeof scratch, 0);  // re-arms it
  }
  return msince(start);
}

// cat of a file on the user's console: its wall time, in ms.
double floodonce(const std::string& file) {
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int tty = ::open(realvt::path("/dev/tty%d", kUserVt).c_str(), O_WRONLY | O_NOCTTY);
    ::dup2(tty, 1);
    ::execl("/bin/cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::waitpid(pid, nullptr, 0);
  return msince(start);
}

// Whether two screens hold the same cells and cursor; the sizes are the kernel's.
bool samescreen(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return a.size() >= 2 && b.size() >= 2 &&
         std::equal(a.begin() + 2, a.end(), b.begin() + 2, b.end());
}

// Where the mirror differs from the console, for a turn whose mirror never caught up.
std::string difference(const std::vector<uint8_t>& console, const std::vector<uint8_t>& mirror) {
  if (console.size() < 4 || mirror.size() != console.size()) return "the sizes differ";
  std::string what;
  if (console[2] != mirror[2] || console[3] != mirror[3])
    what = "the cursor: console " + std::to_string(console[2]) + "," + std::to_string(console[3]) +
           ", mirror " + std::to_string(mirror[2]) + "," + std::to_string(mirror[3]) + "; ";
  for (size_t i = 4; i < console.size(); ++i)
    if (console[i] != mirror[i]) {
      const size_t cell = (i - 4) / 2, columns = console[1];
      return what + (i % 2 == 0 ? "the character" : "the attribute") + " at row " +
             std::to_string(cell / columns) + " column " + std::to_string(cell % columns) +
             ": console " + std::to_string(console[i]) + ", mirror " + std::to_string(mirror[i]);
    }
  return what + "the cells are the same";
}

struct Figures {
  double idleCpuPercent = -1;
  double idleWakeups = -1;     // per second, the mirror thread
  double idleWakeupsAll = -1;  // per second, every thread
  double changeMedian = -1, changeP99 = -1, changeMax = -1;
  double echoMedian = -1, echoMax = -1;
  double switchMedian = -1, switchMax = -1;
  double foreignMedian = -1, foreignMax = -1;
  double floodWall = -1, floodCpu = -1, floodFinal = -1;
  double burstArrived = -1, burstWall = -1;
  std::string failure;
};

struct Bench {
  realvt::Vt user{kUserVt};
  realvt::Vt other{kOtherVt};
  std::string floodFile;

  // The whole screen memory of a VT: header and cells.
  static std::vector<uint8_t> screen(const realvt::Vt& vt) {
    std::vector<uint8_t> s(4 + 2 * 256 * 256);
    const ssize_t n = ::pread(vt.vcsa, s.data(), s.size(), 0);
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return s;
  }

  Figures run(bool clock) {
    Figures f;
    if (clock)
      ::setenv("VIZO_MIRROR_CLOCK", "1", 1);
    else
      ::unsetenv("VIZO_MIRROR_CLOCK");
    realvt::Daemon daemon;
    const bool started = daemon.start(daemonpath(), vizoctlpath(), "/tmp/vizo-mirror-bench.log");
    ::unsetenv("VIZO_MIRROR_CLOCK");
    if (!started) {
      f.failure = "the daemon did not start: " + daemon.output();
      return f;
    }
    // Left to right, no reordering: the mirror is a copy, cell for cell.
    daemon.ctl({"add", std::to_string(kUserVt)});
    user.fill({"mirror benchmark"}, 0, 1);
    if (!daemon.attach(kUserVt)) {
      f.failure = "the daemon did not attach: " + daemon.output();
      return f;
    }
    const int ownVt = realvt::active();
    realvt::Vt own(ownVt);
    std::this_thread::sleep_for(1s);

    idle(daemon, f);
    change(own, f);
    echo(own, f);
    foreign(own, f);
    switches(ownVt, f);
    burst(own, f);
    flood(daemon, own, f);
    daemon.stop();
    return f;
  }

  void idle(realvt::Daemon& daemon, Figures& f) {
    const auto span = quick ? 1s : 10s;
    const std::string main = std::to_string(daemon.inner);
    const PerThread cpu = perthread(daemon.inner, false);
    const PerThread woken = perthread(daemon.inner, true);
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    const double seconds = msince(start) / 1000.0;
    const PerThread cpuAfter = perthread(daemon.inner, false);
    const PerThread wokenAfter = perthread(daemon.inner, true);
    f.idleCpuPercent = 100.0 * static_cast<double>(added(cpu, cpuAfter)) / 1e9 / seconds;
    f.idleWakeups = static_cast<double>(added(woken, wokenAfter, main)) / seconds;
    f.idleWakeupsAll = static_cast<double>(added(woken, wokenAfter)) / seconds;
  }

  // A row of the user console written through its screen memory until the mirror has it.
  void change(const realvt::Vt& own, Figures& f) {
    std::mt19937 random(13);
    std::vector<double> ms;
    const int samples = quick ? 5 : 200;
    for (int i = 0; i < samples; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 30));
      const std::string mark = "change " + std::to_string(i);
      std::vector<uint8_t> cells;
      for (char c : mark + std::string(20, ' ')) {
        cells.push_back(static_cast<uint8_t>(c));
        cells.push_back(0x07);
      }
      const auto start = Clock::now();
      ::pwrite(user.vcsa, cells.data(), cells.size(), 4 + 2 * 80 * 5);
      const double t = until(
          own.vcsa, start, [&] { return own.row(5) == mark; }, 1000ms);
      if (t >= 0) ms.push_back(t);
    }
    f.changeMedian = median(ms);
    f.changeP99 = percentile(ms, 0.99);
    f.changeMax = ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end());
  }

  // A character typed on the own VT, pushed into the user console by the daemon and echoed
  // there by a program, as a shell echoes (cat on a raw terminal), until the mirror shows it.
  void echo(const realvt::Vt& own, Figures& f) {
    termios t{};
    ::tcgetattr(user.tty, &t);
    const termios saved = t;
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(user.tty, TCSAFLUSH, &t);
    user.fill({}, 0, 10);
    const pid_t echoer = ::fork();
    if (echoer == 0) {
      const int tty = ::open(realvt::path("/dev/tty%d", kUserVt).c_str(), O_RDWR | O_NOCTTY);
      ::dup2(tty, 0);
      ::dup2(tty, 1);
      ::execl("/bin/cat", "cat", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(100ms);
    std::vector<double> ms;
    const int samples = quick ? 5 : 60;
    for (int i = 0; i < samples; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + i % 7 * 3));
      const std::vector<uint8_t> h = user.header();
      const int column = h[2];
      const int row = h[3];
      const char c = static_cast<char>('a' + i % 26);
      const auto start = Clock::now();
      own.push(std::string(1, c));
      const double took = until(
          own.vcsa, start,
          [&] {
            uint8_t cell[2];
            ::pread(own.vcsa, cell, 2, 4 + 2 * (row * 80 + column));
            return cell[0] == static_cast<uint8_t>(c);
          },
          1000ms);
      if (took >= 0) ms.push_back(took);
      if (column >= 70) user.fill({}, 0, 10);
    }
    ::kill(echoer, SIGTERM);
    ::waitpid(echoer, nullptr, 0);
    ::tcsetattr(user.tty, TCSAFLUSH, &saved);
    f.echoMedian = median(ms);
    f.echoMax = ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end());
  }

  // Text written on the own VT by someone else, through its screen memory and through its
  // terminal (as a kernel message or a root process would), until the mirror has put the
  // row back.
  void foreign(const realvt::Vt& own, Figures& f) {
    user.fill({"foreign writes"}, 0, 1);
    realvt::waitfor([&] { return own.row(0) == "foreign writes"; }, 2s);
    std::vector<double> ms;
    const int samples = quick ? 4 : 100;
    for (int i = 0; i < samples; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + i % 7 * 3));
      const std::string mark = "STOLEN-" + std::to_string(i);
      const auto start = Clock::now();
      if (i % 2 == 0) {
        std::vector<uint8_t> cells;
        for (char c : mark) {
          cells.push_back(static_cast<uint8_t>(c));
          cells.push_back(0x07);
        }
        ::pwrite(own.vcsa, cells.data(), cells.size(), 4);
      } else {
        const std::string text = "\0337\033[1;1H" + mark + "\0338";
        ::write(own.tty, text.data(), text.size());
      }
      const double t = until(
          own.vcsa, start, [&] { return own.row(0) == "foreign writes"; }, 1000ms);
      if (t >= 0) ms.push_back(t);
    }
    f.foreignMedian = median(ms);
    f.foreignMax =
        ms.size() < static_cast<size_t>(samples) ? -1 : *std::max_element(ms.begin(), ms.end());
  }

  // From the switch to the registered console until the own VT is displayed.
  void switches(int ownVt, Figures& f) {
    const int active = ::open("/sys/class/tty/tty0/active", O_RDONLY | O_CLOEXEC);
    char name[16];
    std::vector<double> ms;
    const int samples = quick ? 2 : 10;
    for (int i = 0; i < samples; ++i) {
      realvt::activate(kOtherVt);
      std::this_thread::sleep_for(400ms);  // the daemon detaches and waits
      ::pread(active, name, sizeof name, 0);
      const auto start = Clock::now();
      realvt::activate(kUserVt);
      while (realvt::active() != ownVt && msince(start) < 3000) {
        pollfd p{active, POLLPRI | POLLERR, 0};
        if (::poll(&p, 1, 1) > 0) ::pread(active, name, sizeof name, 0);
      }
      if (realvt::active() == ownVt) ms.push_back(msince(start));
    }
    ::close(active);
    f.switchMedian = median(ms);
    f.switchMax = ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end());
  }

  // Three bursts of 3 KB pushed into the own VT as fast as TIOCSTI goes, for a program in
  // raw mode on the user console that starts to read 200 ms later: the bytes that arrived
  // as pushed, and from the first push until the last arrived.
  static constexpr int kBurst = 3072, kBursts = 3;
  void burst(const realvt::Vt& own, Figures& f) {
    termios saved{};
    ::tcgetattr(user.tty, &saved);
    user.raw();
    std::string pushed;
    for (int i = 0; i < kBurst * kBursts; ++i)
      pushed.push_back(static_cast<char>('a' + (i * 7 + i / kBurst) % 26));
    std::string got;
    const auto start = Clock::now();
    std::thread reader([&] {
      std::this_thread::sleep_for(200ms);
      char buf[4096];
      while (got.size() < pushed.size() && msince(start) < 5000) {
        pollfd p{user.tty, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = ::read(user.tty, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
      }
    });
    for (int b = 0; b < kBursts; ++b) own.push(pushed.substr(size_t(b) * kBurst, kBurst));
    reader.join();
    f.burstWall = got == pushed ? msince(start) : -1;
    size_t same = 0;
    while (same < got.size() && same < pushed.size() && got[same] == pushed[same]) ++same;
    f.burstArrived = static_cast<double>(same);
    ::tcsetattr(user.tty, TCSAFLUSH, &saved);
  }

  // cat of a large file on the mirrored console: its wall time, the daemon's CPU time
  // meanwhile, and from its end until the mirror equals the console's final screen.
  void flood(realvt::Daemon& daemon, const realvt::Vt& own, Figures& f) {
    const PerThread cpu = perthread(daemon.inner, false);
    f.floodWall = floodonce(floodFile);
    const auto end = Clock::now();
    f.floodCpu = static_cast<double>(added(cpu, perthread(daemon.inner, false))) / 1e6;
    f.floodFinal = until(
        own.vcsa, end, [&] { return samescreen(screen(own), screen(user)); }, 2000ms);
  }
};

// What a flood writes: the 80-column lines that all differ (the flood of the first table),
// and floods whose screens repeat, which look finished at every refresh.
struct FloodKind {
  const char* name;
  size_t bytes;  // about as long to write as the others, each a few seconds
  std::string path;
};

std::vector<FloodKind> floodkinds() {
  const size_t mb = quick ? 1u << 20 : 1000u * 1000;
  return {{"80-column lines, all different", (quick ? 1 : 50) * mb, ""},
          {"yes", (quick ? 1 : 10) * mb, ""},
          {"one 74-column line over and over", (quick ? 1 : 50) * mb, ""},
          {"a progress line rewritten in place", (quick ? 1 : 50) * mb, ""},
          {"blank lines", (quick ? 1 : 5) * mb, ""}};
}

void makeflood(const std::string& path, size_t bytes, size_t kind) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string chunk;
  const std::string same(74, 'x');
  for (size_t n = 0, i = 0; n < bytes; ++i) {
    switch (kind) {
      case 0:
        chunk = "flood line " + std::to_string(i) + " ";
        while (chunk.size() < 79) chunk += static_cast<char>('a' + (chunk.size() + i) % 26);
        chunk += '\n';
        break;
      case 1:
        chunk = "y\n";
        break;
      case 2:
        chunk = same + '\n';
        break;
      case 3: {
        // As a download or a copy shows it: a bar and a percentage that move now and then.
        const size_t percent = 100 * n / bytes;
        chunk = "\rcopying " + std::to_string(percent) + "% [" + std::string(percent / 2, '#') +
                std::string(50 - percent / 2, '.') + "]";
        break;
      }
      default:
        chunk = "\n";
        break;
    }
    out << chunk;
    n += chunk.size();
  }
}

// Floods of the same file on the mirrored console with no daemon and with the mirror on
// display, taking turns, so that both see the same load of the machine: the wall times of
// each turn and their ratios, and from the end of each flood with the mirror until it
// shows the console's final screen.
struct FloodPairs {
  std::vector<double> without, with, ratios, final;
  std::vector<std::string> differences;  // of each turn whose mirror never showed the end
  std::string failure;
};

FloodPairs floodpairs(const std::string& file, int turns) {
  FloodPairs p;
  realvt::Vt user(kUserVt);
  for (int i = 0; i < turns; ++i) {
    // Without: the console in the background, nobody watching it.
    realvt::activate(kOtherVt);
    realvt::waitfor([] { return realvt::active() == kOtherVt; }, 2s);
    user.fill({}, 0, 0);
    p.without.push_back(floodonce(file));
    // With: the daemon attached, its own VT displayed.
    realvt::Daemon daemon;
    if (!daemon.start(daemonpath(), vizoctlpath(), "/tmp/vizo-mirror-bench.log")) {
      p.failure = "the daemon did not start: " + daemon.output();
      return p;
    }
    daemon.ctl({"add", std::to_string(kUserVt)});
    user.fill({}, 0, 0);
    if (!daemon.attach(kUserVt)) {
      p.failure = "the daemon did not attach: " + daemon.output();
      return p;
    }
    const realvt::Vt own(realvt::active());
    std::this_thread::sleep_for(500ms);
    p.with.push_back(floodonce(file));
    const auto end = Clock::now();
    p.final.push_back(until(
        own.vcsa, end, [&] { return samescreen(Bench::screen(own), Bench::screen(user)); },
        2000ms));
    if (p.final.back() < 0)
      p.differences.push_back(difference(Bench::screen(user), Bench::screen(own)));
    daemon.stop();
    p.ratios.push_back(p.with.back() / p.without.back());
  }
  return p;
}

void print(const char* what, double notified, double clock, const char* unit, const char* goal) {
  const double ratio = clock > 0 && notified >= 0 ? notified / clock : -1;
  std::printf("%-44s %12.3f %12.3f %8.3f  %-5s %s\n", what, notified, clock, ratio, unit, goal);
}

}  // namespace

int main(int argc, char** argv) {
  bool floodsOnly = false;
  for (int i = 1; i < argc; ++i) {
    quick = quick || std::strcmp(argv[i], "--quick") == 0;
    floodsOnly = floodsOnly || std::strcmp(argv[i], "--floods") == 0;
  }
  const std::string why = realvt::unusable();
  if (!why.empty()) {
    std::printf("bench_mirror: skipped: %s\n", why.c_str());
    return kSkipped;
  }
  realvt::RunLock lock;
  const int original = realvt::active();
  Bench b;
  if (!b.user.ok() || !b.other.ok()) {
    std::printf("bench_mirror: cannot open VTs %d and %d\n", kUserVt, kOtherVt);
    return 1;
  }
  std::vector<FloodKind> kinds = floodkinds();
  for (size_t k = 0; k < kinds.size(); ++k) {
    kinds[k].path = "/tmp/vizo-flood-" + std::to_string(::getpid()) + "-" + std::to_string(k);
    makeflood(kinds[k].path, kinds[k].bytes, k);
  }
  b.floodFile = kinds[0].path;
  Figures notified, clock;
  if (!floodsOnly) {
    notified = b.run(false);
    clock = b.run(true);
  }
  std::vector<FloodPairs> pairs;
  for (const FloodKind& kind : kinds) pairs.push_back(floodpairs(kind.path, quick ? 1 : 5));
  for (const FloodKind& kind : kinds) ::unlink(kind.path.c_str());
  if (original > 0) realvt::activate(original);
  for (const Figures* f : {&notified, &clock})
    if (!f->failure.empty()) {
      std::printf("bench_mirror: %s\n", f->failure.c_str());
      return 1;
    }
  for (const FloodPairs& p : pairs)
    if (!p.failure.empty()) {
      std::printf("bench_mirror: %s\n", p.failure.c_str());
      return 1;
    }

  if (!floodsOnly) {
    std::printf("%-44s %12s %12s %8s  %-5s %s\n", "", "notified", "clock", "ratio", "unit", "goal");
    print("idle attached: CPU", notified.idleCpuPercent, clock.idleCpuPercent, "%", "< 0.05");
    print("idle attached: wake-ups, mirror thread", notified.idleWakeups, clock.idleWakeups, "/s",
          "<= 1");
    print("idle attached: wake-ups, every thread", notified.idleWakeupsAll, clock.idleWakeupsAll,
          "/s", "");
    print("screen change to mirror: median", notified.changeMedian, clock.changeMedian, "ms",
          "< 2");
    print("screen change to mirror: 99th percentile", notified.changeP99, clock.changeP99, "ms",
          "< 10");
    print("screen change to mirror: worst", notified.changeMax, clock.changeMax, "ms", "");
    print("echoed character to mirror: median", notified.echoMedian, clock.echoMedian, "ms", "< 5");
    print("echoed character to mirror: worst", notified.echoMax, clock.echoMax, "ms", "");
    print("foreign write on the own VT repaired: median", notified.foreignMedian,
          clock.foreignMedian, "ms", "< 20");
    print("foreign write on the own VT repaired: worst", notified.foreignMax, clock.foreignMax,
          "ms", "");
    print("switch to registered console: median", notified.switchMedian, clock.switchMedian, "ms",
          "< 30");
    print("switch to registered console: worst", notified.switchMax, clock.switchMax, "ms", "");
    print("burst: 3 x 3 KB into the own VT, bytes as pushed", notified.burstArrived,
          clock.burstArrived, "bytes", "9216");
    print("burst: until all arrived (reader 200 ms late)", notified.burstWall, clock.burstWall,
          "ms", "");
    std::printf("flood: %zu bytes through cat\n", kinds[0].bytes);
    print("flood: wall time", notified.floodWall, clock.floodWall, "ms", "");
    print("flood: daemon CPU time", notified.floodCpu, clock.floodCpu, "ms", "");
    print("flood: daemon CPU / wall", notified.floodCpu / notified.floodWall,
          clock.floodCpu / clock.floodWall, "", "<= 0.333");
    print("flood: end until the mirror is the final screen", notified.floodFinal, clock.floodFinal,
          "ms", "< 20");
  }
  std::printf(
      "\nfloods side by side, taking turns: no daemon, then the mirror (notified); the ratio "
      "goal <= 1.10, the end until the mirror shows the final screen < 20 ms\n");
  for (size_t k = 0; k < kinds.size(); ++k) {
    const FloodPairs& p = pairs[k];
    std::printf("%s, %zu bytes through cat\n", kinds[k].name, kinds[k].bytes);
    for (size_t i = 0; i < p.ratios.size(); ++i)
      std::printf(
          "  turn %zu: %9.1f ms without, %9.1f ms with, ratio %.3f, end to mirror %.1f ms\n", i + 1,
          p.without[i], p.with[i], p.ratios[i], p.final[i]);
    for (const std::string& d : p.differences) std::printf("  never caught up: %s\n", d.c_str());
    if (p.ratios.empty()) continue;
    const auto [lo, hi] = std::minmax_element(p.ratios.begin(), p.ratios.end());
    const bool lost = std::find(p.final.begin(), p.final.end(), -1.0) != p.final.end();
    char worst[32] = "never";
    if (!lost)
      std::snprintf(worst, sizeof worst, "%.1f ms",
                    *std::max_element(p.final.begin(), p.final.end()));
    std::printf(
        "  with / without: median %.3f (spread %.3f to %.3f); end to mirror: median %.1f ms, "
        "worst %s\n",
        median(p.ratios), *lo, *hi, median(p.final), worst);
  }
  return 0;
}
