// Keys typed on the own VT: the layouts of xkb-data, hot keys, VT switches, right-to-left
// typing mode, injection.
//
// Returns: a byte or a count (0 or more; waitkey kNoKey for none), or -1 when a request
// failed; a yes/no answer is a bool.
#pragma once

#include <cstdint>
#include <memory>

#include "vizo/layout.h"
#include "vizo/namespaces.h"
#include "vizo/utf8.h"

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

// The strings of the kernel's function keys (KDGKBSENT), read afresh whenever the kernel's
// keymap may have changed: the keys send them as the kernel would, and tell them from
// characters typed one by one when the kernel translates the keys.
struct KeyStrings {
  struct KeyString {
    uint8_t length;
    unsigned char text[kKeyStringMax];
  };
  KeyString byIndex[256] = {};  // length 0: none
  uint64_t read = 0;            // the kernel keymap generation they come from
};

// The key codes as the own VT gives them in its raw mode (K_MEDIUMRAW), one byte a key
// below 128 and three above, with the key's release in the high bit of the first.
inline constexpr int kKeyCodes = 768;  // the input layer's codes, KEY_MAX and below
// What the keys keep of the codes: which keys are down (a down for a key that is down is
// the kernel's repeat), and the modifiers as the kernel's keymap counts them, for the keys
// that act as the kernel would (VT switches, function and editing keys).
struct RawKeys {
  bool down[kKeyCodes] = {};
  uint8_t shiftDown[16] = {};  // keys down for each KG_* modifier
  int shiftState = 0;          // KG_* bits held
  // A VT switch was asked for at switchedAt (monotonic microseconds): what follows was typed
  // after it, and is nobody's.
  bool switching = false;
  long long switchedAt = 0;
  int leds = -1;  // the lock lights as the keys last set them on the own VT (LED_* bits)
};

struct XkbKeys;  // libxkbcommon's context, keymaps and states: the mirror thread's alone
struct XkbFree {
  void operator()(XkbKeys* x) const;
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
// typing mode, the bytes read ahead, the bytes waiting for injection, the layout in force
// and how the own VT gives its keys.
struct Keyboard {
  Keyboard(ConsoleTable& t, UserConsole& u, Label& l);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;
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
  KeyStrings strings;
  // The own VT gives key codes (K_MEDIUMRAW), which the layout of xkb-data in force
  // translates; else characters, as the kernel's keymap translates them (K_UNICODE).
  bool raw = false;
  bool rawRefusalShown = false;
  RawKeys rawKeys;
  uint64_t layoutGeneration = 0;  // of the table's KeymapState, as last taken
  std::unique_ptr<XkbKeys, XkbFree> xkb;
};

// How long the rest of a UTF-8 sequence, of a function key's string, or of a key code may
// take to follow its first byte. The kernel queues a key's bytes at once: what comes later
// was typed apart.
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

// The own VT's keyboard for a console just attached (its keymap loaded), whose terminal is
// fd: the layout in force compiled, the VT's keyboard mode set for it (raw for a layout of
// xkb-data, Unicode for the kernel's keymap), the keys' state begun afresh.
void keyboardattach(Keyboard& k, int fd);
// The same when the layout in force may have changed while attached (a client's keymaps):
// only what changed is done again.
void keyboardcheck(Keyboard& k, int fd);
// The mirror leaves the console: the own VT's keyboard goes back to a mode in which the
// kernel switches VTs.
void keyboarddetach(Keyboard& k, int fd);
// The guardian gave the own VT's keyboard back to the kernel while the daemon was stopped:
// it is set again as the layout needs, the keys' state begun afresh.
void keyboardrearm(Keyboard& k, int fd);

// Takes every key the own VT's terminal fd has, waiting at most timeoutUsec for the first,
// and acts on each: a hot key, a VT switch, or the key's bytes pushed into the user
// console, the bytes that waited for room first. Whether a key came or waiting bytes went.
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
// byte in the console's 8-bit set (charset code as in protocol.h); 0 when the set cannot
// hold it (or, for UTF-8, it is no Unicode character). Persian writers' fallbacks apply:
// Persian yeh as Arabic yeh, keheh as kaf, Persian and Arabic-Indic digits as the set's
// digits.
int encodechar(uint32_t cp, int charset, int unicode, unsigned char (&out)[utf8::kMaxLength]);

}  // namespace vizo::keyboard
