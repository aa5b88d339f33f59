// The server thread and servant through the real ORB: a client in this process talks to
// vizo_testserver over its private Unix endpoint.
#include <gtest/gtest.h>
#include <omniORB4/CORBA.h>
#include <omniORB4/IIOP.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vizo.hh>

#include <poll.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "client/connection.h"
#include "harness.h"

using namespace vizo;
using namespace vizo::client;

namespace {

// One ORB serves all tests of the process, made at the first call. It gets a made-up argument list
// with just a program name, so options given to the test program don't reach it.
CORBA::ORB_ptr clientorb() {
  static CORBA::ORB_ptr orb = [] {
    int argc = 1;
    char name[] = "remote_tests";
    char* argv[] = {name, nullptr};
    return CORBA::ORB_init(argc, argv, "omniORB4");
  }();
  return orb;
}

// Reads the file anew at each call, since a server started later writes another reference there.
// The caller owns the result and holds it in a Vizo_var, which releases it.
Vizo_ptr reach(const std::string& reference) {
  CORBA::Object_var object = clientorb()->string_to_object(readfile(reference).c_str());
  return Vizo::_narrow(object);
}

// lstat looks at a symbolic link itself, not at its target. A missing path leaves the zeros, so it
// shows as mode 0 and user 0; the checks for modes or for another user then fail as they should.
struct stat statof(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// The object key of the reference's IIOP profile.
std::string objectkey(const std::string& ior) {
  std::string key;
  eachiiopprofile(ior, [&](const IIOP::ProfileBody& body) {
    // The key is raw bytes and may hold NULs, so it is copied by its length.
    key.assign(reinterpret_cast<const char*>(body.object_key.get_buffer()),
               body.object_key.length());
    return true;
  });
  return key;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Gives each test a fresh folder and a server that isn't started yet. Members are destroyed in
// reverse order, so a server still running is killed before its folder is removed.
class Remote : public ::testing::Test {
 protected:
  TempDir dir;
  std::string reference = dir / "ior";
  std::string endpoint = dir / "ep";
  TestServer server;

  void start(int userVt = 5, const std::vector<std::string>& extra = {}) {
    server.start(dir, "sim", reference, endpoint, userVt, extra);
    ASSERT_TRUE(server.waitreference(reference)) << server.err();
  }
  // Stops the server through the interface and returns what it printed.
  std::string stop() {
    // The output is read after the wait, when the server can't write any more; a death by signal
    // would give 128 or more and fail the check for 0.
    Vizo_var vizo = reach(reference);
    vizo->Terminate();
    EXPECT_EQ(server.wait(), 0) << server.err();
    return server.out();
  }
};

TEST_F(Remote, EveryOperationReachesTheTableWithItsArguments) {
  start(5);
  Vizo_var vizo = reach(reference);
  vizo->addConsole(3);
  vizo->addConsole(5);
  vizo->addConsole(7);
  vizo->addConsole(3);  // registered already: the same empty reply, table unchanged
  vizo->setDirection(3, 1);
  vizo->setDirection(-1, 2);  // travels as 0xFFFF: the user console, VT 5
  vizo->setBidiApproximation(-1, 1, 6);
  vizo->setBidiApproximation(7, 1, 99);
  vizo->processGlyph(-1, 1);
  vizo->loadGlyphMap(-1, 65, 300, -1, 3, 4);
  vizo->loadGlyphMap(5, 66, 1, 2, 3, 4);
  vizo->loadGlyphMap(3, 67, 1, 2, 3, 4);  // glyph processing off there: nothing
  vizo->setKeyboards(5, "", "");
  vizo->setKeyboards(3, "us", "ir");
  vizo->setDefaultKB("fa");
  vizo->setSegments(-1, 0);
  vizo->setSegments(3, 0);
  vizo->setSegments(3, 1);
  vizo->setSetting(3, "paragraph", "RTL");  // a word in any case
  vizo->setSetting(-1, "paragraph", "ltr");
  vizo->setSetting(3, "direction", "ltr");
  // A name or word the daemon does not know is the client's fault, and changes nothing.
  for (const auto& [name, word] : {std::pair{"paragraph", "up"}, std::pair{"keymaps", "us"},
                                   std::pair{"glyphs", "on"}, std::pair{"tabs", "on"}}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(vizo->setSetting(3, name, word), CORBA::BAD_PARAM);
  }
  vizo->removeConsole(7);
  vizo->removeConsole(-1);  // an ordinary number here: not registered
  std::string out = stop();
  EXPECT_EQ(out,
            "count 2\n"
            "console 3 bidi 0 charset 0 direction 0 active 0 keymaps \"us\" \"ir\" glyphs off\n"
            "paragraph 3 2\n"
            "console 5 bidi 1 charset 6 direction 2 active 0 keymaps \"\" \"\" glyphs on\n"
            "glyph 5 65: 44 4 3 255\n"
            "glyph 5 66: 1 4 3 2\n"
            "segments 5 0\n"
            "paragraph 5 1\n"
            "default \"fa\"\n"
            "live bidi 1 charset 6 direction 2\n"
            "live segments 0\n"
            "live paragraph 1\n"
            "ready 1\n"
            "displayed 7\n");
}

TEST_F(Remote, ReferenceFileHoldsOnlyTheReferenceAndIsRewritten) {
  // The old text is long and doesn't begin with IOR:, so the wait in start() can't take it for a
  // reference, and any of it left behind would fail the checks below.
  writefile(reference, std::string(2000, 'x') + "\n");
  start();
  std::string first = readfile(reference);
  EXPECT_EQ(first.rfind("IOR:", 0), 0u);
  EXPECT_NE(first.back(), '\n');
  // The search starts at 4, past "IOR:". Finding nothing but lower-case hex digits also rules out
  // a line end or an x of the old text.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_EQ(statof(reference).st_uid, getuid());
  std::string key = objectkey(first);
  ASSERT_GE(key.size(), 10u);
  // The length is given because the ending holds a NUL: nine letters and the NUL make 10 bytes.
  // What comes before them in the key is left open.
  EXPECT_EQ(key.substr(key.size() - 10), std::string("MyVizoLib\0", 10));
  EXPECT_EQ(statof(endpoint).st_mode & 07777, 0700u);
  EXPECT_TRUE(S_ISSOCK(statof(endpoint + "/control").st_mode));
  EXPECT_EQ(statof(endpoint + "/control").st_mode & 0777, 0600u);
  EXPECT_EQ(readfile(endpoint + "/vizo.ior"), first);  // the private copy beside the socket
  EXPECT_EQ(statof(endpoint + "/vizo.ior").st_mode & 0777, 0600u);
  stop();

  TestServer second;
  second.start(dir, "sim", reference, endpoint, 5);
  std::string text;
  // The first server's reference is still in the file and would satisfy waitreference at once. So
  // this waits, for 20 seconds at most, until the text differs or the second server has ended; the
  // full reference is awaited after that.
  for (int i = 0; i < 4000 && (text = readfile(reference)) == first && second.running(); ++i)
    usleep(5000);
  ASSERT_TRUE(second.waitreference(reference));
  EXPECT_NE(readfile(reference), first);
  Vizo_var vizo = reach(reference);
  vizo->Terminate();
  EXPECT_EQ(second.wait(), 0);
}

// After each bad request the same client reference adds and removes console 9, which shows that
// the server still answers. Console 4, added last, must then be the table's one entry.
TEST_F(Remote, UnknownAndMalformedRequestsLeaveItServing) {
  start();
  Vizo_var vizo = reach(reference);
  struct Case {
    const char* what;
    std::function<void()> send;
  };
  const Case cases[] = {
      {"unknown operation",
       [&] {
         // The request is built by name at run time, as the generated stub offers no way to send a
         // wrong one. Names are case-sensitive, so addconsole isn't addConsole. The exception is
         // kept in the request's environment and looked up there.
         CORBA::Request_var request = vizo->_request("addconsole");
         request->add_in_arg() <<= CORBA::Short(4);
         request->invoke();
         EXPECT_NE(CORBA::BAD_OPERATION::_downcast(request->env()->exception()), nullptr);
       }},
      {"arguments missing",
       [&] {
         // The operation takes a number and two strings, but just the number is sent, so the
         // server runs out of data while it reads the arguments.
         CORBA::Request_var request = vizo->_request("setKeyboards");
         request->add_in_arg() <<= CORBA::Short(4);
         request->invoke();
         EXPECT_NE(CORBA::MARSHAL::_downcast(request->env()->exception()), nullptr);
       }},
      {"raw bytes on the socket",
       [&] {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::string path = endpoint + "/control";
         std::memcpy(address.sun_path, path.c_str(), path.size());
         ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         const char junk[] = "GIOP\x01\x02\x01\x00\xff\xff\xff\x7f not a request at all";
         EXPECT_GT(write(fd, junk, sizeof junk), 0);
         const char noise[] = "\x00\x13\x37 garbage";
         // sizeof counts the closing NUL and, unlike strlen, doesn't stop at the zero byte this
         // text begins with.
         EXPECT_GT(write(fd, noise, sizeof noise), 0);
         // Closes the sending half alone: the server sees the end of the input, while its answer
         // can still be read. The loop below ends when the server hangs up or the read fails.
         shutdown(fd, SHUT_WR);
         char answer[64];
         while (read(fd, answer, sizeof answer) > 0) {
         }  // the ORB answers, if at all, and hangs up
         close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.send();
    vizo->addConsole(9);
    vizo->removeConsole(9);
  }
  vizo->addConsole(4);
  // rfind with position 0 matches at the start of the text or not at all, so this is a test for a
  // prefix.
  EXPECT_EQ(stop().rfind("count 1\nconsole 4 ", 0), 0u);
}

// The client runs under user and group 65534 while the server keeps the test's ids. Its exit
// status must be 5, and the printed table must show that no console was added.
TEST_F(Remote, ClientOfAnotherUserIsRefused) {
  start();
  RunResult r = runprogram({VIZOCTL, "--ior", reference, "add", "2"}, 65534);
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(stop().rfind("count 0\n", 0), 0u);
}

// Each case puts something at the reference path that the server must not write through or
// replace. It has to say so, keep running and leave the link's target as it was.
TEST_F(Remote, BadReferenceFileIsReportedAndTheDaemonServesOn) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
  };
  std::string target = dir / "target";
  const Case cases[] = {
      {"symbolic link", [&] { symlink(target.c_str(), reference.c_str()); }},
      {"folder", [&] { mkdir(reference.c_str(), 0755); }},
      {"fifo", [&] { mkfifo(reference.c_str(), 0644); }},
      {"another user's file",
       [&] {
         writefile(reference, "theirs");
         chown(reference.c_str(), 65534, 65534);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(target, "untouched");
    c.prepare();
    TestServer s;
    s.start(dir, "sim", reference, endpoint, 5);
    // The wait is for the message, not the reference: none appears at this path, and opening the
    // fifo to read it would block for want of a writer.
    EXPECT_TRUE(s.waitstderr("is not a regular file of yours; clients read the private copy " +
                             endpoint + "/vizo.ior\n"))
        << s.err();
    EXPECT_TRUE(s.running());
    EXPECT_EQ(readfile(target), "untouched");
    s.kill(SIGTERM);
    // The server ends with exit code 15 after SIGTERM. A death by the signal itself would be
    // reported as 128 + 15 = 143.
    EXPECT_EQ(s.wait(), 15);
    // Clears the path for the next case, whose symlink, mkdir or mkfifo would fail on something
    // already there. A link is removed without its target.
    std::filesystem::remove_all(reference);
  }
}

// A folder of another user or one reached through a link turns remote control off; the user's own
// folder is taken, with its mode tightened to 0700. The serves field chooses which of the two
// outcomes is checked.
TEST_F(Remote, EndpointFolderMustBePrivate) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool serves;
  };
  std::string elsewhere = dir / "elsewhere";
  const Case cases[] = {
      {"another user's folder",
       [&] {
         mkdir(endpoint.c_str(), 0700);
         chown(endpoint.c_str(), 65534, 65534);
       },
       false},
      {"symbolic link to a folder",
       [&] {
         mkdir(elsewhere.c_str(), 0700);
         symlink(elsewhere.c_str(), endpoint.c_str());
       },
       false},
      {"own folder open to all", [&] { mkdir(endpoint.c_str(), 0777); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    TestServer s;
    s.start(dir, "sim", reference, endpoint, 5);
    if (c.serves) {
      ASSERT_TRUE(s.waitreference(reference)) << s.err();
      EXPECT_EQ(statof(endpoint).st_mode & 07777, 0700u);
      Vizo_var vizo = reach(reference);
      vizo->Terminate();
      EXPECT_EQ(s.wait(), 0);
    } else {
      // No reference will come, so the message is the sign that the server has decided. After it,
      // neither the reference nor a socket behind the link may exist.
      EXPECT_TRUE(s.waitstderr("is not a directory of yours; remote control is off\n")) << s.err();
      EXPECT_FALSE(std::filesystem::exists(reference));
      EXPECT_FALSE(std::filesystem::exists(elsewhere + "/control"));
      s.kill(SIGTERM);
      EXPECT_EQ(s.wait(), 15);
    }
    std::filesystem::remove_all(endpoint);
    // Removing the endpoint takes away just the link, so the folder it led to is removed by
    // itself.
    std::filesystem::remove_all(elsewhere);
    std::filesystem::remove_all(reference);
  }
}

// Run by root, the daemon takes an endpoint from its command line, and says who can reach
// it there; its folder then holds only the private copy of the reference.
TEST_F(Remote, CommandLineEndpointReplacesThePrivateOne) {
  start(5, {"-ORBendPoint", "giop:tcp:127.0.0.1:"});
  EXPECT_FALSE(std::filesystem::exists(endpoint + "/control"));
  EXPECT_EQ(readfile(endpoint + "/vizo.ior"), readfile(reference));
  // The whole of stderr is compared, so a further message would fail the test as well.
  EXPECT_EQ(server.err(),
            "vizo: remote control listens on giop:tcp:127.0.0.1:, which every local user may "
            "reach: any of them can stop the daemon, change its consoles and have it load "
            "keymaps\n");
  stop();

  TestServer s;
  s.start(dir, "sim", reference, endpoint, 5, {"-ORBendPoint", "giop:tcp:192.0.2.1:"});
  // Just the warning is awaited, not a reference, so the test doesn't depend on whether the server
  // can listen at that address. For the same reason the exit status below isn't checked.
  EXPECT_TRUE(
      s.waitstderr("vizo: remote control listens on giop:tcp:192.0.2.1:, which other "
                   "hosts may reach\n"));
  s.kill(SIGTERM);
  s.wait();
}

// The ORB runs in a process of its own whose every id is the user's, even while the main
// thread of the privileged process holds a bracket for as long as the server starts and
// serves; the privileged process runs no ORB thread, only its server thread, dropped.
TEST_F(Remote, EmulatedSetUserIdRunKeepsTheOrbInAProcessOfTheUsersIdsAlone) {
  // TempDir leaves the folder at 0755, where the server's user, 65534, could not create the
  // reference or the endpoint folder.
  chmod(dir.path.c_str(), 0777);
  server.start(dir, "setuid", reference, endpoint, 5);
  ASSERT_TRUE(server.waitreference(reference)) << server.err();
  EXPECT_EQ(statof(endpoint).st_uid, 65534u);
  EXPECT_EQ(statof(endpoint + "/control").st_uid, 65534u);
  EXPECT_EQ(statof(reference).st_uid, 65534u);
  Vizo_var vizo = reach(reference);
  vizo->addConsole(5);
  vizo->setKeyboards(5, "us", "ir");  // the user console: the server thread runs the loader
  std::string out = stop();
  EXPECT_TRUE(has(out, "upcall uid 65534 euid 65534\n")) << out;
  EXPECT_TRUE(has(out, "main euid 0\n")) << out;
  EXPECT_TRUE(has(out, "raised threads besides main 0 of 1\n")) << out;
  // The Uid and Gid lines hold the real, effective, saved and filesystem ids. With 65534 in all
  // four there is no saved root id to return to, and the empty Groups list shows that no group of
  // the test's came along.
  EXPECT_TRUE(has(out,
                  "remote control's process: Uid: 65534 65534 65534 65534, Gid: 65534 65534 "
                  "65534 65534, Groups:\n"))
      << out;
}

// Socket inodes of a process's descriptors, and those of the machine's listening TCP sockets.
std::set<std::string> socketinodes(pid_t pid) {
  std::set<std::string> inodes;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    // A descriptor may be closed between the listing and this read. The error code then leaves an
    // empty target, which is skipped, where the other form of the call would throw.
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    // The link reads like socket:[12345], 14 characters long: from position 8, 14 - 9 = 5
    // characters give 12345, without the bracket.
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

std::set<std::string> tcplisteners() {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(readfile(table));
    std::string line;
    // The first line holds the column titles.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      std::vector<std::string> w;
      for (std::string x; f >> x;) w.push_back(x);
      // Counted from 0, column 3 is the state, where 0A means listening, and column 9 is the
      // inode, the same number that a descriptor's link shows.
      if (w.size() > 9 && w[3] == "0A") inodes.insert(w[9]);
    }
  }
  return inodes;
}

// The task folder has one entry for each thread, the main one included.
int threadsof(pid_t pid) {
  int n = 0;
  for (const auto& t :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    (void)t;
    ++n;
  }
  return n;
}

constexpr uid_t kUserA = 65534;  // the emulated set-user-id run's user
constexpr uid_t kUserB = 12345;  // a second local user

// The process and the processes it started.
std::vector<pid_t> family(pid_t pid) {
  // Direct children are added to the process itself; their own children are not followed.
  std::vector<pid_t> out = {pid};
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readfile(entry.path() / "stat");
    // The command name stands in parentheses and may hold spaces or parentheses of its own, so the
    // last one counts. From "42 (a) b) S 7" the text after it is "S 7": state S, parent 7.
    size_t end = stat.rfind(')');
    // A process that ended after the listing reads as empty text and is skipped.
    if (end == std::string::npos) continue;
    std::istringstream rest(stat.substr(end + 2));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent == pid) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// A set-user-id daemon run by an ordinary user takes nothing from its command line but
// omniORB's trace options, and no ORB setting from its environment or a configuration file
// of the user's: it says so and serves on its private socket alone.
TEST_F(Remote, EmulatedSetUserIdRunTakesOnlyTraceOptions) {
  chmod(dir.path.c_str(), 0777);
  const std::string config = dir / "cfg";
  // Had the server read this file, it would listen on TCP and make the socket "theirs"; both are
  // checked for below.
  writefile(config,
            "endPoint = giop:tcp:127.0.0.1:\nendPoint = giop:unix:" + (dir / "theirs") + "\n");
  const std::string trace = dir / "trace";
  // The trace level is refused here even though the same setting is accepted on the command line:
  // the environment counts for nothing.
  server.env = {"ORBendPoint=giop:tcp:127.0.0.1:", "OMNIORB_CONFIG=" + config, "ORBtraceLevel=40"};
  server.start(dir, "setuid", reference, endpoint, 5,
               {"-ORBendPoint", "giop:tcp:127.0.0.1:", "-ORBconfigFile", config,
                "-ORBunixTransportPermission", "777", "-ORBtraceLevel", "10", "-ORBtraceFile",
                trace, "stray"});
  ASSERT_TRUE(server.waitreference(reference)) << server.err();
  const std::string socket = endpoint + "/control";
  const std::string refusal =
      ": run set-user-id by a user, the daemon takes only omniORB's trace options and listens "
      "only on its private socket " +
      socket + "\n";
  const std::string ignored =
      " from the environment: run set-user-id by a user, the daemon takes its ORB settings "
      "from nobody\n";
  std::string err = server.err();
  // An option is refused together with its value, in one message, while "stray" stands alone. The
  // accepted trace options bring no message that this loop looks for.
  for (const std::string& what :
       {"vizo: refusing -ORBendPoint giop:tcp:127.0.0.1:" + refusal,
        "vizo: refusing -ORBconfigFile " + config + refusal,
        "vizo: refusing -ORBunixTransportPermission 777" + refusal,
        "vizo: refusing stray" + refusal, "vizo: ignoring ORBendPoint" + ignored,
        "vizo: ignoring OMNIORB_CONFIG" + ignored, "vizo: ignoring ORBtraceLevel" + ignored})
    EXPECT_TRUE(has(err, what)) << what << " in " << err;
  EXPECT_EQ(statof(socket).st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "theirs"));
  // The trace went to the file named, the user's, which nobody else may write.
  EXPECT_TRUE(has(readfile(trace), "omniORB")) << readfile(trace);
  EXPECT_EQ(statof(trace).st_uid, kUserA);
  EXPECT_EQ(statof(trace).st_mode & 0777, 0600u);
  std::set<std::string> listening = tcplisteners();
  const std::vector<pid_t> processes = family(server.pid);
  // The privileged process and the ORB's own: both must be searched, as a socket could be held by
  // either.
  EXPECT_EQ(processes.size(), 2u);
  // Comparing inodes keeps listeners of other programs on the machine out of the result.
  for (pid_t p : processes)
    for (const std::string& inode : socketinodes(p))
      EXPECT_EQ(listening.count(inode), 0u) << "a TCP socket listens: " << inode;
  Vizo_var vizo = reach(reference);
  vizo->addConsole(2);
  EXPECT_TRUE(has(stop(), "count 1\nconsole 2 "));
}

// Another user made the shared reference file first: the daemon still publishes its
// private copy, which vizoctl reads first, and the other user's file is refused.
TEST_F(Remote, SecondUserCannotTakeTheReference) {
  chmod(dir.path.c_str(), 0777);
  std::string run = dir / "run";
  mkdir(run.c_str(), 0700);
  chown(run.c_str(), kUserA, kUserA);
  writefile(reference, "");
  chown(reference.c_str(), kUserB, kUserB);
  server.env = {"XDG_RUNTIME_DIR=" + run};
  server.start(dir, "setuid", reference, endpoint, 5);
  ASSERT_TRUE(server.waitstderr("vizo: " + reference +
                                " is not a regular file of yours; clients read the private copy " +
                                run + "/vizo.ior\n"))
      << server.err();
  for (int i = 0; i < 4000 && readfile(run + "/vizo.ior").empty(); ++i) usleep(5000);
  EXPECT_EQ(statof(run + "/vizo.ior").st_uid, kUserA);
  EXPECT_EQ(readfile(endpoint + "/vizo.ior"), readfile(run + "/vizo.ior"));  // both private places

  RunResult r = runprogram({VIZOCTL, "--ior", reference, "add", "3"}, kUserA);
  EXPECT_EQ(r.status, 6);
  EXPECT_TRUE(has(r.err, "belongs to user 12345, not to you or root")) << r.err;
  r = runprogram({VIZOCTL, "add", "2"}, kUserA, {"XDG_RUNTIME_DIR=" + run});
  EXPECT_EQ(r.status, 0) << r.err;
  r = runprogram({VIZOCTL, "stop"}, kUserA, {"XDG_RUNTIME_DIR=" + run});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.wait(), 0) << server.err();
  EXPECT_TRUE(has(server.out(), "count 1\nconsole 2 ")) << server.out();
}

// Keymap files that another user could have written are never given to the loader.
TEST_F(Remote, KeymapFilesOnlyOfTheUserOrRoot) {
  chmod(dir.path.c_str(), 01777);  // open to the user, but sticky
  std::string km = dir / "km";
  mkdir(km.c_str(), 0755);
  // The three files differ in their owner: the server's user, root, for which the test's own
  // ownership is kept, and a second user.
  writefile(km + "/own.map", "");
  chown((km + "/own.map").c_str(), kUserA, kUserA);
  writefile(km + "/root.map", "");
  writefile(km + "/evil.map", "");
  chown((km + "/evil.map").c_str(), kUserB, kUserB);
  server.start(dir, "setuid", reference, endpoint, 5);
  ASSERT_TRUE(server.waitreference(reference)) << server.err();
  Vizo_var vizo = reach(reference);
  vizo->addConsole(5);
  // The refused file comes between the two good ones, so the test also shows that a refusal
  // doesn't keep the next file from being loaded.
  for (const char* name : {"own.map", "evil.map", "root.map"}) {
    std::string path = km + "/" + name;
    vizo->setKeyboards(5, path.c_str(), "us");
  }
  std::string out = stop();
  // The two lines must follow each other directly, with "upcall" right after them, which leaves no
  // room for a load of evil.map.
  EXPECT_TRUE(has(out, "loaded \"" + km + "/own.map\"\nloaded \"" + km + "/root.map\"\nupcall"))
      << out;
  EXPECT_TRUE(has(server.err(), "vizo: not loading keymap " + km + "/evil.map: " + km +
                                    "/evil.map: it belongs to user 12345, not to you or root\n"))
      << server.err();
}

// A removal shows the removed console only when the user may use it: not root's VT 12.
TEST_F(Remote, RemovalDoesNotShowAConsoleTheUserMayNotUse) {
  chmod(dir.path.c_str(), 0777);
  server.start(dir, "setuid", reference, endpoint, 5);
  ASSERT_TRUE(server.waitreference(reference)) << server.err();
  Vizo_var vizo = reach(reference);
  vizo->addConsole(12);
  vizo->removeConsole(12);
  std::string out = stop();
  EXPECT_TRUE(has(out, "count 0\n")) << out;
  // Nothing was shown at all: the printed count of activations stays at 0, though the console did
  // leave the table.
  EXPECT_TRUE(has(out, "activated 0\n")) << out;
  // The message must come first on stderr; the system's reason after the device name is not
  // compared.
  EXPECT_EQ(server.err().rfind("vizo: not showing VT 12: /dev/tty12: ", 0), 0u) << server.err();
}

// Out of descriptors, the message names the real error, not a wrong owner.
TEST_F(Remote, NoDescriptorLeftIsReportedAsSuch) {
#ifdef VIZO_SANITIZED
  // A sanitizer cannot work in a process with no descriptor left: UndefinedBehaviorSanitizer
  // reads an object's vtable only after probing it through a pipe, so every object of a
  // type not checked before reads as one with an invalid vptr (no suppression applies to
  // that report), and a report needs its log file and its symbolizer's pipes.
  GTEST_SKIP() << "a sanitizer needs descriptors of its own, which this test takes";
#endif
  server.env = {"VIZO_TEST_NO_FDS=1"};
  server.start(dir, "sim", reference, endpoint, 5);
  EXPECT_TRUE(server.waitstderr("remote control is off\n"));
  EXPECT_EQ(server.err(),
            "vizo: cannot open " + endpoint + ": Too many open files; remote control is off\n");
  server.kill(SIGTERM);
  EXPECT_EQ(server.wait(), 15);
}

// Many idle clients: connections beyond the bound are hung up on as they come, so that
// neither threads nor descriptors grow with them, and the daemon goes on serving.
TEST_F(Remote, IdleConnectionsAreBounded) {
  start();
  const std::string path = endpoint + "/control";
  // Taken before the clients connect, as the measure for the counts below.
  const size_t before = socketinodes(server.pid).size();
  std::vector<int> clients;
  for (int i = 0; i < 100; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      clients.push_back(fd);
    else
      close(fd);
  }
  // Up to 20 connections may stay open, so there must be clearly more than that for the bound to
  // show: of 41, at least 21 must be hung up on.
  ASSERT_GT(clients.size(), 40u);
  auto hungup = [&] {
    size_t n = 0;
    for (int fd : clients) {
      char c;
      // A result of 0 means that the server closed the connection; one still open and silent gives
      // -1 at once instead of blocking. Peeking leaves any data in place, so the count can be
      // repeated.
      if (recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) ++n;
    }
    return n;
  };
  // Waits up to 2 seconds for at most 20 to remain: with 100 clients, 80 must be gone. Adding 20
  // on the left avoids a subtraction that could wrap below zero.
  for (int i = 0; i < 400 && hungup() + 20 < clients.size(); ++i) usleep(5000);
  EXPECT_GE(hungup() + 20, clients.size());
  // Threads may end later than their connections, so they get up to 10 seconds more.
  for (int i = 0; i < 200 && threadsof(server.pid) > 24; ++i) usleep(50000);
  EXPECT_LE(socketinodes(server.pid).size(), before + 20);
  EXPECT_LE(threadsof(server.pid), 24);
  for (int fd : clients) close(fd);
  // The server needs time to notice the closed clients. After at most 2 seconds the test goes on,
  // and the call below shows whether a new client is served.
  for (int i = 0; i < 400 && socketinodes(server.pid).size() > before; ++i) usleep(5000);
  Vizo_var vizo = reach(reference);
  vizo->addConsole(2);
  EXPECT_TRUE(has(stop(), "count 1\nconsole 2 "));
}

}  // namespace
