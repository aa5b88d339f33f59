// The mirror's state: made whole at the start, and what it holds closed at the end.
#include <atomic>
#include <memory>

#include "device/device.h"
#include "internal.h"

namespace vizo::mirror {

Mirror::Mirror(ConsoleTable& t, int vt)
    : table(t),
      context(t.context()),
      ownVt(vt),
      keys(table, user, label),
      screen(std::make_unique<ScreenMemo>()),
      fonts(std::make_unique<FontTransfer>()) {}

Mirror::~Mirror() {
  closewatches();
  user.close();
  closeown();
}

void Mirror::closewatches() {
  for (int* fd : {&ownWatch, &userWatch, &floodProbe}) {
    if (*fd != kNotOpen) device().close(*fd);
    *fd = kNotOpen;
  }
}

void Mirror::closeown() {
  if (ownVcsa != kNotOpen) device().close(ownVcsa);
  ownVcsa = kNotOpen;
  if (ownTty == kNotOpen) return;
  setswitchdevice(kNotOpen);
  table.mirrorstate().ownTty.store(kNotOpen);
  device().close(ownTty);
  ownTty = kNotOpen;
}

}  // namespace vizo::mirror
