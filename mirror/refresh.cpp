// The mirror's screen refresh: the user console's screen memory, line by line through the
// line pipeline, into the own VT's screen memory, with the cursor column mapped.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "device/device.h"
#include "vizo/keyboard.h"
#include "vizo/mirror.h"
#include "vizo/records.h"
#include "vizo/transform.h"

ScreenHeader screenHeader;

namespace {

static_assert(sizeof(ScreenHeader) == 4, "the header is read and written as the device's 4 bytes");

constexpr off_t kCellsOffset = 4;
constexpr int kMaxRows = 255;  // the header's line count is one byte

// One line of the widest screen a header can describe; reused for every line.
uint8_t lineBuffer[kLineBufferSize];

// What the pipeline turns a line into depends only on its bytes, its length and the
// settings it reads; most rows of a mirrored console stay the same from one refresh to the
// next, so each row keeps the line read and the line written with what they were made under.
// The values are kept beside the generation so that a writer that does not move it on
// still cannot leave a stale line on the screen.
struct SettingsStamp {
  uint64_t generation = 0;
  int32_t bidi = 0;
  int32_t charset = 0;
  int32_t direction = 0;
  const GlyphMap* glyphMap = nullptr;

  bool operator==(const SettingsStamp&) const = default;
};

struct CachedRow {
  int length = -1;  // none yet
  SettingsStamp stamp;
};

CachedRow cachedRows[kMaxRows];
uint8_t readRows[kMaxRows][kLineBufferSize];
uint8_t writtenRows[kMaxRows][kLineBufferSize];

SettingsStamp currentstamp() {
  std::lock_guard<std::mutex> hold(stateLock);
  return SettingsStamp{settingsGeneration, liveSettings.bidi, liveSettings.charset,
                       liveSettings.direction, liveSettings.glyphMap};
}

// Leaves in the line buffer what the pipeline makes of it. The cursor's row always goes
// through the pipeline, which maps the cursor column on it.
void transformrow(int row, int length) {
  const size_t n = static_cast<size_t>(length);
  CachedRow& cached = cachedRows[row];
  // Taken before the pipeline runs: settings changed meanwhile give a stamp that will not
  // match, never a stale line under a new stamp.
  const SettingsStamp stamp = currentstamp();
  if (!lineCursor.holdsCursor && cached.length == length && cached.stamp == stamp &&
      std::memcmp(readRows[row], lineBuffer, n) == 0) {
    std::memcpy(lineBuffer, writtenRows[row], n);
    return;
  }
  std::memcpy(readRows[row], lineBuffer, n);
  transformline(lineBuffer, length);
  // Only the column mapping depends on holding the cursor; the line is the same either way.
  std::memcpy(writtenRows[row], lineBuffer, n);
  cached.length = length;
  cached.stamp = stamp;
}

uint8_t mappedcursor(const ScreenHeader& h) {
  int bidi;
  int direction;
  {
    std::lock_guard<std::mutex> hold(stateLock);
    bidi = liveSettings.bidi;
    direction = liveSettings.direction;
  }
  if (bidi) return static_cast<uint8_t>(lineCursor.mappedColumn & 0xff);
  if (direction) return static_cast<uint8_t>((h.columns - h.cursorColumn - 1) & 0xff);
  return h.cursorColumn;
}

}  // namespace

void refreshscreen(int ownVcsa, int userVcsa) {
  Device& d = device();
  d.seek(userVcsa, 0, SEEK_SET);
  d.seek(ownVcsa, kCellsOffset, SEEK_SET);
  // A short read keeps the bytes it did not deliver from the previous refresh.
  d.read(userVcsa, &screenHeader, sizeof screenHeader);

  const ScreenHeader h = screenHeader;
  const int length = 2 * h.columns;
  for (int row = 0; row < h.lines; ++row) {
    if (row == h.cursorRow && mirrorState.cursorTracking) {
      lineCursor.holdsCursor = 1;
      lineCursor.cursorColumn = h.cursorColumn;
    } else {
      lineCursor.holdsCursor = 0;
    }
    // A short read leaves the rest of the previous line; the line is written whole anyway.
    d.read(userVcsa, lineBuffer, static_cast<size_t>(length));
    transformrow(row, length);
    d.write(ownVcsa, lineBuffer, static_cast<size_t>(length));
    handlekey(0);
  }

  d.seek(ownVcsa, 0, SEEK_SET);
  screenHeader.cursorColumn = mappedcursor(h);
  // Writing the header moves the own VT's cursor; the sizes in it are not applied.
  d.write(ownVcsa, &screenHeader, sizeof screenHeader);
}
