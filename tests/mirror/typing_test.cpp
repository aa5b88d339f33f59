// Typing on the mirror while the kernel's keymap translates the keys: UTF-8 keys and meta
// bytes, Alt as the user console sends it, and the conversion to the console's set.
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
#include "vizo/utf8.h"

using namespace vizo;
using namespace vizo::core;

namespace {

class TypingTest : public MirrorTest {
 protected:
  void type(const std::string& keys) {
    sim.typeKeys(kOwnVt, keys);
    for (size_t i = 0; i < keys.size(); ++i) handlekey(m(), 0);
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
        DecodeCase{"TwoBytes",
                   utf8::encoded(0x0634) + utf8::encoded(0x0646),
                   {},
                   {{C, 0x0634}, {C, 0x0646}}},
        DecodeCase{"ThreeAndFour",
                   utf8::encoded(0x200C) + utf8::encoded(0x1F600),
                   {},
                   {{C, 0x200C}, {C, 0x1F600}}},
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

// The second byte of ق ن ه و and of the kasra is a hot key's value; inside a sequence it is
// never one.
TEST_F(TypingTest, LettersEndingInAHotKeysByteNeverActAsHotKeys) {
  attachuser(1, 1);
  setkeyboards(table, kUserVt, "xx", "yy");
  sim.clearCalls();
  struct Letter {
    uint32_t cp;
    char cp1256;
  };
  for (Letter l : {Letter{0x0642, '\xde'}, Letter{0x0646, '\xe4'}, Letter{0x0647, '\xe5'},
                   Letter{0x0648, '\xe6'}, Letter{0x0650, '\xf6'}}) {
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += utf8::encoded(l.cp);
    const std::string before = sim.injected(kUserVt);
    type(ten);
    EXPECT_EQ(sim.injected(kUserVt).substr(before.size()), std::string(10, l.cp1256)) << l.cp;
  }
  EXPECT_EQ(table.snapshot().bidi, 1);
  EXPECT_EQ(table.snapshot().direction, 1);
  EXPECT_EQ(table.snapshot().paragraph, kParagraphAuto);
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
  type("\x90");  // Alt+Ctrl+P
  EXPECT_EQ(table.snapshot().paragraph, kParagraphLtr);
  // Alt+b for readline, and an Alt key above the hot keys: as the user console's own
  // keyboard sends Alt, ESC first (Debian's mode, and the kernel's) or the meta bit.
  type(
      "\xe2"
      "\xe6");
  EXPECT_EQ(sim.injected(kUserVt),
            "\x1b"
            "b"
            "\x1b"
            "f");
  raisepriv();
  ASSERT_EQ(sim.ioctl(m().user.tty(), KDSKBMETA, reinterpret_cast<void*>(K_METABIT)), 0);
  droppriv();
  type(
      "\xe2"
      "\xe6");
  EXPECT_EQ(sim.injected(kUserVt),
            "\x1b"
            "b"
            "\x1b"
            "f"
            "\xe2\xe6");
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
      unsigned char out[utf8::kMaxLength];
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
TEST_F(TypingTest, EscapeAloneAndFunctionKeyStrings) {
  attachuser(0, 0, kCharsetCp1256);
  struct Case {
    const char* name;
    std::string typed;
    std::string late;  // typed while the keyboard waits for the rest
    std::string want;
  } cases[] = {
      {"EscapeThenLetterInOneRead",
       "\x1b"
       "a",
       "",
       "\x1b"
       "a"},
      // ESC O begins the application mode's strings, but with nothing after it is two keys.
      {"EscapeThenOInOneRead", "\x1bO", "", "\x1bO"},
      {"EscapeThenOWhileWaiting", "\x1b", "O", "\x1bO"},
      {"Left", "\x1b[D", "", "\x1b[D"},
      {"LeftThenLetter", "\x1b[D\xd8\xb4", "", "\x1b[D\xd4"},
      {"ApplicationCursorUp", "\x1bOA", "", "\x1bOA"},
      {"F6CutByTheRead", "\x1b[1", "7~", "\x1b[17~"},
      {"F1", "\x1b[[A", "", "\x1b[[A"},
      {"NotAKeyString", "\x1b[1x", "", "\x1b[1x"},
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
  EXPECT_EQ(sim.injected(kUserVt).substr(before),
            "\x1b"
            "a");
}

// Alt with a key arrives in the own VT's meta-bit mode as its byte plus 128, outside any
// sequence: a hot key, or Alt as the user console sends it.
TEST_F(TypingTest, AltKeysInEveryMetaModeOfTheUserConsole) {
  attachuser(1, 0, kCharsetCp1256);
  type("\xe1");  // Alt+a
  type(
      "\xdb"
      "\xd8\xb4");   // Alt+[, then ش typed before the keyboard read
  type("\xe1\x82");  // Alt+a, then Alt+Ctrl+B in the same read
  EXPECT_EQ(sim.injected(kUserVt),
            "\x1b"
            "a"
            "\x1b[\xd4\x1b"
            "a");
  EXPECT_EQ(table.snapshot().bidi, 0);
}

TEST_F(TypingTest, WhatTheSetLacksRingsTheBellAndInjectsNothing) {
  attachuser(0, 0, kCharsetCp1256);
  type(utf8::encoded(0x0654));  // hamza above, the ezafe of خانهٔ: CP1256 has none
  EXPECT_EQ(sim.injected(kUserVt), "");
  EXPECT_EQ(sim.output(kOwnVt), "\a");
  table.setbidi(kUserVt, 0, kCharsetIso88596);
  type(utf8::encoded(0x067E) + utf8::encoded(0x200C) +
       utf8::encoded(0x1F600));  // پ, ZWNJ, an emoji
  EXPECT_EQ(sim.injected(kUserVt), "");
  EXPECT_EQ(sim.output(kOwnVt), "\a\a\a\a");
  EXPECT_EQ(sim.count("ioctl", TIOCSTI), 0);
  type(utf8::encoded(0x0634) + "a");  // typing goes on
  EXPECT_EQ(sim.injected(kUserVt),
            "\xd4"
            "a");
}

TEST_F(TypingTest, RightToLeftTypingStepsOncePerCharacter) {
  attachuser(0, 0, kCharsetCp1256);
  m().keys.typing.rtlTyping = 1;
  type(utf8::encoded(0x0634) + utf8::encoded(0x200C) + "a");
  const std::string left = "\x1b[D";
  // ZWNJ (0x9d in CP1256) takes no cell and no step.
  EXPECT_EQ(sim.injected(kUserVt), "\xd4" + left + "\x9d" + "a" + left);
}

}  // namespace
