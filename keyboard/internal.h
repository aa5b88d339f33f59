// What the keyboard's sources share.
#pragma once

#include <cstdint>

#include "vizo/keyboard.h"
#include "vizo/namespaces.h"

namespace vizo::keyboard {

inline constexpr unsigned char kEsc = 27;
// The most one key puts out in the raw mode: a function key's string as the kernel keeps
// one (KDGKBSENT), or a character's 4 bytes with ESC before and a cursor step after.
inline constexpr int kRawKeyOutputMax = 512 + 8;

// --- The own VT's keyboard mode (mode.cpp).
// Takes the layout in force again when it changed: a new layout, or the own VT's keyboard
// set for the kernel's keymap or for a layout; what was read ahead is dropped with a mode.
void relayout(Keyboard& k, int fd);

// --- Output (output.cpp): bytes for the user console, in the console's set.
// A character: converted to the console's set (a bell on the own VT fd when the set
// cannot hold it), then in the right-to-left typing mode the cursor step.
void forwardchar(Keyboard& k, int fd, uint32_t cp);
// A character typed with Alt, as the user console's own keyboard sends Alt (KDGKBMETA):
// ESC before it, or its byte with the high bit set.
void forwardalt(Keyboard& k, int fd, uint32_t cp);
// A byte as it is (a control, or a meta byte of the kernel's keymap).
void forwardbyte(Keyboard& k, int b);
// A function or editing key's string: one key, as it came, with no cursor step after it.
void forwardstring(Keyboard& k, const unsigned char* text, int length);
// What was typed before a hot key or a switch goes first: the number of bytes sent.
int flush(Keyboard& k, int fd);

// --- Reading (keys.cpp): the bytes read ahead from the own VT.
// Whether the own VT's next n bytes are read, reading those still to come as they follow.
bool have(Keyboard& k, int fd, int n);
int available(const Keyboard& k);

// --- Hot keys (hotkeys.cpp): Alt+Ctrl with a physical key, one row of kHotKeys each.
struct HotKey {
  int code;      // the key's code (KEY_B ...), as the own VT's raw mode gives it
  int metaByte;  // what Alt+Ctrl with it gives as a meta byte when the kernel translates
  void (*action)(Keyboard&);
};
const HotKey* hotkeybycode(int code);
const HotKey* hotkeybybyte(int b);
// Acts on a hot key: what was typed before it goes first, and the layout it may have changed
// is taken.
void presshotkey(Keyboard& k, int fd, const HotKey& h);

// --- The kernel's keymap (kernelkeys.cpp), which every user may read.
// The entry of key code in table (KG_* bits of the modifiers), K_HOLE when there is none.
unsigned kernelentry(int fd, int table, int code);
// The length of the function or editing key's string that bytes (n of them, from an ESC)
// begin with, 0 for none; *more when they are the start of a longer one.
int keystring(Keyboard& k, int fd, const unsigned char* bytes, int n, bool* more);
// What the kernel sends for a key whose entry is value (a function, cursor, keypad or
// control key), with NumLock as numLock says; false when it sends nothing the keys pass on.
bool kernelkey(Keyboard& k, int fd, unsigned value, bool numLock);

// --- Raw mode (rawkeys.cpp): key codes through the layout of xkb-data in force.
// Takes the key codes read ahead, as far as the output holds what they give.
void decoderaw(Keyboard& k, int fd);
// The keys' state begun afresh: no key down, the modifiers as the kernel holds them now.
void resetraw(Keyboard& k, int fd);
// A new layout takes the keys held down as they are.
void restate(Keyboard& k, int fd);

// --- libxkbcommon (xkb.cpp), mirror thread only.
// Takes the layout in force from the table when it changed: compiled (with the user's ids),
// or kept as it was after saying why not. Whether a layout of xkb-data is in force.
bool xkbtake(Keyboard& k);
// A fresh state for the layout, its lock modifiers as the own VT's lights fd show them.
void xkbreset(Keyboard& k, int fd);
struct XkbKey {
  uint32_t cp = 0;        // the character the key types, 0 for none
  bool function = false;  // no character: a function, editing or modifier key
  bool ctrl = false;      // Control held, not taken by the key's level
  bool alt = false;       // Alt held
  bool numLock = false;
};
// What key code gives as it goes down (repeat: it was down already), read before the key
// changes the state; then the state takes the key. Where the layout's character is not
// Latin and Ctrl or Alt is held, the key's character in the us layout, as shortcuts take it.
XkbKey xkbdown(Keyboard& k, int code, bool repeat);
void xkbup(Keyboard& k, int code);
// Whether a key of this code repeats in the layout (modifiers do not).
bool xkbrepeats(Keyboard& k, int code);
// Whether Control and Alt are held as the layout says.
bool xkbctrlalt(Keyboard& k);
// The lock lights (LED_* bits) as the layout's state has them.
int xkbleds(Keyboard& k);

}  // namespace vizo::keyboard
