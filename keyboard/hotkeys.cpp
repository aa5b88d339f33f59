// The hot keys: Alt+Ctrl with a physical key, in every layout. One row of kHotKeys each:
// the key's code (the own VT's raw mode), the meta byte Alt+Ctrl with it gives while the
// kernel translates the keys, and what it does.
#include <linux/input-event-codes.h>

#include "internal.h"
#include "vizo/core.h"
#include "vizo/label.h"
#include "vizo/protocol.h"
#include "vizo/table.h"
#include "vizo/transform.h"

namespace vizo::keyboard {

namespace {

void toggledirection(Keyboard& k) {
  const int direction = k.table.toggledirection();
  if (direction >= 0) k.label.show(direction ? "RTL" : "LTR");
}

void togglebidi(Keyboard& k) {
  const int bidi = k.table.togglebidi();
  if (bidi >= 0) k.label.show(bidi ? "bidi on" : "bidi off");
}

// The cursor step after each character is for text stored in visual order: with the
// reordering on it would store every word backwards, so it is not turned on then.
void toggletyping(Keyboard& k) {
  if (k.typing.rtlTyping == 0 && k.table.snapshot().bidi != 0) {
    k.label.show("RTL typing needs bidi off");
    return;
  }
  k.typing.rtlTyping = k.typing.rtlTyping == 0 ? 1 : 0;
  k.label.show(k.typing.rtlTyping ? "RTL typing" : "typing");
}

// The other keymap of the pair: a layout of xkb-data for the keys, or a keymap the loader
// gives the kernel.
void togglekeymap(Keyboard& k) {
  char name[kNameSize];
  const int active = k.table.togglekeymap(name);
  if (active < 0) return;
  name[kNameSize - 1] = '\0';
  if (name[0] != '\0') {
    k.label.show(name);
  } else {
    k.label.show(active == 0 ? "keymap 1" : "keymap 2");
  }
  loadkeymap(k.table.keymaps(), name);
}

// Auto, ltr, rtl and round again, named as the direction key names its two.
void toggleparagraph(Keyboard& k) {
  const int paragraph = k.table.toggleparagraph();
  if (paragraph < 0) return;
  k.label.show(paragraph == kParagraphLtr   ? "paragraph LTR"
               : paragraph == kParagraphRtl ? "paragraph RTL"
                                            : "paragraph auto");
}

const HotKey kHotKeys[] = {
    {KEY_B, kKeyBidi, togglebidi},            // reordering on or off
    {KEY_F, kKeyDirection, toggledirection},  // ltr or rtl
    {KEY_G, kKeyTyping, toggletyping},        // the cursor step after each character
    {KEY_H, kKeyKeymap, togglekeymap},        // the other keymap of the pair
    {KEY_P, kKeyParagraph, toggleparagraph},  // the paragraph direction
};

}  // namespace

const HotKey* hotkeybycode(int code) {
  for (const HotKey& h : kHotKeys)
    if (h.code == code) return &h;
  return nullptr;
}

const HotKey* hotkeybybyte(int b) {
  for (const HotKey& h : kHotKeys)
    if (h.metaByte == b) return &h;
  return nullptr;
}

void presshotkey(Keyboard& k, int fd, const HotKey& h) {
  flush(k, fd);
  h.action(k);
  relayout(k, fd);
}

}  // namespace vizo::keyboard
