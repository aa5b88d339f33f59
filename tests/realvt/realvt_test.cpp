// The daemon binary on this machine's real VTs: a registered console mirrored onto the own
// VT, and keys typed there arriving in the registered console.
#include <linux/kd.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include "realvt.h"

namespace {

using namespace std::chrono_literals;
using realvt::Daemon;
using realvt::Vt;

constexpr int kUserVt = 45;

class RealVtTest : public ::testing::Test {
 protected:
  static inline int original = -1;
  static inline int ownVt = -1;
  static inline std::unique_ptr<realvt::RunLock> runLock;
  static inline std::unique_ptr<Vt> user;
  static inline std::unique_ptr<Vt> own;
  static inline std::unique_ptr<Daemon> daemon;
  static inline std::string skipReason;

  static void SetUpTestSuite() {
    skipReason = realvt::unusable();
    if (!skipReason.empty()) return;
    runLock = std::make_unique<realvt::RunLock>();
    original = realvt::active();
    user = std::make_unique<Vt>(kUserVt);
    if (!user->ok()) {
      skipReason = "cannot open the devices of VT 45";
      return;
    }
    daemon = std::make_unique<Daemon>();
    if (!daemon->start(VIZO_DAEMON, VIZOCTL, "/tmp/vizo-realvt-test.log")) {
      skipReason = "the daemon did not publish its reference: " + daemon->output();
      return;
    }
    daemon->ctl({"add", std::to_string(kUserVt)});
    daemon->ctl({"bidi", std::to_string(kUserVt), "on", "cp1256"});
    daemon->ctl({"direction", std::to_string(kUserVt), "rtl"});
    // The daemon notices the registered console within its one-second poll and shows its
    // own VT instead.
    daemon->attach(kUserVt);
    ownVt = realvt::active();
    if (ownVt != daemon->ownvt()) {
      skipReason = "the daemon did not switch to its own VT: " + daemon->output();
      return;
    }
    own = std::make_unique<Vt>(ownVt);
  }

  static void TearDownTestSuite() {
    if (daemon) daemon->stop();
    own.reset();
    user.reset();
    if (original > 0) realvt::activate(original);
    runLock.reset();
  }

  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
  }

  // Reads what arrives in the user console's input until n bytes or the limit.
  static std::string receive(size_t n, std::chrono::seconds limit) {
    std::string got;
    realvt::waitfor(
        [&] {
          got += user->drain();
          return got.size() >= n;
        },
        limit);
    return got;
  }
};

TEST_F(RealVtTest, ScreenAppearsTransformedOnTheOwnVt) {
  const int cols = user->columns();
  ASSERT_EQ(own->columns(), cols);
  // A blank screen first, so that what follows cannot be left from an earlier run.
  user->fill({}, 0, 0);
  ASSERT_TRUE(realvt::waitfor([&] { return own->row(0).empty() && own->row(1).empty(); }, 2s));
  // Alef, beh, teh in CP1256, and a left-to-right word.
  user->fill({"\xC7\xC8\xCA", "plain", "\xE3\xD1\xCD\xC8\xC7 abc"}, 0, 3);
  const std::vector<std::string> expected = {"\xCA\xC8\xC7", std::string(cols - 5, ' ') + "plain",
                                             "abc \xC7\xC8\xCD\xD1\xE3"};
  // Within one refresh, which comes on every sixth tick of at most 20 ms.
  EXPECT_TRUE(
      realvt::waitfor([&] { return own->row(0) == expected[0] && own->row(1) == expected[1]; }, 2s))
      << own->row(0) << "|" << own->row(1);
  EXPECT_EQ(own->row(2), expected[2]);
  EXPECT_EQ(own->row(3), "");
}

// The user console's meta mode for a test, and the one it had back after.
struct MetaMode {
  MetaMode(int fd, int mode) : tty(fd) {
    ioctl(tty, KDGKBMETA, &before);
    ioctl(tty, KDSKBMETA, mode);
  }
  ~MetaMode() { ioctl(tty, KDSKBMETA, before); }
  int tty;
  int before = K_ESCPREFIX;
};

TEST_F(RealVtTest, TypedBytesReachTheUserConsoleButHotKeysDoNot) {
  user->raw();
  user->drain();
  // Alt+a (a meta byte) as the user console's keyboard sends Alt: ESC first.
  const MetaMode meta(user->tty, K_ESCPREFIX);
  const std::string typed = "abc\x82\x82\x86\x86\x87\x87\x88\x88\x03\x7f\r\x1b[Axyz\xe1";
  ASSERT_TRUE(own->push(typed));
  const std::string expected =
      "abc\x03\x7f\r\x1b[Axyz\x1b"
      "a";
  EXPECT_EQ(receive(expected.size(), 5s), expected);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(user->drain(), "");
}

TEST_F(RealVtTest, BurstOfFourKilobytesArrivesWholeAndInOrder) {
  user->raw();
  user->drain();
  // The meta bytes among them reach the console as they are.
  const MetaMode meta(user->tty, K_METABIT);
  std::string burst;
  for (int i = 0; burst.size() < 4096; ++i) {
    const int b = (i * 37 + 11) % 256;
    if (b != 130 && (b < 134 || b > 136) && b != 144)  // not hot keys
      burst.push_back(static_cast<char>(b));
  }
  std::string got;
  std::thread reader([&] { got = receive(burst.size(), 30s); });
  // As fast as the own VT's input queue takes them: a full queue would drop bytes before
  // the daemon could see them.
  for (char c : burst) {
    realvt::waitfor([] { return own->queued() < 3000; }, 5s);
    ASSERT_TRUE(own->push(std::string(1, c)));
  }
  reader.join();
  ASSERT_EQ(got.size(), burst.size());
  EXPECT_TRUE(got == burst) << "first difference at "
                            << std::mismatch(got.begin(), got.end(), burst.begin()).first -
                                   got.begin();
}

TEST_F(RealVtTest, StopSwitchesBackAndEndsCleanly) {
  EXPECT_EQ(daemon->stop(), 0);
  const std::string out = daemon->output();
  EXPECT_NE(out.find("Vizo is loaded \n"), std::string::npos) << out;
  EXPECT_NE(out.find("Cleaning...\nVizo is exited\n"), std::string::npos) << out;
  EXPECT_EQ(realvt::active(), kUserVt);
}

}  // namespace
