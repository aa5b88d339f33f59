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

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "connection.h"
#include "harness.h"

namespace {

CORBA::ORB_ptr clientorb() {
  static CORBA::ORB_ptr orb = [] {
    int argc = 1;
    char name[] = "remote_tests";
    char* argv[] = {name, nullptr};
    return CORBA::ORB_init(argc, argv, "omniORB4");
  }();
  return orb;
}

Vizo_ptr reach(const std::string& reference) {
  CORBA::Object_var object = clientorb()->string_to_object(readfile(reference).c_str());
  return Vizo::_narrow(object);
}

struct stat statof(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// The object key of the reference's IIOP profile.
std::string objectkey(const std::string& ior) {
  std::string key;
  eachiiopprofile(ior, [&](const IIOP::ProfileBody& body) {
    key.assign(reinterpret_cast<const char*>(body.object_key.get_buffer()),
               body.object_key.length());
    return true;
  });
  return key;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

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
  vizo->removeConsole(7);
  vizo->removeConsole(-1);  // an ordinary number here: not registered
  std::string out = stop();
  EXPECT_EQ(out,
            "count 2\n"
            "console 3 bidi 0 charset 0 direction 1 active 0 keymaps \"us\" \"ir\" glyphs off\n"
            "console 5 bidi 1 charset 6 direction 2 active 0 keymaps \"\" \"\" glyphs on\n"
            "glyph 5 65: 44 4 3 255\n"
            "glyph 5 66: 1 4 3 2\n"
            "default \"fa\"\n"
            "live bidi 1 charset 6 direction 2\n"
            "ready 1\n"
            "displayed 7\n");
}

TEST_F(Remote, ReferenceFileHoldsOnlyTheReferenceAndIsRewritten) {
  writefile(reference, std::string(2000, 'x') + "\n");
  start();
  std::string first = readfile(reference);
  EXPECT_EQ(first.rfind("IOR:", 0), 0u);
  EXPECT_NE(first.back(), '\n');
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_EQ(statof(reference).st_uid, getuid());
  std::string key = objectkey(first);
  ASSERT_GE(key.size(), 10u);
  EXPECT_EQ(key.substr(key.size() - 10), std::string("MyVizoLib\0", 10));
  EXPECT_EQ(statof(endpoint).st_mode & 07777, 0700u);
  EXPECT_TRUE(S_ISSOCK(statof(endpoint + "/control").st_mode));
  EXPECT_EQ(statof(endpoint + "/control").st_mode & 0777, 0600u);
  stop();

  TestServer second;
  second.start(dir, "sim", reference, endpoint, 5);
  std::string text;
  for (int i = 0; i < 4000 && (text = readfile(reference)) == first && second.running(); ++i)
    usleep(5000);
  ASSERT_TRUE(second.waitreference(reference));
  EXPECT_NE(readfile(reference), first);
  Vizo_var vizo = reach(reference);
  vizo->Terminate();
  EXPECT_EQ(second.wait(), 0);
}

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
         CORBA::Request_var request = vizo->_request("addconsole");
         request->add_in_arg() <<= CORBA::Short(4);
         request->invoke();
         EXPECT_NE(CORBA::BAD_OPERATION::_downcast(request->env()->exception()), nullptr);
       }},
      {"arguments missing",
       [&] {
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
         EXPECT_GT(write(fd, noise, sizeof noise), 0);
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
  EXPECT_EQ(stop().rfind("count 1\nconsole 4 ", 0), 0u);
}

TEST_F(Remote, ClientOfAnotherUserIsRefused) {
  start();
  RunResult r = runprogram({VIZOCTL, "--ior", reference, "add", "2"}, 65534);
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(stop().rfind("count 0\n", 0), 0u);
}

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
    EXPECT_TRUE(s.waitstderr("is not a regular file of yours; remote control is off\n")) << s.err();
    EXPECT_TRUE(s.running());
    EXPECT_EQ(readfile(target), "untouched");
    s.kill(SIGTERM);
    EXPECT_EQ(s.wait(), 15);
    std::filesystem::remove_all(reference);
  }
}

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
      EXPECT_TRUE(s.waitstderr("is not a directory of yours; remote control is off\n")) << s.err();
      EXPECT_FALSE(std::filesystem::exists(reference));
      EXPECT_FALSE(std::filesystem::exists(elsewhere + "/control"));
      s.kill(SIGTERM);
      EXPECT_EQ(s.wait(), 15);
    }
    std::filesystem::remove_all(endpoint);
    std::filesystem::remove_all(elsewhere);
    std::filesystem::remove_all(reference);
  }
}

TEST_F(Remote, CommandLineEndpointReplacesThePrivateOne) {
  start(5, {"-ORBendPoint", "giop:tcp:127.0.0.1:"});
  EXPECT_FALSE(std::filesystem::exists(endpoint));
  EXPECT_EQ(server.err(), "");
  stop();

  TestServer s;
  s.start(dir, "sim", reference, endpoint, 5, {"-ORBendPoint", "giop:tcp:192.0.2.1:"});
  EXPECT_TRUE(
      s.waitstderr("vizo: remote control listens on giop:tcp:192.0.2.1:, which other "
                   "hosts may reach\n"));
  s.kill(SIGTERM);
  s.wait();
}

// Decision: nothing of the ORB runs with raised privileges, even while the main thread
// holds a bracket for as long as the server starts and serves.
TEST_F(Remote, EmulatedSetUserIdRunKeepsTheOrbDropped) {
  chmod(dir.path.c_str(), 0777);
  server.start(dir, "setuid", reference, endpoint, 5);
  ASSERT_TRUE(server.waitreference(reference)) << server.err();
  EXPECT_EQ(statof(endpoint).st_uid, 65534u);
  EXPECT_EQ(statof(endpoint + "/control").st_uid, 65534u);
  EXPECT_EQ(statof(reference).st_uid, 65534u);
  Vizo_var vizo = reach(reference);
  vizo->addConsole(5);
  vizo->setKeyboards(5, "us", "ir");  // the user console: the loader runs in the upcall
  std::string out = stop();
  EXPECT_TRUE(has(out, "upcall uid 65534 euid 65534\n")) << out;
  EXPECT_TRUE(has(out, "main euid 0\n")) << out;
  EXPECT_TRUE(has(out, "raised threads besides main 0 of ")) << out;  // the ORB's included
  EXPECT_FALSE(has(out, "raised threads besides main 0 of 0\n")) << out;
}

}  // namespace
