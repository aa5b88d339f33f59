// The simulated ids of threads: the kernel gives a new thread the credentials of the thread
// that creates it. Every thread of a test process is made by the pthread_create below
// (std::thread and the ORB's threads too, which call it through the dynamic linker), so it
// starts with its creator's simulated effective id. It lives here, in the tests' library,
// and never in a program that ships.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "internal.h"
#include "sim/simconsole.h"

namespace vizo::dev {

thread_local ThreadIds threadIds;

namespace {

// The threads started, for pthreadstarted: a fixed table, as a thread records itself.
constexpr int kStartedMax = 4096;
std::atomic<pid_t> started[kStartedMax];
std::atomic<int> startedCount{0};

struct ThreadStart {
  void* (*routine)(void*);
  void* arg;
  ThreadIds ids;
};

// Not instrumented by AddressSanitizer: omniORB ends its threads with pthread_exit, whose
// unwinding passes this frame without telling the sanitizer, and the poisoned guards around
// its locals would stay on the stack where the thread's exit then runs (the sanitizer's own
// clean-up of the thread reported an overflow there).
__attribute__((no_sanitize("address"))) void* startwithids(void* p) {
  const ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  threadIds = start.ids;
  const int i = startedCount.fetch_add(1);
  if (i < kStartedMax) started[i].store(static_cast<pid_t>(::syscall(SYS_gettid)));
  return start.routine(start.arg);
}

}  // namespace

bool pthreadstarted(pid_t tid) {
  const int n = std::min(startedCount.load(), kStartedMax);
  for (int i = 0; i < n; ++i)
    if (started[i].load() == tid) return true;
  return false;
}

}  // namespace vizo::dev

extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attr,
                              void* (*routine)(void*), void* __restrict arg) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (real == nullptr) {
    std::fprintf(stderr, "SimConsole: no pthread_create to forward to\n");
    std::abort();
  }
  auto* start = new vizo::dev::ThreadStart{routine, arg, vizo::dev::threadIds};
  const int r = real(thread, attr, vizo::dev::startwithids, start);
  if (r != 0) delete start;
  return r;
}
