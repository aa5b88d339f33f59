// The privileged side of the remote control: the server thread, which takes the calls of
// the remote control's process and applies them to the console table, and the table of
// operations it checks them by. The remote control's process includes nothing of this.
//
// Returns: 0, or -1 when the thread could not be made (start-up then goes on without the
// remote control, saying nothing).
#pragma once

#include <cstddef>
#include <span>

#include "../channel/channel.h"
#include "vizo/namespaces.h"

namespace vizo::core {
class ConsoleTable;
}  // namespace vizo::core

namespace vizo::remote {

// What an operation's first short is: no VT, a console's VT (1 to kMaxVt), or one that may
// also be -1 (kUserConsole) for the console the user is on.
enum class VtArg : uint8_t { None, Console, ConsoleOrUser };

// Where a handler's replies go: the ordinary reply (made before the handler runs; getStatus
// fills in its head) and any after it, room for 1 + kMaxConsoles in all.
struct Replies {
  ReplyMessage* at;
  int count = 1;
};

// One operation, as the privileged process takes it: what its call carries, what its fields
// may hold, and what it does. The server thread checks a call against its row whole before
// the handler sees it: the fields (nothing past them), the row's own check, the VT, the
// names.
struct Row {
  Op op;
  const char* name;  // the interface's, for messages
  int shorts;        // carried in this order, the VT first where vt says there is one
  int names;         // carried after the shorts
  VtArg vt;
  // The longest name the operation applies; one past it (marked too long in the call)
  // changes nothing, as the table keeps no name it would have to cut.
  size_t nameLimit;
  // What else its fields must hold (a setting's number and one of its words); null: any.
  bool (*fieldsok)(const CallMessage& call);
  // Applies a checked call, its names all carried.
  void (*apply)(ConsoleTable& table, const CallMessage& call, Replies& replies);
};

// The rows, one per Op, in the order of the operations.
std::span<const Row> rows();

// Serves the calls that arrive on fd, one at a time, until the other side ends: a record
// that is no call as its row says is refused with a message and a blank reply; a call whose
// VT is not allowed is refused with a message and the ordinary reply, and one with a name
// past its row's limit has the ordinary reply alone. None of them changes anything.
void applycalls(ConsoleTable& table, int fd);

// Starts the server thread on table's context's server settings (its end of the
// socketpair, the ready call, the remote control's process).
int startserverthread(ConsoleTable& table);

}  // namespace vizo::remote
