// The privileged side of the remote control on the simulated console: the calls of the
// ORB's process are checked whole before they are applied, and applied as the operations
// of the interface always were.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "remote/channel.h"
#include "sim/simconsole.h"
#include "vizo/context.h"
#include "vizo/core.h"
#include "vizo/messages.h"

using namespace vizo;
using namespace vizo::dev;
using namespace vizo::core;
using namespace vizo::remote;

namespace {

class Relay : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.setids(1000, 0);
    setdevice(&sim);
    saveids();
    droppriv();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    before = setmessagesink(&kept);
    server = std::thread([this] {
      droppriv();
      relay(table, pair[0]);
    });
  }
  void TearDown() override {
    close(pair[1]);
    server.join();
    close(pair[0]);
    setmessagesink(before);
    setdevice(nullptr);
  }
  // Sends bytes as one record and takes one reply.
  ReplyMessage send(const void* bytes, size_t size) {
    EXPECT_EQ(::send(pair[1], bytes, size, 0), static_cast<ssize_t>(size));
    return next();
  }
  ReplyMessage send(const CallMessage& call) { return send(&call, sizeof call); }
  ReplyMessage next() {
    ReplyMessage r = blankreply();
    EXPECT_EQ(::recv(pair[1], &r, sizeof r, 0), static_cast<ssize_t>(sizeof r));
    return r;
  }

  OwnContext ownContext;
  SimConsole sim;
  ConsoleTable table{ownContext.context};
  KeptMessages kept;
  MessageSink* before = nullptr;
  int pair[2] = {-1, -1};
  std::thread server;
};

// Whatever the ORB's process sends that is not a call as the servant makes it is refused
// with a blank reply and changes nothing; the channel goes on serving.
TEST_F(Relay, MalformedCallsAreRefusedAndChangeNothing) {
  auto with = [](Op op, std::initializer_list<int> shorts,
                 const std::function<void(CallMessage&)>& edit) {
    CallMessage c = makecall(op, shorts);
    edit(c);
    return c;
  };
  auto defaultkb = [](const std::function<void(CallMessage&)>& edit) {
    CallMessage c = makecall(Op::SetDefaultKB, {}, {""});
    edit(c);
    return c;
  };
  struct Case {
    const char* what;
    CallMessage call;
    size_t size;
  };
  const CallMessage add = makecall(Op::AddConsole, {4});
  const Case cases[] = {
      {"short", add, sizeof add - 1},
      {"unknown operation 0", with(Op::AddConsole, {4}, [](CallMessage& c) { c.op = 0; }),
       sizeof add},
      {"unknown operation 99", with(Op::AddConsole, {4}, [](CallMessage& c) { c.op = 99; }),
       sizeof add},
      {"a short past the operation's",
       with(Op::AddConsole, {4}, [](CallMessage& c) { c.shorts[1] = 1; }), sizeof add},
      {"a string where there is none",
       with(Op::AddConsole, {4},
            [](CallMessage& c) {
              c.lengths[0] = 1;
              c.strings[0][0] = 'x';
            }),
       sizeof add},
      {"bytes past the length", defaultkb([](CallMessage& c) {
         c.lengths[0] = 2;
         std::memcpy(c.strings[0], "abc", 3);
       }),
       sizeof add},
      {"a NUL inside the length", defaultkb([](CallMessage& c) {
         c.lengths[0] = 3;
         std::memcpy(c.strings[0], "a\0c", 3);
       }),
       sizeof add},
      {"a length past the limit", defaultkb([](CallMessage& c) { c.lengths[0] = 600; }),
       sizeof add},
      {"too long, yet with bytes", defaultkb([](CallMessage& c) {
         c.lengths[0] = kTooLong;
         c.strings[0][7] = 'x';
       }),
       sizeof add},
      {"a name with no end", defaultkb([](CallMessage& c) {
         c.lengths[0] = kMaxName;
         std::memset(c.strings[0], 'a', kNameSize);
       }),
       sizeof add},
      {"a setting past the table", makecall(Op::SetSetting, {2, kSettingCount, 0}), sizeof add},
      {"a setting below it", makecall(Op::SetSetting, {2, -1, 0}), sizeof add},
      {"a setting that has no word", makecall(Op::SetSetting, {2, int(Setting::Glyphs), 1}),
       sizeof add},
      {"a value that is none of the words",
       makecall(Op::SetSetting, {2, int(Setting::Paragraph), 3}), sizeof add},
      {"a charset that is no 8-bit set's", makecall(Op::SetSetting, {2, int(Setting::Charset), 0}),
       sizeof add},
      {"a fourth short", makecall(Op::SetSetting, {2, int(Setting::Paragraph), 1, 1}), sizeof add},
      {"a second string for setDefaultKB",
       with(Op::SetDefaultKB, {},
            [](CallMessage& c) {
              c.lengths[1] = 1;
              c.strings[1][0] = 'x';
            }),
       sizeof add},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReplyMessage r = send(&c.call, c.size);
    EXPECT_EQ(r.op, 0u);
    EXPECT_EQ(r.consoles, 0);
  }
  // Longer than a call: the record is cut, and its size still says so.
  std::vector<char> longer(sizeof add + 1, 0);
  std::memcpy(longer.data(), &add, sizeof add);
  EXPECT_EQ(send(longer.data(), longer.size()).op, 0u);

  EXPECT_EQ(table.count(), 0);
  char name[kNameSize];
  table.defaultkeymap(name);
  EXPECT_STREQ(name, "");
  std::string refusals;
  for (size_t i = 0; i < std::size(cases) + 1; ++i)
    refusals += "vizo: refusing a malformed call from the remote control's process\n";
  EXPECT_EQ(kept.err(), refusals);

  EXPECT_EQ(send(add).op, static_cast<uint32_t>(Op::AddConsole));
  EXPECT_EQ(table.count(), 1);
  EXPECT_TRUE(table.registered(4));
}

// A VT that is no console's is refused where the call is applied, whatever the client did
// not check: with a message, the ordinary reply, and nothing changed. -1 stays the user
// console where an operation gives it that meaning; VT 0, the user console before any
// attach, can then never be registered and have its keymap loaded at once.
TEST_F(Relay, VtNumbersOutsideTheConsolesAreRefused) {
  struct Case {
    Op op;
    std::initializer_list<int> shorts;
    const char* said;  // "" for a call that is not refused
  };
  const Case cases[] = {
      {Op::AddConsole, {0}, "addConsole for VT 0: consoles are VTs 1 to 63\n"},
      {Op::AddConsole, {64}, "addConsole for VT 64: consoles are VTs 1 to 63\n"},
      {Op::AddConsole, {-1}, "addConsole for VT -1: consoles are VTs 1 to 63\n"},
      {Op::AddConsole, {-2}, "addConsole for VT -2: consoles are VTs 1 to 63\n"},
      {Op::AddConsole, {32767}, "addConsole for VT 32767: consoles are VTs 1 to 63\n"},
      {Op::AddConsole, {-32768}, "addConsole for VT -32768: consoles are VTs 1 to 63\n"},
      {Op::RemoveConsole, {0}, "removeConsole for VT 0: consoles are VTs 1 to 63\n"},
      {Op::SetDirection,
       {0, 1},
       "setDirection for VT 0: consoles are VTs 1 to 63, and -1 the one mirrored\n"},
      {Op::SetBidiApproximation,
       {-2, 1, 6},
       "setBidiApproximation for VT -2: consoles are VTs 1 to 63, and -1 the one mirrored\n"},
      {Op::ProcessGlyph,
       {64, 1},
       "processGlyph for VT 64: consoles are VTs 1 to 63, and -1 the one mirrored\n"},
      {Op::LoadGlyphMap,
       {99, 65, 1, 2, 3, 4},
       "loadGlyphMap for VT 99: consoles are VTs 1 to 63, and -1 the one mirrored\n"},
      {Op::SetUnicode,
       {0, 1},
       "setUnicode for VT 0: consoles are VTs 1 to 63, and -1 the one mirrored\n"},
      {Op::SetSegments,
       {-3, 0},
       "setSegments for VT -3: consoles are VTs 1 to 63, and -1 the one mirrored\n"},
      {Op::FontChanged,
       {64},
       "fontChanged for VT 64: consoles are VTs 1 to 63, and -1 the one mirrored\n"},
      {Op::SetSetting,
       {0, int(Setting::Paragraph), 1},
       "setSetting for VT 0: consoles are VTs 1 to 63, and -1 the one mirrored\n"},
      {Op::SetDirection, {-1, 1}, ""},  // the user console, registered under no VT yet
      {Op::AddConsole, {63}, ""},
      {Op::AddConsole, {1}, ""},
  };
  std::string said;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_EQ(send(makecall(c.op, c.shorts)).op, static_cast<uint32_t>(c.op));
    if (c.said[0] != '\0') said += std::string("vizo: refusing ") + c.said;
    EXPECT_EQ(kept.err(), said);
  }
  send(makecall(Op::SetKeyboards, {-1}, {"us", "ir"}));  // VT 0 is the user console now
  EXPECT_EQ(table.count(), 2);
  EXPECT_EQ(table.vtat(0), 63);
  EXPECT_EQ(table.vtat(1), 1);
  EXPECT_EQ(table.mirrorstate().fontsChanged.load(), 0u);
  EXPECT_TRUE(sim.loaderRuns().empty());
  EXPECT_EQ(table.record(0).direction, 0);
}

// Well-formed calls do what the operations did: shorts widened with their sign, names
// within the limit stored, longer ones changing nothing, and getStatus answered from the
// table, a head and one reply per console.
TEST_F(Relay, CallsApplyAsTheOperationsDid) {
  table.setuservt(5);
  for (int vt : {3, 5}) EXPECT_EQ(send(makecall(Op::AddConsole, {vt})).op, 4u);
  send(makecall(Op::SetDirection, {-1, 1}));  // 0xFFFF: the user console, VT 5
  send(makecall(Op::SetBidiApproximation, {3, 1, 6}));
  send(makecall(Op::ProcessGlyph, {5, 1}));
  send(makecall(Op::LoadGlyphMap, {5, 65, 300, -1, 3, 4}));
  send(makecall(Op::SetKeyboards, {3}, {"us", "ir"}));
  const std::string tooLong(kNameSize, 'k');
  send(makecall(Op::SetKeyboards, {3}, {tooLong.c_str(), "fa"}));
  send(makecall(Op::SetDefaultKB, {}, {"fa"}));
  send(makecall(Op::SetDefaultKB, {}, {tooLong.c_str()}));
  send(makecall(Op::SetUnicode, {3, 1}));
  send(makecall(Op::SetSegments, {3, 0}));
  send(makecall(Op::SetSetting, {3, int(Setting::Paragraph), 2}));
  send(makecall(Op::SetSetting, {-1, int(Setting::Charset), kCharsetIsiri3342}));
  send(makecall(Op::FontChanged, {-1}));  // the user console's font: the mirror takes it
  EXPECT_EQ(table.mirrorstate().fontsChanged.load(), uint64_t{1} << 5);

  const ReplyMessage head = send(makecall(Op::GetStatus));
  EXPECT_EQ(head.op, static_cast<uint32_t>(Op::GetStatus));
  EXPECT_EQ(head.head.uid, 1000u);
  EXPECT_STREQ(head.head.defaultKeymap, "fa");
  ASSERT_EQ(head.consoles, 2);
  const ReplyMessage first = next();
  const ReplyMessage second = next();
  EXPECT_EQ(first.console.vt, 3);
  EXPECT_EQ(first.console.value(Setting::Bidi), 1);
  EXPECT_EQ(first.console.value(Setting::Charset), 6);
  EXPECT_EQ(first.console.value(Setting::Unicode), 1);
  EXPECT_EQ(first.console.value(Setting::Segments), 0);
  EXPECT_EQ(second.console.value(Setting::Segments), 1);
  EXPECT_EQ(first.console.value(Setting::Paragraph), 2);
  EXPECT_EQ(second.console.value(Setting::Paragraph), 0);
  EXPECT_EQ(second.console.value(Setting::Charset), kCharsetIsiri3342);
  EXPECT_EQ(table.snapshot().charset, kCharsetIsiri3342);
  EXPECT_STREQ(first.console.keymaps[0], "us");
  EXPECT_STREQ(first.console.keymaps[1], "ir");
  EXPECT_EQ(second.console.vt, 5);
  EXPECT_EQ(second.console.value(Setting::Direction), 1);
  EXPECT_TRUE(second.console.glyphs);
  {
    const ConsoleRecord r = table.record(1);
    const GlyphMap& map = *r.glyphMap;
    EXPECT_EQ(map.entries[65][0], 44);  // 300, low 8 bits
    EXPECT_EQ(map.entries[65][3], 255);
  }

  EXPECT_EQ(send(makecall(Op::RemoveConsole, {3})).op, 3u);
  EXPECT_EQ(sim.displayed(), 3);  // the removal shows the console, as it did
  EXPECT_EQ(send(makecall(Op::Terminate)).op, 9u);
  EXPECT_EQ(table.mirrorstate().stopRequested.load(), 1);
  EXPECT_EQ(table.count(), 1);
  EXPECT_EQ(kept.err(), "");
}

}  // namespace
