// The privileged side of the remote control on the simulated console: the calls of the
// ORB's process are checked whole against their rows before they are applied, and applied
// as the interface's operations say.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "remote/monitor/monitor.h"
#include "sim/simconsole.h"
#include "vizo/context.h"
#include "vizo/core.h"
#include "vizo/messages.h"

using namespace vizo;
using namespace vizo::dev;
using namespace vizo::core;
using namespace vizo::remote;

namespace {

class Monitor : public ::testing::Test {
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
      applycalls(table, pair[0]);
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
  // The call's reply, and those that follow it (getStatus's consoles).
  ReplyMessage sendall(const CallMessage& call) {
    const ReplyMessage head = send(call);
    for (int i = 0; i < head.consoles; ++i) next();
    return head;
  }
  // What getStatus answers, byte for byte: what a refused call must leave as it was.
  std::string status() {
    const ReplyMessage head = send(makecall(Op::GetStatus));
    std::string bytes(reinterpret_cast<const char*>(&head), sizeof head);
    for (int i = 0; i < head.consoles; ++i) {
      const ReplyMessage r = next();
      bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    return bytes;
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
TEST_F(Monitor, MalformedCallsAreRefusedAndChangeNothing) {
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
TEST_F(Monitor, VtNumbersOutsideTheConsolesAreRefused) {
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

// Well-formed calls do what their operations say: shorts widened with their sign, names
// within the limit stored, longer ones changing nothing, and getStatus answered from the
// table, a head and one reply per console.
TEST_F(Monitor, CallsApplyAsTheirOperationsSay) {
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
  EXPECT_EQ(sim.displayed(), 3);  // the removal shows the console first
  EXPECT_EQ(send(makecall(Op::Terminate)).op, 9u);
  EXPECT_EQ(table.mirrorstate().stopRequested.load(), 1);
  EXPECT_EQ(table.count(), 1);
  EXPECT_EQ(kept.err(), "");
}

// Each row carries what its operation declares in the interface, in the interface's order:
// a short for each short, a name for each string, the VT first where there is one.
TEST(Rows, OneRowPerOperationAsTheInterfaceDeclaresIt) {
  std::ifstream file(VIZO_IDL);
  std::stringstream text;
  text << file.rdbuf();
  std::string idl = std::regex_replace(text.str(), std::regex("//[^\n]*"), "");
  idl = idl.substr(idl.find("interface Vizo"));
  const std::regex operation(R"((\w+)\s+(\w+)\s*\(([^)]*)\)\s*;)");
  std::vector<std::smatch> declared;
  for (auto it = std::sregex_iterator(idl.begin(), idl.end(), operation);
       it != std::sregex_iterator(); ++it)
    declared.push_back(*it);

  ASSERT_EQ(rows().size(), declared.size());
  ASSERT_EQ(static_cast<int>(rows().size()), kOpCount);
  for (size_t i = 0; i < declared.size(); ++i) {
    const Row& row = rows()[i];
    const std::string params = declared[i][3];
    SCOPED_TRACE(declared[i][2].str());
    EXPECT_EQ(static_cast<size_t>(row.op), i + 1);
    EXPECT_EQ(row.name, declared[i][2].str());
    auto count = [&](const char* type) {
      const std::regex param(std::string("\\bin\\s+") + type + "\\b");
      return static_cast<int>(std::distance(
          std::sregex_iterator(params.begin(), params.end(), param), std::sregex_iterator()));
    };
    if (row.op == Op::SetSetting) {
      // The servant looks the setting and its word up: the call carries their numbers.
      EXPECT_EQ(std::make_pair(row.shorts, row.names), std::make_pair(3, 0));
    } else {
      EXPECT_EQ(row.shorts, count("short"));
      EXPECT_EQ(row.names, count("string"));
    }
    EXPECT_EQ(row.vt != VtArg::None, std::regex_search(params, std::regex(R"(^\s*in short vt\b)")));
    EXPECT_EQ(row.nameLimit, row.names > 0 ? kMaxName : 0u);
    EXPECT_NE(row.apply, nullptr);
  }
}

// What the server thread checks is what each row says: a call of its fields is applied; one
// more short or name is malformed; a VT outside the row's rule and a name past its limit
// are refused, the VT with a message; no refusal changes anything.
TEST_F(Monitor, EachRowsLimitsAreWhatIsChecked) {
  const std::string atLimit(kMaxName, 'k');
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    (void)table.add(2);
    CallMessage base = makecall(row.op);
    if (row.vt != VtArg::None) base.shorts[0] = 2;
    if (row.fieldsok != nullptr) {  // setSetting: a setting with a word, and one of its words
      base.shorts[1] = static_cast<int16_t>(Setting::Paragraph);
      base.shorts[2] = 1;
      ASSERT_TRUE(row.fieldsok(base));
    }

    auto refused = [&](const CallMessage& call, uint32_t op, const std::string& said) {
      const std::string was = status();
      const std::string err = kept.err();
      EXPECT_EQ(send(call).op, op);
      EXPECT_EQ(kept.err(), err + said);
      EXPECT_EQ(status(), was);
    };
    if (row.shorts < kMaxShorts) {
      CallMessage more = base;
      more.shorts[row.shorts] = 1;
      refused(more, 0, "vizo: refusing a malformed call from the remote control's process\n");
    }
    if (row.names < kMaxStrings) {
      CallMessage more = base;
      more.lengths[row.names] = 1;
      more.strings[row.names][0] = 'x';
      refused(more, 0, "vizo: refusing a malformed call from the remote control's process\n");
    }
    if (row.vt != VtArg::None) {
      for (int vt : {kUserConsole, 0, kMaxVt + 1, -2}) {
        if (vt == kUserConsole && row.vt == VtArg::ConsoleOrUser) continue;
        CallMessage other = base;
        other.shorts[0] = static_cast<int16_t>(vt);
        refused(other, static_cast<uint32_t>(row.op),
                "vizo: refusing " + std::string(row.name) + " for VT " + std::to_string(vt) +
                    ": consoles are VTs 1 to 63" +
                    (row.vt == VtArg::ConsoleOrUser ? ", and -1 the one mirrored\n" : "\n"));
      }
    }
    if (row.names > 0) {  // a name at the limit is applied, and getStatus shows it
      CallMessage at = base;
      std::memcpy(at.strings[0], atLimit.data(), atLimit.size());
      at.lengths[0] = static_cast<uint16_t>(atLimit.size());
      EXPECT_EQ(send(at).op, static_cast<uint32_t>(row.op));
      EXPECT_NE(status().find(atLimit), std::string::npos);
    }
    for (int i = 0; i < row.names; ++i) {  // one past it changes nothing, that name included
      CallMessage longer = base;
      longer.lengths[i] = kTooLong;
      refused(longer, static_cast<uint32_t>(row.op), "");
    }
    const std::string err = kept.err();
    EXPECT_EQ(sendall(base).op, static_cast<uint32_t>(row.op));
    EXPECT_EQ(kept.err(), err);
  }
}

}  // namespace
