// Keys typed on the own VT: hot keys, right-to-left typing mode, injection.
#pragma once

#include <cstdint>

#include "vizo/layout.h"
#include "vizo/namespaces.h"

namespace vizo::core {
class ConsoleTable;
class Label;
class UserConsole;
}  // namespace vizo::core

namespace vizo::keyboard {

struct TypingState {
  int rtlTyping = 0;
  int escCountdown = 0;
};

// The shipped layout in force as the keys last took it, and which physical key and level
// types each character on the kernel's keymap (read with KDGKBENT when that changed).
struct KeyLookup {
  struct Position {
    uint32_t cp;
    uint8_t code;
    uint8_t level;
  };
  Layout layout;
  uint64_t layoutGeneration = 0;
  Position positions[kLayoutKeys * kLayoutLevels] = {};
  int positionCount = 0;
  uint64_t keymapRead = 0;  // the kernel keymap generation the positions come from
};

// The keyboard's state, owned by the mirror (mirror thread only): where the keys go, the
// typing mode, the UTF-8 decoder's bytes read ahead and the layout lookup.
struct Keyboard {
  Keyboard(ConsoleTable& t, UserConsole& u, Label& l) : table(t), user(u), label(l) {}
  ConsoleTable& table;
  UserConsole& user;  // the keys' console
  Label& label;       // where the hot keys say what they did
  TypingState typing;
  // The rest of a UTF-8 sequence that broke off, taken one per key before the terminal is
  // read again.
  unsigned char pending[4] = {};
  int pendingCount = 0;
  KeyLookup lookup;
};

// How long the rest of a UTF-8 sequence may take to follow its lead byte.
inline constexpr int kContinuationUsec = 5000;

// One key from the own VT's keyboard in Unicode mode: a character (decoded from UTF-8), or
// a meta byte 128..255 that arrived outside a sequence (Alt with a key).
struct Key {
  enum Kind { None, Char, Meta };
  Kind kind = None;
  uint32_t value = 0;
};
Key readkey(Keyboard& k, int fd, int timeoutUsec);

// Takes one key from the own VT's terminal fd, waiting at most timeoutUsec, and acts on it:
// a hot key, or the key's bytes pushed into the user console. Whether a key came.
bool takekey(Keyboard& k, int fd, int timeoutUsec);
int waitkey(int fd, int timeoutUsec);  // byte 0..255, or 256 for no key
int injectkey(Keyboard& k, int b);     // 0 or -1

// The bytes of character cp for the console: its UTF-8 on a Unicode console, else its
// byte in the console's 8-bit set (charset code as in protocol.h); at most 4, 0 when the
// set cannot hold it. Persian writers' fallbacks apply: Farsi yeh as Arabic yeh, keheh as
// kaf, Persian and Arabic-Indic digits as the set's digits.
int encodechar(uint32_t cp, int charset, int unicode, unsigned char* out);
void togglekeymap(Keyboard& k);

}  // namespace vizo::keyboard
