// Keys typed on the own VT: hot keys, right-to-left typing mode, injection.
#pragma once

#include <cstdint>

struct TypingState {
  int rtlTyping = 0;
  int escCountdown = 0;
};
extern TypingState typingState;

// How long the rest of a UTF-8 sequence may take to follow its lead byte.
inline constexpr int kContinuationUsec = 5000;

// One key from the own VT's keyboard in Unicode mode: a character (decoded from UTF-8), or
// a meta byte 128..255 that arrived outside a sequence (Alt with a key).
struct Key {
  enum Kind { None, Char, Meta };
  Kind kind = None;
  uint32_t value = 0;
};
Key readkey(int fd, int timeoutUsec);
void resetkeys();  // forgets bytes read ahead (tests, and a new own VT)

int handlekey(int timeoutUsec);
// Bytes of a broken-off sequence that handlekey takes before it reads the terminal again:
// a loop that waits for the terminal first lets handlekey take these.
int pendingkeys();
int waitkey(int fd, int timeoutUsec);  // byte 0..255, or 256 for no key
int injectkey(int b);                  // 0 or -1
void togglekeymap();
