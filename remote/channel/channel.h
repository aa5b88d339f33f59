// What the daemon's two processes say to each other over their socketpair (a
// SOCK_SEQPACKET: one message a record). The remote control's process runs the ORB with the
// user's ids alone; each operation of the Vizo interface becomes one fixed-size call, and
// the privileged process answers it with one reply (getStatus: a head, then one reply per
// console). The privileged process never parses GIOP: what it reads is this record alone.
//
// Both processes include this and nothing of each other's. Which fields an operation
// carries, what they may hold and what the call does are the monitor's table's (one row an
// Op, monitor/monitor.cpp); a setting is no operation of its own: SetSetting carries it
// (vizo/settings.h).
//
// Returns: a yes/no answer (a record well formed, a call answered) is a bool.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "vizo/constants.h"
#include "vizo/namespaces.h"
#include "vizo/table.h"

namespace vizo::remote {

// The operations, numbered in the order of the interface's declarations (vizo.idl); a new
// one goes before End.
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
  End,  // past the last
};
inline constexpr int kOpCount = static_cast<int>(Op::End) - 1;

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

// Whether a record of size bytes is a whole call whose first shorts and strings fields are
// in use and every other field zero: each string in use a name of its length, NUL-free,
// with zeros after it, or all zeros with the too-long mark. What the fields may mean is the
// operation's to check.
bool carries(const CallMessage& call, size_t size, int shorts, int strings);

// The call's string i, or null when it was too long to carry.
const char* callname(const CallMessage& call, int i);

// The remote control's side: sends call on fd and takes its replies into replies (the
// head first); false when the other side is gone or refused the call.
bool exchange(int fd, const CallMessage& call, std::vector<ReplyMessage>& replies);

// The privileged side: takes the records that arrive on fd one at a time, in their order,
// and sends back the replies answer writes for each (room for 1 + kMaxConsoles; it returns
// their number), until the other side ends or a reply cannot be sent. size: the record's
// whole length, longer than a call when it was cut.
using Answer = std::function<int(const CallMessage& call, size_t size, ReplyMessage* replies)>;
void servecalls(int fd, const Answer& answer);

}  // namespace vizo::remote
