// vizoctl layouts: the shipped layouts are listed without a daemon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/remote/harness.h"

namespace {

// Runs vizoctl layouts and checks its list, its errors and its statuses; the reference path given
// here does not exist, so success shows that it is not needed.
TEST(VizoctlLayouts, ListsTheBuiltLayoutsWithoutADaemon) {
  RunResult r =
      runprogram({VIZOCTL, "--ior", "/nonexistent/ior", "layouts", "--dir", BUILT_LAYOUTS});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ara\nir\nus\n");
  EXPECT_EQ(r.err, "");
}

TEST(VizoctlLayouts, MissingFolderAndWrongWords) {
  RunResult r = runprogram({VIZOCTL, "layouts", "--dir", "/nonexistent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vizoctl layouts: /nonexistent: No such file or directory\n");
  // Taken by value because each list is extended in place; after the insertion words[2] is the
  // first word of the case.
  for (std::vector<std::string> words :
       {std::vector<std::string>{"all"}, {"--size", "x"}, {"--dir"}}) {
    words.insert(words.begin(), {VIZOCTL, "layouts"});
    r = runprogram(words);
    EXPECT_EQ(r.status, 2) << words[2];
    EXPECT_EQ(r.err.rfind("vizoctl layouts: expected nothing, or --dir DIR\n", 0), 0u) << r.err;
  }
}

}  // namespace
