// Where the two sides of the remote control are started: the remote control's process
// (child/) and the server thread that applies its calls (monitor/), joined by a socketpair.
// Each side ends when the other does: the child when its channel hangs up, the daemon
// (cleanly, through the mirror loop's stop) when the child has ended.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "child/process.h"
#include "device/device.h"
#include "monitor/monitor.h"
#include "vizo/context.h"
#include "vizo/messages.h"
#include "vizo/remote.h"

namespace vizo::remote {

void setremotepaths(const char* referenceFile, const char* endpointDir) {
  ServerSettings& settings = context().server;
  settings.referencePath = referenceFile;
  settings.endpointDir = endpointDir;
}

int startserver(ConsoleTable& table, int argc, char** argv, void (*ready)()) {
  ServerSettings& settings = table.context().server;
  settings.argc = argc;
  settings.argv = argv;
  settings.ready = ready;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    sayerr("vizo: cannot start the remote control: %s\n", std::strerror(errno));
    return -1;
  }
  settings.monitorFd = pair[0];
  settings.childPid = device().startchild(orbprocess, &settings, pair[1]);
  if (settings.childPid < 0) {
    sayerr("vizo: cannot start the remote control: %s\n", std::strerror(errno));
    close(pair[0]);
    close(pair[1]);
    return -1;
  }
  if (startserverthread(table) != 0) {
    close(pair[0]);  // the child sees it and ends
    return -1;
  }
  return 0;
}

pid_t serverprocess() {
  return context().server.childPid;
}

}  // namespace vizo::remote
