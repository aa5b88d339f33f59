// The privilege bracket and the signal dispositions every thread shares.
#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include "device/device.h"
#include "vizo/context.h"
#include "vizo/core.h"

namespace vizo::core {

namespace {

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
  SavedIds& ids = context().ids;
  ids.real = device().getuid();
  ids.priv = device().geteuid();
}

void raisepriv() {
  device().seteffective(context().ids.priv);
}
void droppriv() {
  device().seteffective(context().ids.real);
}
uid_t realuid() {
  return context().ids.real;
}
uid_t privuid() {
  return context().ids.priv;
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
