// What the core's sources share among themselves.
#pragma once

// Forgets the console descriptor (without closing it) and the chosen path. For resetstate.
void resetconsole();
