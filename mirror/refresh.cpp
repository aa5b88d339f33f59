// The mirror's screen refresh: the user console's screen memory, line by line through the
// line pipeline, into the own VT's screen memory, with the cursor column mapped.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "device/device.h"
#include "vizo/core.h"
#include "vizo/keyboard.h"
#include "vizo/label.h"
#include "vizo/mirror.h"
#include "vizo/records.h"
#include "vizo/transform.h"
#include "vizo/unicode.h"

ScreenHeader screenHeader;

namespace {

static_assert(sizeof(ScreenHeader) == 4, "the header is read and written as the device's 4 bytes");

constexpr off_t kCellsOffset = 4;
constexpr int kMaxRows = 255;  // rows past these are left as they are
constexpr int kNoVcsu = -2;    // userVcsu after an open that failed: not tried again

// One line of the widest screen mirrored; reused for every line.
uint8_t lineBuffer[kLineBufferSize];
// The same line of a Unicode console, as code points and attributes.
UnicodeLine unicodeLine;
uint32_t vcsuBuffer[kMaxCells];
int refusedWidth = 0;  // the width last refused as too wide, so that it is said once

// The screen's size and cursor: the header's bytes stop at 255, so both come from the
// terminal where it can tell them.
struct Geometry {
  int lines;
  int columns;
  int cursorColumn;
  int cursorRow;
};

Geometry geometry(const ScreenHeader& h) {
  Geometry g{h.lines, h.columns, h.cursorColumn, h.cursorRow};
  const int tty = mirrorState.userTty;
  if (tty == kNotOpen) return g;
  Device& d = device();
  VtConsizeCsrpos both{};
  if (d.ioctl(tty, kVtGetConsizeCsrpos, &both) == 0) {
    return Geometry{both.con_rows, both.con_cols, both.csr_col, both.csr_row};
  }
  winsize size{};
  if (d.ioctl(tty, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    g.lines = size.ws_row;
    g.columns = size.ws_col;
  }
  return g;
}

// The characters of a Unicode console come from its vcsu, opened at the first need.
int uservcsu() {
  int fd = mirrorState.userVcsu;
  if (fd != kNotOpen) return fd;
  PrivilegeBracket bracket;
  fd = opendevice(mirrorState.userVt, "/dev/vcsu%d", O_RDONLY);
  mirrorState.userVcsu = fd == kNotOpen ? kNoVcsu : fd;
  return mirrorState.userVcsu;
}

// The line stages are pure, so what they make of a row depends only on its bytes, its
// length and the settings it was transformed under; most rows of a mirrored console stay
// the same from one refresh to the next, so each row keeps the line read and the line
// written with the settings they were made under. The settings carry their generation, and
// the values beside it, so that a writer that does not move it on still cannot leave a
// stale line on the screen.
struct CachedRow {
  int length = -1;  // none yet
  LineSettings settings;
};

CachedRow cachedRows[kMaxRows];
uint8_t readRows[kMaxRows][kLineBufferSize];
uint8_t writtenRows[kMaxRows][kLineBufferSize];

// The user console's settings for one line, in one go; the caller holds stateLock.
LineSettings linesnapshot() {
  return LineSettings{liveSettings.bidi,     liveSettings.charset, liveSettings.direction,
                      liveSettings.glyphMap, liveSettings.unicode, settingsGeneration};
}

// Leaves in the line buffer what the stages make of it under settings. The cursor's row
// always goes through them, which maps the cursor column on it. The caller holds stateLock,
// under which it took settings: the glyph map they borrow stays while it is held.
void transformrow(int row, int length, const LineSettings& settings, LineStage stage) {
  const size_t n = static_cast<size_t>(length);
  CachedRow& cached = cachedRows[row];
  if (!lineCursor.holdsCursor && cached.length == length && cached.settings == settings &&
      std::memcmp(readRows[row], lineBuffer, n) == 0) {
    std::memcpy(lineBuffer, writtenRows[row], n);
    return;
  }
  std::memcpy(readRows[row], lineBuffer, n);
  stage(lineBuffer, length, settings, lineCursor);
  // Only the column mapping depends on holding the cursor; the line is the same either way.
  std::memcpy(writtenRows[row], lineBuffer, n);
  cached.length = length;
  cached.settings = settings;
}

// A Unicode console's row: characters from vcsu, attributes from the vcsa line already in
// the line buffer; the pipeline draws the result back into the line buffer. False when vcsu
// gives nothing: the kernel keeps no characters for a console out of UTF-8 mode.
bool transformunicoderow(int vcsu, int row, int columns, const LineSettings& settings) {
  Device& d = device();
  const size_t n = static_cast<size_t>(columns);
  d.seek(vcsu, static_cast<off_t>(4 * n * static_cast<size_t>(row)), SEEK_SET);
  const ssize_t got = d.read(vcsu, vcsuBuffer, 4 * n);
  if (got <= 0 && n > 0) return false;
  // A short read leaves blanks where nothing came.
  const size_t have = static_cast<size_t>(got) / 4;
  UnicodeLine& line = unicodeLine;
  line.cells = columns;
  for (size_t i = 0; i < n; ++i) {
    line.chars[i] = i < have ? vcsuBuffer[i] : U' ';
    line.attrs[i] = lineBuffer[2 * i + 1];
  }
  transformunicode(settings, ownfontglyphs(), line, lineCursor, lineBuffer);
  return true;
}

// The own VT shows the user console's cells at the same offsets, so it takes its size.
void matchownsize(const Geometry& g) {
  const int tty = mirrorState.ownTty.load();
  if (tty == kNotOpen || mirrorState.userTty == kNotOpen) return;
  Device& d = device();
  winsize own{};
  if (d.ioctl(tty, TIOCGWINSZ, &own) != 0) return;
  if (own.ws_col == g.columns && own.ws_row == g.lines) return;
  winsize wanted{};
  wanted.ws_row = static_cast<unsigned short>(g.lines);
  wanted.ws_col = static_cast<unsigned short>(g.columns);
  d.ioctl(tty, TIOCSWINSZ, &wanted);
}

int mappedcolumn(const Geometry& g) {
  int bidi;
  int direction;
  {
    std::lock_guard<std::mutex> hold(stateLock);
    bidi = liveSettings.bidi;
    direction = liveSettings.direction;
  }
  if (g.columns <= kMaxColumns) {
    // As the header has always had it: one byte, so -1 becomes 255.
    if (bidi) return lineCursor.mappedColumn & 0xff;
    if (direction) return (g.columns - g.cursorColumn - 1) & 0xff;
    return g.cursorColumn;
  }
  int column = g.cursorColumn;
  if (bidi)
    column = lineCursor.mappedColumn;
  else if (direction)
    column = g.columns - g.cursorColumn - 1;
  return std::clamp(column, 0, g.columns - 1);
}

void refusewide(int columns) {
  if (refusedWidth == columns) return;
  refusedWidth = columns;
  reporttoowide();
}

}  // namespace

void refreshscreen(int ownVcsa, int userVcsa, LineStage stage) {
  Device& d = device();
  d.seek(userVcsa, 0, SEEK_SET);
  d.seek(ownVcsa, kCellsOffset, SEEK_SET);
  // A short read keeps the bytes it did not deliver from the previous refresh.
  d.read(userVcsa, &screenHeader, sizeof screenHeader);

  const Geometry g = geometry(screenHeader);
  if (g.columns > kMaxCells) {
    // The lines would not fit the working storage: nothing is mirrored.
    refusewide(g.columns);
    return;
  }
  refusedWidth = 0;
  matchownsize(g);
  const int length = 2 * g.columns;
  const int lines = std::min(g.lines, kMaxRows);
  for (int row = 0; row < lines; ++row) {
    if (row == g.cursorRow && mirrorState.cursorTracking) {
      lineCursor.holdsCursor = 1;
      lineCursor.cursorColumn = g.cursorColumn;
    } else {
      lineCursor.holdsCursor = 0;
    }
    // A short read leaves the rest of the previous line; the line is written whole anyway.
    d.read(userVcsa, lineBuffer, static_cast<size_t>(length));
    // One snapshot of the settings for the whole line.
    LineSettings settings;
    {
      std::lock_guard<std::mutex> hold(stateLock);
      settings = linesnapshot();
      if (!settings.unicode) transformrow(row, length, settings, stage);
    }
    if (settings.unicode) {
      // A Unicode console whose characters cannot be read shows its bytes, as an 8-bit one,
      // under settings whose map is still held.
      const int vcsu = uservcsu();
      if (vcsu < 0 || !transformunicoderow(vcsu, row, g.columns, settings)) {
        std::lock_guard<std::mutex> hold(stateLock);
        transformrow(row, length, linesnapshot(), stage);
      }
    }
    // The hot keys' label goes into row 0 as it is written: the row never shows without it.
    if (row == 0 && labelshowing()) drawlabel(lineBuffer, g.columns, mappedcolumn(g), g.cursorRow);
    d.write(ownVcsa, lineBuffer, static_cast<size_t>(length));
    handlekey(0);
  }

  d.seek(ownVcsa, 0, SEEK_SET);
  const int column = mappedcolumn(g);
  screenHeader.cursorColumn = static_cast<uint8_t>(std::min(column, 255));
  // Writing the header moves the own VT's cursor; the sizes in it are not applied.
  d.write(ownVcsa, &screenHeader, sizeof screenHeader);
  // Past what a header byte can say, the cursor goes where the terminal puts it.
  if (column > 255 || g.cursorRow > 255) {
    char move[32];
    const int n = std::snprintf(move, sizeof move, "\033[%d;%dH", g.cursorRow + 1, column + 1);
    d.write(mirrorState.ownTty.load(), move, static_cast<size_t>(n));
  }
}
