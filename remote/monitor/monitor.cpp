// The privileged side of the remote control, whole: the server thread of the daemon's
// process, and the one table by which it checks and applies what the remote control's
// process sends. That process runs the ORB with the user's ids alone and sends whatever any
// client of the user's asked for (vizoctl's own checks are no guard here); this is where it
// meets the privileges, so nothing reaches the console table but through a row below.
//
// A call is checked whole before anything is applied: its size, its operation, its fields
// as its row says (every one it does not use zero, its names within the record's limit,
// the row's own check), then its VT. Each operation widens its shorts with their sign
// (0xFFFF arrives as -1), passes its names on as they are and drops the table's result:
// clients learn nothing of the outcome. An operation is one Op (channel.h) and one row
// here.
#include "monitor.h"

#include <pthread.h>

#include <csignal>
#include <cstring>
#include <iterator>

#include "device/device.h"
#include "vizo/context.h"
#include "vizo/core.h"
#include "vizo/messages.h"
#include "vizo/settings.h"

namespace vizo::remote {

namespace {

// SetSetting's shorts: the VT, a setting of the word kind and one of its words' values.
bool settingok(const CallMessage& call) {
  const int setting = call.shorts[1];
  if (setting < 0 || setting >= kSettingCount) return false;
  const SettingRow& row = kSettings[setting];
  return row.kind == SettingKind::Word && settingvalid(row, call.shorts[2]);
}

// getStatus: a copy of the table's status, taken under one hold of its lock; the head in
// the ordinary reply, then one reply per console.
void status(ConsoleTable& table, const CallMessage& call, Replies& replies) {
  DaemonStatus status;
  table.status(&status, realuid());
  ReplyMessage& head = replies.at[0];
  head.head.uid = static_cast<uint32_t>(status.uid);
  head.head.ownVt = status.ownVt;
  head.head.mirroredVt = status.mirroredVt;
  std::memcpy(head.head.defaultKeymap, status.defaultKeymap, kNameSize);
  head.consoles = status.count;
  for (int i = 0; i < status.count; ++i) {
    ReplyMessage& c = replies.at[replies.count++] = blankreply();
    c.op = call.op;
    c.console = status.consoles[i];
  }
}

using Table = ConsoleTable;
using Call = CallMessage;
using enum VtArg;

// One row per operation, in the order of the Ops: its fields (shorts, names), its limits
// (the VT, the longest name, what else its fields must hold) and its handler.
// clang-format off
constexpr Row kRows[] = {
    // {op, name, shorts, names, vt, nameLimit, fieldsok,
    //  apply}
    {Op::SetDirection,         "setDirection",         2, 0, ConsoleOrUser, 0,        nullptr,
     [](Table& t, const Call& c, Replies&) { t.setdirection(c.shorts[0], c.shorts[1]); }},
    {Op::SetBidiApproximation, "setBidiApproximation", 3, 0, ConsoleOrUser, 0,        nullptr,
     [](Table& t, const Call& c, Replies&) { t.setbidi(c.shorts[0], c.shorts[1], c.shorts[2]); }},
    // Shows the console first, when its user may use it: the one VT switch of this thread.
    {Op::RemoveConsole,        "removeConsole",        1, 0, Console,       0,        nullptr,
     [](Table& t, const Call& c, Replies&) { (void)removeconsole(t, c.shorts[0]); }},
    {Op::AddConsole,           "addConsole",           1, 0, Console,       0,        nullptr,
     [](Table& t, const Call& c, Replies&) { (void)t.add(c.shorts[0]); }},
    {Op::ProcessGlyph,         "processGlyph",         2, 0, ConsoleOrUser, 0,        nullptr,
     [](Table& t, const Call& c, Replies&) { t.enableglyphs(c.shorts[0], c.shorts[1]); }},
    {Op::LoadGlyphMap,         "loadGlyphMap",         6, 0, ConsoleOrUser, 0,        nullptr,
     [](Table& t, const Call& c, Replies&) {
       const int16_t* a = c.shorts;
       t.setglyphforms(a[0], a[1], a[2], a[3], a[4], a[5]);
     }},
    // Loads the user console's keymap at once, with the privileges dropped.
    {Op::SetKeyboards,         "setKeyboards",         1, 2, ConsoleOrUser, kMaxName, nullptr,
     [](Table& t, const Call& c, Replies&) {
       setkeyboards(t, c.shorts[0], c.strings[0], c.strings[1]);
     }},
    {Op::SetDefaultKB,         "setDefaultKB",         0, 1, None,          kMaxName, nullptr,
     [](Table& t, const Call& c, Replies&) { t.setdefaultkeymap(c.strings[0]); }},
    // Answered at once; the mirror loop stops on its own time.
    {Op::Terminate,            "Terminate",            0, 0, None,          0,        nullptr,
     [](Table& t, const Call&, Replies&) { t.requeststop(); }},
    {Op::GetStatus,            "getStatus",            0, 0, None,          0,        nullptr,
     status},
    {Op::SetUnicode,           "setUnicode",           2, 0, ConsoleOrUser, 0,        nullptr,
     [](Table& t, const Call& c, Replies&) { t.setunicode(c.shorts[0], c.shorts[1]); }},
    {Op::SetSegments,          "setSegments",          2, 0, ConsoleOrUser, 0,        nullptr,
     [](Table& t, const Call& c, Replies&) { t.setsegments(c.shorts[0], c.shorts[1]); }},
    {Op::FontChanged,          "fontChanged",          1, 0, ConsoleOrUser, 0,        nullptr,
     [](Table& t, const Call& c, Replies&) { t.fontchanged(c.shorts[0]); }},
    // The setting's number and its word's value, never text: the servant looked them up.
    {Op::SetSetting,           "setSetting",           3, 0, ConsoleOrUser, 0,        settingok,
     [](Table& t, const Call& c, Replies&) {
       t.setsetting(c.shorts[0], static_cast<Setting>(c.shorts[1]), c.shorts[2]);
     }},
};
// clang-format on

constexpr bool oneroweach() {
  if (std::size(kRows) != kOpCount) return false;
  for (size_t i = 0; i < std::size(kRows); ++i)
    if (static_cast<size_t>(kRows[i].op) != i + 1) return false;
  return true;
}
static_assert(oneroweach(), "one row per Op, in the order of the operations");

const Row* rowof(uint32_t op) {
  return op >= 1 && op <= kOpCount ? &kRows[op - 1] : nullptr;
}

// The row of a call the privileged side may apply, or null.
const Row* wellformed(const CallMessage& call, size_t size) {
  const Row* row = rowof(call.op);
  if (row == nullptr || !carries(call, size, row->shorts, row->names)) return nullptr;
  if (row->fieldsok != nullptr && !row->fieldsok(call)) return nullptr;
  return row;
}

// Outside 1 to kMaxVt only -1, where the operation takes it for the user console.
bool vtallowed(const Row& row, int vt) {
  if (row.vt == None) return true;
  return (vt >= 1 && vt <= kMaxVt) || (vt == kUserConsole && row.vt == ConsoleOrUser);
}

bool namesfit(const Row& row, const CallMessage& call) {
  for (int i = 0; i < row.names; ++i)
    if (callname(call, i) == nullptr || call.lengths[i] > row.nameLimit) return false;
  return true;
}

// The replies to one record: refused with a message when it is no call its row allows, and
// the ordinary reply, with nothing changed, when its VT is no console's or a name is past
// the limit.
int answer(ConsoleTable& table, const CallMessage& call, size_t size, ReplyMessage* replies) {
  replies[0] = blankreply();
  const Row* row = wellformed(call, size);
  if (row == nullptr) {
    sayerr("vizo: refusing a malformed call from the remote control's process\n");
    return 1;
  }
  replies[0].op = call.op;
  if (!vtallowed(*row, call.shorts[0])) {
    sayerr("vizo: refusing %s for VT %d: consoles are VTs 1 to %d%s\n", row->name, call.shorts[0],
           kMaxVt, row->vt == ConsoleOrUser ? ", and -1 the one mirrored" : "");
    return 1;
  }
  if (!namesfit(*row, call)) return 1;
  Replies out{replies};
  row->apply(table, call, out);
  return out.count;
}

// The server thread of the privileged process: the calls of the remote control's process,
// until it ends.
void* serverthread(void* arg) {
  ConsoleTable& table = *static_cast<ConsoleTable*>(arg);
  const ServerSettings& settings = table.context().server;
  droppriv();
  setplainexit(SIGINT);
  setplainexit(SIGTERM);
  blockstopsignals();
  if (settings.ready != nullptr) settings.ready();
  applycalls(table, settings.monitorFd);
  // The child ended. After a stop request that is the daemon's own end; else the daemon
  // ends too, as cleanly as on a stop request.
  MirrorState& ms = table.mirrorstate();
  if (ms.stopRequested.load() == 0) {
    sayerr("vizo: the remote control's process ended; stopping\n");
    ms.stopStatus.store(1);
    table.requeststop();
  }
  device().waitchild(settings.childPid);
  return nullptr;
}

}  // namespace

std::span<const Row> rows() {
  return kRows;
}

void applycalls(ConsoleTable& table, int fd) {
  servecalls(fd, [&table](const CallMessage& call, size_t size, ReplyMessage* replies) {
    return answer(table, call, size, replies);
  });
}

int startserverthread(ConsoleTable& table) {
  pthread_t thread;
  return pthread_create(&thread, nullptr, serverthread, &table) == 0 ? 0 : -1;
}

}  // namespace vizo::remote
