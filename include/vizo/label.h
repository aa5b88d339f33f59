// The short note a hot key leaves on the mirror ("bidi off", "RTL", a keymap's name): shown
// in reverse video in the own VT's top-right corner for about a second, never on the user
// console.
#pragma once

#include <cstdint>

inline constexpr long long kLabelUsec = 1000000;  // how long a label stays
inline constexpr int kLabelMaxText = 32;          // longer texts keep their end

// Mirror thread only. The label shows from the next refresh until the first refresh after
// its time, which writes row 0 without it; a newer label replaces an older one.
void showlabel(const char* text);

// Whether a label is to be drawn now; a label whose time is up is dropped here.
bool labelshowing();

// Called by the refresh once per refresh while a label shows, on row 0 of a screen of these
// columns after the line pipeline and before the row is written, so that the row never
// shows without it: puts the label into the row's cells, with the own VT's font. It sits
// in the right corner, or in the left one when the cursor (at the column, clamped as the
// kernel does, and row it will have) is under it; with no corner free of the cursor it is
// left out.
void drawlabel(uint8_t* cells, int columns, int cursorColumn, int cursorRow);

// When the label's time is up, until a refresh has taken it away; 0 with no label. The
// notified mirror loop wakes then for the refresh that takes it away.
long long labelexpiry();

void resetlabel();  // no label; for tests and a fresh start
