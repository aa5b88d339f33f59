// Start-up, the top layer: it starts the server thread and runs the mirror loop.
//
// Returns: vizomain the process's exit status (0 or 1); its steps a descriptor or VT, or
// -1 after saying why.
#pragma once

#include "vizo/namespaces.h"

namespace vizo::core {
class ConsoleTable;
}  // namespace vizo::core

namespace vizo::daemon {

// Start-up: returns the process's exit status. The server starter is a seam so that
// tests can run start-up without an ORB; it returns 0 when the thread started and
// calls ready() once the thread has set its signal handlers. The table is the one the
// server thread and the mirror loop share; it must outlive both.
using ServerStarter = int (*)(ConsoleTable& table, int argc, char** argv, void (*ready)());
int vizomain(ConsoleTable& table, int argc, char** argv, ServerStarter startserver);

}  // namespace vizo::daemon
