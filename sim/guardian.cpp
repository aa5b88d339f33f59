// The simulated guardian: its body on a thread that stands for the guardian process, the
// daemon's changes as the test tells them, and the notes pipe between the two.
#include <fcntl.h>

#include <cerrno>
#include <chrono>

#include "internal.h"
#include "sim/simconsole.h"

namespace vizo::dev {

namespace {
// The guardian a guardian's thread stands for: a new one may have replaced it in the sim.
thread_local void* ownGuardian = nullptr;
}  // namespace

void SimConsole::endguardian() {
  std::unique_lock<std::recursive_mutex> g(lock_);
  if (!guardian_) return;
  if (guardian_->running) guardian_->events.push_back(GuardEvent{GuardEvent::Ended, 0, 0});
  guardChanged_.notify_all();
  std::unique_ptr<Guardian> old = std::move(guardian_);
  g.unlock();
  if (old->thread.joinable()) old->thread.join();
}

int SimConsole::startguardian(int (*body)(pid_t, int, GuardState*, int), int keep,
                              GuardState** state, int* notes) {
  endguardian();
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("startguardian", keep);
  if (files_.count(keep) == 0) return settle(c, EBADF, -1);
  guardian_ = std::make_unique<Guardian>();
  Guardian* guardian = guardian_.get();
  const int reader = nextFd_++;
  files_[reader] = File{Kind::GuardNotes, 0, "guard-notes", 0, O_RDONLY | O_NONBLOCK};
  const int writer = nextFd_++;
  files_[writer] = File{Kind::GuardWriter, 0, "guard-notes", 0, O_WRONLY | O_NONBLOCK};
  files_[writer].guardian = true;
  // The guardian's own descriptor of keep, which the daemon may close.
  auto kept = files_.find(keep);
  const int own = nextFd_++;
  files_[own] = kept->second;
  files_[own].guardian = true;
  const pid_t daemon = pid_;
  ThreadIds ids{serial_, realUid_, true, true};
  guardian->running = true;
  guardian->thread = std::thread([this, guardian, body, own, daemon, writer, ids] {
    threadIds = ids;
    ownGuardian = guardian;
    const int result = body(daemon, own, &guardian->state, writer);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    guardian->result = result;
    guardian->ended = true;
    guardian->running = false;
    files_.erase(writer);
    files_.erase(own);
    guardChanged_.notify_all();
    ready_.notify_all();
  });
  *state = &guardian->state;
  *notes = reader;
  c.arg = keep;
  return settle(c, 0, 0);
}

GuardEvent SimConsole::waitguarded(pid_t daemon) {
  std::unique_lock<std::recursive_mutex> g(lock_);
  SimCall c = base("waitguarded", -1);
  c.arg = daemon;
  // No bound: the sim ends every guardian's daemon at the latest when it goes.
  Guardian* own = static_cast<Guardian*>(ownGuardian);
  guardChanged_.wait(g, [own] { return !own->events.empty(); });
  const GuardEvent e = own->events.front();
  own->events.erase(own->events.begin());
  c.result = static_cast<int>(e.kind);
  c.text = std::to_string(e.signal);
  record(c);
  return e;
}

int SimConsole::signalprocess(pid_t pid, int sig) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("signalprocess", -1);
  c.arg = sig;
  c.text = std::to_string(pid);
  return settle(c, 0, 0);
}

void SimConsole::guardEvent(const GuardEvent& e) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!guardian_) return;
  guardian_->events.push_back(e);
  guardChanged_.notify_all();
}

int SimConsole::guardianResult() {
  std::unique_lock<std::recursive_mutex> g(lock_);
  if (!guardian_) return -1000;
  const auto giveUp = std::chrono::steady_clock::now() + waitBound_;
  while (!guardian_->ended)
    if (guardChanged_.wait_until(g, giveUp) == std::cv_status::timeout) return -1000;
  return guardian_->result;
}

bool SimConsole::guardianRunning() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return guardian_ && guardian_->running;
}

}  // namespace vizo::dev
