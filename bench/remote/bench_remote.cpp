// What a client waits for a remote operation: one call through the ORB to vizo_testserver
// (the real console table and remote control on the simulated console) and back. With
// VIZO_BENCH_SERVER, another build's test server (an earlier one, say) is timed instead.
#include <benchmark/benchmark.h>
#include <omniORB4/CORBA.h>
#include <vizo.hh>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/remote/harness.h"

namespace {

struct Served {
  TempDir dir;
  TestServer server;
  CORBA::ORB_var orb;
  Vizo_var vizo;

  Served() {
    int argc = 1;
    char name[] = "bench_remote";
    char* argv[] = {name, nullptr};
    orb = CORBA::ORB_init(argc, argv, "omniORB4");
    const std::string reference = dir / "ior";
    if (const char* other = std::getenv("VIZO_BENCH_SERVER")) server.program = other;
    server.start(dir, "sim", reference, dir / "ep", 5);
    if (!server.waitreference(reference)) {
      std::fprintf(stderr, "bench_remote: the test server did not start: %s\n",
                   server.err().c_str());
      std::exit(1);
    }
    CORBA::Object_var object = orb->string_to_object(readfile(reference).c_str());
    vizo = Vizo::_narrow(object);
  }
  ~Served() {
    vizo->Terminate();
    server.wait();
  }
};

Served& served() {
  static std::unique_ptr<Served> s = std::make_unique<Served>();
  return *s;
}

// A call that changes the table and one that changes it back.
void AddAndRemove(benchmark::State& state) {
  Vizo_ptr vizo = served().vizo;
  for (auto _ : state) {
    vizo->addConsole(9);
    vizo->removeConsole(9);
  }
  state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(AddAndRemove)->Unit(benchmark::kMicrosecond);

// getStatus, with three consoles registered: the copy the privileged side sends.
void Status(benchmark::State& state) {
  Vizo_ptr vizo = served().vizo;
  for (int vt : {2, 3, 4}) vizo->addConsole(static_cast<CORBA::Short>(vt));
  for (auto _ : state) {
    VizoStatus_var status = vizo->getStatus();
    benchmark::DoNotOptimize(status->consoles.length());
  }
  for (int vt : {2, 3, 4}) vizo->removeConsole(static_cast<CORBA::Short>(vt));
}
BENCHMARK(Status)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
