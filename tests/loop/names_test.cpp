// What comes from outside and reaches the log or the keymap loader: names in messages, the
// names the loader may be given, and its environment.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using NamesTest = SpineTest;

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

// loadkeys hands a compressed keymap's name to a shell ("gzip -d -c NAME"), and finds
// NAME.gz for NAME too: a name, or the file a path resolves to, with anything but letters,
// digits and a few signs is never run, and said so once, the name escaped.
TEST_F(NamesTest, KeymapNamesAShellWouldReadAreRefused) {
  sim.setFile("/home/a", kUser, S_IFDIR | 0755);
  for (const char* f : {"/home/a/k;vizohook;.gz", "/home/a/نقشه.map", "/home/a/us.map.gz",
                        "/home/a/fa-1,2+x@y=z:%.map"})
    sim.setFile(f, kUser, S_IFREG | 0644);
  sim.setLink("/home/a/plain.map", "/home/a/k;vizohook;.gz");
  const std::string why = std::string(kUnsafeKeymapName) + "\n";
  const struct {
    const char* name;
    bool runs;
    std::string said;
  } cases[] = {
      {"us", true, ""},
      {"/home/a/us.map.gz", true, ""},
      {"/home/a/نقشه.map", true, ""},
      {"/home/a/fa-1,2+x@y=z:%.map", true, ""},
      {"/home/a/k;vizohook;.gz", false, "vizo: not loading keymap /home/a/k;vizohook;.gz: " + why},
      {"/home/a/k;vizohook;.gz", false, ""},  // said once
      {"us$(id)", false, "vizo: not loading keymap us$(id): " + why},
      {"a b", false, "vizo: not loading keymap a b: " + why},
      {"`x`.bz2", false, "vizo: not loading keymap `x`.bz2: " + why},
      {"~root/x.xz", false, "vizo: not loading keymap ~root/x.xz: " + why},
      {"us\nvizo: forged", false, "vizo: not loading keymap us\\nvizo: forged: " + why},
      {"us\x9b", false, "vizo: not loading keymap us\\x9b: " + why},
      {"/home/a/plain.map", false,
       "vizo: not loading keymap /home/a/plain.map: it is /home/a/k;vizohook;.gz; " + why},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.clearCalls();
    Capture cap;
    loadkeymap(table.keymaps(), c.name);
    EXPECT_EQ(sim.loaderRuns().size(), c.runs ? 1u : 0u);
    EXPECT_EQ(cap.err(), c.said);
    EXPECT_EQ(loadablekeymap(c.name), safekeymapname(c.name));
  }
  // The fault clean-up, which cannot say why, runs none of them either.
  EXPECT_FALSE(loadablekeymap("k;x;.gz"));
  // No letter at all: an overlong '/', a surrogate, a name cut inside a character.
  for (const char* name : {"us\xe0\x80\xaf", "us\xed\xa0\x80", "us\xd9"})
    EXPECT_FALSE(safekeymapname(name)) << printablename(name);
}

// The loader's child gets a fixed PATH and, of the user's environment, only the locale
// variables whose values are locale names: no PATH of theirs picks the programs its shell
// runs, and no path in a locale variable has it read locale files from anywhere.
TEST_F(NamesTest, LoaderGetsAFixedPathAndOnlyTheLocale) {
  const std::vector<std::string> fixedPath = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  loadkeymap(table.keymaps(), "us");  // before start-up saved the environment: PATH alone
  const char* const env[] = {"PATH=/home/user/bin:/bin",
                             "HOME=/home/user",
                             "LD_PRELOAD=/home/user/hook.so",
                             "IFS=/",
                             "ENV=/home/user/.shrc",
                             "LANG=fa_IR.UTF-8",
                             "LC_ALL=/home/user/locale",
                             "LC_CTYPE=",
                             "LC_MESSAGES=C.UTF-8",
                             "LANGUAGE=fa:en",
                             "LANG=en_US.UTF-8",  // getenv finds the first
                             "LC_NUMERIC=fa_IR.UTF-8",
                             nullptr};
  saveloaderenvironment(env);
  loadkeymap(table.keymaps(), "ir");
  const std::vector<SimLoaderRun> runs = sim.loaderRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].env, fixedPath);
  EXPECT_EQ(runs[1].env, (std::vector<std::string>{fixedPath[0], "LANG=fa_IR.UTF-8",
                                                   "LANGUAGE=fa:en", "LC_MESSAGES=C.UTF-8"}));
  EXPECT_EQ(runs[1].uid, kUser);
}

}  // namespace
