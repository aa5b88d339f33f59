// The mirror loop, the screen refresh and the font and map transfer.
//
// Returns: 0, or -1 when a device would not open or a request was refused (after its
// message); whether something happened or differed is a bool (a refresh's RefreshResult).
#pragma once

#include <cstdint>
#include <memory>

#include "vizo/constants.h"
#include "vizo/context.h"
#include "vizo/core.h"
#include "vizo/keyboard.h"
#include "vizo/label.h"
#include "vizo/namespaces.h"
#include "vizo/table.h"
#include "vizo/transform.h"

namespace vizo::transform {
struct FontGlyphs;
}  // namespace vizo::transform

namespace vizo::mirror {

struct ScreenHeader {
  uint8_t lines = 0;
  uint8_t columns = 0;
  uint8_t cursorColumn = 0;
  uint8_t cursorRow = 0;
};

struct ScreenMemo;    // what the refresh keeps from one refresh to the next
struct FontTransfer;  // the font transfer's buffers and the own VT's font

// What the mirror owns, mirror thread only: the own VT's devices, the attachment to the
// user console, the refresh's memory, the font transfer, the keyboard and the label. The
// loop owns one; what the server thread and the signal handlers need of it they see
// through the table's MirrorState. Of the context (the table's) it uses the own VT's saved
// modes, which only the mirror thread and its fault clean-up touch.
struct Mirror {
  Mirror(ConsoleTable& t, int vt);
  ~Mirror();  // closes what is still open
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  // Closes the own VT's devices, the screen memory first; switches no longer go through
  // its terminal.
  void closeown();
  // Closes the descriptors that watch the two screens, and a flood's probe.
  void closewatches();

  ConsoleTable& table;
  Context& context;  // the table's
  const int ownVt;
  int ownTty = kNotOpen;  // the fault clean-up reads it from the table's MirrorState
  int ownVcsa = kNotOpen;
  // The own VT's and the user console's screen memory once more, opened only to be polled
  // for changes (kNotOpen while nothing watches): the kernel calls every watching
  // descriptor for each character written to any console, so they are closed while the
  // screen changes without a pause.
  int ownWatch = kNotOpen;
  int userWatch = kNotOpen;
  // During a flood, the user console's screen memory watched for a moment, to tell whether
  // the writing goes on (kNotOpen between those moments).
  int floodProbe = kNotOpen;
  UserConsole user;  // open while attached
  Label label;
  Keyboard keys;
  int refreshNow = 1;
  int cursorTracking = 0;
  int tickCount = 0;
  ScreenHeader screenHeader;
  LineCursor lineCursor;  // the cursor on the line being transformed, and where it went
  std::unique_ptr<ScreenMemo> screen;
  std::unique_ptr<FontTransfer> fonts;
  // By VT: the access refusal, and the failed open, were reported.
  bool refusalShown[kMaxConsoles + 1] = {};
  bool openFailureShown[kMaxConsoles + 1] = {};
};

// 0 once stopped (by a stop request or signal: the table's MirrorState says which), -1 when
// the own VT's devices would not open.
int mirrorloop(ConsoleTable& table, int ownVt);
// Puts the own VT's terminal in raw mode, its keys arriving with the meta bit, and keeps
// what it changed in saved for the clean-up.
void setrawkeys(OwnVtModes& saved, int fd);
void cleanup(ConsoleTable& table);
[[noreturn]] void onsignal(int sig);

// The keys from the own VT, waiting at most timeoutUsec (takekeys); a key asks for a
// refresh that tracks the cursor. Whether a key came or keys that waited for room went.
bool handlekey(Mirror& m, int timeoutUsec);

// What the refresh runs on each 8-bit line: the pipeline, or a test's recorder.
using LineStage = void (*)(uint8_t* line, int length, const LineSettings& settings,
                           LineCursor& cursor, RowBoxes* boxes);
// What one refresh found: whether the user console's screen (its cells, cursor or size)
// differed from what the refresh before it read.
struct RefreshResult {
  bool changed = false;
};
// The user console's screen memory userVcsa, line by line through the pipeline, into the
// own VT's ownVcsa; the first form takes the mirror's own.
RefreshResult refreshscreen(Mirror& m, LineStage stage = transformline);
RefreshResult refreshscreen(Mirror& m, int ownVcsa, int userVcsa, LineStage stage = transformline);
// The own VT's rows are no longer known to hold what the refresh last wrote (an attach, a
// resize): the next refresh writes every row.
void forgetownscreen(Mirror& m);
// The rows' memo is of no use any more (the own VT's font changed): every row goes
// through the pipeline again.
void forgetrows(Mirror& m);
// Reads the own VT's screen memory whole through fd, which re-arms fd's change
// notification; a row that no longer holds what the mirror last put there is no longer
// known, so that the next refresh writes it again. Whether any row differed.
bool checkownscreen(Mirror& m, int fd);

// Called by the refresh once per refresh while the hot keys' label shows, on row 0 of a
// screen of these columns after the line pipeline and before the row is written, so that
// the row never shows without it: puts the label into the row's cells, with the own VT's
// font. It sits in the right corner, or in the left one when the cursor (at the column,
// clamped as the kernel does, and row it will have) is under it; with no corner free of the
// cursor it is left out.
void drawlabel(const Label& label, const FontGlyphs& font, uint8_t* cells, int columns,
               int cursorColumn, int cursorRow);
// Unicode-map pairs a transfer carries: room for the maps of the 512-glyph fonts (Debian's
// Arabic-VGA16 has 781 pairs); the kernel counts them in 16 bits.
inline constexpr unsigned kMaxUnimapPairs = 4096;

// Returns what the switch to the own VT returned: 0 when it was asked for, -1 if refused.
// A set after a failed read passes what the last successful read left in the buffers.
int transferfont(FontTransfer& buffers, int userTty, int ownTty, int ownVt);
// The same while the own VT is displayed already, for a change of the user console's font
// or maps while it is mirrored: no switch.
void retransferfont(FontTransfer& buffers, int userTty, int ownTty);

// The own VT's font as the Unicode path draws with it: built by every transfer from the
// Unicode map it copied and the own VT's high-font bit.
void buildownfont(FontTransfer& buffers, int ownTty);
const FontGlyphs& ownfontglyphs(const FontTransfer& buffers);

}  // namespace vizo::mirror
