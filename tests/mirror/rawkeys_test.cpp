// The own VT's keys as key codes: Alt as the user console sends it, shortcuts in every
// layout, hot keys by physical key, VT switches as the kernel's keymap says, repeats and
// locks, the names the daemon takes as layouts, and the guardian told of the mode.
#include "rawfixture.h"

#include <linux/vt.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vizo/layout.h"
#include "vizo/messages.h"

namespace {

// Alt with a key goes out as the user console's own keyboard sends it: ESC first (Debian's
// mode, and the kernel's), or the meta bit. A shortcut whose key types a letter that is not
// Latin takes the key's us letter, as readline, mc and nano know them; one that types
// something Latin in the layout takes that.
TEST_F(RawKeysTest, AltWithAKeyAsTheUserConsoleSendsIt) {
  struct Case {
    const char* name;
    int key;
    std::vector<int> held;
    std::string escPrefix, metaBit;
  } cases[] = {
      {"Alt+b",
       KEY_B,
       {KEY_LEFTALT},
       "\x1b"
       "b",
       "\xe2"},
      {"Alt+f",
       KEY_F,
       {KEY_LEFTALT},
       "\x1b"
       "f",
       "\xe6"},
      {"Alt+d",
       KEY_D,
       {KEY_LEFTALT},
       "\x1b"
       "d",
       "\xe4"},
      {"Alt+.", KEY_DOT, {KEY_LEFTALT}, "\x1b.", "\xae"},
      {"Alt+Backspace", KEY_BACKSPACE, {KEY_LEFTALT}, "\x1b\x7f", "\xff"},
      {"Ctrl+c", KEY_C, {KEY_LEFTCTRL}, "\x03", "\x03"},
      {"Ctrl+Alt+c", KEY_C, {KEY_LEFTCTRL, KEY_LEFTALT}, "\x1b\x03", "\x83"},
  };
  for (const char* layout : {"us", "ir", "ara", "il"}) {
    uselayouts(layout);
    for (int meta : {K_ESCPREFIX, K_METABIT}) {
      raisepriv();
      ASSERT_EQ(sim.ioctl(m().user.tty(), KDSKBMETA, reinterpret_cast<void*>(meta)), 0);
      droppriv();
      for (const Case& c : cases)
        EXPECT_EQ(press(c.key, c.held), meta == K_ESCPREFIX ? c.escPrefix : c.metaBit)
            << c.name << " in " << layout << (meta == K_METABIT ? ", meta bit" : "");
    }
  }
  // ir gives < on Shift+., Latin already: Alt+Shift+. is Alt+<.
  EXPECT_EQ(press(KEY_DOT, {KEY_LEFTALT, KEY_LEFTSHIFT}), "\xbc");
  uselayouts("us");
  EXPECT_EQ(press(KEY_DOT, {KEY_LEFTALT, KEY_LEFTSHIFT}), "\xbe");
  // The right Alt is Alt in us, and AltGr in a layout that has one: level 3, no Alt.
  EXPECT_EQ(press(KEY_B, {KEY_RIGHTALT}), "\xe2");
  uselayouts("ir");
  EXPECT_EQ(press(KEY_2, {KEY_RIGHTALT}), "@");
}

TEST_F(RawKeysTest, HotKeysByPhysicalKeyInEveryLayoutAndNeverForwarded) {
  uselayouts("ir", "ara");
  table.setbidi(kUserVt, 0, kCharsetCp1256);
  table.setdirection(kUserVt, 1);
  for (int round = 0; round < 2; ++round) {
    press(KEY_B, {KEY_LEFTCTRL, KEY_LEFTALT});
    EXPECT_EQ(table.snapshot().bidi, 1);
    press(KEY_B, {KEY_LEFTALT, KEY_LEFTCTRL});
    EXPECT_EQ(table.snapshot().bidi, 0);
    press(KEY_F, {KEY_RIGHTCTRL, KEY_LEFTALT});
    EXPECT_EQ(table.snapshot().direction, 0);
    press(KEY_F, {KEY_LEFTCTRL, KEY_LEFTALT});
    EXPECT_EQ(table.snapshot().direction, 1);
    press(KEY_G, {KEY_LEFTCTRL, KEY_LEFTALT});
    press(KEY_G, {KEY_LEFTCTRL, KEY_LEFTALT});
    EXPECT_EQ(m().keys.typing.rtlTyping, 0);
    for (int paragraph : {kParagraphLtr, kParagraphRtl, kParagraphAuto}) {
      press(KEY_P, {KEY_LEFTCTRL, KEY_LEFTALT});
      EXPECT_EQ(table.snapshot().paragraph, paragraph);
    }
    press(KEY_H, {KEY_LEFTCTRL, KEY_LEFTALT});  // to ara, then back to ir
  }
  EXPECT_EQ(table.record(table.index(kUserVt)).activeKeymap, 0);
  EXPECT_EQ(sim.injected(kUserVt), "");
  // Held down, a hot key acts once; the modifiers carry over into the layout it brings.
  const std::string held = keybytes(KEY_LEFTCTRL, false) + keybytes(KEY_LEFTALT, false);
  typed(held + keybytes(KEY_H, false) + keybytes(KEY_H, false) + keybytes(KEY_H, true) +
        keybytes(KEY_H, false) + keybytes(KEY_H, true));
  EXPECT_EQ(table.record(table.index(kUserVt)).activeKeymap, 0);
  EXPECT_EQ(typed(keybytes(KEY_LEFTALT, true) + keybytes(KEY_LEFTCTRL, true)), "");
  EXPECT_EQ(press(KEY_A), "\xd8\xb4");  // ir again: ش
  EXPECT_TRUE(sim.loadedKeymaps().empty());
  // The kernel's keymap is read, never written.
  EXPECT_EQ(sim.count("ioctl", KDSKBENT), 0);
}

// Alt+Ctrl with a hot key's key acts in every layout of xkb-data and reaches nothing, whatever
// the layout gives the key (ح and [ on P in ir, a dead key elsewhere).
TEST_F(RawKeysTest, HotKeysActAndTypeNothingInEveryLayoutOfXkbData) {
  std::istringstream list(hostfile(std::string(VIZO_XKBDIR) + "/rules/evdev.lst"));
  std::vector<std::string> layouts;
  bool inLayouts = false;
  for (std::string line; std::getline(list, line);) {
    if (!line.empty() && line[0] == '!') inLayouts = line.rfind("! layout", 0) == 0;
    std::istringstream words(line);
    std::string name;
    // custom: a user's own symbols file, which xkb-data lists but does not ship.
    if (inLayouts && line[0] != '!' && words >> name && name != "custom") layouts.push_back(name);
  }
  ASSERT_GT(layouts.size(), 50u);
  const std::vector<int> held = {KEY_LEFTCTRL, KEY_LEFTALT};
  for (const std::string& layout : layouts) {
    uselayouts(layout, layout);
    ASSERT_TRUE(m().keys.raw) << layout;
    std::string typed;
    for (int key : {KEY_B, KEY_F, KEY_G, KEY_H}) typed += press(key, held) + press(key, held);
    for (int paragraph : {kParagraphLtr, kParagraphRtl, kParagraphAuto}) {
      typed += press(KEY_P, held);
      EXPECT_EQ(table.snapshot().paragraph, paragraph) << layout;
    }
    EXPECT_EQ(typed, "") << layout;
    EXPECT_EQ(table.snapshot().bidi, 0) << layout;
    EXPECT_EQ(table.snapshot().direction, 0) << layout;
    EXPECT_EQ(m().keys.typing.rtlTyping, 0) << layout;
  }
}

// The layouts of a pair switch without the loader; a name that is no layout of xkb-data
// goes to the loader, and its keys are the kernel's to translate.
TEST_F(RawKeysTest, TheKeymapHotKeyMovesBetweenLayoutsAndTheKernelsKeymap) {
  table.setbidi(kUserVt, 0, kCharsetCp1256);
  table.setunicode(kUserVt, 0);
  uselayouts("us", "ir");
  EXPECT_EQ(sim.kbMode(kOwnVt), K_MEDIUMRAW);
  EXPECT_EQ(press(KEY_A), "a");
  press(KEY_H, {KEY_LEFTCTRL, KEY_LEFTALT});
  EXPECT_EQ(press(KEY_A), "\xd4");
  EXPECT_TRUE(sim.loadedKeymaps().empty());
  setkeyboards(table, kUserVt, "ir", "fr-latin1");
  press(KEY_H, {KEY_LEFTCTRL, KEY_LEFTALT});
  EXPECT_EQ(sim.loadedKeymaps(), std::vector<std::string>{"fr-latin1"});
  EXPECT_EQ(sim.kbMode(kOwnVt), K_UNICODE);
  EXPECT_FALSE(m().keys.raw);
  EXPECT_EQ(guard.armed.load(), 0);
  sim.typeKeys(kOwnVt, "q\x82");  // the kernel's keymap: characters, and Alt+Ctrl+B
  handlekey(m(), 0);
  EXPECT_EQ(sim.injected(kUserVt).substr(2), "q");
  EXPECT_EQ(table.snapshot().bidi, 1);
  sim.typeKeys(kOwnVt, "\x88");  // Alt+Ctrl+H: ir, key codes again
  handlekey(m(), 0);
  EXPECT_EQ(sim.kbMode(kOwnVt), K_MEDIUMRAW);
  EXPECT_EQ(guard.armed.load(), 1);
  EXPECT_EQ(press(KEY_A), "\xd4");
}

// A switch to another VT is the keys' to make, as the kernel's keymap says: with Alt or
// Ctrl+Alt and a function key, or Alt and an arrow, as the kernel holds the modifiers. What
// was typed before it goes first; what follows it, nowhere.
TEST_F(RawKeysTest, VtSwitchesAsTheKernelsKeymapSaysAndNothingAfterThem) {
  sim.allocate(3);
  sim.display(kOwnVt);
  struct Case {
    const char* name;
    int key;
    std::vector<int> held;
    int vt;  // 0: no switch
  } cases[] = {
      {"Alt+F1", KEY_F1, {KEY_LEFTALT}, 1},
      {"Ctrl+Alt+F3", KEY_F3, {KEY_LEFTCTRL, KEY_LEFTALT}, 3},
      // console-setup's us makes the right Alt an Alt, though ir makes it AltGr.
      {"RightAlt+F2", KEY_F2, {KEY_RIGHTALT}, 2},
      {"Alt+Left", KEY_LEFT, {KEY_LEFTALT}, 3},
      {"Alt+Right", KEY_RIGHT, {KEY_LEFTALT}, 1},
      {"Alt+F5, a VT not in use", KEY_F5, {KEY_LEFTALT}, 0},
      {"Alt+F8, the own VT", KEY_F8, {KEY_LEFTALT}, 0},
  };
  for (const Case& c : cases) {
    uselayouts("ir");
    sim.display(kOwnVt);
    sim.clearCalls();
    const std::string before = chord(KEY_A);
    EXPECT_EQ(typed(before + chord(c.key, c.held) + before),
              c.vt != 0 ? "\xd8\xb4" : "\xd8\xb4\xd8\xb4")
        << c.name;
    EXPECT_EQ(sim.displayed(), c.vt != 0 ? c.vt : kOwnVt) << c.name;
    for (const SimCall& call : sim.calls("ioctl", VT_ACTIVATE)) EXPECT_EQ(call.euid, 0u);
    EXPECT_EQ(sim.injected(kUserVt).find("\x1b["), std::string::npos) << c.name;
  }
  // A VT whose login has ended stays allocated, its terminal held by nobody: the kernel
  // switches to it all the same.
  sim.allocate(5);
  sim.holdOpen(5, false);
  for (const auto& [name, key] : {std::pair{"Alt+Left", KEY_LEFT}, std::pair{"Alt+F5", KEY_F5}}) {
    uselayouts("ir");
    sim.display(kOwnVt);
    press(key, {KEY_LEFTALT});
    EXPECT_EQ(sim.displayed(), 5) << name << " to a VT nobody holds";
  }
  sim.allocate(5, false);
  // Alt held already when the keys begin (it switched the display to the console): the
  // kernel counts it, and so do the keys.
  sim.setShiftState(1 << KG_ALT);
  uselayouts("ir");
  sim.display(kOwnVt);
  sim.setShiftState(0);
  EXPECT_EQ(press(KEY_F3), "");
  EXPECT_EQ(sim.displayed(), 3);
  // Let go, F3 is a function key again.
  uselayouts("ir");
  sim.display(kOwnVt);
  EXPECT_EQ(press(KEY_F3), "\x1b[[C");
}

// The kernel repeats a key held down as its code again: a key repeats, a modifier does not
// count twice.
TEST_F(RawKeysTest, RepeatsOfKeysAndModifiers) {
  uselayouts("us");
  const std::string down = keybytes(KEY_A, false);
  EXPECT_EQ(typed(down + down + down + keybytes(KEY_A, true)), "aaa");
  const std::string shift = keybytes(KEY_LEFTSHIFT, false);
  EXPECT_EQ(typed(shift + shift + shift + down + keybytes(KEY_A, true)), "A");
  EXPECT_EQ(typed(keybytes(KEY_LEFTSHIFT, true) + down + keybytes(KEY_A, true)), "a");
  // A key let go that went down before the keys began does nothing.
  EXPECT_EQ(typed(keybytes(KEY_LEFTCTRL, true) + down + keybytes(KEY_A, true)), "a");
}

// Caps Lock and Num Lock are the layout's: its lights go on the own VT, where the next
// attach finds them.
TEST_F(RawKeysTest, LocksAreTheLayoutsAndTheirLightsTheOwnVts) {
  uselayouts("ir(pes_keypad)", "us");
  EXPECT_EQ(press(KEY_KP1), "\x1b[4~");  // NumLock off: End
  press(KEY_NUMLOCK);
  EXPECT_EQ(sim.vtState(kOwnVt).ledFlags & 7, LED_NUM);
  EXPECT_EQ(press(KEY_KP1), utf8::encoded(0x06F1));  // ۱
  keyboarddetach(m().keys, m().ownTty);
  uselayouts("us", "ir");
  EXPECT_EQ(press(KEY_KP1), "1");
  press(KEY_NUMLOCK);
  EXPECT_EQ(sim.vtState(kOwnVt).ledFlags & 7, 0);
  press(KEY_CAPSLOCK);
  EXPECT_EQ(sim.vtState(kOwnVt).ledFlags & 7, LED_CAP);
  EXPECT_EQ(press(KEY_A), "A");
  for (const SimCall& c : sim.calls("ioctl", KDSKBLED)) EXPECT_EQ(c.euid, 0u);
}

// The ezafe (hamza above, Shift+n in ir): a UTF-8 console takes it; CP1256 has none, so the
// bell rings, as for every character the set cannot hold, and nothing reaches the console.
TEST_F(RawKeysTest, TheEzafeOnACp1256ConsoleRingsTheBell) {
  uselayouts("ir");
  EXPECT_EQ(press(KEY_N, {KEY_LEFTSHIFT}), utf8::encoded(0x0654));
  table.setunicode(kUserVt, 0);
  table.setbidi(kUserVt, 1, kCharsetCp1256);
  EXPECT_EQ(press(KEY_N, {KEY_LEFTSHIFT}), "");
  EXPECT_EQ(sim.output(kOwnVt), "\a");
  EXPECT_EQ(press(KEY_N), "\xcf");  // د goes on
}

// A dead key composes with the next key, as the system's compose table says (read at the
// first dead key); with no table it types nothing.
TEST_F(RawKeysTest, DeadKeysComposeWithTheNextKey) {
  uselayouts("us(intl)");
  keepmessages();
  EXPECT_EQ(press(KEY_APOSTROPHE), "");  // dead_acute
  EXPECT_EQ(press(KEY_E), "e");
  EXPECT_NE(kepterr().find("dead keys type nothing"), std::string::npos);
  const std::string compose = "/usr/share/X11/locale/en_US.UTF-8/Compose";
  sim.setData(compose, hostfile(compose));
  m().keys.xkb.reset();  // a daemon that finds the table
  uselayouts("us(intl)");
  EXPECT_EQ(press(KEY_APOSTROPHE), "");
  EXPECT_EQ(press(KEY_E), utf8::encoded(0x00E9));  // é
  EXPECT_EQ(press(KEY_APOSTROPHE), "");
  EXPECT_EQ(press(KEY_SPACE), "'");
  EXPECT_EQ(press(KEY_APOSTROPHE, {KEY_LEFTSHIFT}), "");  // dead_diaeresis
  EXPECT_EQ(press(KEY_U), utf8::encoded(0x00FC));         // ü
  EXPECT_EQ(press(KEY_E), "e");
}

// Only the strict form names a layout, and only one that xkb-data lists.
TEST_F(RawKeysTest, LayoutNamesInTheStrictFormThatXkbDataLists) {
  for (const char* good :
       {"ir", "ir(pes_keypad)", "us(dvorak-alt-intl)", "pk(urd-crulp)", "de(T3)"}) {
    LayoutName n;
    EXPECT_TRUE(parselayoutname(good, &n)) << good;
    EXPECT_TRUE(xkblayout(good)) << good;
  }
  LayoutName n;
  ASSERT_TRUE(parselayoutname("ir(pes_keypad)", &n));
  EXPECT_STREQ(n.layout, "ir");
  EXPECT_STREQ(n.variant, "pes_keypad");
  const std::string tooLong(kLayoutPartMax + 1, 'a');
  for (const std::string& bad :
       {std::string(""), std::string("IR"), std::string("1ir"), std::string("ir("),
        std::string("ir()"), std::string("ir(-x)"), std::string("ir(pes)x"), std::string("../ir"),
        std::string("ir/x"), std::string("ir pes"), std::string("ir(pes keypad)"), tooLong,
        "ir(" + std::string(kVariantPartMax + 1, 'a') + ")"}) {
    EXPECT_FALSE(parselayoutname(bad.c_str(), &n)) << bad;
    EXPECT_FALSE(xkblayout(bad.c_str())) << bad;
  }
  // In the form but not in xkb-data's list: keymaps for the loader.
  for (const char* other : {"fa", "ir(nosuch)", "dvorak", "pc"})
    EXPECT_FALSE(xkblayout(other)) << other;
}

// A layout that cannot be compiled is said once, and typing stays on the one in force.
TEST_F(RawKeysTest, ALayoutThatWillNotCompileLeavesTypingOnTheOneInForce) {
  const std::string list = std::string(VIZO_XKBDIR) + "/rules/evdev.lst";
  sim.setData(list, hostfile(list) + "! layout\n  zzz             A layout xkb-data lacks\n");
  uselayouts("ir", "zzz");
  keepmessages();
  press(KEY_H, {KEY_LEFTCTRL, KEY_LEFTALT});
  const std::string said = kepterr();
  EXPECT_EQ(said.rfind("vizo: layout zzz cannot be used: ", 0), 0u) << said;
  EXPECT_NE(said.find("; typing stays on ir\n"), std::string::npos) << said;
  EXPECT_EQ(press(KEY_A), "\xd8\xb4");
  EXPECT_TRUE(sim.loadedKeymaps().empty());
}

// The own VT gives key codes only while the guardian knows of it: armed before the mode,
// disarmed after it, with the console to show again.
TEST_F(RawKeysTest, TheGuardianKnowsOfTheRawMode) {
  uselayouts("ir");
  EXPECT_EQ(sim.kbMode(kOwnVt), K_MEDIUMRAW);
  EXPECT_EQ(guard.armed.load(), 1);
  EXPECT_EQ(guard.userVt.load(), kUserVt);
  keyboarddetach(m().keys, m().ownTty);
  EXPECT_EQ(sim.kbMode(kOwnVt), K_UNICODE);
  EXPECT_EQ(guard.armed.load(), 0);
  // The guardian gave the keyboard back while the daemon was stopped: set again.
  uselayouts("ir");
  raisepriv();
  sim.ioctl(m().ownTty, KDSKBMODE, reinterpret_cast<void*>(K_UNICODE));
  droppriv();
  guard.armed = 0;
  keyboardrearm(m().keys, m().ownTty);
  EXPECT_EQ(sim.kbMode(kOwnVt), K_MEDIUMRAW);
  EXPECT_EQ(guard.armed.load(), 1);
  EXPECT_EQ(press(KEY_A), "\xd8\xb4");
  // With no guardian the keys stay the kernel's to translate.
  keyboarddetach(m().keys, m().ownTty);
  ownContext.context.guard = nullptr;
  keepmessages();
  uselayouts("ir");
  EXPECT_EQ(sim.kbMode(kOwnVt), K_UNICODE);
  EXPECT_NE(kepterr().find("no guardian"), std::string::npos);
}

}  // namespace
