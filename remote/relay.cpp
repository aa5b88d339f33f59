// The privileged side of the remote control: the calls the ORB's process sends, checked and
// applied to the console table as the operations of the Vizo interface always were. Each
// operation widens its shorts with their sign (0xFFFF arrives as -1), passes its names on
// as they are and drops the table's result: clients learn nothing of the outcome.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "channel.h"
#include "vizo/core.h"
#include "vizo/messages.h"

namespace vizo::remote {

namespace {

const Shape* shapeof(uint32_t op) {
  for (const Shape& s : kShapes)
    if (static_cast<uint32_t>(s.op) == op) return &s;
  return nullptr;
}

bool allzero(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// A string field: a name of its length with its NUL and zeros after it, or all zeros
// with the too-long mark.
bool stringok(const CallMessage& call, int i) {
  const size_t length = call.lengths[i];
  if (length == kTooLong) return allzero(call.strings[i], kNameSize);
  if (length > kMaxName) return false;
  return std::memchr(call.strings[i], '\0', length) == nullptr &&
         allzero(call.strings[i] + length, kNameSize - length);
}

// The call's name i, or null when it was too long to carry.
const char* name(const CallMessage& call, int i) {
  return call.lengths[i] == kTooLong ? nullptr : call.strings[i];
}

bool sendreply(int fd, const ReplyMessage& reply) {
  ssize_t n;
  do {
    n = ::send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof reply);
}

}  // namespace

ReplyMessage blankreply() {
  ReplyMessage r;
  std::memset(&r, 0, sizeof r);
  return r;
}

CallMessage makecall(Op op, std::initializer_list<int> shorts,
                     std::initializer_list<const char*> strings) {
  CallMessage call;
  call.op = static_cast<uint32_t>(op);
  int i = 0;
  for (int v : shorts)
    if (i < kMaxShorts) call.shorts[i++] = static_cast<int16_t>(v);
  i = 0;
  for (const char* s : strings) {
    if (i == kMaxStrings) break;
    const size_t length = s != nullptr ? std::strlen(s) : 0;
    if (length > kMaxName) {
      call.lengths[i] = kTooLong;
    } else {
      call.lengths[i] = static_cast<uint16_t>(length);
      if (length != 0) std::memcpy(call.strings[i], s, length);
    }
    ++i;
  }
  return call;
}

bool settingok(const CallMessage& call) {
  const int setting = call.shorts[1];
  if (setting < 0 || setting >= kSettingCount) return false;
  const SettingRow& row = kSettings[setting];
  return row.kind == SettingKind::Word && settingvalid(row, call.shorts[2]);
}

bool wellformed(const CallMessage& call, size_t size) {
  if (size != sizeof call) return false;
  const Shape* shape = shapeof(call.op);
  if (shape == nullptr) return false;
  for (int i = shape->shorts; i < kMaxShorts; ++i)
    if (call.shorts[i] != 0) return false;
  for (int i = 0; i < kMaxStrings; ++i) {
    if (i < shape->strings ? !stringok(call, i)
                           : call.lengths[i] != 0 || !allzero(call.strings[i], kNameSize))
      return false;
  }
  return shape->fieldsok == nullptr || shape->fieldsok(call);
}

bool vtallowed(const CallMessage& call) {
  const Shape* shape = shapeof(call.op);
  if (shape == nullptr || shape->vt == VtArg::None) return true;
  const int vt = call.shorts[0];
  return (vt >= 1 && vt <= kMaxVt) || (vt == kUserConsole && shape->vt == VtArg::ConsoleOrUser);
}

int applycall(ConsoleTable& table, const CallMessage& call, ReplyMessage* replies) {
  const int16_t* a = call.shorts;
  ReplyMessage& reply = replies[0] = blankreply();
  reply.op = call.op;
  // The remote control's process sends what any client of the user's asked for: vizoctl's
  // own checks are no guard here.
  if (!vtallowed(call)) {
    const Shape* shape = shapeof(call.op);
    sayerr("vizo: refusing %s for VT %d: consoles are VTs 1 to %d%s\n", shape->name, a[0], kMaxVt,
           shape->vt == VtArg::ConsoleOrUser ? ", and -1 the one mirrored" : "");
    return 1;
  }
  switch (static_cast<Op>(call.op)) {
    case Op::SetDirection:
      table.setdirection(a[0], a[1]);
      break;
    case Op::SetBidiApproximation:
      table.setbidi(a[0], a[1], a[2]);
      break;
    case Op::RemoveConsole:
      (void)removeconsole(table, a[0]);
      break;
    case Op::AddConsole:
      (void)table.add(a[0]);
      break;
    case Op::ProcessGlyph:
      table.enableglyphs(a[0], a[1]);
      break;
    case Op::LoadGlyphMap:
      table.setglyphforms(a[0], a[1], a[2], a[3], a[4], a[5]);
      break;
    case Op::SetKeyboards:
      if (name(call, 0) != nullptr && name(call, 1) != nullptr)
        setkeyboards(table, a[0], name(call, 0), name(call, 1));
      break;
    case Op::SetDefaultKB:
      if (name(call, 0) != nullptr) table.setdefaultkeymap(name(call, 0));
      break;
    case Op::Terminate:
      table.requeststop();
      break;
    case Op::GetStatus: {
      DaemonStatus status;
      table.status(&status, realuid());
      reply.head.uid = static_cast<uint32_t>(status.uid);
      reply.head.ownVt = status.ownVt;
      reply.head.mirroredVt = status.mirroredVt;
      std::memcpy(reply.head.defaultKeymap, status.defaultKeymap, kNameSize);
      reply.consoles = status.count;
      for (int i = 0; i < status.count; ++i) {
        ReplyMessage& c = replies[1 + i] = blankreply();
        c.op = call.op;
        c.console = status.consoles[i];
      }
      return 1 + status.count;
    }
    case Op::SetUnicode:
      table.setunicode(a[0], a[1]);
      break;
    case Op::SetSegments:
      table.setsegments(a[0], a[1]);
      break;
    case Op::FontChanged:
      table.fontchanged(a[0]);
      break;
    case Op::SetSetting:
      table.setsetting(a[0], static_cast<Setting>(a[1]), a[2]);
      break;
  }
  return 1;
}

void relay(ConsoleTable& table, int fd) {
  std::vector<ReplyMessage> replies(1 + kMaxConsoles);
  for (;;) {
    CallMessage call;
    // MSG_TRUNC: a record longer than a call says how long it was.
    const ssize_t n = ::recv(fd, &call, sizeof call, MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    int count = 1;
    if (wellformed(call, static_cast<size_t>(n))) {
      count = applycall(table, call, replies.data());
    } else {
      sayerr("vizo: refusing a malformed call from the remote control's process\n");
      replies[0] = blankreply();
    }
    for (int i = 0; i < count; ++i)
      if (!sendreply(fd, replies[i])) return;
  }
}

}  // namespace vizo::remote
