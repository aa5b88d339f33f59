// Keys typed on the own VT: hot keys, right-to-left typing mode, injection.
//
// Returns: a byte or a count (0 or more; waitkey kNoKey for none), or -1 when a request
// failed; a yes/no answer is a bool.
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

// A function or editing key's string as the kernel queues it (ESC [ 1 7 ~ for F6), and
// the longest one the keys recognise.
inline constexpr int kKeyStringMax = 16;

// The shipped layout in force as the keys last took it; which physical keys and levels type
// each character on the kernel's keymap (read with KDGKBENT when that changed); and the
// strings of the kernel's function keys (KDGKBSENT), read afresh with the keymap.
struct KeyLookup {
  struct Position {
    uint32_t cp;
    uint8_t code;
    uint8_t level;
  };
  struct KeyString {
    uint8_t length;
    unsigned char text[kKeyStringMax];
  };
  Layout layout;
  uint64_t layoutGeneration = 0;
  Position positions[kLayoutKeys * kLayoutLevels] = {};  // by character, level and code
  int positionCount = 0;
  uint64_t keymapRead = 0;  // the kernel keymap generation the positions come from
  KeyString strings[256] = {};
  int stringCount = 0;
  uint64_t stringsRead = 0;  // the generation the strings come from
};

// Bytes read from the own VT and not yet taken; a read takes all there is (the own VT's
// input buffer holds 4096).
inline constexpr int kInputSize = 4096 + kKeyStringMax;
// Bytes for the user console, injected as its input buffer makes room: TIOCSTI drops what
// does not fit there. As much as the kernel keeps of a terminal's input that its program
// has not taken yet.
inline constexpr int kOutputSize = 64 * 1024;
// Bytes injected under one privilege bracket before the own VT is looked at again. A
// program pushing keys into it with TIOCSTI goes about as fast as the injection, and what
// its input (4095 bytes) cannot hold is dropped: a sixteenth of that leaves room for one
// sixteen times as fast. A run also ends after kInjectRunUsec: a TIOCSTI that wakes the
// user console's reader may take fifty times as long as the writer's (in qemu up to 140
// microseconds, against 3).
inline constexpr int kInjectRun = 256;
inline constexpr long long kInjectRunUsec = 1000;

// The keyboard's state, owned by the mirror (mirror thread only): where the keys go, the
// typing mode, the bytes read ahead, the bytes waiting for injection and the layout lookup.
struct Keyboard {
  Keyboard(ConsoleTable& t, UserConsole& u, Label& l) : table(t), user(u), label(l) {}
  ConsoleTable& table;
  UserConsole& user;  // the keys' console
  Label& label;       // where the hot keys say what they did
  TypingState typing;
  unsigned char input[kInputSize] = {};
  int inputStart = 0;
  int inputEnd = 0;
  unsigned char output[kOutputSize] = {};
  int outputCount = 0;
  int outputVt = 0;  // the console the bytes waiting are for
  // The bytes sent to console lineVt since the last line end: in canonical mode they wait
  // in its input, and TIOCINQ does not count them.
  int lineBytes = 0;
  int lineVt = 0;
  // The kernel's shift state (KG_* bits) for the keys of one read, asked for at the first
  // character that needs it; kShiftUnread before, -1 when it cannot be had.
  int shiftState = -2;
  KeyLookup lookup;
};
inline constexpr int kShiftUnread = -2;

// How long the rest of a UTF-8 sequence, or of a function key's string, may take to follow
// its first byte. The kernel queues a key's bytes at once: what comes later was typed apart.
inline constexpr int kContinuationUsec = 5000;

// One key from the own VT's keyboard in Unicode mode: a character (decoded from UTF-8), a
// meta byte 128..255 that arrived outside a sequence (Alt with a key), or a function or
// editing key's whole string (text, length bytes).
struct Key {
  enum Kind { None, Char, Meta, String };
  Kind kind = None;
  uint32_t value = 0;
  int length = 0;
  unsigned char text[kKeyStringMax] = {};
};
// The next key: from the bytes read ahead, else from a read that waits at most timeoutUsec.
Key readkey(Keyboard& k, int fd, int timeoutUsec);

// Takes every key the own VT's terminal fd has, waiting at most timeoutUsec for the first,
// and acts on each: a hot key, or the key's bytes pushed into the user console, the bytes
// that waited for room first. Whether a key came or waiting bytes went.
bool takekeys(Keyboard& k, int fd, int timeoutUsec);
// Whether bytes wait for room in the user console's input: the caller comes back for them
// soon (takekeys sends them first) rather than wait for keys.
bool keyswaiting(const Keyboard& k);
// Whether the keyboard takes the own VT's keys now. It does while bytes wait, as far as it
// has room for them, so that a burst typed meanwhile never overflows the own VT's input;
// once it has none the own VT keeps them, and would be found ready at every look.
bool roomforkeys(const Keyboard& k);
int waitkey(int fd, int timeoutUsec);  // byte 0..255, or 256 for no key
int injectkey(Keyboard& k, int b);     // 0 or -1
// Pushes bytes into the user console under one privilege bracket, each as injectkey would,
// until n have gone or kInjectRunUsec has passed: the number pushed (failures included).
int injectkeys(Keyboard& k, const unsigned char* bytes, int n);

// The bytes of character cp for the console: its UTF-8 on a Unicode console, else its
// byte in the console's 8-bit set (charset code as in protocol.h); at most 4, 0 when the
// set cannot hold it. Persian writers' fallbacks apply: Farsi yeh as Arabic yeh, keheh as
// kaf, Persian and Arabic-Indic digits as the set's digits.
int encodechar(uint32_t cp, int charset, int unicode, unsigned char* out);
void togglekeymap(Keyboard& k);

}  // namespace vizo::keyboard
