// Start-up, the top layer: it starts the server thread and runs the mirror loop.
#pragma once

// Start-up: returns the process's exit status. The server starter is a seam so that
// tests can run start-up without an ORB; it returns 0 when the thread started and
// calls ready() once the thread has set its signal handlers.
using ServerStarter = int (*)(int argc, char** argv, void (*ready)());
int vizomain(int argc, char** argv, ServerStarter startserver);

int chooseownvt(int firstFree);  // the own VT for a VT_OPENQRY answer: never below 8
