// The mirror's screen refresh: the user console's screen memory, read whole, line by line
// through the line pipeline, into the own VT's screen memory (only the rows that changed),
// with the cursor column mapped.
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
// The user console's screen as one read delivered it: the header, then the cells. One
// read sees one moment of the screen, and re-arms its change notification once, before
// anything of it is taken: a change during the refresh notifies again. A short read keeps
// the bytes it did not deliver from the previous refresh.
uint8_t screenBuffer[4 + static_cast<size_t>(kLineBufferSize) * kMaxRows];
// A Unicode console's characters, read whole the same way.
uint32_t vcsuScreen[static_cast<size_t>(kMaxCells) * kMaxRows];
// What this mirror last wrote to each row of the own VT, so that a refresh writes only the
// rows that change. length -1: nothing known (after an attach, a resize, a failed write).
struct ShownRow {
  int length = -1;
  uint8_t cells[kLineBufferSize];
};
ShownRow shownRows[kMaxRows];
// The rows of this refresh that differ from what the own VT shows, written in runs.
uint8_t outBuffer[static_cast<size_t>(kLineBufferSize) * kMaxRows];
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

// Leaves in the line buffer what the stages make of it under settings. The cursor's row
// always goes through them, which maps the cursor column on it.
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

// A Unicode console's characters, all rows in one read; cells past a short read are blank.
// The number of cells delivered, or -1 when vcsu gives nothing: the kernel keeps no
// characters for a console out of UTF-8 mode.
long readunicode(int vcsu, int columns, int lines) {
  Device& d = device();
  const size_t cells = static_cast<size_t>(columns) * static_cast<size_t>(lines);
  d.seek(vcsu, 0, SEEK_SET);
  const ssize_t got = d.read(vcsu, vcsuScreen, 4 * cells);
  if (got <= 0 && cells > 0) return -1;
  return static_cast<long>(got / 4);
}

// A Unicode console's row: characters from vcsu, attributes from the vcsa line already in
// the line buffer; the pipeline draws the result back into the line buffer.
void transformunicoderow(size_t have, int row, int columns, const LineSettings& settings) {
  const size_t n = static_cast<size_t>(columns);
  const size_t first = n * static_cast<size_t>(row);
  UnicodeLine& line = unicodeLine;
  line.cells = columns;
  for (size_t i = 0; i < n; ++i) {
    line.chars[i] = first + i < have ? vcsuScreen[first + i] : U' ';
    line.attrs[i] = lineBuffer[2 * i + 1];
  }
  transformunicode(settings, ownfontglyphs(), line, lineCursor, lineBuffer);
}

// The own VT shows the user console's cells at the same offsets, so it takes its size. A
// resize leaves the own VT's rows unknown.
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
  forgetownscreen();
}

// Writes rows [first, end) from the out buffer; rows a short or failed write did not reach
// are unknown, so the next refresh writes them again.
void writerun(int ownVcsa, int first, int end, int length) {
  if (first >= end) return;
  Device& d = device();
  const size_t rowBytes = static_cast<size_t>(length);
  const size_t want = rowBytes * static_cast<size_t>(end - first);
  const uint8_t* from = outBuffer + rowBytes * static_cast<size_t>(first);
  ssize_t put = -1;
  if (d.seek(ownVcsa, kCellsOffset + static_cast<off_t>(rowBytes * first), SEEK_SET) >= 0)
    put = d.write(ownVcsa, from, want);
  const size_t whole = put > 0 ? static_cast<size_t>(put) / rowBytes : 0;
  for (int row = first + static_cast<int>(whole); row < end; ++row) shownRows[row].length = -1;
}

int mappedcolumn(const Geometry& g) {
  const LineSettings settings = consoleTable.snapshot();
  const int bidi = settings.bidi;
  const int direction = settings.direction;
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

void forgetownscreen() {
  for (ShownRow& r : shownRows) r.length = -1;
}

void refreshscreen(int ownVcsa, int userVcsa, LineStage stage) {
  Device& d = device();
  d.seek(userVcsa, 0, SEEK_SET);
  const ssize_t got = d.read(userVcsa, screenBuffer, sizeof screenBuffer);
  // A short header keeps the bytes it did not deliver from the previous refresh.
  const size_t header = got > 0 ? std::min(static_cast<size_t>(got), sizeof screenHeader) : 0;
  std::memcpy(&screenHeader, screenBuffer, header);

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
  long have = -1;
  bool vcsuRead = false;
  int runStart = 0;  // the first row of the run of changed rows not yet written
  for (int row = 0; row < lines; ++row) {
    if (row == g.cursorRow && mirrorState.cursorTracking) {
      lineCursor.holdsCursor = 1;
      lineCursor.cursorColumn = g.cursorColumn;
    } else {
      lineCursor.holdsCursor = 0;
    }
    const size_t rowBytes = static_cast<size_t>(length);
    std::memcpy(lineBuffer, screenBuffer + 4 + rowBytes * static_cast<size_t>(row), rowBytes);
    // One snapshot of the settings for the whole line.
    const LineSettings settings = consoleTable.snapshot();
    // A Unicode console whose characters cannot be read shows its bytes, as an 8-bit one.
    const int vcsu = settings.unicode ? uservcsu() : kNotOpen;
    if (vcsu >= 0 && !vcsuRead) {
      have = readunicode(vcsu, g.columns, lines);
      vcsuRead = true;
    }
    if (vcsu >= 0 && have >= 0)
      transformunicoderow(static_cast<size_t>(have), row, g.columns, settings);
    else
      transformrow(row, length, settings, stage);
    // The hot keys' label goes into row 0 as it is written: the row never shows without it.
    if (row == 0 && labelshowing()) drawlabel(lineBuffer, g.columns, mappedcolumn(g), g.cursorRow);
    ShownRow& shown = shownRows[row];
    if (shown.length == length && std::memcmp(shown.cells, lineBuffer, rowBytes) == 0) {
      writerun(ownVcsa, runStart, row, length);
      runStart = row + 1;
      continue;
    }
    std::memcpy(shown.cells, lineBuffer, rowBytes);
    shown.length = length;
    std::memcpy(outBuffer + rowBytes * static_cast<size_t>(row), lineBuffer, rowBytes);
  }
  writerun(ownVcsa, runStart, lines, length);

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
