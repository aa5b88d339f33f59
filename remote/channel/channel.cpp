// The record between the two processes: how a call is made, which records are whole
// calls, and the two loops that carry them, one on each side of the socketpair.
#include "channel.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vizo::remote {

namespace {

bool allzero(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// A string field: a name of its length with zeros after it, or all zeros with the too-long
// mark.
bool stringok(const CallMessage& call, int i) {
  const size_t length = call.lengths[i];
  if (length == kTooLong) return allzero(call.strings[i], kNameSize);
  if (length > kMaxName) return false;
  return std::memchr(call.strings[i], '\0', length) == nullptr &&
         allzero(call.strings[i] + length, kNameSize - length);
}

// One record of exactly size bytes; EINTR is no failure.
bool sendrecord(int fd, const void* record, size_t size) {
  ssize_t n;
  do {
    n = ::send(fd, record, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(size);
}

// A reply of the size and operation asked for.
bool takereply(int fd, uint32_t op, ReplyMessage* reply) {
  ssize_t n;
  do {
    n = ::recv(fd, reply, sizeof *reply, MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof *reply) && reply->op == op;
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

bool carries(const CallMessage& call, size_t size, int shorts, int strings) {
  if (size != sizeof call) return false;
  for (int i = shorts; i < kMaxShorts; ++i)
    if (call.shorts[i] != 0) return false;
  for (int i = 0; i < kMaxStrings; ++i) {
    if (i < strings ? !stringok(call, i)
                    : call.lengths[i] != 0 || !allzero(call.strings[i], kNameSize))
      return false;
  }
  return true;
}

const char* callname(const CallMessage& call, int i) {
  return call.lengths[i] == kTooLong ? nullptr : call.strings[i];
}

bool exchange(int fd, const CallMessage& call, std::vector<ReplyMessage>& replies) {
  replies.assign(1, blankreply());
  if (!sendrecord(fd, &call, sizeof call) || !takereply(fd, call.op, &replies[0])) return false;
  const int more = replies[0].consoles;
  if (more < 0 || more > kMaxConsoles) return false;
  replies.resize(1 + static_cast<size_t>(more), blankreply());
  for (size_t i = 1; i < replies.size(); ++i)
    if (!takereply(fd, call.op, &replies[i])) return false;
  return true;
}

void servecalls(int fd, const Answer& answer) {
  std::vector<ReplyMessage> replies(1 + kMaxConsoles);
  for (;;) {
    CallMessage call;
    // MSG_TRUNC: a record longer than a call says how long it was.
    const ssize_t n = ::recv(fd, &call, sizeof call, MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    const int count = answer(call, static_cast<size_t>(n), replies.data());
    for (int i = 0; i < count; ++i)
      if (!sendrecord(fd, &replies[i], sizeof replies[i])) return;
  }
}

}  // namespace vizo::remote
