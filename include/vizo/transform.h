// What happens to one screen line (2 bytes a cell: character, attribute) between the
// user console and the own VT. Every stage works in place and keeps the length.
#pragma once

#include <cstdint>

// Takes stateLock for the line and reads liveSettings and lineCursor.
void transformline(uint8_t* line, int length);

// The stages; they expect the caller to hold stateLock where they read liveSettings.
void reorderline(uint8_t* line, int length);
struct Margins {
  bool moved = false;
  int leadingBlanks = 0;
  int trailingBlanks = 0;
};
Margins swapmargins(uint8_t* line, int length);
void reverseline(uint8_t* line, int length);
void shapeline(uint8_t* line, int length);

// Prints the message for a line too wide for the working storage.
void reporttoowide();

// Builds the character-set tables; call once at start, before any line (idempotent).
// Returns 0, or -1 when a set cannot be loaded.
int initcharsets();
