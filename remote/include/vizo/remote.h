// The remote control: the server thread that publishes the Vizo object.
//
// Returns: 0, or -1 after saying why; a process id or -1; a yes/no answer (a call well
// formed, a reply sent) is a bool, and applycall the number of replies it made.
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

// For tests: replaces the reference file and the directory that holds the private
// endpoint (nullptr restores "/tmp/.vizo.ior" and "/tmp/vizo-<uid>"). Call before startserver.
void setremotepaths(const char* referenceFile, const char* endpointDir);

}  // namespace vizo::remote
