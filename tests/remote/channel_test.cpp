// The channel on its own: the calls the remote control's process makes, and what its side
// of the exchange takes for an answer. What the privileged side refuses is in
// monitor_test.cpp.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "remote/channel/channel.h"

using namespace vizo;
using namespace vizo::remote;

namespace {

// Names as the call carries them: up to the limit whole, past it not at all.
TEST(Channel, CallsCarryNamesUpToTheLimitAndMarkLongerOnes) {
  const std::string atLimit(kMaxName, 'a');
  const std::string past(kMaxName + 1, 'b');
  const CallMessage call = makecall(Op::SetKeyboards, {3}, {atLimit.c_str(), past.c_str()});
  EXPECT_TRUE(carries(call, sizeof call, 1, 2));
  EXPECT_EQ(call.lengths[0], kMaxName);
  EXPECT_STREQ(callname(call, 0), atLimit.c_str());
  EXPECT_EQ(call.lengths[1], kTooLong);
  EXPECT_EQ(callname(call, 1), nullptr);
  EXPECT_EQ(call.strings[1][0], '\0');

  const CallMessage none = makecall(Op::SetDefaultKB, {}, {nullptr});
  EXPECT_TRUE(carries(none, sizeof none, 0, 1));
  EXPECT_STREQ(callname(none, 0), "");
  EXPECT_FALSE(carries(none, sizeof none - 1, 0, 1));
  EXPECT_FALSE(carries(call, sizeof call, 1, 1));  // a second name where there is none
  EXPECT_FALSE(carries(call, sizeof call, 0, 2));  // a short where there is none
}

// The remote control's side takes only the replies its call asked for; anything else (the
// refusal, a head that promises more consoles than there are, a short record, a side that
// hung up) fails the exchange, which the servant turns into TRANSIENT.
TEST(Channel, ExchangeTakesOnlyTheRepliesItAskedFor) {
  using Peer = std::function<void(int fd)>;
  auto reply = [](int fd, uint32_t op, int consoles, size_t size = sizeof(ReplyMessage)) {
    ReplyMessage r = blankreply();
    r.op = op;
    r.consoles = consoles;
    ASSERT_EQ(::send(fd, &r, size, 0), static_cast<ssize_t>(size));
  };
  const uint32_t status = static_cast<uint32_t>(Op::GetStatus);
  struct Case {
    const char* what;
    Peer peer;
    bool ok;
    size_t replies;
  };
  const Case cases[] = {
      {"the head and its consoles",
       [&](int fd) {
         reply(fd, status, 2);
         reply(fd, status, 0);
         reply(fd, status, 0);
       },
       true, 3},
      {"refused", [&](int fd) { reply(fd, 0, 0); }, false, 0},
      {"another operation's", [&](int fd) { reply(fd, status + 1, 0); }, false, 0},
      {"more consoles than a table holds", [&](int fd) { reply(fd, status, kMaxConsoles + 1); },
       false, 0},
      {"fewer consoles than the head says",
       [&](int fd) {
         reply(fd, status, 2);
         reply(fd, status, 0);
         ::shutdown(fd, SHUT_WR);
       },
       false, 0},
      {"a short reply", [&](int fd) { reply(fd, status, 0, sizeof(ReplyMessage) - 1); }, false, 0},
      {"hung up", [](int fd) { ::shutdown(fd, SHUT_WR); }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    std::thread peer([&] {
      CallMessage call;
      ASSERT_EQ(::recv(pair[1], &call, sizeof call, 0), static_cast<ssize_t>(sizeof call));
      EXPECT_EQ(call.op, status);
      c.peer(pair[1]);
    });
    std::vector<ReplyMessage> replies;
    EXPECT_EQ(exchange(pair[0], makecall(Op::GetStatus), replies), c.ok);
    if (c.ok) {
      EXPECT_EQ(replies.size(), c.replies);
    }
    peer.join();
    close(pair[0]);
    close(pair[1]);
  }
}

}  // namespace
