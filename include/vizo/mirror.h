// The mirror loop, the screen refresh and the font and map transfer.
#pragma once

#include <cstdint>

#include "vizo/records.h"

int mirrorloop(int ownVt);  // 0 after a stop request, -1 when a device would not open
int setfd(int fd);
void cleanup();
[[noreturn]] void onsignal(int sig);

struct ScreenHeader {
  uint8_t lines = 0;
  uint8_t columns = 0;
  uint8_t cursorColumn = 0;
  uint8_t cursorRow = 0;
};
extern ScreenHeader screenHeader;

void refreshscreen(int ownVcsa, int userVcsa);
// Returns what the switch to the own VT returned: 0 when it was asked for, -1 if refused.
int transferfont(int userTty, int ownTty, int ownVt);
