// The mirror loop, the screen refresh and the font and map transfer.
#pragma once

#include <cstdint>

#include "vizo/records.h"
#include "vizo/transform.h"

int mirrorloop(int ownVt);  // 0 after a stop request, -1 when a device would not open
// Puts the own VT's terminal in raw mode, its keys arriving with the meta bit, and keeps
// what it changed for the clean-up.
int setrawkeys(int fd);
void cleanup();
[[noreturn]] void onsignal(int sig);

struct ScreenHeader {
  uint8_t lines = 0;
  uint8_t columns = 0;
  uint8_t cursorColumn = 0;
  uint8_t cursorRow = 0;
};
extern ScreenHeader screenHeader;

// What the refresh runs on each 8-bit line: the pipeline, or a test's recorder.
using LineStage = void (*)(uint8_t* line, int length, const LineSettings& settings,
                           LineCursor& cursor);
void refreshscreen(int ownVcsa, int userVcsa, LineStage stage = transformline);
// The own VT's rows are no longer known to hold what the refresh last wrote (an attach, a
// resize): the next refresh writes every row.
void forgetownscreen();

// Called by the refresh once per refresh while the hot keys' label shows (see label.h), on
// row 0 of a screen of these columns after the line pipeline and before the row is written,
// so that the row never shows without it: puts the label into the row's cells, with the own
// VT's font. It sits in the right corner, or in the left one when the cursor (at the column,
// clamped as the kernel does, and row it will have) is under it; with no corner free of the
// cursor it is left out.
void drawlabel(uint8_t* cells, int columns, int cursorColumn, int cursorRow);
// Unicode-map pairs a transfer carries: room for the maps of the 512-glyph fonts (Debian's
// Arabic-VGA16 has 781 pairs); the kernel counts them in 16 bits.
inline constexpr unsigned kMaxUnimapPairs = 4096;

// Returns what the switch to the own VT returned: 0 when it was asked for, -1 if refused.
int transferfont(int userTty, int ownTty, int ownVt);

// The own VT's font as the Unicode path draws with it: built by every transfer from the
// Unicode map it copied and the own VT's high-font bit (buildownfont).
struct FontGlyphs;
void buildownfont(int ownTty);
const FontGlyphs& ownfontglyphs();
