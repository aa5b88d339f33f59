// Every key a person presses, in every layout of the right-to-left languages and us, over
// the keymap that console-setup gives the kernel for `us`: what reaches the user console.
// What each layout gives comes from keymodel.py, which reads xkb-data itself.
#include "rawfixture.h"

#include <gtest/gtest.h>

namespace {

using EveryKeyTest = RawKeysTest;

TEST_F(EveryKeyTest, EveryLevelOfEveryLayoutTypesWhatXkbDataGives) {
  std::string layout;
  int checked = 0;
  for (const ModelKey& k : keymodel().keys) {
    if (k.layout != layout) uselayouts(layout = k.layout);
    // A keypad key's second level is NumLock's: on for the key, and off again after it.
    const bool numLock = k.held == "num_lock";
    if (numLock) press(KEY_NUMLOCK);
    EXPECT_EQ(press(k.code, heldkeys(k.held)), utf8::encoded(k.want))
        << k.layout << " key " << k.code << " with " << k.held << ": U+" << std::hex << k.want;
    if (numLock) press(KEY_NUMLOCK);
    ++checked;
  }
  EXPECT_GT(checked, 1500);
}

// The editing and function keys reach the console as the kernel queues them, in every
// layout, set and typing mode; so do the controls (Backspace takes the right-to-left
// typing mode's cursor step, as a printable byte does).
TEST_F(EveryKeyTest, EditingAndFunctionKeysAsTheKernelSendsThem) {
  const std::vector<ModelPress>& keys = keymodel().presses;
  ASSERT_GE(keys.size(), 20u);
  std::vector<ModelPress> withControls = keys;
  for (const ModelPress& control :
       {ModelPress{"Backspace", KEY_BACKSPACE, "\x7f"}, ModelPress{"Tab", KEY_TAB, "\t"},
        ModelPress{"Enter", KEY_ENTER, "\r"}, ModelPress{"KeypadEnter", KEY_KPENTER, "\r"},
        ModelPress{"Escape", KEY_ESC, "\x1b"}})
    withControls.push_back(control);
  const std::pair<int, int> sets[] = {
      {kCharsetCp1256, 0}, {kCharsetIso88596, 0}, {kCharsetIsiri3342, 0}, {kCharsetCp1256, 1}};
  for (const char* layout : {"ir", "ara", "us", "il"}) {
    uselayouts(layout);
    for (auto [charset, unicode] : sets) {
      table.setbidi(kUserVt, 0, charset);
      table.setunicode(kUserVt, unicode);
      for (int rtl : {0, 1}) {
        m().keys.typing.rtlTyping = rtl;
        for (const ModelPress& p : rtl ? keys : withControls)
          EXPECT_EQ(press(p.code), p.text)
              << p.name << " in " << layout << ", set " << charset << (unicode ? " as UTF-8" : "")
              << (rtl ? ", RTL typing" : "");
      }
    }
  }
}

}  // namespace
