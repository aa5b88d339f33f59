// The simulated console's notifications: what a poll finds ready, its faults, the wake-up
// descriptors.
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "sim/simconsole.h"

namespace vizo::dev {

int SimConsole::readiness(pollfd* fds, unsigned count) {
  int n = 0;
  for (unsigned i = 0; i < count; ++i) {
    pollfd& p = fds[i];
    p.revents = 0;
    if (p.fd < 0) continue;
    auto it = files_.find(p.fd);
    short state = 0;
    if (it == files_.end()) {
      state = POLLNVAL;
    } else {
      File& f = it->second;
      if (f.kind == Kind::Vcsa || f.kind == Kind::Vcsu) f.watched = true;
      switch (f.kind) {
        case Kind::Tty:
          state = POLLOUT;
          if (!vt(f.vt).typed.empty()) state |= POLLIN;
          if (f.hungUp) state = POLLIN | POLLOUT | POLLERR | POLLHUP;
          break;
        case Kind::Vcsa:
        case Kind::Vcsu:
          state = POLLIN | POLLOUT;
          if (f.notified) state |= POLLPRI;
          break;
        case Kind::Active:
          state = POLLIN;
          if (f.notified) state |= POLLPRI | POLLERR;
          break;
        case Kind::Wake:
          state = POLLOUT;
          if (f.wakes != 0) state |= POLLIN;
          break;
        case Kind::GuardNotes:
          if (guardian_ && guardian_->notes > 0) state |= POLLIN;
          if (guardian_ && guardian_->ended) state |= POLLHUP;
          break;
        default:
          state = POLLIN | POLLOUT;
          break;
      }
    }
    if (it != files_.end())
      for (const PollFault& fault : pollFaults_)
        if (fault.path == it->second.path) state |= fault.revents;
    p.revents = static_cast<short>(state & (p.events | POLLERR | POLLHUP | POLLNVAL));
    if (p.revents != 0) ++n;
  }
  return n;
}

// A poll has told its faults: each counts once per poll.
void SimConsole::pollfaultstold() {
  // kAlways is tested before the decrement, so such a fault keeps its value. One with times 2
  // survives the first count and is erased at the second.
  for (auto it = pollFaults_.begin(); it != pollFaults_.end();) {
    if (it->times != kAlways && --it->times <= 0)
      it = pollFaults_.erase(it);
    else
      ++it;
  }
}

int SimConsole::poll(pollfd* fds, unsigned count, long usec) {
  SimCall c;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    c = base("poll", count > 0 ? fds[0].fd : -1);
    c.arg = usec;
    if (!notifications_) {
      c.result = -1;
      c.error = ENOSYS;
      record(c);
      errno = ENOSYS;
      return -1;
    }
    ++polls_;
    size_t unused;
    if (takeFault("poll", c.path, 0, c.error, unused)) c.result = -1;
    record(c);
    passtime();
  }
  runhook(c);
  if (c.result < 0) {
    errno = c.error;
    return -1;
  }
  std::unique_lock<std::recursive_mutex> g(lock_);
  const auto giveUp = std::chrono::steady_clock::now() + waitBound_;
  for (;;) {
    const int n = readiness(fds, count);
    if (n > 0) {
      pollfaultstold();
      return n;
    }
    if (pendingVt_ != 0) {  // a slow switch lands while the caller waits
      pendingWaits_ = 0;
      passtime();
      continue;
    }
    if (usec >= 0) {
      elapse(usec);
      return 0;
    }
    if (ready_.wait_until(g, giveUp) == std::cv_status::timeout) return readiness(fds, count);
  }
}

int SimConsole::openwakeup() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("openwakeup", -1);
  c.path = "eventfd";
  if (!notifications_) return settle(c, ENOSYS, -1);
  int fd = nextFd_++;
  files_[fd] = File{Kind::Wake, 0, c.path, 0, O_NONBLOCK};
  c.fd = fd;
  return settle(c, 0, fd);
}

void SimConsole::wakeup(int fd) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("wakeup", fd);
  auto it = files_.find(fd);
  int err = 0;
  if (it == files_.end() || it->second.kind != Kind::Wake) {
    err = EBADF;
  } else {
    // The count keeps the descriptor readable for later polls too, so a wake-up sent before the
    // poll begins is not lost.
    ++it->second.wakes;
    ready_.notify_all();
  }
  c.result = err ? -1 : 0;
  c.error = err;
  record(c);
}

}  // namespace vizo::dev
