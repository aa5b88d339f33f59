#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vizo/transform.h"

using namespace vizo;
using namespace vizo::transform;

struct SeenLine {
  std::string text;  // the character bytes as handed in
  int length = 0;
  int holdsCursor = 0;
  int cursorColumn = 0;
  int direction = 0;  // the direction the line was transformed under
};
extern std::vector<SeenLine> seenLines;

// A line stage for refreshscreen that adds to seenLines; it finds no boxes.
void recordline(uint8_t* line, int length, const LineSettings& settings, LineCursor& cursor,
                RowBoxes* boxes);
