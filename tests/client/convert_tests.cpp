// vizoctl convert: UTF-8 into each 8-bit set with the keyboard's fallbacks, what a set
// cannot hold written as '?' and named, broken UTF-8, sequences cut by a read, several
// files. The bytes expected are the sets' published ones, written out by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "client/vizoctl.h"
#include "vizo/protocol.h"

using namespace vizo;
using namespace vizo::client;

namespace {

// Runs convertfiles in this process on small temporary files and compares its status, output bytes
// and messages with values written by hand. Both tests go through the same helpers: tempfile
// writes the input, convert hands the paths over with two temporary streams, and readall turns the
// streams back into strings. A Result keeps copies, so the streams are closed before anything is
// compared. The first test runs a table with one file per row; the second gives several paths to a
// single call.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// The rewind comes first because the stream stands at its end after being written, and C asks for
// a repositioning between writing and reading. Appending by count keeps NUL bytes.
std::string readall(FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

std::string tempfile(const std::string& name, const std::string& content) {
  const std::string path = ::testing::TempDir() + "/convert-" + name;
  // The unnamed stream closes at the end of this statement, so the content is in the file before
  // the path is used. An earlier file of the same name is replaced.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

Result convert(int charset, const char* name, std::vector<std::string> paths) {
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  std::vector<char*> argv;
  // The pointers lead into the strings of paths, hence the loop by reference; paths must stay
  // unchanged until convertfiles returns.
  for (std::string& p : paths) argv.push_back(p.data());
  const int status = convertfiles(charset, name, int(argv.size()), argv.data(), out, err);
  // Read before the fclose calls below, since a tmpfile is deleted when it is closed.
  Result r{status, readall(out), readall(err)};
  std::fclose(out);
  std::fclose(err);
  return r;
}

TEST(Convert, EachSetWithTheKeyboardsFallbacks) {
  const struct {
    const char* what;
    int charset;
    const char* name;
    std::string in;
    std::string out;
    int status;
    std::string message;  // a line standard error must hold; "" for none at all
  } cases[] = {
      {"CP1256: Persian yeh as Arabic yeh, keheh kept, Persian digits as ASCII", kCharsetCp1256,
       "CP1256", "سلام ی ک ۱۲۳\n", "\xD3\xE1\xC7\xE3 \xED \x98 123\n", kExitOk, ""},
      {"CP1256 keeps ZWNJ", kCharsetCp1256, "CP1256", "می\u200Cخواهم",
       "\xE3\xED\x9D\xCE\xE6\xC7\xE5\xE3", kExitOk, ""},
      {"ISO-8859-6: keheh as kaf, Persian yeh as Arabic yeh; peh it cannot hold", kCharsetIso88596,
       "ISO-8859-6", "ک ی ۱\nپ", "\xE3 \xEA 1\n?", kExitFailed,
       "vizoctl convert: IN:2: 'پ' (U+067E) is not in ISO-8859-6; written as '?'\n"
       "vizoctl convert: 1 character not in ISO-8859-6, written as '?'\n"},
      {"ISIRI 3342: Arabic yeh kept, Arabic-Indic digits as Persian, ZWNJ kept", kCharsetIsiri3342,
       "ISIRI 3342", "ي٢\u200Cک", "\xFE\xB2\xA1\xDA", kExitOk, ""},
      {"broken UTF-8 costs a byte each", kCharsetCp1256, "CP1256", "a\xC3(b\xE0\x80\x80", "a?(b???",
       kExitFailed,
       "vizoctl convert: IN:1: invalid UTF-8 (byte 0xC3); written as '?'\n"
       "vizoctl convert: 4 bytes of invalid UTF-8, written as '?'\n"},
      {"a character is named once, counted each time", kCharsetCp1256, "CP1256", "\u4E2D\u4E2D",
       "??", kExitFailed,
       "vizoctl convert: IN:1: '\u4E2D' (U+4E2D) is not in CP1256; written as '?'\n"
       "vizoctl convert: 2 characters not in CP1256, written as '?'\n"},
  };
  for (const auto& c : cases) {
    const std::string path = tempfile("in", c.in);
    const Result r = convert(c.charset, c.name, {path});
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    std::string message = c.message;
    // Puts the real path where a row says IN: two characters are replaced and the colon stays. The
    // loop ends only because the path does not itself contain "IN:".
    for (size_t at; (at = message.find("IN:")) != std::string::npos;) message.replace(at, 2, path);
    EXPECT_EQ(r.err, message) << c.what;
  }
}

TEST(Convert, ASequenceCutByAReadAndSeveralFiles) {
  // The first read ends inside seen's two bytes.
  const std::string first = tempfile("long", std::string(65535, 'a') + "س");
  const std::string second = tempfile("second", "۲\n");
  const Result r = convert(kCharsetCp1256, "CP1256", {first, "/nonexistent/file", second});
  // 65535 letters and the first byte of seen fill 65536 bytes. Seen must still come out as the one
  // byte 0xD3, and the missing file must not keep the third from being converted.
  EXPECT_EQ(r.out, std::string(65535, 'a') + "\xD3" + "2\n");
  EXPECT_EQ(r.err, "vizoctl convert: /nonexistent/file: No such file or directory\n");
  EXPECT_EQ(r.status, kExitFailed);
}

}  // namespace
