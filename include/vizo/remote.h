// The remote control: the server thread that publishes the Vizo object.
#pragma once

#include "vizo/namespaces.h"

namespace vizo::core {
class ConsoleTable;
}  // namespace vizo::core

namespace vizo::remote {

// Stores the command line, starts the server thread, whose servant serves table; ready()
// is called once the thread has set its SIGINT and SIGTERM handlers. Returns 0 when the
// thread started, -1 if not.
int startserver(ConsoleTable& table, int argc, char** argv, void (*ready)());

// For tests: replaces the reference file and the directory that holds the private
// endpoint (nullptr restores "/tmp/.vizo.ior" and "/tmp/vizo-<uid>"). Call before startserver.
void setremotepaths(const char* referenceFile, const char* endpointDir);

}  // namespace vizo::remote
