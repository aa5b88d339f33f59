// The remote control: the process that serves the Vizo object with the user's ids alone, and
// the server thread of the daemon's process that applies its calls to the console table.
//
// Returns: 0, or -1 after saying why; a process id or -1.
#pragma once

#include <sys/types.h>

#include "vizo/namespaces.h"

namespace vizo::core {
class ConsoleTable;
}  // namespace vizo::core

namespace vizo::remote {

// Stores the command line, starts the remote control's process (the ORB, with the user's
// ids alone) and the server thread that applies its calls to table; ready() is called once
// the thread has set its SIGINT and SIGTERM handlers. Call it while no other thread runs.
// Returns 0 when both started, -1 if not.
int startserver(ConsoleTable& table, int argc, char** argv, void (*ready)());
// The remote control's process, or -1 before startserver.
pid_t serverprocess();

// For tests: replaces the reference file and the folder of the private socket (nullptr
// restores "/tmp/.vizo.ior" and the folder the remote control's process chooses:
// $XDG_RUNTIME_DIR/vizo, else a new one in /tmp). Call before startserver.
void setremotepaths(const char* referenceFile, const char* endpointDir);

}  // namespace vizo::remote
