// The mirror's screen refresh: the user console's screen memory, line by line through the
// line pipeline, into the own VT's screen memory, with the cursor column mapped.
#include <unistd.h>

#include <cstdint>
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

// One line of the widest screen a header can describe; reused for every line.
uint8_t lineBuffer[kLineBufferSize];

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
    transformline(lineBuffer, length);
    d.write(ownVcsa, lineBuffer, static_cast<size_t>(length));
    handlekey(0);
  }

  d.seek(ownVcsa, 0, SEEK_SET);
  screenHeader.cursorColumn = mappedcursor(h);
  // Writing the header moves the own VT's cursor; the sizes in it are not applied.
  d.write(ownVcsa, &screenHeader, sizeof screenHeader);
}
