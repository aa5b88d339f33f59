// Soak of the real daemon on this machine's VTs: for the given time, mixed remote calls
// through one client connection and console switches between a registered VT (the mirror
// attaches) and an unregistered one (it detaches). Prints the daemon's resident memory,
// descriptors and threads at the start, after the first minute and at the end.
//
//   bench_soak [SECONDS]      (60 by default; the goal is stated for 600)
//
// Takes the real-VT run lock for the whole run. Exits 77 where the real VTs cannot be used.
#include <omniORB4/CORBA.h>
#include <vizo.hh>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include "tests/realvt/realvt.h"

namespace {

using namespace std::chrono_literals;

constexpr int kSkipped = 77;
constexpr int kUserVt = 46;   // registered: showing it attaches the mirror
constexpr int kOtherVt = 47;  // not registered: showing it detaches
constexpr int kSpareVt = 48;  // registered, never shown: its settings change without a load
constexpr auto kSwitchEvery = 1500ms;

struct Figures {
  long rssKib = -1;
  long fds = -1;
  long threads = -1;
};

Figures measure(pid_t pid) {
  Figures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) f.rssKib = std::atol(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) f.threads = std::atol(line.c_str() + 8);
  }
  std::error_code ec;
  f.fds = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++f.fds;
  return f;
}

// One call of the mix, chosen by n; none of them runs the keymap loader or switches VTs.
void call(Vizo_ptr v, long n) {
  switch (n % 8) {
    case 0:
      v->setDirection(kSpareVt, static_cast<CORBA::Short>(n & 1));
      break;
    case 1:
      v->setBidiApproximation(kSpareVt, 1, (n & 2) ? 6 : 7);
      break;
    case 2:
      v->processGlyph(kSpareVt, 1);
      break;
    case 3:
      v->loadGlyphMap(kSpareVt, static_cast<CORBA::Short>(n & 0xff), 1, 2, 3, 4);
      break;
    case 4:
      v->setKeyboards(kSpareVt, "us", (n & 1) ? "ir" : "fr");
      break;
    case 5:
      v->setDefaultKB("-none");
      break;  // a name the loader never gets
    case 6:
      v->addConsole(-1);
      break;  // no terminal: its removal switches nothing
    default:
      v->removeConsole(-1);
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::atol(argv[1]) : 60;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: bench_soak [SECONDS]\n");
    return 2;
  }
  const std::string why = realvt::unusable();
  if (!why.empty()) {
    std::printf("bench_soak: skipped: %s\n", why.c_str());
    return kSkipped;
  }
  realvt::RunLock lock;
  const int original = realvt::active();
  realvt::Vt user(kUserVt);
  realvt::Vt other(kOtherVt);
  user.fill({"soak: the registered console"}, 0, 1);
  realvt::Daemon daemon;
  if (!daemon.start(VIZO_DAEMON, VIZOCTL, "/tmp/vizo-soak-bench.log")) {
    std::printf("bench_soak: the daemon did not start\n");
    return 1;
  }
  int argcOrb = 1;
  char name[] = "bench_soak";
  char* argvOrb[] = {name, nullptr};
  CORBA::ORB_var orb = CORBA::ORB_init(argcOrb, argvOrb, "omniORB4");
  long calls = 0;
  long switches = 0;
  int status = 0;
  Figures start, minute, end;
  bool haveMinute = false;
  try {
    std::ifstream in(realvt::Daemon::kIor);
    std::string ior((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CORBA::Object_var object = orb->string_to_object(ior.c_str());
    Vizo_var vizo = Vizo::_narrow(object);
    vizo->addConsole(kUserVt);
    vizo->setBidiApproximation(kUserVt, 1, 6);
    vizo->setDirection(kUserVt, 1);
    vizo->addConsole(kSpareVt);
    realvt::activate(kOtherVt);
    std::this_thread::sleep_for(2s);
    start = measure(daemon.pid);
    const auto begin = std::chrono::steady_clock::now();
    const auto stopAt = begin + std::chrono::seconds(seconds);
    auto nextSwitch = begin;
    bool showUser = true;
    while (std::chrono::steady_clock::now() < stopAt) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= nextSwitch) {
        realvt::activate(showUser ? kUserVt : kOtherVt);
        showUser = !showUser;
        ++switches;
        nextSwitch = now + kSwitchEvery;
      }
      if (!haveMinute && now - begin >= 60s) {
        minute = measure(daemon.pid);
        haveMinute = true;
      }
      call(vizo, calls++);
      std::this_thread::sleep_for(1ms);
      if (!daemon.running()) {
        std::printf("bench_soak: the daemon ended\n");
        status = 1;
        break;
      }
    }
    // Back to an unregistered console, the mirror detached: what is left is what leaked.
    realvt::activate(kOtherVt);
    std::this_thread::sleep_for(3s);
    if (status == 0) end = measure(daemon.pid);
  } catch (const CORBA::Exception& e) {
    std::printf("bench_soak: a call failed after %ld: %s\n", calls, e._name());
    status = 1;
  }
  orb->destroy();
  daemon.stop();
  if (original > 0) realvt::activate(original);

  std::printf("soak: %ld s, %ld remote calls, %ld console switches\n", seconds, calls, switches);
  std::printf("%-12s %10s %14s %10s\n", "", "start", "after 1 min", "end");
  auto row = [&](const char* what, long a, long b, long c) {
    std::printf("%-12s %10ld %14s %10ld\n", what, a, haveMinute ? std::to_string(b).c_str() : "-",
                c);
  };
  row("RSS KiB", start.rssKib, minute.rssKib, end.rssKib);
  row("descriptors", start.fds, minute.fds, end.fds);
  row("threads", start.threads, minute.threads, end.threads);
  std::printf(
      "goal over 600 s: RSS at the end within 1024 KiB of its value after the first minute; "
      "descriptors and threads back to their start\n");
  if (haveMinute && status == 0)
    std::printf("RSS end - 1 min: %+ld KiB; descriptors %+ld; threads %+ld\n",
                end.rssKib - minute.rssKib, end.fds - start.fds, end.threads - start.threads);
  return status;
}
