#pragma once

#include <string>
#include <vector>

struct SeenLine {
  std::string text;  // the character bytes as handed in
  int length = 0;
  int holdsCursor = 0;
  int cursorColumn = 0;
  int direction = 0;  // the live direction the line was transformed under
};
extern std::vector<SeenLine> seenLines;
