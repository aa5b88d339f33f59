// vizoctl status: how a report is laid out, whatever the daemon sends, and why a daemon
// cannot be reached.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/vizoctl.h"
#include "tests/remote/harness.h"

using namespace vizo;
using namespace vizo::client;

namespace {

StatusReport sample() {
  StatusReport r;
  r.daemon = {{"uid", "4242"}, {"own_vt", ""}, {"mirroring", ""}, {"default_keymap", ""}};
  r.consoles.push_back({2,
                        {{"direction", "rtl"},
                         {"bidi", "on"},
                         {"charset", "cp1256"},
                         {"glyphs", "on"},
                         {"keymap0", "us"},
                         {"keymap1", "/home/u/\"fa\".map"},
                         {"active_keymap", "1"}}});
  return r;
}

// uid 4242 has no name here: the user is shown by number and the JSON user is null.
TEST(StatusFormat, NoneValuesAndTheActiveKeymap) {
  EXPECT_EQ(formatstatus(sample(), false),
            "user            uid 4242\n"
            "own VT          not open yet\n"
            "mirroring       nothing\n"
            "default keymap  none\n"
            "\n"
            "VT  DIRECTION  BIDI  CHARSET  GLYPHS  KEYMAPS\n"
            "2   rtl        on    cp1256   on      us [/home/u/\"fa\".map]\n");
  EXPECT_EQ(formatstatus(sample(), true),
            "{\"user\":null,\"uid\":4242,\"own_vt\":null,\"mirroring\":null,"
            "\"default_keymap\":null,\"consoles\":[{\"vt\":2,\"direction\":\"rtl\","
            "\"bidi\":true,\"charset\":\"cp1256\",\"glyphs\":true,\"keymaps\":[\"us\","
            "\"/home/u/\\\"fa\\\".map\"],\"active_keymap\":1}]}\n");
}

// A daemon newer than the client sends names the client does not know: they are shown
// as they come, in text as a line or a column, in JSON as strings; a console without
// them gets "-".
TEST(StatusFormat, NamesTheClientDoesNotKnowAreShownAsTheyCome) {
  StatusReport r = sample();
  r.daemon.push_back({"remote_endpoint", "giop:unix:/tmp/x"});
  r.consoles[0].settings.push_back({"tabs", "on"});
  r.consoles.push_back({7, {{"direction", "ltr"}, {"keymap0", "us"}, {"keymap1", ""}}});
  std::string text = formatstatus(r, false);
  EXPECT_NE(text.find("remote endpoint  giop:unix:/tmp/x\n"), std::string::npos) << text;
  EXPECT_NE(text.find("VT  DIRECTION  BIDI  CHARSET  GLYPHS  KEYMAPS                TABS\n"
                      "2   rtl        on    cp1256   on      us [/home/u/\"fa\".map]  on\n"
                      "7   ltr        -     -        -       [us] -                 -\n"),
            std::string::npos)
      << text;
  std::string json = formatstatus(r, true);
  EXPECT_NE(json.find("\"remote_endpoint\":\"giop:unix:/tmp/x\",\"consoles\""), std::string::npos)
      << json;
  // A word the client does not know stays a word, on or not.
  EXPECT_NE(json.find("\"active_keymap\":1,\"tabs\":\"on\"}"), std::string::npos) << json;
}

// Names are bytes: valid UTF-8 goes as it is, any other byte as its Latin-1 character.
TEST(StatusFormat, JsonStringsAreEscapedAndValidUtf8) {
  StatusReport r;
  r.daemon = {{"default_keymap", std::string("a\\b\tc\xe9")}};
  r.consoles.push_back(
      {2, {{"keymap0", "/home/\xd8\xb9\xd9\x84\xdb\x8c/fa.map"}, {"keymap1", "\xff\x01"}}});
  EXPECT_EQ(formatstatus(r, true),
            "{\"user\":null,\"default_keymap\":\"a\\\\b\\tc\xc3\xa9\",\"consoles\":[{\"vt\":2,"
            "\"keymaps\":[\"/home/\xd8\xb9\xd9\x84\xdb\x8c/fa.map\",\"\xc3\xbf\\u0001\"],"
            "\"active_keymap\":0}]}\n");
}

TEST(Unreachable, TheSocketFolderTellsWhy) {
  TempDir dir;
  std::string folder = dir / "vizo";
  const std::vector<std::string> folders = {dir / "none", folder};
  EXPECT_EQ(unreachablereason(folders), "");  // no folder: nothing runs

  mkdir(folder.c_str(), 0700);
  EXPECT_EQ(unreachablereason(folders), "");  // a folder with no daemon in it

  // A daemon that listens but whose reference is gone.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = folder + "/control";
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  EXPECT_EQ(unreachablereason(folders),
            "a vizo of yours listens on " + path +
                " but could not write its reference, so it cannot be reached (its start-up "
                "messages say why)");
  close(fd);
  EXPECT_EQ(unreachablereason(folders), "");  // the socket file alone: nobody listens
}

}  // namespace
