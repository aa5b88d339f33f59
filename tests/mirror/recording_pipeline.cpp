// Stands in for the line pipeline in the refresh: records what each line is handed and
// reverses the cells of a right-to-left line, so that where each line lands can be seen on
// the own VT.
#include "recording_pipeline.h"

#include <utility>

std::vector<SeenLine> seenLines;

void recordline(uint8_t* line, int length, const LineSettings& settings, LineCursor& cursor,
                RowBoxes* boxes) {
  if (boxes != nullptr) boxes->count = 0;
  SeenLine s;
  for (int i = 0; i < length; i += 2) s.text.push_back(static_cast<char>(line[i]));
  s.length = length;
  s.holdsCursor = cursor.holdsCursor;
  s.cursorColumn = cursor.cursorColumn;
  s.direction = settings.direction;
  seenLines.push_back(s);
  if (!settings.direction) return;
  for (int a = 0, b = length - 2; a < b; a += 2, b -= 2) {
    std::swap(line[a], line[b]);
    std::swap(line[a + 1], line[b + 1]);
  }
}
