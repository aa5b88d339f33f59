// What comes from outside and reaches the log or the keymap loader: names in messages, the
// names the loader may be given, and its environment.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

// No name can end the log's line or drive the terminal the log is read on; letters of any
// script stay readable.
TEST(PrintableName, EscapesWhatCouldEndALineOrDriveATerminal) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"/home/user/us.map", "/home/user/us.map"},
      {"a\nvizo: forged", "a\\nvizo: forged"},
      {"tab\there\rcr", "tab\\there\\rcr"},
      {"\x1b[2J\x07", "\\x1b[2J\\x07"},
      {"back\\slash", "back\\\\slash"},
      {"del\x7f", "del\\x7f"},
      {"نقشه.map", "نقشه.map"},  // UTF-8 letters
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},  // U+009B, the C1 CSI
      {"\x9b"
       "31m",
       "\\x9b31m"},                         // the same as an 8-bit console reads it
      {"\xe2\x80", "\\xe2\\x80"},           // a sequence cut short
      {"\xc0\xaf", "\\xc0\\xaf"},           // an overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"😀", "😀"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& c : cases) EXPECT_EQ(printablename(c.name), c.shown) << c.shown;
  EXPECT_EQ(printablename(static_cast<const char*>(nullptr)), "");
}

}  // namespace
