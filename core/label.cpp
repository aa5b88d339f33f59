// The hot keys' label: its text and how long it stays.
#include "vizo/label.h"

#include <cstring>

#include "device/device.h"

namespace {

struct Label {
  char text[kLabelMaxText + 3] = {};  // the text with a blank either side
  int width = 0;                      // 0: none
  long long until = 0;
};
Label label;

}  // namespace

void showlabel(const char* text) {
  const size_t n = std::strlen(text);
  // A long keymap path keeps its end, where its name is.
  const char* from = n > static_cast<size_t>(kLabelMaxText) ? text + n - kLabelMaxText : text;
  int w = 0;
  label.text[w++] = ' ';
  for (const char* p = from; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    label.text[w++] = c >= 32 && c < 127 ? static_cast<char>(c) : '?';
  }
  label.text[w++] = ' ';
  label.width = w;
  label.until = device().monotonicusec() + kLabelUsec;
}

bool labelshowing() {
  if (label.width == 0) return false;
  if (device().monotonicusec() < label.until) return true;
  label.width = 0;
  return false;
}

long long labelexpiry() {
  return label.width == 0 ? 0 : label.until;
}

const char* labeltext(int* width) {
  *width = label.width;
  return label.text;
}

void resetlabel() {
  label = Label{};
}
