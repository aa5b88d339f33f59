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
#include <memory>

#include "device/device.h"
#include "mirror/internal.h"
#include "vizo/constants.h"
#include "vizo/core.h"
#include "vizo/label.h"
#include "vizo/mirror.h"
#include "vizo/transform.h"
#include "vizo/unicode.h"

namespace vizo::mirror {

namespace {

static_assert(sizeof(ScreenHeader) == 4, "the header is read and written as the device's 4 bytes");

constexpr off_t kCellsOffset = 4;

// The screen's size and cursor: the header's bytes stop at 255, so both come from the
// terminal where it can tell them.
struct Geometry {
  int lines;
  int columns;
  int cursorColumn;
  int cursorRow;
};

Geometry geometry(const ScreenHeader& h, int tty) {
  Geometry g{h.lines, h.columns, h.cursorColumn, h.cursorRow};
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

// Leaves in the line buffer what the stages make of it under settings. The cursor's row
// always goes through them, which maps the cursor column on it.
void transformrow(ScreenMemo& s, LineCursor& cursor, int row, int length,
                  const LineSettings& settings, LineStage stage) {
  const size_t n = static_cast<size_t>(length);
  ScreenMemo::CachedRow& cached = s.cached[row];
  if (!cursor.holdsCursor && cached.length == length && cached.settings == settings &&
      std::memcmp(s.readRows[row], s.line, n) == 0) {
    std::memcpy(s.line, s.writtenRows[row], n);
    return;
  }
  std::memcpy(s.readRows[row], s.line, n);
  stage(s.line, length, settings, cursor);
  // Only the column mapping depends on holding the cursor; the line is the same either way.
  std::memcpy(s.writtenRows[row], s.line, n);
  cached.length = length;
  cached.settings = settings;
}

// A Unicode console's characters, all rows in one read; cells past a short read are blank.
// The number of cells delivered, or -1 when vcsu gives nothing: the kernel keeps no
// characters for a console out of UTF-8 mode.
long readunicode(ScreenMemo& s, int vcsu, int columns, int lines) {
  Device& d = device();
  const size_t cells = static_cast<size_t>(columns) * static_cast<size_t>(lines);
  d.seek(vcsu, 0, SEEK_SET);
  const ssize_t got = d.read(vcsu, s.vcsuScreen, 4 * cells);
  if (got <= 0 && cells > 0) return -1;
  return static_cast<long>(got / 4);
}

// A Unicode console's row: characters from vcsu, attributes from the vcsa line already in
// the line buffer; the pipeline draws the result back into the line buffer.
void transformunicoderow(ScreenMemo& s, LineCursor& cursor, const FontGlyphs& font, size_t have,
                         int row, int columns, const LineSettings& settings) {
  const size_t n = static_cast<size_t>(columns);
  const size_t first = n * static_cast<size_t>(row);
  UnicodeLine& line = s.unicodeLine;
  line.cells = columns;
  for (size_t i = 0; i < n; ++i) {
    line.chars[i] = first + i < have ? s.vcsuScreen[first + i] : U' ';
    line.attrs[i] = s.line[2 * i + 1];
  }
  transformunicode(settings, font, line, cursor, s.line);
}

// The own VT shows the user console's cells at the same offsets, so it takes its size. A
// resize leaves the own VT's rows unknown.
void matchownsize(Mirror& m, const Geometry& g) {
  const int tty = m.ownTty;
  if (tty == kNotOpen || m.user.tty() == kNotOpen) return;
  Device& d = device();
  winsize own{};
  if (d.ioctl(tty, TIOCGWINSZ, &own) != 0) return;
  if (own.ws_col == g.columns && own.ws_row == g.lines) return;
  winsize wanted{};
  wanted.ws_row = static_cast<unsigned short>(g.lines);
  wanted.ws_col = static_cast<unsigned short>(g.columns);
  d.ioctl(tty, TIOCSWINSZ, &wanted);
  forgetownscreen(m);
}

// Writes rows [first, end) from the out buffer; rows a short or failed write did not reach
// are unknown, so the next refresh writes them again.
void writerun(ScreenMemo& s, int ownVcsa, int first, int end, int length) {
  if (first >= end) return;
  Device& d = device();
  const size_t rowBytes = static_cast<size_t>(length);
  const size_t want = rowBytes * static_cast<size_t>(end - first);
  const uint8_t* from = s.out + rowBytes * static_cast<size_t>(first);
  ssize_t put = -1;
  if (d.seek(ownVcsa, kCellsOffset + static_cast<off_t>(rowBytes * first), SEEK_SET) >= 0)
    put = d.write(ownVcsa, from, want);
  const size_t whole = put > 0 ? static_cast<size_t>(put) / rowBytes : 0;
  for (int row = first + static_cast<int>(whole); row < end; ++row) s.shown[row].length = -1;
}

int mappedcolumn(const Mirror& m, const Geometry& g) {
  const LineSettings settings = m.table.snapshot();
  int column = g.cursorColumn;
  if (settings.bidi)
    column = m.lineCursor.mappedColumn;
  else if (settings.direction)
    column = g.columns - g.cursorColumn - 1;
  // A cursor mapped beyond an edge (past the end of a line the swap put against it) shows
  // on the edge's cell: the header's byte would take -1 to the other edge.
  return std::clamp(column, 0, std::max(g.columns - 1, 0));
}

void refusewide(ScreenMemo& s, int columns) {
  if (s.refusedWidth == columns) return;
  s.refusedWidth = columns;
  reporttoowide();
}

}  // namespace

void forgetownscreen(Mirror& m) {
  for (ScreenMemo::ShownRow& r : m.screen->shown) r.length = -1;
}

void refreshscreen(Mirror& m, LineStage stage) {
  refreshscreen(m, m.ownVcsa, m.user.vcsa(), stage);
}

void refreshscreen(Mirror& m, int ownVcsa, int userVcsa, LineStage stage) {
  Device& d = device();
  ScreenMemo& s = *m.screen;
  ScreenHeader& screenHeader = m.screenHeader;
  d.seek(userVcsa, 0, SEEK_SET);
  const ssize_t got = d.read(userVcsa, s.screen, sizeof s.screen);
  // A short header keeps the bytes it did not deliver from the previous refresh.
  const size_t header = got > 0 ? std::min(static_cast<size_t>(got), sizeof screenHeader) : 0;
  std::memcpy(&screenHeader, s.screen, header);

  const Geometry g = geometry(screenHeader, m.user.tty());
  if (g.columns > kMaxCells) {
    // The lines would not fit the working storage: nothing is mirrored.
    refusewide(s, g.columns);
    return;
  }
  s.refusedWidth = 0;
  matchownsize(m, g);
  const int length = 2 * g.columns;
  const int lines = std::min(g.lines, kMaxRows);
  long have = -1;
  bool vcsuRead = false;
  int runStart = 0;  // the first row of the run of changed rows not yet written
  LineCursor& cursor = m.lineCursor;
  const FontGlyphs& font = ownfontglyphs(*m.fonts);
  for (int row = 0; row < lines; ++row) {
    if (row == g.cursorRow && m.cursorTracking) {
      cursor.holdsCursor = 1;
      cursor.cursorColumn = g.cursorColumn;
    } else {
      cursor.holdsCursor = 0;
    }
    const size_t rowBytes = static_cast<size_t>(length);
    std::memcpy(s.line, s.screen + 4 + rowBytes * static_cast<size_t>(row), rowBytes);
    // One snapshot of the settings for the whole line, with the frames of the font it is
    // drawn with.
    LineSettings settings = m.table.snapshot();
    settings.frames = framesof(font, settings.charset);
    // A Unicode console whose characters cannot be read shows its bytes, as an 8-bit one.
    const int vcsu = settings.unicode ? m.user.vcsu() : kNotOpen;
    if (vcsu >= 0 && !vcsuRead) {
      have = readunicode(s, vcsu, g.columns, lines);
      vcsuRead = true;
    }
    if (vcsu >= 0 && have >= 0)
      transformunicoderow(s, cursor, font, static_cast<size_t>(have), row, g.columns, settings);
    else
      transformrow(s, cursor, row, length, settings, stage);
    // The hot keys' label goes into row 0 as it is written: the row never shows without it.
    if (row == 0 && m.label.showing())
      drawlabel(m.label, font, s.line, g.columns, mappedcolumn(m, g), g.cursorRow);
    ScreenMemo::ShownRow& shown = s.shown[row];
    if (shown.length == length && std::memcmp(shown.cells, s.line, rowBytes) == 0) {
      writerun(s, ownVcsa, runStart, row, length);
      runStart = row + 1;
      continue;
    }
    std::memcpy(shown.cells, s.line, rowBytes);
    shown.length = length;
    std::memcpy(s.out + rowBytes * static_cast<size_t>(row), s.line, rowBytes);
  }
  writerun(s, ownVcsa, runStart, lines, length);

  d.seek(ownVcsa, 0, SEEK_SET);
  const int column = mappedcolumn(m, g);
  screenHeader.cursorColumn = static_cast<uint8_t>(std::min(column, 255));
  // Writing the header moves the own VT's cursor; the sizes in it are not applied.
  d.write(ownVcsa, &screenHeader, sizeof screenHeader);
  // Past what a header byte can say, the cursor goes where the terminal puts it.
  if (column > 255 || g.cursorRow > 255) {
    char move[32];
    const int n = std::snprintf(move, sizeof move, "\033[%d;%dH", g.cursorRow + 1, column + 1);
    d.write(m.ownTty, move, static_cast<size_t>(n));
  }
}

}  // namespace vizo::mirror
