// Keys typed on the own VT: hot keys, right-to-left typing mode, injection.
#pragma once

struct TypingState {
  int rtlTyping = 0;
  int escCountdown = 0;
};
extern TypingState typingState;

int handlekey(int timeoutUsec);
int waitkey(int fd, int timeoutUsec);  // byte 0..255, or 256 for no key
int injectkey(int b);                  // 0 or -1
void togglekeymap();
