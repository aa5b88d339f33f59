// The process's context: what the daemon keeps for its life beside the console table, in one
// place. main makes it, installs it and hands it to start-up; a test makes one of its own,
// so that nothing of an earlier case carries over. Who touches what is written at each part.
#pragma once

#include <linux/kd.h>
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <csignal>
#include <mutex>

#include "vizo/constants.h"
#include "vizo/namespaces.h"

namespace vizo {

class MessageSink;
namespace dev {
struct Device;
struct GuardState;
Device& linuxdevice();
}  // namespace dev
namespace core {
class ConsoleTable;
}  // namespace core

// The real and the privileged user id, saved by start-up before any other thread runs and
// only read after.
struct SavedIds {
  uid_t real = 0;
  uid_t priv = 0;
};

// The console device getactive and activatevt use, and the terminal VT switches go through.
// Both threads (and the fault clean-up) read them: atomics, and a lock for the first open.
struct ConsoleDevices {
  std::atomic<int> fd{kNotOpen};  // opened at the first need
  // "/dev/console", or "/dev/tty0" where the kernel console is not a VT: start-up's choice.
  std::atomic<const char*> path{"/dev/console"};
  std::atomic<int> switchFd{kNotOpen};  // the own VT's terminal while the mirror has it open
  std::mutex openLock;                  // both threads may be first to need fd
};

// What the mirror changed on the own VT, put back by its clean-up: the mirror thread's, and
// read by the fault clean-up in a signal handler (so plain data and sig_atomic_t).
struct OwnVtModes {
  termios attrs{};
  int meta = K_METABIT;
  volatile sig_atomic_t saved = 0;  // attrs and meta hold what setrawkeys found
  // The keyboard mode as setrawkeys found it (-1: unknown), and whether an attach changed it.
  volatile sig_atomic_t kbMode = -1;
  volatile sig_atomic_t kbModeChanged = 0;
};

// The remote control's settings: set by main and start-up before the server starts, then the
// server thread's (and, copied at the fork, the remote control process's).
struct ServerSettings {
  int argc = 0;
  char** argv = nullptr;
  void (*ready)() = nullptr;            // called once the server thread has its signal handlers
  const char* referencePath = nullptr;  // none: kReferenceFile
  const char* endpointDir = nullptr;    // none: $XDG_RUNTIME_DIR/vizo, or a folder of its own
  int monitorFd = -1;                   // the server thread's end of the socketpair
  pid_t childPid = -1;                  // the remote control's process
};

// The keymap loader's environment: a fixed PATH and those of the user's locale variables
// that pass their check, saved by start-up before any other thread runs and only read after
// (by the fault clean-up too, so plain storage).
struct LoaderEnvironment {
  static constexpr int kMaxVars = 8;
  static constexpr size_t kSize = 1024;
  char text[kSize] = {};
  const char* vars[kMaxVars + 1] = {};  // ending in a null; empty until saved
};

struct Context {
  // The kernel seam; none: the Linux backend. Set before the threads start.
  std::atomic<dev::Device*> device{nullptr};
  // Where messages go; none: the standard streams.
  std::atomic<MessageSink*> sink{nullptr};
  SavedIds ids;
  ConsoleDevices console;
  // xkb-data's folder (none: the one fixed at build time); set before the threads start.
  std::atomic<const char*> xkbDir{nullptr};
  OwnVtModes ownVt;
  LoaderEnvironment loaderEnv;
  // What the daemon tells its guardian (none: no guardian), and the notes the guardian sends
  // back, when it gave the own VT's keyboard back to the kernel; set by start-up before the
  // threads start, then the mirror thread's.
  std::atomic<dev::GuardState*> guard{nullptr};
  std::atomic<int> guardNotes{kNotOpen};
  ServerSettings server;
  // The table whose mirror loop runs, for the signal handlers: they reach only its
  // MirrorState's atomics and, in the fault clean-up, the default keymap's name.
  std::atomic<core::ConsoleTable*> looping{nullptr};

  dev::Device& dev() const {
    dev::Device* d = device.load(std::memory_order_acquire);
    return d != nullptr ? *d : dev::linuxdevice();
  }
};

namespace detail {
inline std::atomic<Context*> installedContext{nullptr};
inline Context& processcontext() {
  static Context own;  // before main installs its own, and for programs that make none
  return own;
}
}  // namespace detail

// The context in force; the one pointer through which the signal handlers and the code that
// is handed no context reach it. Async-signal-safe once a context is installed.
inline Context& context() {
  Context* c = detail::installedContext.load(std::memory_order_acquire);
  return c != nullptr ? *c : detail::processcontext();
}

// Installs ctx (nullptr: the process's own default) and returns the one before. Call while
// no other thread uses the context.
inline Context* usecontext(Context* ctx) {
  return detail::installedContext.exchange(ctx, std::memory_order_acq_rel);
}

// A context of its own, installed for the life of this object, and the one before put back
// at its end: what a test starts from, as a new process would.
struct OwnContext {
  OwnContext() : before(usecontext(&context)) {}
  ~OwnContext() { usecontext(before); }
  OwnContext(const OwnContext&) = delete;
  OwnContext& operator=(const OwnContext&) = delete;
  Context context;
  Context* const before;
};

}  // namespace vizo
