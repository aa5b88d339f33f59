// A VT wider than the screen-memory header can say (300 columns), mirrored by the daemon on
// this machine's real VTs: every row to its right edge, the cursor past column 255, and the
// same console read as Unicode from vcsu; and one taller than it can say (300 rows, set
// with stty as a user would), mirrored to its last row.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/ioctl.h>
#include <unistd.h>

#include "realvt.h"

namespace {

using namespace std::chrono_literals;

constexpr int kUserVt = 47;
constexpr int kColumns = 300;
constexpr int kLines = 30;

struct Size {
  int columns = 0;
  int lines = 0;
  bool operator==(const Size&) const = default;
};

Size sizeof_(int tty) {
  winsize w{};
  if (::ioctl(tty, TIOCGWINSZ, &w) != 0) return {};
  return {w.ws_col, w.ws_row};
}

bool resize(int tty, int columns, int lines) {
  winsize w{};
  w.ws_col = static_cast<unsigned short>(columns);
  w.ws_row = static_cast<unsigned short>(lines);
  return ::ioctl(tty, TIOCSWINSZ, &w) == 0;
}

// One row's characters read from screen memory with the real row length.
std::string row(const realvt::Vt& vt, int columns, int r) {
  std::vector<uint8_t> cells(2 * static_cast<size_t>(columns));
  if (::pread(vt.vcsa, cells.data(), cells.size(), 4 + off_t{r} * 2 * columns) !=
      static_cast<ssize_t>(cells.size()))
    return "";
  std::string s;
  for (int c = 0; c < columns; ++c) s.push_back(static_cast<char>(cells[2 * size_t(c)]));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The cursor from the terminal (the header stops at 255); -1 where the kernel cannot say.
std::pair<int, int> cursorof(int tty) {
  struct {
    uint16_t rows, cols, row, col;
  } both{};
  if (::ioctl(tty, _IOR('V', 0x10, decltype(both)), &both) != 0) return {-1, -1};
  return {both.col, both.row};
}

// vizoctl on the reference this daemon wrote, whatever other copies lie about.
int ctl(realvt::Daemon& daemon, std::vector<std::string> args) {
  args.insert(args.begin(), {"--ior", realvt::Daemon::kIor});
  return daemon.ctl(args);
}

void say(int tty, const std::string& text) {
  ::write(tty, text.data(), text.size());
}

// Puts the display and the sizes back however the test ends.
struct Restore {
  int original = realvt::active();
  int userTty = -1;
  int ownVt = -1;
  ~Restore() {
    resize(userTty, 80, 25);
    if (ownVt > 0) {
      realvt::Vt own(ownVt);
      if (own.ok()) resize(own.tty, 80, 25);
    }
    if (original > 0) realvt::activate(original);
  }
};

// Starts the daemon, registers the user's VT and shows it: the daemon switches to its own
// VT, which restore learns.
void mirror(realvt::Daemon& daemon, const char* log, Restore& restore) {
  ASSERT_TRUE(daemon.start(VIZO_DAEMON, VIZOCTL, log)) << daemon.output();
  ASSERT_EQ(ctl(daemon, {"add", std::to_string(kUserVt)}), 0);
  ASSERT_TRUE(daemon.attach(kUserVt)) << daemon.output();
  restore.ownVt = realvt::active();
}

TEST(RealVtWide, ThreeHundredColumnsMirroredWhole) {
  const std::string why = realvt::unusable();
  if (!why.empty()) GTEST_SKIP() << why;
  realvt::RunLock lock;
  realvt::Vt user(kUserVt);
  Restore restore{.userTty = user.tty};
  ASSERT_TRUE(user.ok());
  ASSERT_TRUE(resize(user.tty, kColumns, kLines));
  ASSERT_EQ(sizeof_(user.tty), (Size{kColumns, kLines}));
  ASSERT_EQ(user.header()[1], 255);  // all the header can say

  // Written through the terminal, as a program does, so that vcsu holds it too.
  const std::string edge = "left" + std::string(kColumns - 9, '.') + "right";
  say(user.tty, "\033[H\033[2J" + edge + "\033[2;1Habc\033[4;281H");
  ASSERT_EQ(row(user, kColumns, 0), edge);

  realvt::Daemon daemon;
  ASSERT_NO_FATAL_FAILURE(mirror(daemon, "/tmp/vizo-realvt-wide.log", restore));
  realvt::Vt own(restore.ownVt);
  ASSERT_TRUE(own.ok());

  // The own VT takes the size, and shows every cell of the row, the last one included.
  EXPECT_TRUE(realvt::waitfor([&] { return row(own, kColumns, 0) == edge; }, 3s))
      << row(own, kColumns, 0);
  EXPECT_EQ(sizeof_(own.tty), (Size{kColumns, kLines}));
  EXPECT_EQ(row(own, kColumns, 1), "abc");
  const auto userCursor = cursorof(user.tty);
  if (userCursor.first >= 0) {
    EXPECT_EQ(userCursor, std::make_pair(280, 3));
    EXPECT_TRUE(realvt::waitfor([&] { return cursorof(own.tty) == userCursor; }, 2s))
        << cursorof(own.tty).first;
  }

  // Read as Unicode and shown right to left: the left-to-right word goes to the right edge.
  // The attach left the 8-bit console out of UTF-8, where the kernel keeps no characters
  // for vcsu; a program (or vizoctl kit utf-8) switches it back, before the daemon reads it
  // so: the switch itself changes no cell, and so notifies nothing.
  say(user.tty, "\033%G");
  EXPECT_EQ(ctl(daemon, {"bidi", std::to_string(kUserVt), "on", "utf-8"}), 0);
  EXPECT_EQ(ctl(daemon, {"direction", std::to_string(kUserVt), "rtl"}), 0);
  const std::string moved = std::string(kColumns - 3, ' ') + "abc";
  EXPECT_TRUE(realvt::waitfor([&] { return row(own, kColumns, 1) == moved; }, 3s))
      << "[" << row(own, kColumns, 1) << "]";
  EXPECT_EQ(row(own, kColumns, 0), edge);

  EXPECT_EQ(ctl(daemon, {"stop"}), 0);
  EXPECT_EQ(daemon.stop(), 0) << daemon.output();
}

// 300 rows, set with stty: the rows past 255 and the last one are mirrored, and the cursor
// goes to a row the header cannot say.
TEST(RealVtWide, ThreeHundredRowsMirroredToTheLast) {
  const std::string why = realvt::unusable();
  if (!why.empty()) GTEST_SKIP() << why;
  constexpr int kRows = 300;
  realvt::RunLock lock;
  realvt::Vt user(kUserVt);
  Restore restore{.userTty = user.tty};
  ASSERT_TRUE(user.ok());
  ASSERT_EQ(realvt::run({"/bin/stty", "-F", realvt::path("/dev/tty%d", kUserVt), "rows",
                         std::to_string(kRows), "cols", "80"}),
            0);
  ASSERT_EQ(sizeof_(user.tty), (Size{80, kRows}));
  ASSERT_EQ(user.header()[0], 255);  // all the header can say

  say(user.tty, "\033[H\033[2Jtop\033[256;1Hrow 255\033[300;1Hthe last row\033[290;7H");
  realvt::Daemon daemon;
  ASSERT_NO_FATAL_FAILURE(mirror(daemon, "/tmp/vizo-realvt-tall.log", restore));
  realvt::Vt own(restore.ownVt);
  ASSERT_TRUE(own.ok());

  EXPECT_TRUE(realvt::waitfor([&] { return row(own, 80, kRows - 1) == "the last row"; }, 3s))
      << row(own, 80, kRows - 1);
  EXPECT_EQ(sizeof_(own.tty), (Size{80, kRows}));
  EXPECT_EQ(row(own, 80, 0), "top");
  EXPECT_EQ(row(own, 80, 255), "row 255");
  const auto userCursor = cursorof(user.tty);
  if (userCursor.first >= 0) {
    EXPECT_EQ(userCursor, std::make_pair(6, 289));
    EXPECT_TRUE(realvt::waitfor([&] { return cursorof(own.tty) == userCursor; }, 2s))
        << cursorof(own.tty).second;
  }
  // A change on a row past 255 reaches the mirror too.
  say(user.tty, "\033[280;1Hchanged");
  EXPECT_TRUE(realvt::waitfor([&] { return row(own, 80, 279) == "changed"; }, 2s));

  EXPECT_EQ(ctl(daemon, {"stop"}), 0);
  EXPECT_EQ(daemon.stop(), 0) << daemon.output();
}

}  // namespace
