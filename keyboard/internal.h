// What the keyboard's sources share.
#pragma once

#include <cstdint>

#include "vizo/keyboard.h"
#include "vizo/namespaces.h"

namespace vizo::keyboard {

// What the key that typed cp gives in the layout in force (cp itself when there is none,
// or no key of the kernel's keymap types cp). fd reads the kernel's keymap; where several
// keys or levels type cp, the shift state held in k decides (asked for once per read).
uint32_t layoutchar(Keyboard& k, int fd, uint32_t cp);

// The length of the function or editing key's string that bytes (n of them, from an ESC)
// begin with, 0 for none; *more when they are the start of a longer one.
int keystring(Keyboard& k, int fd, const unsigned char* bytes, int n, bool* more);

}  // namespace vizo::keyboard
