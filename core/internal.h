// What the core's sources share among themselves.
#pragma once

// The console device that answered the start-up's VT query: "/dev/console", or "/dev/tty0"
// where the kernel console is not a VT.
void setconsolepath(const char* path);
// Forgets the console descriptor (without closing it) and the chosen path. For resetstate.
void resetconsole();
