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
#include "internal.h"
#include "vizo/constants.h"
#include "vizo/core.h"
#include "vizo/label.h"
#include "vizo/mirror.h"
#include "vizo/transform.h"
#include "vizo/unicode.h"

namespace vizo::mirror {

namespace {

static_assert(sizeof(ScreenHeader) == 4, "the header is read and written as the device's 4 bytes");

constexpr size_t kCellsOffset = 4;  // the header's bytes, before the cells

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
  // Below 255 a header byte is exact, and the terminal is not asked: the question takes
  // the console's lock, which a program writing there then has to wait for.
  const bool exact = h.lines < 255 && h.columns < 255 && h.cursorColumn < 255 && h.cursorRow < 255;
  if (tty == kNotOpen || exact) return g;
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

// Lays the per-row storage out for a screen of this size; a new size forgets every row.
void layout(ScreenMemo& s, int rows, int columns) {
  if (s.rows == rows && s.columns == columns) return;
  // Rows as they come from a header or a terminal; the out buffer holds a header first.
  s.rows = rows;
  s.columns = columns;
  const size_t n = static_cast<size_t>(rows);
  s.shown.assign(n * s.rowBytes(), 0);
  s.known.assign(n, 0);
  s.changedRow.assign(n, 0);
  s.out.assign(kCellsOffset + n * s.rowBytes(), 0);  // the header, then the rows
  s.memo.assign(n, ScreenMemo::RowMemo{});
  s.boxes.assign(n, RowBoxes{});
  s.sides.assign(n, 0);
  s.freshSides.assign(n, 0);
  s.sidesKnown = false;
  s.keys.assign(n * s.keyBytes(), 0);
  s.written.assign(n * s.rowBytes(), 0);
  s.vcsuScreen.assign(n * static_cast<size_t>(columns), U' ');
}

// A Unicode console's characters, all rows in one read; cells past a short read are blank.
// False when vcsu gives nothing: the kernel keeps no characters for a console out of UTF-8
// mode.
bool readunicode(ScreenMemo& s, int vcsu, int lines) {
  Device& d = device();
  const size_t cells = static_cast<size_t>(s.columns) * static_cast<size_t>(lines);
  const ssize_t got = d.readat(vcsu, s.vcsuScreen.data(), 4 * cells, 0);
  if (got <= 0 && cells > 0) return false;
  std::fill(s.vcsuScreen.begin() + got / 4, s.vcsuScreen.end(), U' ');
  return true;
}

// A Unicode console's row: characters from vcsu, attributes from the vcsa line already in
// the line buffer; the pipeline draws the result back into the line buffer.
void transformunicoderow(ScreenMemo& s, LineCursor& cursor, const FontGlyphs& font, int row,
                         const LineSettings& settings, RowBoxes* boxes) {
  const size_t n = static_cast<size_t>(s.columns);
  const uint32_t* chars = s.vcsuScreen.data() + n * static_cast<size_t>(row);
  UnicodeLine& line = s.unicodeLine;
  line.cells = s.columns;
  for (size_t i = 0; i < n; ++i) {
    line.chars[i] = chars[i];
    line.attrs[i] = s.line[2 * i + 1];
  }
  transformunicode(settings, font, line, cursor, s.line, boxes);
}

// Leaves in the line buffer what the stages make of the row read into it, from the memo
// when the row, its settings and its font are those it was last transformed under. The
// cursor's row always goes through the stages, which map the cursor column on it. With
// boxes, the row's stretches between frames as the stages found them, moved set when they
// differ from those it had. Whether the row's cells differ from those the last refresh read.
bool transformrow(Mirror& m, int row, const LineSettings& settings, bool unicode, LineStage stage,
                  RowBoxes* boxes, bool& moved) {
  ScreenMemo& s = *m.screen;
  LineCursor& cursor = m.lineCursor;
  const size_t bytes = s.rowBytes();
  const size_t chars = 4 * static_cast<size_t>(s.columns);
  ScreenMemo::RowMemo& memo = s.memo[static_cast<size_t>(row)];
  uint8_t* key = s.keys.data() + s.keyBytes() * static_cast<size_t>(row);
  uint8_t* written = s.written.data() + bytes * static_cast<size_t>(row);
  const uint32_t* vcsu = s.vcsuScreen.data() + static_cast<size_t>(s.columns) * row;
  const uint64_t font = m.fonts->ownFontGeneration;
  const bool same = memo.valid && memo.unicode == unicode && std::memcmp(key, s.line, bytes) == 0 &&
                    (!unicode || std::memcmp(key + bytes, vcsu, chars) == 0);
  if (same && !cursor.holdsCursor && memo.settings == settings && (!unicode || memo.font == font)) {
    std::memcpy(s.line, written, bytes);
    return false;
  }
  if (!same) {
    std::memcpy(key, s.line, bytes);
    if (unicode) std::memcpy(key + bytes, vcsu, chars);
  }
  RowBoxes found;
  RowBoxes* out = boxes != nullptr ? &found : nullptr;
  if (unicode)
    transformunicoderow(s, cursor, ownfontglyphs(*m.fonts), row, settings, out);
  else
    stage(s.line, static_cast<int>(bytes), settings, cursor, out);
  if (boxes != nullptr && !(found == *boxes)) {
    *boxes = found;
    moved = true;
  }
  // Only the column mapping depends on holding the cursor; the line is the same either way.
  std::memcpy(written, s.line, bytes);
  memo.valid = true;
  memo.unicode = unicode;
  memo.font = font;
  memo.settings = settings;
  return !same;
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

// Writes rows [first, end) from the out buffer, with the header before them when they
// start at row 0; rows a short or failed write did not reach are unknown, so the next
// refresh writes them again.
void writerun(ScreenMemo& s, int ownVcsa, int first, int end, bool header) {
  if (first >= end) return;
  Device& d = device();
  const size_t rowBytes = s.rowBytes();
  const size_t lead = header ? kCellsOffset : 0;
  const size_t want = lead + rowBytes * static_cast<size_t>(end - first);
  const uint8_t* from = s.out.data() + kCellsOffset - lead + rowBytes * static_cast<size_t>(first);
  const ssize_t put =
      d.writeat(ownVcsa, from, want, static_cast<off_t>(kCellsOffset - lead + rowBytes * first));
  const size_t whole =
      put > static_cast<ssize_t>(lead) ? (static_cast<size_t>(put) - lead) / rowBytes : 0;
  for (int row = first + static_cast<int>(whole); row < end; ++row) s.known[row] = 0;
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
  std::fill(m.screen->known.begin(), m.screen->known.end(), 0);
}

void forgetrows(Mirror& m) {
  for (ScreenMemo::RowMemo& r : m.screen->memo) r.valid = false;
}

RefreshResult refreshscreen(Mirror& m, LineStage stage) {
  return refreshscreen(m, m.ownVcsa, m.user.vcsa(), stage);
}

RefreshResult refreshscreen(Mirror& m, int ownVcsa, int userVcsa, LineStage stage) {
  Device& d = device();
  ScreenMemo& s = *m.screen;
  ScreenHeader& screenHeader = m.screenHeader;
  RefreshResult result;
  ssize_t got = -1;
  Geometry g{};
  // Once more when the screen is larger than the storage held: the terminal tells of it.
  for (int pass = 0; pass < 2; ++pass) {
    got = d.readat(userVcsa, s.screen.data(), s.screen.size(), 0);
    // A short header keeps the bytes it did not deliver from the previous refresh.
    const size_t header = got > 0 ? std::min(static_cast<size_t>(got), sizeof screenHeader) : 0;
    std::memcpy(&screenHeader, s.screen.data(), header);
    g = geometry(screenHeader, m.user.tty());
    if (g.columns > kMaxCells) {
      // The lines would not fit the working storage: nothing is mirrored.
      refusewide(s, g.columns);
      return result;
    }
    const size_t needed = 4 + 2 * static_cast<size_t>(g.columns) * std::min(g.lines, kMaxRows);
    if (needed <= s.screen.size()) break;
    s.screen.resize(needed);
  }
  s.refusedWidth = 0;
  matchownsize(m, g);
  const int lines = std::min(g.lines, kMaxRows);
  if (s.rows != lines || s.columns != g.columns) result.changed = true;
  layout(s, lines, g.columns);
  if (g.cursorColumn != s.cursorColumn || g.cursorRow != s.cursorRow) result.changed = true;
  s.cursorColumn = g.cursorColumn;
  s.cursorRow = g.cursorRow;
  const size_t rowBytes = s.rowBytes();
  bool vcsuRead = false;
  bool vcsuHeld = false;
  LineCursor& cursor = m.lineCursor;
  const FontGlyphs& font = ownfontglyphs(*m.fonts);
  // One snapshot of the settings for each line, with the frames of the font it is drawn
  // with; the first serves the box rule too.
  auto snapshot = [&] {
    LineSettings settings = m.table.snapshot();
    settings.frames = framesof(font, settings.charset);
    return settings;
  };
  // A Unicode console whose characters cannot be read shows its bytes, as an 8-bit one.
  auto readsunicode = [&](const LineSettings& settings) {
    const int vcsu = settings.unicode ? m.user.vcsu() : kNotOpen;
    if (vcsu >= 0 && !vcsuRead) {
      vcsuHeld = readunicode(s, vcsu, lines);
      vcsuRead = true;
    }
    return vcsu >= 0 && vcsuHeld;
  };
  // One box, one side needs a row's neighbours, yet a row still goes through the stages only
  // when its cells, settings or sides change. Each row carries the sides that the last
  // refresh found and leaves the stretches between frames that the stages find in it; only
  // when some row's stretches changed are the sides of all rows found again (a few stretches
  // a row), and only the rows whose sides then differ go through the stages once more.
  // Without segments, or with the paragraph direction set, there is no box rule.
  LineSettings first = snapshot();
  const bool boxing = first.bidi && first.segments && first.paragraph == kParagraphAuto;
  if (!boxing && s.sidesKnown) {
    std::fill(s.sides.begin(), s.sides.end(), 0);
    s.sidesKnown = false;
  }
  bool moved = false;  // some row's stretches between frames changed
  // A row through the stages under settings, marked to be written when it then differs from
  // what the own VT shows; a row the second pass takes again stays marked even if it gives
  // back what the first pass made.
  std::fill(s.changedRow.begin(), s.changedRow.end(), 0);
  auto drawrow = [&](int row, LineSettings settings) {
    if (row == g.cursorRow && m.cursorTracking) {
      cursor.holdsCursor = 1;
      cursor.cursorColumn = g.cursorColumn;
    } else {
      cursor.holdsCursor = 0;
    }
    std::memcpy(s.line, s.screen.data() + 4 + rowBytes * static_cast<size_t>(row), rowBytes);
    RowBoxes* boxes = nullptr;
    if (boxing) {
      settings.boxSides = s.sides[row];
      boxes = &s.boxes[static_cast<size_t>(row)];
    }
    if (transformrow(m, row, settings, readsunicode(settings), stage, boxes, moved))
      result.changed = true;
    // The hot keys' label goes into row 0 as it is written: the row never shows without it.
    if (row == 0 && m.label.showing())
      drawlabel(m.label, font, s.line, g.columns, mappedcolumn(m, g), g.cursorRow);
    uint8_t* shown = s.shown.data() + rowBytes * static_cast<size_t>(row);
    if (s.known[row] && std::memcmp(shown, s.line, rowBytes) == 0) return;
    s.changedRow[row] = 1;
    std::memcpy(shown, s.line, rowBytes);
    s.known[row] = 1;
    std::memcpy(s.out.data() + kCellsOffset + rowBytes * static_cast<size_t>(row), s.line,
                rowBytes);
  };
  for (int row = 0; row < lines; ++row) drawrow(row, row == 0 ? first : snapshot());
  if (boxing && (moved || !s.sidesKnown)) {
    boxsides(s.boxes.data(), lines, s.freshSides.data());
    s.sidesKnown = true;
    for (int row = 0; row < lines; ++row) {
      if (s.freshSides[row] == s.sides[row]) continue;
      s.sides[row] = s.freshSides[row];
      drawrow(row, snapshot());
    }
  }

  const int column = mappedcolumn(m, g);
  screenHeader.cursorColumn = static_cast<uint8_t>(std::min(column, 255));
  // Writing the header moves the own VT's cursor; the sizes in it are not applied. It goes
  // in one write with the rows when they start at row 0, as in a scrolling screen.
  std::memcpy(s.out.data(), &screenHeader, sizeof screenHeader);
  bool headerWritten = false;
  for (int row = 0; row < lines;) {
    if (!s.changedRow[row]) {
      ++row;
      continue;
    }
    int end = row;
    while (end < lines && s.changedRow[end]) ++end;
    writerun(s, ownVcsa, row, end, row == 0);
    headerWritten |= row == 0;
    row = end;
  }
  if (!headerWritten) {
    d.writeat(ownVcsa, &screenHeader, sizeof screenHeader, 0);
  }
  // Past what a header byte can say, the cursor goes where the terminal puts it.
  if (column > 255 || g.cursorRow > 255) {
    char move[32];
    const int n = std::snprintf(move, sizeof move, "\033[%d;%dH", g.cursorRow + 1, column + 1);
    d.write(m.ownTty, move, static_cast<size_t>(n));
  }
  return result;
}

bool checkownscreen(Mirror& m, int fd) {
  ScreenMemo& s = *m.screen;
  Device& d = device();
  const size_t rowBytes = s.rowBytes();
  s.own.resize(kCellsOffset + rowBytes * static_cast<size_t>(std::max(s.rows, 0)));
  // The read re-arms the notification as it starts: whatever comes after it notifies again.
  const ssize_t got = d.readat(fd, s.own.data(), s.own.size(), 0);
  if (got < 4) return false;
  // Only the cells count: the kernel keeps a cursor sent past the edge at the edge, and
  // every refresh writes the cursor anyway.
  bool differs = false;
  for (int row = 0; row < s.rows; ++row) {
    const size_t at = 4 + rowBytes * static_cast<size_t>(row);
    if (!s.known[row]) continue;
    if (at + rowBytes > static_cast<size_t>(got) ||
        std::memcmp(s.own.data() + at, s.shown.data() + rowBytes * static_cast<size_t>(row),
                    rowBytes) != 0) {
      s.known[row] = 0;
      differs = true;
    }
  }
  return differs;
}

}  // namespace vizo::mirror
