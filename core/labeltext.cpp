// The hot keys' label: its text and how long it stays.
#include "vizo/label.h"

#include <cstring>

#include "device/device.h"

namespace vizo::core {

void Label::show(const char* text) {
  const size_t n = std::strlen(text);
  // A long keymap path keeps its end, where its name is.
  const char* from = n > static_cast<size_t>(kLabelMaxText) ? text + n - kLabelMaxText : text;
  int w = 0;
  text_[w++] = ' ';
  for (const char* p = from; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    text_[w++] = c >= 32 && c < 127 ? static_cast<char>(c) : '?';
  }
  text_[w++] = ' ';
  width_ = w;
  until_ = device().monotonicusec() + kLabelUsec;
}

bool Label::showing() {
  if (width_ == 0) return false;
  if (device().monotonicusec() < until_) return true;
  width_ = 0;
  return false;
}

const char* Label::text(int* width) const {
  *width = width_;
  return text_;
}

}  // namespace vizo::core
