// What the keyboard's sources share.
#pragma once

#include <cstdint>

#include "vizo/keyboard.h"
#include "vizo/namespaces.h"

namespace vizo::keyboard {

// What the key that typed cp gives in the layout in force (cp itself when there is none,
// or no key of the kernel's keymap types cp); fd reads the kernel's keymap.
uint32_t layoutchar(KeyLookup& lookup, const KeymapState& keymaps, int fd, uint32_t cp);

}  // namespace vizo::keyboard
