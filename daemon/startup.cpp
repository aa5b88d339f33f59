// Start-up: the own VT chosen, the server thread started and the main thread handed to the
// mirror loop; the top of the stack, above every other layer.
#include <fcntl.h>
#include <linux/vt.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "device/device.h"
#include "vizo/constants.h"
#include "vizo/core.h"
#include "vizo/daemon.h"
#include "vizo/messages.h"
#include "vizo/mirror.h"
#include "vizo/table.h"

namespace vizo::daemon {

namespace {

// The descriptors start-up asks for. Measured in the guest of e2e/, with nothing inherited
// beyond the standard three: the daemon's process works from a limit of 22 on, with a
// Unicode console attached while the loader runs (the standard three, the two locks, the
// console, the remote control's channel, the own VT's terminal and screen with its watch,
// the user console's terminal, screen and characters with two watches, the wake-up
// descriptor, the display's file, a layout's file and the loader's two pipes); the remote
// control's process needs 7 and one a client. Two to spare.
constexpr int kNeededDescriptors = 24;

std::mutex readyLock;
std::condition_variable readyCv;
bool serverReady = false;

void onready() {
  std::lock_guard<std::mutex> hold(readyLock);
  serverReady = true;
  readyCv.notify_all();
}

// Asks for the first free VT on the console device, falling back to /dev/tty0 when the
// kernel console is not a VT (a serial console answers no VT requests).
// The device that answered, open, with *firstFree set; or -1 after saying why (the console
// device's failure): neither device would open, or neither answered.
int queryfirstfree(int* firstFree) {
  static const char* const paths[] = {"/dev/console", "/dev/tty0"};
  bool opened = false;
  int err = 0;
  for (const char* path : paths) {
    raisepriv();
    const int fd = device().open(path, O_RDONLY);
    if (fd < 0 && err == 0) err = errno;
    droppriv();
    if (fd < 0) continue;
    if (!opened) err = 0;  // an open that worked: the request's error is the one to tell
    opened = true;
    int answer = -1;
    int r = device().ioctl(fd, VT_OPENQRY, &answer);
    if (r != 0 && err == 0) err = errno;
    if (r == 0) {
      *firstFree = answer;
      setconsolepath(path);
      return fd;
    }
    device().close(fd);
  }
  if (opened)
    sayout("Error in vizo:VT_OPENQRY: %s\n", std::strerror(err));
  else
    sayout("Cant open /dev/console: %s\n", std::strerror(err));
  return -1;
}

// Whether the process may open as many descriptors as the daemon needs, with the
// remote control's process, which has the same limit; says why not. Without them it would
// fail somewhere later, with the display taken or without a word.
bool enoughdescriptors() {
  const long limit = device().descriptorlimit();
  if (limit < 0 || limit >= kNeededDescriptors) return true;
  sayerr("vizo: too few file descriptors: %ld allowed, %d needed (ulimit -n)\n", limit,
         kNeededDescriptors);
  return false;
}

// A lock's descriptor, closed when start-up returns.
struct Held {
  explicit Held(int descriptor) : fd(descriptor) {}
  ~Held() {
    if (fd != kNotOpen) device().close(fd);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  const int fd;
};

}  // namespace

int vizomain(ConsoleTable& table, int argc, char** argv, ServerStarter startserver) {
  // Unbuffered, so that messages keep their order with those the fault clean-up writes.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  saveids();
  droppriv();
  if (!enoughdescriptors()) return 1;
  // Started from a login's shell, the daemon has the user's terminal: it keeps the shell's
  // process group (Ctrl+C, the hang-up the shell passes on), but no process of the daemon's
  // has a controlling terminal, so none can reach a terminal as /dev/tty through it.
  if (device().dropterminal() != 0)
    sayerr("vizo: cannot give up the terminal: %s\n", std::strerror(errno));
  saveloaderenvironment(environ);
  // Held until the process ends: whatever way it ends, the kernel gives them up.
  const Held user(lockuser());
  if (user.fd == kNotOpen) return 1;
  int firstFree = -1;
  const int console = queryfirstfree(&firstFree);
  if (console < 0) return 1;
  int vtLock = kNotOpen;
  const int ownVt = claimownvt(console, firstFree, &vtLock);
  const Held own(vtLock);
  device().close(console);
  if (ownVt < 0) return 1;
  // From here on a guardian watches the daemon, which goes on in a child (before any thread).
  guarddaemon(ownVt);
  setplainexit(SIGINT);
  setplainexit(SIGTERM);
  sayout("Vizo is loaded \n");
  {
    std::lock_guard<std::mutex> hold(readyLock);
    serverReady = false;
  }
  if (startserver(table, argc, argv, onready) == 0) {
    std::unique_lock<std::mutex> hold(readyLock);
    readyCv.wait(hold, [] { return serverReady; });
  }
  // The own VT's devices would not open: cleaned up, but a failure all the same.
  const int looped = mirrorloop(table, ownVt);
  // The guardian's notes end with the daemon.
  Context& c = table.context();
  if (const int notes = c.guardNotes.exchange(kNotOpen); notes != kNotOpen) device().close(notes);
  c.guard.store(nullptr);
  if (looped != 0) return 1;
  // A stop signal ends the loop through the clean-up like a stop request, but the
  // process then ends as after any handled signal.
  const MirrorState& ms = table.mirrorstate();
  return ms.pendingSignal.load() != 0 || ms.stopStatus.load() != 0 ? 1 : 0;
}

}  // namespace vizo::daemon
