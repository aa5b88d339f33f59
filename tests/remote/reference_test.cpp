// The remote control's reference writer on the real file system: whatever another user put at the
// name first is replaced, never written through or followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "remote/child/reference.h"
#include "tests/remote/harness.h"

using namespace vizo::remote;

namespace {

struct stat statof(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The names in the folder, so that nothing left behind goes unseen.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class Reference : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir / ".vizo.ior";
  std::string other = dir / "theirs";

  void TearDown() override { umask(022); }
};

// A second name of another file (planted where fs.protected_hardlinks is 0): that file
// keeps its text and mode, and the reference gets a file of its own.
TEST_F(Reference, HardLinkIsReplacedAndTheLinkedFileStaysAsItWas) {
  writefile(other, "secret");
  chmod(other.c_str(), 0600);
  ASSERT_EQ(link(other.c_str(), path.c_str()), 0);
  umask(0);
  ASSERT_EQ(publishfile(path.c_str(), "IOR:0001", 0644), 0);
  EXPECT_EQ(readfile(other), "secret");
  EXPECT_EQ(statof(other).st_mode & 07777, 0600u);
  EXPECT_EQ(statof(other).st_nlink, 1u);
  EXPECT_EQ(readfile(path), "IOR:0001");
  EXPECT_EQ(statof(path).st_mode & 07777, 0644u);
  EXPECT_NE(statof(path).st_ino, statof(other).st_ino);
  EXPECT_EQ(names(dir.path), (std::vector<std::string>{".vizo.ior", "theirs"}));
}

// Neither a symbolic link nor a FIFO is opened: the link's target is not made or written,
// and a FIFO without a reader does not hold the writer up.
TEST_F(Reference, SymbolicLinkAndFifoAreReplacedNotFollowed) {
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"link to a file",
       [&] {
         writefile(other, "untouched");
         symlink(other.c_str(), path.c_str());
       }},
      {"link to nothing", [&] { symlink(other.c_str(), path.c_str()); }},
      {"fifo", [&] { mkfifo(path.c_str(), 0644); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    const bool existed = std::filesystem::exists(other);
    ASSERT_EQ(publishfile(path.c_str(), "IOR:0002", 0600), 0);
    EXPECT_TRUE(S_ISREG(statof(path).st_mode));
    EXPECT_EQ(statof(path).st_mode & 07777, 0600u);
    EXPECT_EQ(readfile(path), "IOR:0002");
    EXPECT_EQ(std::filesystem::exists(other), existed);
    if (existed) {
      EXPECT_EQ(readfile(other), "untouched");
    }
    std::filesystem::remove(path);
    std::filesystem::remove(other);
  }
}

// A name that cannot be replaced (a folder), or a folder that is not there: -1 with the
// cause, and nothing left behind.
TEST_F(Reference, FailureLeavesNothingBehind) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  errno = 0;
  EXPECT_EQ(publishfile(path.c_str(), "IOR:0003", 0644), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(names(dir.path), (std::vector<std::string>{".vizo.ior"}));
  errno = 0;
  EXPECT_EQ(publishfile((dir / "none/ior").c_str(), "IOR:0003", 0644), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
