// Keys typed on the own VT: what reaches the user console, the hot keys, the typing mode
// and the injection's recovery.
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "vizo/messages.h"

using namespace vizo;

namespace {

// The tests queue bytes on the own VT's simulated keyboard and run the key handler once for each,
// then look at what was injected into the user console, at the typing state and at the record of
// device calls. An ordinary key goes out through TIOCSTI on the user console's terminal, while a
// hot key is acted on and stops there. The typing state lives in the mirror between calls, so a
// sequence such as ESC [ A is followed across three separate calls. The later tests make the
// injection fail and follow the reopening of the devices, or the giving up of a lost console.
class KeysTest : public MirrorTest {
 protected:
  // Types the bytes on the own VT and lets handlekey take each of them.
  void type(const std::string& keys) {
    // The whole string is queued before the first byte is handled, so each call must take exactly
    // one byte; a call that read more would leave the later ones nothing.
    sim.typeKeys(kOwnVt, keys);
    for (size_t i = 0; i < keys.size(); ++i) handlekey(m(), 0);
  }
};

// One run of the typing mode: the state before, the bytes typed, and the exact bytes and countdown
// that must come out.
struct TypingCase {
  const char* name;
  int rtlTyping;
  // How many bytes after an Escape are still to go out bare. ESC sets it to 3, so in ESC a b c d
  // the letters a, b and c bring it to 0 and d is the first one followed by a cursor-left.
  int countdownBefore;
  std::string keys;
  std::string injected;
  int countdownAfter;
};

class TypingModeTest : public KeysTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(TypingModeTest, ForwardsWithCursorLeftAfterPrintables) {
  const TypingCase& c = GetParam();
  // Meta bytes as they came: the user console's keyboard sends Alt with the meta bit.
  raisepriv();
  ASSERT_EQ(sim.ioctl(m().user.tty(), KDSKBMETA, reinterpret_cast<void*>(K_METABIT)), 0);
  droppriv();
  m().keys.typing.rtlTyping = c.rtlTyping;
  m().keys.typing.escCountdown = c.countdownBefore;
  type(c.keys);
  EXPECT_EQ(sim.injected(kUserVt), c.injected);
  EXPECT_EQ(m().keys.typing.escCountdown, c.countdownAfter);
  EXPECT_EQ(m().keys.typing.rtlTyping, c.rtlTyping);
}

// What a terminal sends for the left arrow. Sent after a printable byte, it puts the cursor back
// before that character, so that the next one typed lands to its left.
const std::string kLeft = "\x1b[D";

// Bytes 127 and 161 are followed by a step, while 31, 150 and 160 are not. A second ESC starts the
// count over, so ESC ESC x y z w steps only after w. The Escape literals before "abcd" are split
// because a hex escape would swallow those letters as further digits. The case names become test
// names, so they must be unique and hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Keys, TypingModeTest,
    ::testing::Values(
        TypingCase{"OffLetter", 0, 0, "a", "a", 0},
        TypingCase{"OffEscKeepsCountdown", 0, 2, "\x1b", "\x1b", 2},
        TypingCase{"OffControlBytes", 0, 0, bytes({3, 13, 0, 255}), bytes({3, 13, 0, 255}), 0},
        TypingCase{"OnLetter", 1, 0, "a", "a" + kLeft, 0},
        TypingCase{"OnDelete127", 1, 0, bytes({127}), bytes({127}) + kLeft, 0},
        TypingCase{"On160Bare", 1, 0, bytes({160}), bytes({160}), 0},
        TypingCase{"On161", 1, 0, bytes({161}), bytes({161}) + kLeft, 0},
        TypingCase{"On31Bare", 1, 0, bytes({31}), bytes({31}), 0},
        TypingCase{"OnEnterBare", 1, 0, "\r", "\r", 0},
        // Up (ESC [ A) is one key: it goes out bare, and the next printable steps.
        TypingCase{"OnCursorUp", 1, 2, "\x1b[Abc", "\x1b[Ab" + kLeft + "c" + kLeft, 0},
        // Escape alone counts three bytes out bare.
        TypingCase{"OnLoneEscCounts", 1, 0,
                   "\x1b"
                   "abcd",
                   "\x1b"
                   "abcd" +
                       kLeft,
                   0},
        TypingCase{"OnFourByteSequence", 1, 0, "\x1b[[Aa", "\x1b[[Aa" + kLeft, 0},
        TypingCase{"OnEscEscRestarts", 1, 0, "\x1b\x1bxyzw", "\x1b\x1bxyzw" + kLeft, 0},
        TypingCase{"OnControlAtZeroStays", 1, 0, bytes({1, 150}), bytes({1, 150}), 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(KeysTest, HotKeysAreNeverForwardedAndAskForRefresh) {
  attachuser(0, 0);
  for (int key : {kKeyBidi, kKeyDirection, kKeyTyping, kKeyKeymap, kKeyParagraph}) {
    m().refreshNow = 0;
    m().cursorTracking = 0;
    type(bytes({key}));
    EXPECT_EQ(m().refreshNow, 1) << key;
    EXPECT_EQ(m().cursorTracking, 1) << key;
  }
  EXPECT_EQ(sim.injected(kUserVt), "");
  EXPECT_EQ(sim.count("ioctl", TIOCSTI), 0);
}

TEST_F(KeysTest, EveryForwardedByteAsksForRefresh) {
  type("q");
  EXPECT_EQ(m().refreshNow, 1);
  EXPECT_EQ(m().cursorTracking, 1);
}

TEST_F(KeysTest, NoKeyChangesNothing) {
  m().refreshNow = 0;
  // The wait is handed on unchanged to the readiness check, and when that finds nothing no read
  // follows, since a read could only come back empty or block.
  EXPECT_EQ(handlekey(m(), 20000), 0);
  EXPECT_EQ(m().refreshNow, 0);
  EXPECT_EQ(m().cursorTracking, 0);
  ASSERT_EQ(sim.count("waitreadable"), 1);
  EXPECT_EQ(sim.calls("waitreadable")[0].arg, 20000);
  EXPECT_EQ(sim.count("read"), 0);
}

// Byte 255 held in a signed char would come back as -1, and byte 0 is a key like the others, not a
// sign that nothing was typed.
TEST_F(KeysTest, WaitkeyReturnsBytesAsUnsigned) {
  sim.typeKeys(kOwnVt, bytes({0, 255}));
  EXPECT_EQ(waitkey(m().ownTty, 0), 0);
  EXPECT_EQ(waitkey(m().ownTty, 0), 255);
  EXPECT_EQ(waitkey(m().ownTty, 0), kNoKey);
}

// The byte is there and the terminal reports ready, but the read itself fails; the caller gets the
// same answer as for no key.
TEST_F(KeysTest, WaitkeyFailedReadIsNoKey) {
  sim.typeKeys(kOwnVt, "a");
  sim.failCall("read", "/dev/tty8", EIO, 1);
  EXPECT_EQ(waitkey(m().ownTty, 0), kNoKey);
}

TEST_F(KeysTest, TypingHotKeyFlipsModeAndKeepsCountdown) {
  m().keys.typing.escCountdown = 2;
  type(bytes({kKeyTyping}));
  EXPECT_EQ(m().keys.typing.rtlTyping, 1);
  type(bytes({kKeyTyping}));
  EXPECT_EQ(m().keys.typing.rtlTyping, 0);
  // Any non-zero mode counts as on, so 7 flips to 0, not to some other non-zero value.
  m().keys.typing.rtlTyping = 7;
  type(bytes({kKeyTyping}));
  EXPECT_EQ(m().keys.typing.rtlTyping, 0);
  // The hot key is not one of the bytes counted after an Escape, so three presses leave the 2 as
  // it was.
  EXPECT_EQ(m().keys.typing.escCountdown, 2);
}

// The direction flips; the paragraph direction steps auto, ltr, rtl and round again. A
// value none of the words has (a client's 5) steps as the one it reads as.
TEST_F(KeysTest, SettingHotKeysStepLiveAndRecord) {
  attachuser(0, 1);
  const int slot = table.index(kUserVt);
  const struct {
    int key;
    Setting setting;
    int before;
    int after;
  } steps[] = {
      {kKeyDirection, Setting::Direction, 1, 0}, {kKeyDirection, Setting::Direction, 0, 1},
      {kKeyDirection, Setting::Direction, 5, 0}, {kKeyParagraph, Setting::Paragraph, 0, 1},
      {kKeyParagraph, Setting::Paragraph, 1, 2}, {kKeyParagraph, Setting::Paragraph, 2, 0},
      {kKeyParagraph, Setting::Paragraph, 5, 1},
  };
  for (const auto& s : steps) {
    const SettingField field = settingfield(s.setting);
    table.setsetting(kUserVt, s.setting, s.before);
    type(bytes({s.key}));
    EXPECT_EQ(table.snapshot().*field.live, s.after) << s.key << " from " << s.before;
    EXPECT_EQ(table.record(slot).*field.record, s.after) << s.key << " from " << s.before;
  }
  EXPECT_EQ(sim.injected(kUserVt), "");
}

TEST_F(KeysTest, HotKeysOnUnregisteredUserConsoleChangeNothing) {
  table.setlive(linesettings(0, 1));
  type(bytes({kKeyDirection, kKeyKeymap, kKeyParagraph}));
  EXPECT_EQ(table.snapshot().direction, 1);
  EXPECT_EQ(table.snapshot().paragraph, 0);
  EXPECT_TRUE(sim.loadedKeymaps().empty());
}

TEST_F(KeysTest, KeymapHotKeyTwiceLoadsEachNameAndEndsWhereItStarted) {
  attachuser(0, 0);
  setkeyboards(table, kUserVt, "us", "ir");
  const int slot = table.index(kUserVt);
  // Taken after the names are set, so that a load made while setting them is not counted as one of
  // the two presses.
  const size_t before = sim.loadedKeymaps().size();
  type(bytes({kKeyKeymap}));
  EXPECT_EQ(table.record(slot).activeKeymap, 1);
  type(bytes({kKeyKeymap}));
  EXPECT_EQ(table.record(slot).activeKeymap, 0);

  const std::vector<std::string> loaded = sim.loadedKeymaps();
  ASSERT_EQ(loaded.size(), before + 2);
  EXPECT_EQ(loaded[before], "ir");
  EXPECT_EQ(loaded[before + 1], "us");
  // The loader never runs with privileges raised.
  for (const SimLoaderRun& r : sim.loaderRuns()) EXPECT_EQ(r.euid, kUser);
}

// The kernel lets only a privileged process push input into a terminal that is not its own, so
// each byte's ioctl needs effective uid 0, and the user's id must be back afterwards.
TEST_F(KeysTest, InjectionRunsPrivilegedAndDropsAfter) {
  type("ab");
  const std::vector<SimCall> sti = sim.calls("ioctl", TIOCSTI);
  ASSERT_EQ(sti.size(), 2u);
  for (const SimCall& c : sti) {
    EXPECT_EQ(c.euid, 0u);
    EXPECT_EQ(c.vt, kUserVt);
  }
  EXPECT_EQ(sim.geteuid(), kUser);
}

TEST_F(KeysTest, RefusedInjectionReopensAndRetriesOnce) {
  const int oldTty = m().user.tty();
  const int oldVcsa = m().user.vcsa();
  // Only the first attempt is refused, so the one after the reopen succeeds, and a recovery that
  // works prints nothing.
  sim.failRequest(TIOCSTI, EBADF, 1);
  keepmessages();
  EXPECT_EQ(injectkey(m().keys, 'x'), 0);
  EXPECT_EQ(keptout(), "");
  EXPECT_EQ(kepterr(), "");
  EXPECT_EQ(sim.injected(kUserVt), "x");
  EXPECT_FALSE(sim.isOpen(oldTty));
  EXPECT_FALSE(sim.isOpen(oldVcsa));
  EXPECT_EQ(sim.pathOf(m().user.tty()), "/dev/tty2");
  EXPECT_EQ(sim.pathOf(m().user.vcsa()), "/dev/vcsa2");

  std::vector<std::string> order;
  for (const SimCall& c : sim.calls()) {
    // An open returns a descriptor, so a result other than 0 marks a failure only for the other
    // calls.
    if (c.name == "close" || c.name == "open" || (c.name == "ioctl" && c.request == TIOCSTI))
      order.push_back(c.name + " " + c.path + (c.result == 0 || c.name == "open" ? "" : " failed"));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"ioctl /dev/tty2 failed", "close /dev/vcsa2",
                                             "close /dev/tty2", "open /dev/tty2", "open /dev/vcsa2",
                                             "ioctl /dev/tty2"}));
  // The terminal with the user's ids, so that the kernel checks the access; the screen
  // memory with root's.
  const std::vector<SimCall> opens = sim.calls("open");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].euid, kUser);
  EXPECT_EQ(opens[1].euid, 0u);
  EXPECT_EQ(sim.geteuid(), kUser);
}

TEST_F(KeysTest, SecondRefusalIsReportedAndTheByteLost) {
  sim.failRequest(TIOCSTI, EBADF, 2);
  keepmessages();
  EXPECT_EQ(injectkey(m().keys, 'x'), -1);
  EXPECT_EQ(kepterr(), "error=9,sti: TIOCSTI ioctl failed\n");
  EXPECT_EQ(sim.injected(kUserVt), "");
  // One try and one retry, then the byte is given up; error 9 in the message is EBADF.
  EXPECT_EQ(sim.count("ioctl", TIOCSTI), 2);
  EXPECT_EQ(sim.geteuid(), kUser);
}

// A console its user lost takes nothing more, and is never reopened: after a hang-up (the
// login ended) or when its terminal changed hands, before or after a key.
TEST_F(KeysTest, ALostConsoleTakesNoKey) {
  struct Case {
    const char* what;
    std::function<void()> lose;
    int reopens;
  };
  // EIO means the terminal is gone and earns no reopen. EBADF may be just a stale descriptor, so
  // it earns one, and only the refused open then shows that the console is lost.
  const Case cases[] = {
      {"hung up", [&] { sim.hangUp(kUserVt); }, 0},
      {"TIOCSTI fails with EIO", [&] { sim.failRequest(TIOCSTI, EIO); }, 0},
      {"another login's terminal", [&] { sim.setOwner("/dev/tty2", 1001); }, 0},
      {"no longer the user's to open",
       [&] {
         sim.failRequest(TIOCSTI, EBADF);
         sim.setUserAccess(kUserVt, false);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one simulated console, so faults, access and owner are put back before the
    // open, which also ends the lost state left by the case before.
    sim.clearFaults();
    sim.setUserAccess(kUserVt, true);
    sim.setOwner("/dev/tty2", 0);
    char path[32];
    ASSERT_EQ(m().user.open(kUserVt, path), 0);
    // Keeps the open just made out of the count of reopens.
    sim.clearCalls();
    c.lose();
    keepmessages();
    EXPECT_EQ(injectkey(m().keys, 'x'), -1);
    EXPECT_TRUE(m().user.lost());
    EXPECT_EQ(injectkey(m().keys, 'y'), -1);
    int reopens = 0;
    for (const SimCall& o : sim.calls("open")) reopens += o.path == "/dev/tty2";
    EXPECT_EQ(reopens, c.reopens);
    // Covers both keys: x may get as far as one refused ioctl, but y must not reach the terminal
    // at all.
    EXPECT_LE(sim.count("ioctl", TIOCSTI), 1);
    EXPECT_EQ(sim.injected(kUserVt), "");
    EXPECT_EQ(sim.geteuid(), kUser);
  }
}

struct ReopenCase {
  const char* name;
  const char* failing;  // the device that will not open
  int err;              // and why
  std::string message;
  // The terminal is opened first, so when it fails the screen device is not even tried.
  int vcsaOpens;      // open attempts on the screen device
  bool vcsaReopened;  // by the next byte
};

class ReopenFailureTest : public KeysTest, public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(ReopenFailureTest, ByteIsLostAndTheNextByteTriesAgain) {
  const ReopenCase& c = GetParam();
  // The mirror attached to VT 3.
  sim.allocate(3);
  table.setuservt(3);
  char path[32];
  // The fixture has already dropped to the user's id, so root's is put back just for this attach
  // and dropped again before the key.
  sim.setThreadEuid(0);
  ASSERT_EQ(m().user.open(3, path), 0);
  sim.setThreadEuid(kUser);
  sim.clearCalls();
  sim.failRequest(TIOCSTI, EBADF, 1);
  sim.failOpen(c.failing, c.err);
  keepmessages();
  type("a");
  EXPECT_EQ(keptout(), c.message);
  EXPECT_EQ(sim.injected(3), "");
  int vcsaOpens = 0;
  for (const SimCall& o : sim.calls("open")) vcsaOpens += o.path == "/dev/vcsa3";
  EXPECT_EQ(vcsaOpens, c.vcsaOpens);
  EXPECT_EQ(sim.geteuid(), kUser);

  sim.clearFaults();
  type("b");
  // Only b arrives: the lost a is not kept and sent late.
  EXPECT_EQ(sim.injected(3), "b");
  EXPECT_EQ(sim.pathOf(m().user.tty()), "/dev/tty3");
  // A terminal that opened takes the next byte at once; the screen device stays closed
  // until the next reopen or attach.
  EXPECT_EQ(m().user.vcsa() != kNotOpen, c.vcsaReopened);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ReopenFailureTest,
    ::testing::Values(ReopenCase{"NeitherOpens", "", EMFILE,
                                 "Error opening /dev/tty3: Too many open files\n", 0, true},
                      ReopenCase{"ScreenDeviceFails", "/dev/vcsa3", EACCES,
                                 "Error opening /dev/vcsa3: Permission denied\n", 1, false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
