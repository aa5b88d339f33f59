// What the daemon's two processes say to each other over their socketpair (a
// SOCK_SEQPACKET: one message a record). The remote control's process runs the ORB with the
// user's ids alone; each operation of the Vizo interface becomes one fixed-size call, which
// the privileged process checks whole (its size, its operation, every field it does not use
// zero, its names within the limit) before it applies it, and answers with one reply
// (getStatus: a head, then one reply per console). The privileged process never parses GIOP.
//
// An operation is one Op, one row of kShapes and one case in applycall. A setting is no
// operation of its own: SetSetting carries it (vizo/settings.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "vizo/constants.h"
#include "vizo/namespaces.h"
#include "vizo/table.h"

namespace vizo::remote {

enum class Op : uint32_t {
  SetDirection = 1,
  SetBidiApproximation,
  RemoveConsole,
  AddConsole,
  ProcessGlyph,
  LoadGlyphMap,
  SetKeyboards,
  SetDefaultKB,
  Terminate,
  GetStatus,
  SetUnicode,
  SetSegments,
  FontChanged,
  SetSetting,
};

inline constexpr int kMaxShorts = 6;
inline constexpr int kMaxStrings = 2;
// A string's length that says it was longer than any name may be (kMaxName): the call
// then carries none of it, and changes nothing, as the table refuses such a name whole.
inline constexpr uint16_t kTooLong = kNameSize;

struct CallMessage {
  uint32_t op = 0;
  int16_t shorts[kMaxShorts] = {};  // the operation's shorts in their order; 0 past them
  uint16_t lengths[kMaxStrings] = {};
  char strings[kMaxStrings][kNameSize] = {};  // NUL-terminated, zero past the end
};

// What an operation's first short is: no VT, a console's VT (1 to kMaxVt), or one that may
// also be -1 (kUserConsole) for the console the user is on.
enum class VtArg : uint8_t { None, Console, ConsoleOrUser };

// How many shorts and strings an operation carries, what its first short is, and what else
// its fields must hold; name: the interface's, for messages.
struct Shape {
  Op op;
  const char* name;
  int shorts;
  int strings;
  VtArg vt;
  bool (*fieldsok)(const CallMessage& call) = nullptr;  // null: any values
};
// SetSetting's shorts: the VT, a setting of the word kind and one of its words' values.
bool settingok(const CallMessage& call);
inline constexpr Shape kShapes[] = {
    {Op::SetDirection, "setDirection", 2, 0, VtArg::ConsoleOrUser},
    {Op::SetBidiApproximation, "setBidiApproximation", 3, 0, VtArg::ConsoleOrUser},
    {Op::RemoveConsole, "removeConsole", 1, 0, VtArg::Console},
    {Op::AddConsole, "addConsole", 1, 0, VtArg::Console},
    {Op::ProcessGlyph, "processGlyph", 2, 0, VtArg::ConsoleOrUser},
    {Op::LoadGlyphMap, "loadGlyphMap", 6, 0, VtArg::ConsoleOrUser},
    {Op::SetKeyboards, "setKeyboards", 1, 2, VtArg::ConsoleOrUser},
    {Op::SetDefaultKB, "setDefaultKB", 0, 1, VtArg::None},
    {Op::Terminate, "Terminate", 0, 0, VtArg::None},
    {Op::GetStatus, "getStatus", 0, 0, VtArg::None},
    {Op::SetUnicode, "setUnicode", 2, 0, VtArg::ConsoleOrUser},
    {Op::SetSegments, "setSegments", 2, 0, VtArg::ConsoleOrUser},
    {Op::FontChanged, "fontChanged", 1, 0, VtArg::ConsoleOrUser},
    {Op::SetSetting, "setSetting", 3, 0, VtArg::ConsoleOrUser, settingok},
};

struct StatusHead {
  uint32_t uid;
  int32_t ownVt;
  int32_t mirroredVt;
  char defaultKeymap[kNameSize];
};

// Zeroed whole before it is filled (blankreply): no byte of the privileged process's
// memory goes out that the reply does not mean to send.
struct ReplyMessage {
  uint32_t op;       // the call's operation; 0 when the call was refused
  int32_t consoles;  // getStatus: how many replies with a console follow this head
  union {
    StatusHead head;
    ConsoleStatus console;
  };
};
ReplyMessage blankreply();

// The call for op with its shorts and strings (null: none); a string past the limit is
// marked kTooLong.
CallMessage makecall(Op op, std::initializer_list<int> shorts = {},
                     std::initializer_list<const char*> strings = {});

// Whether a message of size bytes is a call the privileged side may apply.
bool wellformed(const CallMessage& call, size_t size);

// Whether the VT a well-formed call names, if any, may be a console: outside 1 to kMaxVt
// only -1 where the operation takes it for the user console.
bool vtallowed(const CallMessage& call);

// The privileged side: applies a well-formed call to the table, as the servant once did,
// and writes its replies into replies (room for 1 + kMaxConsoles); their number. A call
// whose VT is not allowed changes nothing, with a message, and has the ordinary reply.
int applycall(ConsoleTable& table, const CallMessage& call, ReplyMessage* replies);

// Serves the calls that arrive on fd, one at a time, until the other side ends; a
// malformed call is refused, with a message, and changes nothing.
void relay(ConsoleTable& table, int fd);

}  // namespace vizo::remote
