// Stands between the refresh and the line pipeline (linked with --wrap): records what each
// line is handed and reverses the cells of a right-to-left line, so that where each line
// lands can be seen on the own VT.
#include "recording_pipeline.h"

#include <mutex>
#include <utility>

#include "vizo/records.h"
#include "vizo/transform.h"

std::vector<SeenLine> seenLines;

// void transformline(uint8_t*, int)
extern "C" void __wrap__Z13transformlinePhi(uint8_t* line, int length) {
  std::lock_guard<std::mutex> hold(stateLock);
  SeenLine s;
  for (int i = 0; i < length; i += 2) s.text.push_back(static_cast<char>(line[i]));
  s.length = length;
  s.holdsCursor = lineCursor.holdsCursor;
  s.cursorColumn = lineCursor.cursorColumn;
  s.direction = liveSettings.direction;
  seenLines.push_back(s);
  if (!liveSettings.direction) return;
  for (int a = 0, b = length - 2; a < b; a += 2, b -= 2) {
    std::swap(line[a], line[b]);
    std::swap(line[a + 1], line[b + 1]);
  }
}
