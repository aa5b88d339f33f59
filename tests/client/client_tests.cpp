// vizoctl end to end against vizo_testserver (the real table and server thread).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/remote/harness.h"

namespace {

// Runs the vizoctl program against a test server and checks its exit status, its output and the
// table that the server prints when it ends. The fixture holds a folder, the path of the reference
// file and one server. start() has to come before a command that needs a daemon, run() passes the
// reference path with --ior, and stop() ends the server and returns its table. A test that needs a
// second server assigns a new TestServer between stop() and start(). Tests of command lines, help
// and missing references run vizoctl with no server started.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Plain substring search: an expected piece may begin or end in the middle of a line, and an empty
// part is found in any text.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// googletest builds a new fixture for each test, so no folder or server is shared between tests.
// Members are built in the order declared: reference is made from dir, so dir has to stay above
// it.
class Vizoctl : public ::testing::Test {
 protected:
  TempDir dir;
  std::string reference = dir / "ior";
  TestServer server;

  // Returns once the reference file has appeared, so the commands that follow can read it. A
  // failed ASSERT leaves only start(); the calling test goes on.
  void start() {
    std::remove(reference.c_str());  // no reference of an earlier server
    server.start(dir, "sim", reference, dir / "ep", 5);
    ASSERT_TRUE(server.waitreference(reference)) << server.err();
  }
  // Splits the line at white space, so no argument can contain a space. The words follow --ior
  // FILE: "--timeout 0.3 stop" still puts its option before the command, and an empty line runs
  // vizoctl with no command at all.
  RunResult run(const std::string& line, int uid = -1) {
    std::vector<std::string> argv = {VIZOCTL, "--ior", reference};
    for (const std::string& w : words(line)) argv.push_back(w);
    return runprogram(argv, uid);
  }
  // Stops the daemon with vizoctl and returns the table it printed.
  std::string stop() {
    RunResult r = run("stop");
    // EXPECT and not ASSERT: a fatal assertion cannot be used in a function that returns a value.
    EXPECT_EQ(r.status, 0) << r.err;
    // The exit is awaited before the output is taken, so the table is complete.
    EXPECT_EQ(server.wait(), 0) << server.err();
    return server.out();
  }
};

TEST_F(Vizoctl, EveryCommandReachesTheDaemon) {
  writefile(dir / "fa.glyphs", "# alef, beh\n0xC7 1 2 3 4\n200 5 6 7 8\n");
  writefile(dir / "profile",
            "default-keymap = us\n"
            "[console 3]\n"
            "direction = rtl\n"
            "bidi = on\n"
            "charset = isiri3342\n"
            "glyphmap = fa.glyphs\n"
            "keymaps = us ir\n"
            "[console 4]\n"
            "charset = cp1256\n"
            "glyphs = on\n");
  writefile(dir / "utf8-profile", "[console 6]\nbidi = on\ncharset = UTF-8\n");
  writefile(dir / "segments-profile",
            "[console 3]\nbidi = on\nsegments = off\nparagraph = ltr\n[console 4]\n");
  struct Case {
    std::vector<std::string> commands;
    std::vector<std::string> expected;  // lines of the daemon's table
  };
  const std::string blank = " active 0 keymaps \"\" \"\" glyphs off\n";
  const Case cases[] = {
      {{"add 2", "add 2"}, {"count 1\nconsole 2 bidi 0 charset 0 direction 0" + blank}},
      {{"add 2", "add 3", "remove 2"}, {"count 1\nconsole 3 ", "displayed 2\n"}},
      {{"add 5", "direction current rtl"},
       {"console 5 bidi 0 charset 0 direction 1", "live bidi 0 charset 3 direction 1\n"}},
      {{"add 2", "direction 2 rtl", "direction 2 ltr"}, {"console 2 bidi 0 charset 0 direction 0"}},
      {{"add 2", "bidi 2 on cp1256"}, {"console 2 bidi 1 charset 6 "}},
      {{"add 2", "bidi 2 on"}, {"console 2 bidi 1 charset 3 "}},
      {{"add 5", "bidi current on utf-8"},
       {"console 5 bidi 1 charset 3 ", "unicode 5 1\n", "live unicode 1\n"}},
      {{"add 2", "bidi 2 on UTF8", "bidi 2 on cp1256"}, {"console 2 bidi 1 charset 6 "}},
      {{"add 5", "bidi current off ISIRI3342"},
       {"console 5 bidi 0 charset 7 ", "live bidi 0 charset 7 "}},
      {{"add 2", "segments 2 off"}, {"segments 2 0\n"}},
      {{"add 2", "segments 2 off", "segments 2 on"},
       {"count 1\nconsole 2 bidi 0 charset 0 direction 0" + blank + "default"}},
      {{"add 5", "segments current off"}, {"segments 5 0\n", "live segments 0\n"}},
      {{"apply " + (dir / "segments-profile")},
       {"segments 3 0\nparagraph 3 1\n", "console 4 bidi 0 charset 0 direction 0" + blank}},
      {{"add 2", "paragraph 2 rtl"}, {"paragraph 2 2\n"}},
      {{"add 5", "paragraph current LTR"}, {"paragraph 5 1\n", "live paragraph 1\n"}},
      {{"add 2", "paragraph 2 rtl", "paragraph 2 auto"},
       {"count 1\nconsole 2 bidi 0 charset 0 direction 0" + blank + "default"}},
      {{"add 2", "glyphs 2 on"}, {"glyphs on\n"}},
      {{"add 2", "glyphs 2 on", "glyphs 2 off"}, {"glyphs off\n"}},
      {{"add 2", "glyphs 2 on", "glyph 2 0xC7 1 2 3 255"}, {"glyph 2 199: 1 255 3 2\n"}},
      {{"add 2", "glyphs 2 load " + (dir / "fa.glyphs")},
       {"glyphs on\nglyph 2 199: 1 4 3 2\nglyph 2 200: 5 8 7 6\n"}},
      {{"add 2", "keymaps 2 us ir"}, {"keymaps \"us\" \"ir\""}},
      {{"apply " + (dir / "utf8-profile")}, {"console 6 bidi 1 charset 3 ", "unicode 6 1\n"}},
      {{"add 5", "keymaps current fa us"}, {"keymaps \"fa\" \"us\"", "loaded \"fa\"\n"}},
      {{"default-keymap fa"}, {"default \"fa\"\n"}},
      {{"apply " + (dir / "profile")},
       {"count 2\n"
        "console 3 bidi 1 charset 7 direction 1 active 0 keymaps \"us\" \"ir\" glyphs on\n"
        "glyph 3 199: 1 4 3 2\nglyph 3 200: 5 8 7 6\n"
        "console 4 bidi 0 charset 6 direction 0 active 0 keymaps \"\" \"\" glyphs on\n"
        "default \"us\"\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands.back());
    start();
    for (const std::string& command : c.commands) {
      RunResult r = run(command);
      EXPECT_EQ(r.status, 0) << command << ": " << r.err;
      EXPECT_EQ(r.out + r.err, "") << command;
    }
    std::string table = stop();
    for (const std::string& line : c.expected) EXPECT_TRUE(has(table, line)) << table;
    server = TestServer{};
  }
}

TEST_F(Vizoctl, StatusShowsTheSettingsMade) {
  start();
  for (const char* command :
       {"add 3", "add 5", "bidi 3 on cp1256", "direction 3 rtl", "keymaps 3 us ir", "glyphs 5 on",
        "bidi 5 off isiri3342", "segments 5 off", "paragraph 5 rtl", "default-keymap fa"})
    ASSERT_EQ(run(command).status, 0) << command;
  RunResult r = run("status");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "user            root (uid 0)\n"
            "own VT          8\n"
            "mirroring       VT 5\n"
            "default keymap  fa\n"
            "\n"
            "VT  DIRECTION  BIDI  CHARSET    GLYPHS  SEGMENTS  PARAGRAPH  KEYMAPS\n"
            "3   rtl        on    cp1256     off     on        auto       [us] ir\n"
            "5   ltr        off   isiri3342  on      off       rtl        -\n");
  r = run("status --json");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"user\":\"root\",\"uid\":0,\"own_vt\":8,\"mirroring\":5,"
            "\"default_keymap\":\"fa\",\"consoles\":["
            "{\"vt\":3,\"direction\":\"rtl\",\"bidi\":true,\"charset\":\"cp1256\","
            "\"glyphs\":false,\"segments\":true,\"paragraph\":\"auto\","
            "\"keymaps\":[\"us\",\"ir\"],\"active_keymap\":0},"
            "{\"vt\":5,\"direction\":\"ltr\",\"bidi\":false,\"charset\":\"isiri3342\","
            "\"glyphs\":true,\"segments\":false,\"paragraph\":\"rtl\","
            "\"keymaps\":[\"\",\"\"],\"active_keymap\":0}]}\n");
  // A console read as Unicode shows its charset as the word that set it.
  ASSERT_EQ(run("bidi 3 on utf-8").status, 0);
  EXPECT_TRUE(has(run("status").out, "\n3   rtl        on    utf-8  ")) << run("status").out;
  ASSERT_EQ(run("remove 3").status, 0);
  ASSERT_EQ(run("remove 5").status, 0);
  EXPECT_TRUE(has(run("status").out, "default keymap  fa\nconsoles        none registered\n"));
  EXPECT_EQ(run("status --yaml").status, 2);
  stop();
}

TEST_F(Vizoctl, WrongCommandLinesAreUsageErrors) {
  struct Case {
    std::string line;
    std::string message;
  };
  const Case cases[] = {
      {"", "Usage: vizoctl [--ior FILE] [--timeout SECONDS] COMMAND"},
      {"--timeout soon add 2", "vizoctl: --timeout needs SECONDS, 0 to 86400\n"},
      {"--timeout -1 add 2", "vizoctl: --timeout needs SECONDS, 0 to 86400\n"},
      {"--timeout=1e9 add 2", "vizoctl: --timeout needs SECONDS, 0 to 86400\n"},
      {"--timeout", "vizoctl: --timeout needs SECONDS, 0 to 86400\n"},
      {"launch", "vizoctl: unknown command 'launch'\nTry 'vizoctl --help'.\n"},
      {"--verbose add 2", "vizoctl: unknown option '--verbose'"},
      {"add 2 --ior", "vizoctl add: too many arguments\n"},
      {"add", "vizoctl add: missing arguments\nTry 'vizoctl add --help'.\n"},
      {"stop now", "vizoctl stop: too many arguments\n"},
      {"add 0", "vizoctl add: '0' is not a VT: give 1..63\n"},
      {"add 64", "'64' is not a VT"},
      {"remove current", "vizoctl remove: 'current' is not a VT: give 1..63\n"},
      {"direction 2 up", "vizoctl direction: 'up' should be rtl or ltr\n"},
      {"bidi 2 yes", "vizoctl bidi: 'yes' should be on or off\n"},
      {"bidi 2 on latin1",
       "'latin1' is not a charset: give utf-8, cp1256, iso8859-6 or isiri3342\n"},
      {"glyphs 2 maybe", "'maybe' should be on or off\n"},
      {"segments 2 boxes", "vizoctl segments: 'boxes' should be on or off\n"},
      {"segments 64 on", "vizoctl segments: '64' is not a VT: give 1..63 or current\n"},
      {"segments 2", "vizoctl segments: missing arguments\n"},
      {"paragraph 2 sideways", "vizoctl paragraph: 'sideways' should be auto, ltr or rtl\n"},
      {"paragraph 0 rtl", "vizoctl paragraph: '0' is not a VT: give 1..63 or current\n"},
      {"paragraph 2 rtl ltr", "vizoctl paragraph: too many arguments\n"},
      {"kit current utf-8", "vizoctl kit: 'current' is not a VT: give 1..63\n"},
      {"kit 2 utf-8 14 16", "vizoctl kit: unexpected '16'\n"},
      {"glyphs 2 on extra", "vizoctl glyphs: too many arguments\n"},
      {"glyphs 2 load", "vizoctl glyphs: load needs a glyph-map FILE\n"},
      {"glyph 2 1 2 3 4 256", "'256' is not a number 0..255 (decimal or 0x hexadecimal)\n"},
      {"glyph 2 1 2 3 4", "vizoctl glyph: missing arguments\n"},
      {"keymaps 2 us", "vizoctl keymaps: missing arguments\n"},
      {"keymaps 2 us " + std::string(500, 'k'), "keymap names are at most 499 characters\n"},
      {"default-keymap", "vizoctl default-keymap: missing arguments\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.line);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_TRUE(has(r.err, c.message)) << c.line << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.line;
  }
  RunResult r = runprogram({VIZOCTL, "--ior"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vizoctl: --ior needs a FILE\nTry 'vizoctl --help'.\n");
}

// The overall help says what every command shares; a command's help says what it does and
// points there.
TEST_F(Vizoctl, HelpForAllAndForEachCommand) {
  const std::string shared = "  4  stale reference: the daemon named in it is gone\n";
  for (const char* line : {"--help", "-h"}) {
    RunResult r = run(line);
    EXPECT_EQ(r.status, 0) << line;
    EXPECT_EQ(r.out.rfind("Usage: vizoctl [--ior FILE] [--timeout SECONDS] COMMAND", 0), 0u)
        << r.out;
    EXPECT_TRUE(has(r.out, shared)) << line;
    EXPECT_TRUE(has(r.out, "  Alt+Ctrl+B  reordering on or off\n"));
    EXPECT_TRUE(has(r.out, "  Alt+Ctrl+P  paragraph direction: auto, ltr, rtl\n"));
    EXPECT_TRUE(has(r.out, "\n  paragraph VT auto|ltr|rtl\n")) << r.out;
    EXPECT_EQ(r.err, "") << line;
  }
  const struct {
    const char* line;
    const char* usage;
    const char* says;
  } commands[] = {
      {"add --help", "add VT\n", "Registers console VT"},
      {"glyphs 2 --help", "glyphs VT on|off\n", "glyph map in FILE"},
      {"default-keymap -h", "default-keymap MAP\n", "when the daemon stops"},
      {"paragraph --help", "paragraph VT auto|ltr|rtl\n", "first strong character"},
      {"direction --help", "direction VT rtl|ltr\n", "natural view"},
      {"apply --help", "apply FILE\n", "  paragraph = auto|ltr|rtl\n"},
      {"status --help", "status [--json]\n", "segments, paragraph and keymaps"},
      {"convert --help", "convert cp1256|iso8859-6|isiri3342 [FILE...]\n", "Persian yeh"},
  };
  for (const auto& c : commands) {
    RunResult r = run(c.line);
    EXPECT_EQ(r.status, 0) << c.line;
    EXPECT_EQ(
        r.out.rfind(std::string("Usage: vizoctl [--ior FILE] [--timeout SECONDS] ") + c.usage, 0),
        0u)
        << r.out;
    EXPECT_TRUE(has(r.out, c.says)) << r.out;
    EXPECT_FALSE(has(r.out, shared)) << c.line;
    EXPECT_TRUE(has(r.out, "'vizoctl --help'")) << c.line;
    EXPECT_LT(std::count(r.out.begin(), r.out.end(), '\n'), 30) << r.out;
  }
  EXPECT_FALSE(has(run("convert --help").out, "Farsi"));
}

// The steps share one reference path and build on each other. Statuses expected: 3 for no file, 1
// for a file that is no reference, 6 for one not trusted, 5 for access refused, 4 for a daemon
// that is gone.
TEST_F(Vizoctl, ReferenceProblemsHaveTheirOwnStatus) {
  RunResult r = run("add 2");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "vizoctl: no reference file " + reference +
                       " (No such file or directory); is vizo running?\n");

  std::string other = dir / "other";
  // No --ior here, so the path in the message must come from the variable.
  r = runprogram({VIZOCTL, "add", "2"}, -1, {"VIZO_IOR=" + other});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(has(r.err, "no reference file " + other + " ")) << r.err;

  // Garbage is garbage, not a daemon that has gone; a link to /dev/zero is not followed.
  writefile(reference, "IOR:0102");
  // The text has the prefix and an even number of hexadecimal digits, which is not enough to make
  // it a reference.
  r = run("add 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vizoctl: " + reference + " holds garbage, not a reference\n");
  // symlink fails when the path exists, so the garbage has to go first.
  std::remove(reference.c_str());
  symlink("/dev/zero", reference.c_str());
  r = run("add 2");
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err,
            "vizoctl: " + reference + " is a symbolic link; not trusted as a reference file\n");
  // Named directly, the device is no link, so it fails the test for a regular file instead: status
  // 1, not 6.
  r = runprogram({VIZOCTL, "--ior", "/dev/zero", "add", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vizoctl: /dev/zero is not a regular file; not a reference file\n");
  std::remove(reference.c_str());

  start();
  // The variable names a file that does not exist, so a success can come only from the option.
  r = runprogram({VIZOCTL, "--ior", reference, "add", "2"}, -1, {"VIZO_IOR=" + other});
  EXPECT_EQ(r.status, 0) << r.err;  // the option wins over the variable
  r = runprogram({VIZOCTL, "add", "3"}, -1, {"VIZO_IOR=" + reference});
  EXPECT_EQ(r.status, 0) << r.err;

  // This user can read the file but is turned away by the daemon. With mode 0600 below, the same
  // user already fails at the file; both give status 5.
  r = run("add 4", 65534);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "vizoctl: the daemon refused the connection; it belongs to another user\n");
  chmod(reference.c_str(), 0600);
  r = run("add 4", 65534);
  EXPECT_EQ(r.status, 5);
  EXPECT_TRUE(has(r.err, "cannot read " + reference + ": Permission denied\n")) << r.err;
  chmod(reference.c_str(), 0644);

  std::string earlier = dir / "earlier";
  // Kept under another name because the next start() removes the reference.
  writefile(earlier, readfile(reference));
  // Consoles 2 and 3 were added; the refused "add 4" left nothing.
  EXPECT_TRUE(has(stop(), "count 2\nconsole 2 "));
  r = run("add 4");  // nothing listens
  // The reference file is still there after the daemon's end, hence 4 and not 3.
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "vizoctl: the daemon named in " + reference + " is gone (stale reference)\n");

  server = TestServer{};
  start();  // a new daemon on the same socket does not know the old object
  r = runprogram({VIZOCTL, "--ior", earlier, "add", "4"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "vizoctl: the daemon named in " + earlier + " is gone (stale reference)\n");
  // The call made with the old reference did not reach the new daemon's table.
  EXPECT_TRUE(has(stop(), "count 0\n"));
}

TEST_F(Vizoctl, BadFilesAreReportedAndNothingIsSent) {
  writefile(dir / "bad.glyphs", "0xC7 1 2 3 4\n0xC8 1 2 3\n# fine\n0xC9 1 2 3 4 0x1ff\n");
  writefile(dir / "profile", "[console 3]\nbidi = on\nglyphmap = bad.glyphs\n");
  writefile(dir / "typo", "[console 3]\ndirection = rlt\n");
  start();
  // Gives the table one console with known settings, so that a change by a refused file would
  // show.
  ASSERT_EQ(run("add 2").status, 0);
  struct Case {
    std::string line;
    std::string err;
  };
  std::string g = dir / "bad.glyphs";
  std::string p = dir / "profile";
  std::string t = dir / "typo";
  const std::string bad2 =
      g + ":2: expected 5 numbers (CODE ISOLATED INITIAL MEDIAL FINAL), found 4\n";
  const std::string bad4 = g + ":4: '0x1ff' is out of range 0..255\n";
  // Each bad line of a map is reported, not just the first, and "nothing sent" closes the list. A
  // file that cannot be read gives a single message.
  const Case cases[] = {
      {"glyphs 2 load " + g, bad2 + bad4 + "vizoctl: " + g + ": nothing sent\n"},
      {"glyphs 2 load " + (dir / "none"),
       "vizoctl: cannot read " + (dir / "none") + ": No such file or directory\n"},
      {"apply " + p, bad2 + bad4 + p + ":3: glyph map " + g + " is not usable\nvizoctl: " + p +
                         ": nothing sent\n"},
      {"apply " + t,
       t + ":2: direction must be rtl or ltr, not 'rlt'\nvizoctl: " + t + ": nothing sent\n"},
      {"apply " + (dir / "none"),
       "vizoctl: cannot read " + (dir / "none") + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.line);
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.err, c.err) << c.line;
  }
  std::string table = stop();
  // Count 1 shows that console 3 was not added, although its bidi line was good. "default" right
  // after console 2 shows that the valid first line of the map was not sent either.
  EXPECT_TRUE(has(table,
                  "count 1\nconsole 2 bidi 0 charset 0 direction 0 active 0 keymaps \"\" "
                  "\"\" glyphs off\ndefault"))
      << table;
}

// Without --ior or $VIZO_IOR the private copy in $XDG_RUNTIME_DIR is read before the
// shared file; another user's file there is refused with its own status.
TEST_F(Vizoctl, PrivateCopyIsReadFirst) {
  start();
  // This local hides the fixture's run(), so the test calls runprogram, which it needs anyway to
  // leave out --ior.
  std::string run = dir / "run";
  mkdir(run.c_str(), 0700);
  // The copy names the same daemon, so the commands below reach the server started above.
  writefile(run + "/vizo.ior", readfile(reference));
  RunResult r = runprogram({VIZOCTL, "add", "2"}, -1, {"XDG_RUNTIME_DIR=" + run});
  EXPECT_EQ(r.status, 0) << r.err;
  chown((run + "/vizo.ior").c_str(), 12345, 12345);
  r = runprogram({VIZOCTL, "add", "3"}, -1, {"XDG_RUNTIME_DIR=" + run});
  // The search ends at the refused file; it does not go on to the shared one.
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "vizoctl: " + run +
                       "/vizo.ior belongs to user 12345, not to you or root; not trusted as a "
                       "reference file\n");
  EXPECT_TRUE(has(stop(), "count 1\nconsole 2 "));
}

// A daemon that accepts the connection and never answers: every call gives up after the
// timeout, with its own status.
TEST_F(Vizoctl, SilentDaemonTimesOut) {
  // A real server runs briefly to make a valid reference that names its socket. The listener below
  // then takes over that socket's path.
  start();
  std::string ior = readfile(reference);
  stop();
  std::string socketPath = dir / "ep/control";
  // bind fails if the path still exists.
  std::remove(socketPath.c_str());
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed above, which supplies the zero after the path; the path must be shorter
  // than sun_path.
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  std::atomic<bool> done{false};
  std::vector<int> accepted;
  // The thread alone touches accepted until join(), so the vector needs no lock. Until then the
  // test uses only EXPECT: an early return would destroy a joinable std::thread and end the
  // process.
  std::thread acceptor([&] {
    while (!done) {
      pollfd p{listener, POLLIN, 0};
      // Waits at most 20 ms at a time, so the loop soon sees done; a blocking accept with no
      // caller would keep join() waiting.
      if (poll(&p, 1, 20) == 1)
        accepted.push_back(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    }
  });
  writefile(reference, ior);
  for (const char* line : {"--timeout 0.3 add 2", "--timeout=0.3 stop"}) {
    auto begin = std::chrono::steady_clock::now();
    RunResult r = run(line);
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(r.status, 7) << line << ": " << r.err;
    EXPECT_EQ(r.err, "vizoctl: the daemon did not answer within 0.3 s (--timeout)\n") << line;
    // Far above 0.3 s, so a slow start of the program passes but a hang fails.
    EXPECT_LT(took, std::chrono::seconds(8)) << line;
  }
  done = true;
  acceptor.join();
  // Shows that vizoctl did connect, so the timeout was spent on a missing answer.
  EXPECT_FALSE(accepted.empty());
  for (int fd : accepted) close(fd);
  close(listener);
}

}  // namespace
