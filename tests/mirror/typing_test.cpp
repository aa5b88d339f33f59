// Typing on the mirror: UTF-8 keys and meta bytes, the conversion to the console's set,
// and the layouts the daemon applies itself over the kernel's keymap.
// gtest's <sys/wait.h> before the kernel's headers, which define P_ALL and the like.
#include "fixture.h"
// clang-format off
#include <linux/kd.h>
#include <linux/keyboard.h>
#include <linux/tiocl.h>
// clang-format on
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vizo/layout.h"
#include "vizo/messages.h"

using namespace vizo;
using namespace vizo::core;

namespace {

std::string utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | cp >> 6);
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | cp >> 12);
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | cp >> 18);
    s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TypingTest : public MirrorTest {
 protected:
  const std::string dir = kTestLayouts;

  void SetUp() override {
    MirrorTest::SetUp();
    for (const char* name : {"ir", "ara", "us"})
      writelayout(name, readfile(std::string(VIZO_BUILT_LAYOUTS "/") + name + ".layout"));
  }

  void type(const std::string& keys) {
    sim.typeKeys(kOwnVt, keys);
    for (size_t i = 0; i < keys.size(); ++i) handlekey(m(), 0);
  }

  void writelayout(const std::string& name, const std::string& text) {
    sim.setData(dir + "/" + name + ".layout", text);
  }

  // Letters where a US keyboard has them, and where a French one does.
  void usbase() { letters("qwertyuiop", "asdfghjkl", "zxcvbnm"); }
  void frenchbase() {
    letters("azertyuiop", "qsdfghjklm", "wxcvbn");
    sim.setKeymapEntry(0, 3, SimConsole::unicodeEntry(0xE9));  // é on the key of 2
  }
  // Four levels, as console-setup gives a layout without AltGr: AltGr types what the key
  // does without it.
  void letters(const char* top, const char* home, const char* bottom) {
    sim.clearKeymap();
    const std::pair<int, const char*> rows[] = {{16, top}, {30, home}, {44, bottom}};
    for (auto [first, row] : rows) {
      for (int i = 0; row[i] != '\0'; ++i) {
        for (int altgr : {0, 2}) {
          sim.setKeymapEntry(altgr, first + i, static_cast<uint16_t>(K(KT_LETTER, row[i])));
          sim.setKeymapEntry(altgr + 1, first + i,
                             static_cast<uint16_t>(K(KT_LETTER, row[i] - 'a' + 'A')));
        }
      }
    }
    for (int level = 0; level < 4; ++level) {
      sim.setKeymapEntry(level, 57, K(KT_LATIN, ' '));
      sim.setKeymapEntry(level, 2, static_cast<uint16_t>(K(KT_LATIN, level % 2 ? '!' : '1')));
    }
    table.keymaps().kernelkeymapchanged();
  }
};

// --- UTF-8 keys and meta bytes.

struct DecodeCase {
  const char* name;
  std::string typed;
  // Typed one at each wait for the rest of a sequence, once what was typed is read.
  std::vector<std::string> late;
  std::vector<std::pair<Key::Kind, uint32_t>> keys;
};

class DecodeTest : public TypingTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTest, KeysAreCharactersOrMetaBytes) {
  const DecodeCase& c = GetParam();
  sim.typeKeys(kOwnVt, c.typed);
  size_t late = 0;
  sim.setHook([&](SimConsole& s, const SimCall& call) {
    if (call.name == "waitreadable" && call.arg == kContinuationUsec && late < c.late.size() &&
        s.vtState(kOwnVt).typed.empty())
      s.typeKeys(kOwnVt, c.late[late++]);
  });
  std::vector<std::pair<Key::Kind, uint32_t>> got;
  for (int i = 0; i < 8; ++i) {
    Key k = readkey(m().keys, m().ownTty, 0);
    if (k.kind != Key::None) got.emplace_back(k.kind, k.value);
  }
  sim.setHook(nullptr);
  EXPECT_EQ(got, c.keys);
  EXPECT_EQ(late, c.late.size()) << "not every part was waited for";
}

constexpr Key::Kind C = Key::Char;
constexpr Key::Kind M = Key::Meta;

INSTANTIATE_TEST_SUITE_P(
    Typing, DecodeTest,
    ::testing::Values(
        DecodeCase{"Ascii", "a\r", {}, {{C, 'a'}, {C, '\r'}}},
        DecodeCase{"TwoBytes", utf8(0x0634) + utf8(0x0646), {}, {{C, 0x0634}, {C, 0x0646}}},
        DecodeCase{"ThreeAndFour", utf8(0x200C) + utf8(0x1F600), {}, {{C, 0x200C}, {C, 0x1F600}}},
        // The rest of a sequence that arrives while the decoder waits completes it, at
        // every byte it may break after.
        DecodeCase{"SplitRead", "\xd9", {"\x86"}, {{C, 0x0646}}},
        DecodeCase{"SplitThreeAfterOne", "\xe2", {"\x80\x8c"}, {{C, 0x200C}}},
        DecodeCase{"SplitThreeAfterTwo", "\xe2\x80", {"\x8c"}, {{C, 0x200C}}},
        DecodeCase{"SplitThreeByteByByte", "\xe2", {"\x80", "\x8c"}, {{C, 0x200C}}},
        DecodeCase{"SplitFourAfterOne", "\xf0", {"\x9f\x98\x80"}, {{C, 0x1F600}}},
        DecodeCase{"SplitFourAfterTwo", "\xf0\x9f", {"\x98\x80"}, {{C, 0x1F600}}},
        DecodeCase{"SplitFourAfterThree", "\xf0\x9f\x98", {"\x80"}, {{C, 0x1F600}}},
        DecodeCase{"SplitFourByteByByte", "\xf0", {"\x9f", "\x98", "\x80"}, {{C, 0x1F600}}},
        // Alt+b: a lead byte with nothing after it is a meta key.
        DecodeCase{"LoneLeadIsMeta", "\xe2", {}, {{M, 0xE2}}},
        DecodeCase{"LeadThenLetter",
                   "\xe2"
                   "a",
                   {},
                   {{M, 0xE2}, {C, 'a'}}},
        DecodeCase{"LeadThenLead", "\xe2\xd8\xb4", {}, {{M, 0xE2}, {C, 0x0634}}},
        DecodeCase{"BrokenOffSequence", "\xe2\x82", {}, {{M, 0xE2}, {M, 0x82}}},
        DecodeCase{"BrokenOffFour", "\xf0\x9f\x98", {}, {{M, 0xF0}, {M, 0x9F}, {M, 0x98}}},
        DecodeCase{"MetaOutsideSequence",
                   "\x86\x87\x88\xff",
                   {},
                   {{M, 0x86}, {M, 0x87}, {M, 0x88}, {M, 0xFF}}},
        DecodeCase{"Overlong", "\xc0\x80", {}, {{M, 0xC0}, {M, 0x80}}},
        DecodeCase{"OverlongThree", "\xe0\x80\xaf", {}, {{M, 0xE0}, {M, 0x80}, {M, 0xAF}}},
        DecodeCase{
            "OverlongFour", "\xf0\x80\x80\xaf", {}, {{M, 0xF0}, {M, 0x80}, {M, 0x80}, {M, 0xAF}}},
        DecodeCase{"Surrogate", "\xed\xa0\x80", {}, {{M, 0xED}, {M, 0xA0}, {M, 0x80}}},
        DecodeCase{
            "BeyondUnicode", "\xf4\x90\x80\x80", {}, {{M, 0xF4}, {M, 0x90}, {M, 0x80}, {M, 0x80}}}),
    [](const auto& p) { return std::string(p.param.name); });

// The second byte of ق ن ه و is a hot key's value; inside a sequence it is never one.
TEST_F(TypingTest, QafNoonHehWawNeverActAsHotKeys) {
  attachuser(1, 1);
  setkeyboards(table, kUserVt, "xx", "yy");
  sim.clearCalls();
  struct Letter {
    uint32_t cp;
    char cp1256;
  };
  for (Letter l : {Letter{0x0642, '\xde'}, Letter{0x0646, '\xe4'}, Letter{0x0647, '\xe5'},
                   Letter{0x0648, '\xe6'}}) {
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += utf8(l.cp);
    const std::string before = sim.injected(kUserVt);
    type(ten);
    EXPECT_EQ(sim.injected(kUserVt).substr(before.size()), std::string(10, l.cp1256)) << l.cp;
  }
  EXPECT_EQ(table.snapshot().bidi, 1);
  EXPECT_EQ(table.snapshot().direction, 1);
  EXPECT_EQ(m().keys.typing.rtlTyping, 0);
  EXPECT_TRUE(sim.loadedKeymaps().empty());
}

TEST_F(TypingTest, MetaBytesOutsideSequencesAreHotKeysOrForwarded) {
  attachuser(1, 1);
  type("\x82");  // Alt+Ctrl+B
  EXPECT_EQ(table.snapshot().bidi, 0);
  type("\x86");  // Alt+Ctrl+F
  EXPECT_EQ(table.snapshot().direction, 0);
  type("\x87");  // Alt+Ctrl+G
  EXPECT_EQ(m().keys.typing.rtlTyping, 1);
  type("\x87");
  // Alt+b for readline, and an Alt key above the hot keys: forwarded as they came.
  type(
      "\xe2"
      "\xe6");
  EXPECT_EQ(sim.injected(kUserVt), "\xe2\xe6");
}

// --- The console's set.

struct ConvertCase {
  uint32_t cp;
  std::string cp1256, iso88596, isiri3342;  // "" when the set cannot hold it
};

TEST(ConvertTest, CharactersInEachSetWithPersianFallbacks) {
  const ConvertCase cases[] = {
      {'a', "a", "a", "a"},
      {0x0634, "\xd4", "\xd4", "\xd1"},  // ش
      {0x0628, "\xc8", "\xc8", "\xc3"},  // ب
      {0x06CC, "\xed", "\xea", "\xe1"},  // ی: Arabic yeh where it is missing
      {0x064A, "\xed", "\xea", "\xfe"},  // ي
      {0x06A9, "\x98", "\xe3", "\xda"},  // ک: kaf in ISO-8859-6
      {0x06F4, "4", "4", "\xb4"},        // ۴: the set's digit
      {0x0664, "4", "4", "\xb4"},        // ٤
      {0x200C, "\x9d", "", "\xa1"},      // ZWNJ where the set has it
      {0x067E, "\x81", "", "\xc4"},      // پ
      {0x00E9, "\xe9", "", ""},          // é
      {0x20AC, "\x80", "", ""},          // €
      {0x1F600, "", "", ""},
  };
  for (const ConvertCase& c : cases) {
    const std::pair<int, std::string> sets[] = {{kCharsetCp1256, c.cp1256},
                                                {kCharsetIso88596, c.iso88596},
                                                {kCharsetIsiri3342, c.isiri3342},
                                                {0, c.iso88596}};
    for (const auto& [charset, want] : sets) {
      unsigned char out[4];
      int n = encodechar(c.cp, charset, 0, out);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), want)
          << std::hex << c.cp << " in set " << std::dec << charset;
    }
  }
}

// A Unicode console takes the characters in UTF-8, one cursor step each.
TEST_F(TypingTest, UnicodeConsoleTakesUtf8) {
  attachuser(0, 0, kCharsetIso88596);
  table.setunicode(kUserVt, 1);
  m().keys.typing.rtlTyping = 1;
  // پ, ZWNJ, ی, fatha (a combining mark), a character beyond the BMP, a.
  type(
      "\xd9\xbe\xe2\x80\x8c\xdb\x8c\xd9\x8e\xf0\x9f\x98\x80"
      "a");
  const std::string left = "\x1b[D";
  EXPECT_EQ(sim.injected(kUserVt), "\xd9\xbe" + left + "\xe2\x80\x8c\xdb\x8c" + left + "\xd9\x8e" +
                                       "\xf0\x9f\x98\x80" + left + "a" + left);
  EXPECT_EQ(sim.output(kOwnVt), "");
}

// What a key queues is read at once, however much there is, and goes out under a privilege
// bracket a run of injected bytes: a burst that overflowed the own VT at a byte and two id
// changes a key.
TEST_F(TypingTest, ABurstIsReadAtOnceAndInjectedUnderABracketARun) {
  attachuser(0, 0, kCharsetCp1256);
  std::string burst;
  for (int i = 0; i < 3072; ++i) burst.push_back(static_cast<char>('a' + i % 26));
  sim.typeKeys(kOwnVt, burst);
  sim.clearCalls();
  EXPECT_TRUE(handlekey(m(), 0));
  EXPECT_EQ(sim.injected(kUserVt), burst);
  EXPECT_EQ(sim.count("read"), 1);
  int raised = 0;
  for (const SimCall& c : sim.calls("seteffective")) raised += c.arg == 0;
  EXPECT_EQ(raised, 3072 / kInjectRun);
  for (const SimCall& c : sim.calls("ioctl", TIOCSTI)) ASSERT_EQ(c.euid, 0u);
  EXPECT_EQ(sim.geteuid(), kUser);
}

// TIOCSTI drops what does not fit in the user console's input: the keys wait for room its
// program makes, in order, and the own VT keeps what comes meanwhile.
TEST_F(TypingTest, KeysWaitForRoomInTheUserConsole) {
  attachuser(0, 0, kCharsetCp1256);
  rawinput(kUserVt);
  sim.holdInput(kUserVt, true);
  std::string burst;
  for (int i = 0; i < 9216; ++i) burst.push_back(static_cast<char>('a' + i % 26));
  sim.typeKeys(kOwnVt, burst.substr(0, 3072));
  EXPECT_TRUE(handlekey(m(), 0));
  sim.typeKeys(kOwnVt, burst.substr(3072));
  EXPECT_TRUE(handlekey(m(), 0));
  EXPECT_EQ(sim.injected(kUserVt), burst.substr(0, SimConsole::kInputBuffer));
  EXPECT_TRUE(keyswaiting(m().keys));
  for (int turn = 0; turn < 8 && sim.injected(kUserVt).size() < burst.size(); ++turn) {
    sim.readInput(kUserVt, 2000);
    handlekey(m(), 0);
  }
  EXPECT_EQ(sim.injected(kUserVt), burst);
  EXPECT_EQ(sim.vtState(kUserVt).dropped, 0);
  EXPECT_FALSE(keyswaiting(m().keys));

  // What waits for a console the mirror has left does not go to the next one.
  sim.typeKeys(kOwnVt, burst.substr(0, 5000));
  handlekey(m(), 0);
  ASSERT_TRUE(keyswaiting(m().keys));
  sim.allocate(3);
  m().user.close();
  sim.setThreadEuid(0);
  char path[32];
  ASSERT_EQ(m().user.open(3, path), 0);
  sim.setThreadEuid(kUser);
  handlekey(m(), 0);
  EXPECT_EQ(sim.injected(3), "");
  EXPECT_FALSE(keyswaiting(m().keys));
}

// A program pushing keys into the own VT with TIOCSTI while they are injected, faster
// than the injection: the own VT's input (4095 bytes) drops what does not fit, so it is
// read again between runs of injection, however slow each byte's. Nothing is lost on
// either side, in order, whether the user console's program reads at once or late.
TEST_F(TypingTest, KeysPushedDuringTheInjectionAreReadBeforeTheOwnVtOverflows) {
  attachuser(0, 0, kCharsetCp1256);
  rawinput(kUserVt);
  const struct {
    const char* name;
    int perInjection;  // the writer's bytes for each byte injected
    bool late;         // the user console's program reads 4 KB a turn
    long long cost;    // the microseconds of each TIOCSTI
  } cases[] = {{"TwiceAsFast", 2, false, 0},
               {"EightTimesAsFast", 8, false, 0},
               {"ReadingLate", 8, true, 0},
               {"InjectionWakingTheReader", 40, false, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.setStiCost(c.cost);
    std::string burst;
    for (int i = 0; i < 9216; ++i)
      burst.push_back(static_cast<char>('a' + (i * 7 + i / 3072) % 26));
    const size_t before = sim.injected(kUserVt).size();
    sim.holdInput(kUserVt, c.late);
    sim.pushKeys(kOwnVt, burst.substr(0, 3072));
    sim.pushWhileInjecting(kOwnVt, burst.substr(3072), c.perInjection);
    for (int turn = 0; turn < 20 && sim.injected(kUserVt).size() < before + burst.size(); ++turn) {
      handlekey(m(), 0);
      sim.readInput(kUserVt, SimConsole::kInputBuffer);
    }
    const std::string got = sim.injected(kUserVt).substr(before);
    EXPECT_EQ(got.size(), burst.size());
    EXPECT_EQ(std::mismatch(got.begin(), got.end(), burst.begin(), burst.end()).first - got.begin(),
              static_cast<long>(std::min(got.size(), burst.size())))
        << "the first byte that differs";
    EXPECT_EQ(sim.vtState(kOwnVt).dropped, 0);
    EXPECT_EQ(sim.vtState(kUserVt).dropped, 0);
    EXPECT_FALSE(keyswaiting(m().keys));
  }
}

// A paste into a program that reads whole lines (canonical mode), late. TIOCINQ counts
// only the complete lines there, so the line being typed is counted here: every line
// arrives whole and nothing is dropped. A line longer than the input holds keeps what n_tty
// keeps of one typed by hand, and the lines after it still come.
TEST_F(TypingTest, APasteIntoALineReadingProgramLosesNothing) {
  attachuser(0, 0, kCharsetCp1256);
  sim.holdInput(kUserVt, true);
  auto deliver = [this](const std::string& keys) {
    const size_t before = sim.injected(kUserVt).size();
    sim.typeKeys(kOwnVt, keys);
    for (int turn = 0; turn < 20; ++turn) {
      handlekey(m(), 0);
      sim.readInput(kUserVt, SimConsole::kInputBuffer);
    }
    EXPECT_FALSE(keyswaiting(m().keys));
    return sim.injected(kUserVt).substr(before);
  };
  std::string paste;
  for (int line = 0; line < 144; ++line) {
    for (int i = 0; i < 63; ++i) paste.push_back(static_cast<char>('a' + (line * 7 + i) % 26));
    paste.push_back('\r');  // Enter
  }
  EXPECT_TRUE(deliver(paste) == paste);
  EXPECT_EQ(sim.vtState(kUserVt).dropped, 0);

  const std::string got = deliver(std::string(5000, 'x') + "\rnext\r");
  const size_t end = got.find('\r');
  EXPECT_EQ(got.substr(std::min(end, got.size())), "\rnext\r");
  EXPECT_EQ(got.find_first_not_of('x'), end);
  EXPECT_GE(end, 4000u);
}

// Escape is a key of its own, whether the next key comes in the same read or later; only
// a string the kernel queues for one key passes whole. A string cut by the end of a read
// is waited for.
TEST_F(TypingTest, EscapeAloneAndFunctionKeyStringsInTheLayout) {
  usbase();
  attachuser(0, 0, kCharsetCp1256);
  setkeyboards(table, kUserVt, "ir", "us");
  struct Case {
    const char* name;
    std::string typed;
    std::string late;  // typed while the keyboard waits for the rest
    std::string want;
  } cases[] = {
      {"EscapeThenLetterInOneRead",
       "\x1b"
       "a",
       "", "\x1b\xd4"},
      // ESC O begins the application mode's strings, but with nothing after it is two keys:
      // Escape, and Shift+o (] in ir).
      {"EscapeThenOInOneRead", "\x1bO", "", "\x1b]"},
      {"EscapeThenOWhileWaiting", "\x1b", "O", "\x1b]"},
      {"Left", "\x1b[D", "", "\x1b[D"},
      {"LeftThenLetter", "\x1b[Da", "", "\x1b[D\xd4"},
      {"ApplicationCursorUp", "\x1bOA", "", "\x1bOA"},
      {"F6CutByTheRead", "\x1b[1", "7~", "\x1b[17~"},
      {"F1", "\x1b[[A", "", "\x1b[[A"},
      {"NotAKeyString", "\x1b[1x", "", "\x1b[1\xd8"},  // ESC, then [ 1 x as typed (x: ط)
  };
  for (const Case& c : cases) {
    const size_t before = sim.injected(kUserVt).size();
    bool late = false;
    sim.setHook([&](SimConsole& s, const SimCall& call) {
      if (call.name == "waitreadable" && call.arg == kContinuationUsec && !late) {
        s.typeKeys(kOwnVt, c.late);
        late = true;
      }
    });
    type(c.typed);
    sim.setHook(nullptr);
    EXPECT_EQ(sim.injected(kUserVt).substr(before), c.want) << c.name;
  }
  // Escape typed, and a letter typed after the keyboard took it.
  const size_t before = sim.injected(kUserVt).size();
  type("\x1b");
  type("a");
  EXPECT_EQ(sim.injected(kUserVt).substr(before), "\x1b\xd4");
}

// In the own VT's meta-bit mode Alt with a key is its byte plus 128, outside any sequence:
// forwarded as it came in every layout, or a hot key.
TEST_F(TypingTest, AltKeysInTheMetaBitMode) {
  usbase();
  attachuser(1, 0, kCharsetCp1256);
  setkeyboards(table, kUserVt, "ir", "us");
  type("\xe1");  // Alt+a
  type(
      "\xdb"
      "\xd8\xb4");   // Alt+[, then ش typed before the keyboard read
  type("\xe1\x82");  // Alt+a, then Alt+Ctrl+B in the same read
  EXPECT_EQ(sim.injected(kUserVt), "\xe1\xdb\xd4\xe1");
  EXPECT_EQ(table.snapshot().bidi, 0);
}

TEST_F(TypingTest, WhatTheSetLacksRingsTheBellAndInjectsNothing) {
  attachuser(0, 0, kCharsetIso88596);
  type(utf8(0x067E) + utf8(0x200C) + utf8(0x1F600));  // پ, ZWNJ, an emoji
  EXPECT_EQ(sim.injected(kUserVt), "");
  EXPECT_EQ(sim.output(kOwnVt), "\a\a\a");
  EXPECT_EQ(sim.count("ioctl", TIOCSTI), 0);
  type(utf8(0x0634) + "a");  // typing goes on
  EXPECT_EQ(sim.injected(kUserVt),
            "\xd4"
            "a");
}

TEST_F(TypingTest, RightToLeftTypingStepsOncePerCharacter) {
  attachuser(0, 0, kCharsetCp1256);
  m().keys.typing.rtlTyping = 1;
  type(utf8(0x0634) + utf8(0x200C) + "a");
  const std::string left = "\x1b[D";
  // ZWNJ (0x9d in CP1256) takes no cell and no step.
  EXPECT_EQ(sim.injected(kUserVt), "\xd4" + left + "\x9d" + "a" + left);
}

// --- Layouts.

TEST_F(TypingTest, BuiltLayoutsHoldTheStandardPersianKeys) {
  for (const char* name : {"ir", "ara", "us"}) {
    Layout l;
    char why[300] = "";
    EXPECT_EQ(readlayout(name, &l, why, sizeof why), 0) << name << ": " << why;
    EXPECT_STREQ(l.name, name);
  }
  Layout ir;
  char why[300];
  ASSERT_EQ(readlayout("ir", &ir, why, sizeof why), 0);
  // a s d f on ISIRI 9147: ش س ی ب; ZWNJ on Shift+Space (key 57) and Shift+n's neighbour.
  EXPECT_EQ(ir.keys[30][0], 0x0634u);
  EXPECT_EQ(ir.keys[31][0], 0x0633u);
  EXPECT_EQ(ir.keys[32][0], 0x06CCu);
  EXPECT_EQ(ir.keys[33][0], 0x0628u);
  EXPECT_EQ(ir.keys[48][1], 0x200Cu);
  EXPECT_EQ(ir.keys[57][1], 0x200Cu);
  EXPECT_TRUE(shippedlayout("ir"));
  for (const char* bad : {"", "-ir", "../ir", "ir/", "fa", "i r"})
    EXPECT_FALSE(shippedlayout(bad)) << bad;
}

TEST_F(TypingTest, KeymapHotKeySwitchesShippedLayoutsWithoutTheLoader) {
  usbase();
  attachuser(0, 0, kCharsetCp1256);
  setkeyboards(table, kUserVt, "us", "ir");
  type("asdf");
  type(bytes({kKeyKeymap}));
  type("asdf");
  type(bytes({kKeyKeymap}));
  type("asdf");
  EXPECT_EQ(sim.injected(kUserVt),
            "asdf\xd4\xd3\xed\xc8"
            "asdf");
  EXPECT_TRUE(sim.loadedKeymaps().empty());
  // The kernel's keymap is read, never written.
  EXPECT_GT(sim.count("ioctl", KDGKBENT), 0);
  EXPECT_EQ(sim.count("ioctl", KDSKBENT), 0);
  for (const SimCall& c : sim.calls("ioctl", KDGKBENT)) EXPECT_EQ(c.vt, kOwnVt);
}

TEST_F(TypingTest, HotKeysWorkInEveryLayout) {
  usbase();
  attachuser(0, 1, kCharsetCp1256);
  setkeyboards(table, kUserVt, "ir", "us");
  for (int round = 0; round < 2; ++round) {
    type(bytes({kKeyBidi}));
    EXPECT_EQ(table.snapshot().bidi, 1);
    type(bytes({kKeyBidi}));
    EXPECT_EQ(table.snapshot().bidi, 0);
    type(bytes({kKeyDirection}));
    EXPECT_EQ(table.snapshot().direction, 0);
    type(bytes({kKeyDirection}));
    EXPECT_EQ(table.snapshot().direction, 1);
    type(bytes({kKeyTyping, kKeyTyping}));
    EXPECT_EQ(m().keys.typing.rtlTyping, 0);
    type(bytes({kKeyKeymap}));
  }
  EXPECT_EQ(table.record(table.index(kUserVt)).activeKeymap, 0);
  EXPECT_EQ(sim.injected(kUserVt), "");
}

// A layout goes by physical key: over a French keymap, the key right of Tab types what
// it does on the layout, though the kernel gives 'a' there.
TEST_F(TypingTest, LayoutFollowsThePhysicalKeyOverAFrenchBase) {
  frenchbase();
  attachuser(0, 0, kCharsetCp1256);
  setkeyboards(table, kUserVt, "ir", "us");
  struct Case {
    std::string typed;  // what the French keymap gives
    std::string want;   // CP1256
  } cases[] = {
      {"a", "\xd6"},      // key 16: ض
      {"q", "\xd4"},      // key 30: ش
      {"A", "\xfa"},      // Shift+16: sukun
      {utf8(0xE9), "2"},  // key 3 typed é; the layout has ۲ there
      {" ", " "},         // the space bar is the layout's space too
      {"\r", "\r"},       // controls pass as they are
      {"1", "1"},         // no key of the French map types it: as typed
  };
  for (const Case& c : cases) {
    const std::string before = sim.injected(kUserVt);
    type(c.typed);
    EXPECT_EQ(sim.injected(kUserVt).substr(before.size()), c.want) << c.typed;
  }
  type(bytes({kKeyKeymap}));  // us over the French base: the keys of a US keyboard
  const std::string before = sim.injected(kUserVt);
  type("aqzw");
  EXPECT_EQ(sim.injected(kUserVt).substr(before.size()), "qawz");
}

// In the 8-bit keyboard mode the kernel hides its Unicode entries; the daemon reads the
// keymap on its own VT, which is in Unicode mode.
// Space types a space at every level of the kernel's map, and 1 at plain and AltGr: the
// shift state at the read says which level was pressed. The kernel gives it only to a
// process with CAP_SYS_ADMIN for a terminal that is not its own: asked with privileges, once
// per read. Where it cannot be had, the lowest level is taken.
TEST_F(TypingTest, TheShiftStateTellsLevelsThatTypeTheSameCharacter) {
  usbase();
  attachuser(0, 0, kCharsetCp1256);
  setkeyboards(table, kUserVt, "ir", "us");
  struct Case {
    const char* name;
    int shift;
    std::string typed;
    std::string cp1256, utf8;
  } cases[] = {
      {"Space", 0, " ", " ", " "},
      {"ShiftSpaceIsZwnj", 1 << KG_SHIFT, " ", "\x9d", "\xe2\x80\x8c"},
      {"AltGrSpaceIsNoBreakSpace", 1 << KG_ALTGR, " ", "\xa0", "\xc2\xa0"},
      {"Digit", 0, "1", "1", "\xdb\xb1"},            // ۱, a 1 in CP1256
      {"AltGrDigit", 1 << KG_ALTGR, "1", "`", "`"},  // the level-3 grave
      {"ShiftAltGrDigit", (1 << KG_SHIFT) | (1 << KG_ALTGR), "!", "1", "1"},
      {"ShiftLeftAlone", 1 << KG_SHIFTL, " ", " ", " "},  // not a level of the map
      // A: Shift or Shift+AltGr; with AltGr alone held, the lower (ؤ).
      {"StateThatFitsNoLevel", 1 << KG_ALTGR, "A", "\xc4", "\xd8\xa4"},
  };
  for (int unicode : {0, 1}) {
    table.setunicode(kUserVt, unicode);
    for (const Case& c : cases) {
      sim.setShiftState(c.shift);
      const size_t before = sim.injected(kUserVt).size();
      type(c.typed);
      EXPECT_EQ(sim.injected(kUserVt).substr(before), unicode ? c.utf8 : c.cp1256)
          << c.name << (unicode ? " in UTF-8" : " in CP1256");
    }
  }
  for (const SimCall& c : sim.calls("ioctl", TIOCLINUX)) {
    EXPECT_EQ(c.euid, 0u);
    EXPECT_EQ(c.arg, TIOCL_GETSHIFTSTATE);
  }
  EXPECT_EQ(sim.geteuid(), kUser);

  // Once for the keys of a read, and not at all for a character one level types.
  sim.setKeymapEntry(0, 40, K(KT_LATIN, '\''));
  table.keymaps().kernelkeymapchanged();
  sim.setShiftState(1 << KG_SHIFT);
  sim.clearCalls();
  type("  ");
  type("'");
  EXPECT_EQ(sim.count("ioctl", TIOCLINUX), 1);
  EXPECT_EQ(sim.injected(kUserVt).substr(sim.injected(kUserVt).size() - 8),
            "\xe2\x80\x8c\xe2\x80\x8c\xda\xaf");  // ZWNJ ZWNJ گ

  // No shift state: the lowest level that types the character.
  sim.failRequest(TIOCLINUX, EPERM);
  table.setunicode(kUserVt, 1);
  const size_t before = sim.injected(kUserVt).size();
  type(" 1!");
  EXPECT_EQ(sim.injected(kUserVt).substr(before), " \xdb\xb1!");
}

// A level the layout leaves empty types what the kernel's map gives there.
TEST_F(TypingTest, AnEmptyLevelTypesWhatTheKernelGives) {
  usbase();
  writelayout("half", "vizo-layout 1 half\nkey 30 0634 - - -\nend 1\n");
  attachuser(0, 0, kCharsetCp1256);
  setkeyboards(table, kUserVt, "half", "us");
  sim.setShiftState(1 << KG_SHIFT);
  type("A");
  sim.setShiftState(0);
  type("as");
  EXPECT_EQ(sim.injected(kUserVt), "A\xd4s");
}

TEST_F(TypingTest, UnicodeEntriesReadAsHolesOutsideUnicodeMode) {
  frenchbase();
  sim.setKbMode(kOwnVt, K_XLATE);
  attachuser(0, 0, kCharsetCp1256);
  setkeyboards(table, kUserVt, "ir", "us");
  type(utf8(0xE9));
  EXPECT_EQ(sim.injected(kUserVt), "\xe9");  // é not found in the keymap: as typed
}

struct LayoutFileCase {
  const char* name;
  std::string text;
  const char* why;  // nullptr: parses
};

TEST(LayoutFileTest, DamagedFilesAreRefusedWithTheLine) {
  const std::string head = "# comment\nvizo-layout 1 t\n";
  const LayoutFileCase cases[] = {
      {"Good", head + "key 30 0634 0624 - -\nkey 31 0633 - - -\nend 2\n", nullptr},
      {"Crlf", "vizo-layout 1 t\r\nkey 30 0634 - - -\r\nend 1\r\n", nullptr},
      {"Empty", "", "the file is empty"},
      {"NoHeader", "key 30 0634 - - -\nend 1\n", "line 1: not a Vizo layout"},
      {"Truncated", head + "key 30 0634 0624 - -\nkey 31 06", "line 4: expected"},
      {"NoEnd", head + "key 30 0634 0624 - -\n", "truncated"},
      {"CountWrong", head + "key 30 0634 - - -\nend 2\n", "line 4: the key count"},
      {"BadHex", head + "key 30 06zz - - -\nend 1\n", "line 3: a character"},
      {"Control", head + "key 30 001b - - -\nend 1\n", "line 3: a character"},
      {"Surrogate", head + "key 30 d800 - - -\nend 1\n", "line 3: a character"},
      {"CodeTooBig", head + "key 200 0634 - - -\nend 1\n", "line 3: the key code"},
      {"Twice", head + "key 30 0634 - - -\nkey 30 0634 - - -\nend 2\n",
       "line 4: the key is given twice"},
      {"FewFields", head + "key 30 0634\nend 1\n", "line 3: expected"},
      {"AfterEnd", head + "key 30 0634 - - -\nend 1\nkey 31 0633 - - -\n",
       "line 5: text after the end"},
      {"Binary", head + std::string("key 30 \0", 8), "not a text file"},
  };
  for (const LayoutFileCase& c : cases) {
    Layout l;
    char why[300] = "";
    int r = parselayout(c.text.data(), c.text.size(), &l, why, sizeof why);
    if (c.why == nullptr) {
      EXPECT_EQ(r, 0) << c.name << ": " << why;
      EXPECT_EQ(l.keys[30][0], 0x0634u) << c.name;
    } else {
      EXPECT_EQ(r, -1) << c.name;
      EXPECT_NE(std::string(why).find(c.why), std::string::npos) << c.name << ": " << why;
    }
  }
}

TEST_F(TypingTest, DamagedOrUnknownLayoutLeavesTypingOnTheCurrentOne) {
  usbase();
  const std::string ir = readfile(dir + "/ir.layout");
  writelayout("cut", ir.substr(0, ir.size() / 2));
  writelayout("junk",
              "\x7f"
              "ELF\x02\x01");
  attachuser(0, 0, kCharsetCp1256);
  setkeyboards(table, kUserVt, "ir", "cut");
  type("a");
  keepmessages();
  type(bytes({kKeyKeymap}));
  const std::string said = kepterr();
  EXPECT_EQ(said.rfind("vizo: layout cut cannot be used: " + dir + "/cut.layout: ", 0), 0u) << said;
  EXPECT_NE(said.find("; typing stays on the current layout\n"), std::string::npos) << said;
  type("a");
  EXPECT_EQ(sim.injected(kUserVt), "\xd4\xd4");

  // Not a layout at all, then a name that is no shipped layout and that the loader fails.
  sim.setLoaderResult(1, 0, "cannot open file nosuch\n");
  keepmessages();
  setkeyboards(table, kUserVt, "nosuch", "junk");  // the second is in force: loaded at once
  type(bytes({kKeyKeymap}));
  const std::string more = kepterr();
  EXPECT_NE(more.find("vizo: layout junk cannot be used: " + dir + "/junk.layout: "),
            std::string::npos)
      << more;
  EXPECT_NE(more.find("vizo: loadkeys nosuch failed (status 1): cannot open file nosuch;"),
            std::string::npos)
      << more;
  type("a");
  EXPECT_EQ(sim.injected(kUserVt), "\xd4\xd4\xd4");
  EXPECT_EQ(sim.loadedKeymaps(), std::vector<std::string>{"nosuch"});
}

}  // namespace
