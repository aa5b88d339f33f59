// The simulated ids of threads: the kernel gives a new thread the credentials of the thread
// that creates it. Every thread of a test process is made by the pthread_create below
// (std::thread and the ORB's threads too, which call it through the dynamic linker), so it
// starts with its creator's simulated effective id. It lives here, in the tests' library,
// and never in a program that ships.
#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace vizo::dev {

thread_local ThreadIds threadIds;

namespace {

struct ThreadStart {
  void* (*routine)(void*);
  void* arg;
  ThreadIds ids;
};

void* startwithids(void* p) {
  const ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  threadIds = start.ids;
  return start.routine(start.arg);
}

}  // namespace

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
