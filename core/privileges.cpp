// The privilege bracket and the signal dispositions every thread shares.
#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include "device/device.h"
#include "vizo/core.h"

namespace vizo::core {

namespace {

uid_t realUid = 0;
uid_t privUid = 0;

// The signal's number is the exit status, and nothing else runs.
void plainexit(int sig) {
  _exit(sig);
}

}  // namespace

void setplainexit(int sig) {
  struct sigaction action {};
  action.sa_handler = plainexit;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void saveids() {
  realUid = device().getuid();
  privUid = device().geteuid();
}

void raisepriv() {
  device().seteffective(privUid);
}
void droppriv() {
  device().seteffective(realUid);
}
uid_t realuid() {
  return realUid;
}
uid_t privuid() {
  return privUid;
}

void blockstopsignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace vizo::core
