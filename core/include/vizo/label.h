// The short note a hot key leaves on the mirror ("bidi off", "RTL", a keymap's name): shown
// in reverse video in the own VT's top-right corner for about a second, never on the user
// console. The keys set it; the refresh draws it (drawlabel, in the mirror).
#pragma once

#include "vizo/namespaces.h"

namespace vizo::core {

inline constexpr long long kLabelUsec = 1000000;  // how long a label stays
inline constexpr int kLabelMaxText = 32;          // longer texts keep their end

// Mirror thread only. The label shows from the next refresh until the first refresh after
// its time, which writes row 0 without it; a newer label replaces an older one.
class Label {
 public:
  void show(const char* text);
  // Whether a label is to be drawn now; a label whose time is up is dropped here.
  bool showing();
  // The label's cells as text, a blank either side, and their number (0: none).
  const char* text(int* width) const;
  // When the label's time is up, until a refresh has taken it away; 0 with no label. The
  // notified mirror loop wakes then for the refresh that takes it away.
  long long expiry() const { return width_ == 0 ? 0 : until_; }

 private:
  char text_[kLabelMaxText + 3] = {};  // the text with a blank either side
  int width_ = 0;                      // 0: none
  long long until_ = 0;
};

}  // namespace vizo::core
