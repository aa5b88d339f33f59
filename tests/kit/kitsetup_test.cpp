// vizoctl kit: the console side of setting a console up from a kit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/kitsetup.h"
#include "sim/simconsole.h"
#include "vizo/context.h"

using namespace vizo;
using namespace vizo::dev;

using namespace vizo::client;
namespace {

// Runs kitsetup against a simulated console and a temporary kit folder, with setfont replaced by a
// fake that records its argument list. Each test passes command words through run(), then checks
// the exit status, the recorded command, the bytes written to console 3 and the parsed glyph
// entries. The record and the fake's result are globals because the runner is a plain function
// pointer; SetUp resets both.
std::vector<std::string> ran;
int runResult = 0;
// Copies the words up to the null pointer that ends argv, so the record outlives the caller's
// array.
int fakerun(const char* const* argv) {
  ran.clear();
  for (; *argv; ++argv) ran.push_back(*argv);
  return runResult;
}

class KitSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder a test: ctest runs the tests of this file side by side.
    dir = ::testing::TempDir() + "/kits-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
    // One byte is enough: the fake runner never opens the font or the map.
    for (const char* ext : {".psf", ".trans"}) std::ofstream(dir + "/cp1256-14" + ext) << "x";
    std::ofstream(dir + "/cp1256-14.glyphs")
        << "# kit\n0xC8 0xC8 0x01 0x02 0x03\n0xCC 0xCC 4 5 6\n";
    setdevice(&sim);
    sim.allocate(3);
    setkitrunner(fakerun);
    ran.clear();
    runResult = 0;
  }
  void TearDown() override {
    // Both hooks are global and sim dies with the fixture, so they are unset before it goes.
    setkitrunner(nullptr);
    setdevice(nullptr);
  }
  // The words are taken by value so that the argv pointers stay valid and writable during the
  // call. No null pointer ends argv here; the count alone bounds it.
  int run(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    entries.clear();
    return kitsetup(int(argv.size()), argv.data(), dir.c_str(), &entries);
  }
  std::string dir;
  vizo::OwnContext ownContext;
  SimConsole sim;
  std::vector<GlyphEntry> entries;
};

// The size alone after the name, as a profile's kit gives it, is the same as --size.
TEST_F(KitSetup, TheSizeMayStandAloneAfterTheName) {
  ASSERT_EQ(run({"3", "cp1256", "14"}), kExitOk);
  const std::vector<std::string> alone = ran;
  ASSERT_EQ(run({"3", "cp1256", "--size", "14"}), kExitOk);
  EXPECT_EQ(ran, alone);
  EXPECT_EQ(alone.back(), dir + "/cp1256-14.trans");
}

TEST_F(KitSetup, LoadsFontAndMapWithSetfontThenSelectsTheMap) {
  ASSERT_EQ(run({"3", "cp1256", "--size", "14"}), kExitOk);
  ASSERT_EQ(ran.size(), 6u);
  EXPECT_TRUE(ran[0] == "/usr/bin/setfont" || ran[0] == "/bin/setfont") << ran[0];
  EXPECT_EQ(std::vector<std::string>(ran.begin() + 1, ran.end()),
            (std::vector<std::string>{"-C", "/dev/tty3", dir + "/cp1256-14.psf", "-m",
                                      dir + "/cp1256-14.trans"}));
  // ESC % @ leaves UTF-8 mode, then ESC ( K selects the user-defined map that setfont -m loaded.
  EXPECT_EQ(sim.output(3), "\033%@\033(K");
  EXPECT_EQ(sim.openFds(), 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].code, 0xCC);
  // The last number of the line is the final form: "0xCC 0xCC 4 5 6" gives 6.
  EXPECT_EQ(entries[1].final, 6);
}

TEST_F(KitSetup, RefusesBeforeTouchingTheConsole) {
  struct Case {
    std::vector<std::string> words;
    int status;
    const char* glyphs;  // replaces the kit's glyph map when set
  };
  const Case cases[] = {
      {{"0", "cp1256", "--size", "14"}, kExitUsage, nullptr},
      {{"current", "cp1256", "--size", "14"}, kExitUsage, nullptr},
      {{"3", "cp1255", "--size", "14"}, kExitUsage, nullptr},
      {{"3", "cp1256", "--size", "15"}, kExitUsage, nullptr},
      {{"3", "cp1256", "--size"}, kExitUsage, nullptr},
      {{"3", "cp1256", "--colour", "14"}, kExitUsage, nullptr},
      {{"3", "cp1256", "14", "16"}, kExitUsage, nullptr},  // the size twice
      {{"3", "cp1256", "15"}, kExitUsage, nullptr},
      {{"3", "cp1256"}, kExitFailed, nullptr},  // no 16-line kit in the folder
      {{"3", "cp1256", "--size", "14"}, kExitFailed, "0xC8 1 2 3\n"},
      {{"3", "cp1256", "--size", "14"}, kExitFailed, "0xC8 1 2 3 256\n"},
  };
  for (const Case& c : cases) {
    if (c.glyphs) std::ofstream(dir + "/cp1256-14.glyphs") << c.glyphs;
    EXPECT_EQ(run(c.words), c.status) << c.words[0] << " " << c.words[1];
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(sim.output(3), "");
  }
}

// A Unicode console gets the UTF-8 kit's font with its own Unicode table, no screen map and
// no glyph map, and stays in UTF-8.
TEST_F(KitSetup, Utf8LoadsTheUtf8KitsFontAndSwitchesUtf8On) {
  std::ofstream(dir + "/utf-8-14.psf") << "x";
  ASSERT_EQ(run({"3", "utf-8", "--size", "14"}), kExitOk);
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(ran.begin() + 1, ran.end()),
            (std::vector<std::string>{"-C", "/dev/tty3", dir + "/utf-8-14.psf"}));
  EXPECT_EQ(sim.output(3), "\033%G");
  EXPECT_EQ(sim.openFds(), 0);
  EXPECT_TRUE(entries.empty());

  // Another language's kit, by its name; fa is the Persian kit above.
  std::ofstream(dir + "/utf-8-ur-16.psf") << "x";
  for (const char* lang : {"ur", "fa"}) {
    ran.clear();
    ASSERT_EQ(run({"3", "utf-8", "--lang", lang, "--size", lang[0] == 'f' ? "14" : "16"}), kExitOk);
    EXPECT_EQ(ran.back(), dir + (lang[0] == 'f' ? "/utf-8-14.psf" : "/utf-8-ur-16.psf"));
  }
  EXPECT_EQ(sim.output(3), "\033%G\033%G\033%G");

  const struct {
    std::vector<std::string> words;
    int status;
  } refused[] = {
      {{"3", "UTF8", "--size", "12", "--dir", dir}, kExitUsage},    // no such size
      {{"3", "utf-8", "--size", "16", "--dir", dir}, kExitFailed},  // not in the folder
      {{"3", "utf-8", "--lang", "xx", "--dir", dir}, kExitUsage},   // no such language
      {{"3", "utf-8", "--lang", "ps", "--dir", dir}, kExitFailed},  // not in the folder
      {{"3", "cp1256", "--lang", "ur", "--dir", dir}, kExitUsage},  // one kit per 8-bit set
  };
  for (const auto& c : refused) {
    ran.clear();
    sim.clearCalls();
    EXPECT_EQ(run(c.words), c.status) << c.words[1] << " " << c.words[3];
    EXPECT_TRUE(ran.empty());
  }
  EXPECT_EQ(sim.output(3), "\033%G\033%G\033%G");  // nothing more written
}

TEST_F(KitSetup, SetfontFailureStopsBeforeTheMapIsSelected) {
  runResult = 1;
  EXPECT_EQ(run({"3", "cp1256", "--size", "14"}), kExitFailed);
  // Unlike the refusals, setfont was started here; its non-zero status is what stops the escape
  // sequences.
  EXPECT_FALSE(ran.empty());
  EXPECT_EQ(sim.output(3), "");
}

}  // namespace
