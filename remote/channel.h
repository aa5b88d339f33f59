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

// How many shorts and strings an operation carries, and what else its fields must hold.
struct Shape {
  Op op;
  int shorts;
  int strings;
  bool (*fieldsok)(const CallMessage& call) = nullptr;  // null: any values
};
// SetSetting's shorts: the VT, a setting of the word kind and one of its words' values.
bool settingok(const CallMessage& call);
inline constexpr Shape kShapes[] = {
    {Op::SetDirection, 2, 0},  {Op::SetBidiApproximation, 3, 0},
    {Op::RemoveConsole, 1, 0}, {Op::AddConsole, 1, 0},
    {Op::ProcessGlyph, 2, 0},  {Op::LoadGlyphMap, 6, 0},
    {Op::SetKeyboards, 1, 2},  {Op::SetDefaultKB, 0, 1},
    {Op::Terminate, 0, 0},     {Op::GetStatus, 0, 0},
    {Op::SetUnicode, 2, 0},    {Op::SetSegments, 2, 0},
    {Op::FontChanged, 1, 0},   {Op::SetSetting, 3, 0, settingok},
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

// The privileged side: applies a well-formed call to the table, as the servant once did,
// and writes its replies into replies (room for 1 + kMaxConsoles); their number.
int applycall(ConsoleTable& table, const CallMessage& call, ReplyMessage* replies);

// Serves the calls that arrive on fd, one at a time, until the other side ends; a
// malformed call is refused, with a message, and changes nothing.
void relay(ConsoleTable& table, int fd);

}  // namespace vizo::remote
