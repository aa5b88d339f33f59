// Glyph-map files and profiles as vizoctl reads them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "client/reference.h"
#include "client/vizoctl.h"
#include "tests/remote/harness.h"

using namespace vizo;
using namespace vizo::client;

namespace {

// What a reader reported on its error stream.
struct Captured {
  // text and size must stand before stream: members are initialised in this order, and the
  // stream's initialiser takes the addresses of both. Declared after it, their own initialisers
  // would overwrite what open_memstream had stored there.
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  // open_memstream brings text and size up to date only on a flush or close, hence the fflush
  // before they are read. The stream stays open, so str may be called again after more has been
  // written.
  std::string str() {
    std::fflush(stream);
    return text != nullptr ? std::string(text, size) : "";
  }
  // Closing comes first, as it may still write to the buffer and move it; the buffer then belongs
  // to the caller and is freed here. A copy of a Captured would close and free the same things
  // twice, so pass the stream instead.
  ~Captured() {
    std::fclose(stream);
    std::free(text);
  }
};

// Flattens the entries in their order into one string, such as "199:1,2,3,4;" for code 199 with
// its four forms, so that a failed comparison shows the whole map at once.
std::string entries(const std::vector<GlyphEntry>& v) {
  std::string out;
  for (const GlyphEntry& e : v)
    out += std::to_string(e.code) + ":" + std::to_string(e.isolated) + "," +
           std::to_string(e.initial) + "," + std::to_string(e.medial) + "," +
           std::to_string(e.final) + ";";
  return out;
}

// Three results are kept apart: 0 for a value, -1 for text that is no number, -2 for a number
// above 255. A sign makes the text no number, so "-1" gives -1 and not -2. Twenty nines must give
// -2, which means that a value too large for an int may not wrap round into the range. The value
// is compared only on success.
TEST(ParseByte, DecimalAndHexadecimalWithinRange) {
  struct Case {
    const char* text;
    int result;
    int value;
  };
  const Case cases[] = {{"0", 0, 0},      {"255", 0, 255},
                        {"0x41", 0, 65},  {"0XfF", 0, 255},
                        {"007", 0, 7},    {"256", -2, 0},
                        {"0x100", -2, 0}, {"-1", -1, 0},
                        {"+1", -1, 0},    {"", -1, 0},
                        {"0x", -1, 0},    {"12a", -1, 0},
                        {" 1", -1, 0},    {"99999999999999999999", -2, 0}};
  for (const Case& c : cases) {
    int v = 0;
    EXPECT_EQ(parsebyte(c.text, &v), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// The word current is stored as -1 and is taken only where the caller allows it. A typed "-1" is
// refused even there, so the stored form cannot be entered as a number. Unlike parsebyte,
// hexadecimal is not taken.
TEST(ParseVt, NumbersOneToSixtyThreeAndCurrent) {
  struct Case {
    const char* text;
    bool allowCurrent;
    int result;
    int vt;
  };
  const Case cases[] = {{"1", false, 0, 1},   {"63", false, 0, 63},     {"0", false, -1, 0},
                        {"64", false, -1, 0}, {"current", true, 0, -1}, {"current", false, -1, 0},
                        {"-1", true, -1, 0},  {"0x2", false, -1, 0},    {"tty2", false, -1, 0}};
  for (const Case& c : cases) {
    int vt = 0;
    EXPECT_EQ(parsevt(c.text, c.allowCurrent, &vt), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(vt, c.vt) << c.text;
    }
  }
}

// The result is the number of bad lines, 0 here. The third line ends in CR LF after a comment, the
// fourth mixes tabs with spaces and both bases (0x10 becomes 16), and the last has no line end;
// all three must give an entry.
TEST(GlyphFile, CommentsBlankLinesAndBothBases) {
  TempDir dir;
  std::string path = dir / "map";
  writefile(path,
            "# CP1256 forms\n"
            "\n"
            "0xC7 1 2 3 4   # alef\r\n"
            "\t200\t0x10 0 0 255\n"
            "   # only a comment\n"
            "65 1 1 1 1");  // no line end on the last line
  std::vector<GlyphEntry> v;
  Captured err;
  EXPECT_EQ(parseglyphfile(path.c_str(), &v, err.stream), 0);
  EXPECT_EQ(entries(v), "199:1,2,3,4;200:16,0,0,255;65:1,1,1,1;");
  EXPECT_EQ(err.str(), "");
}

TEST(GlyphFile, EveryBadLineReportedWithItsNumber) {
  TempDir dir;
  std::string path = dir / "map";
  writefile(path,
            "1 2 3 4 5\n"
            "1 2 3 4\n"
            "1 2 3 4 5 6\n"
            "1 2 x 4 5\n"
            "1 2 3 4 256\n"
            "1,2,3,4,5\n"
            "6 7 8 9 10\n");
  std::vector<GlyphEntry> v;
  Captured err;
  EXPECT_EQ(parseglyphfile(path.c_str(), &v, err.stream), 5);
  EXPECT_EQ(err.str(),
            path + ":2: expected 5 numbers (CODE ISOLATED INITIAL MEDIAL FINAL), found 4\n" + path +
                ":3: expected 5 numbers (CODE ISOLATED INITIAL MEDIAL FINAL), found 6\n" + path +
                ":4: 'x' is not a number\n" + path + ":5: '256' is out of range 0..255\n" + path +
                ":6: '1,2,3,4,5' is not a number\n");
}

// A file that cannot be read gives -1, which no count of bad lines can be.
TEST(GlyphFile, MissingFile) {
  std::vector<GlyphEntry> v;
  Captured err;
  EXPECT_EQ(parseglyphfile("/nonexistent/map", &v, err.stream), -1);
  EXPECT_EQ(err.str(), "vizoctl: cannot read /nonexistent/map: No such file or directory\n");
}

// The glyph map is named without a folder and is looked for beside the profile, not in the working
// directory. The second header has spaces inside its brackets and "glyphs=off" has none round the
// sign; both forms are taken.
TEST(Profile, ReadsConsolesAndTheirGlyphMapsBesideIt) {
  TempDir dir;
  writefile(dir / "fa.glyphs", "0xC7 1 2 3 4\n");
  std::string path = dir / "profile";
  writefile(path,
            "# two consoles\n"
            "default-keymap = us\n"
            "[console 2]\n"
            "direction = rtl\n"
            "bidi = on\n"
            "charset = cp1256\n"
            "glyphmap = fa.glyphs\n"
            "keymaps = us  ir\n"
            "[ console current ]\n"
            "glyphs=off\n"
            "segments = off\n"
            "charset = isiri3342\n");
  Profile p;
  Captured err;
  ASSERT_EQ(parseprofile(path.c_str(), &p, err.stream), 0) << err.str();
  EXPECT_TRUE(p.hasDefaultKeymap);
  EXPECT_EQ(p.defaultKeymap, "us");
  // An ASSERT, because the references below index consoles and may not be reached with fewer than
  // two.
  ASSERT_EQ(p.consoles.size(), 2u);
  const ConsoleProfile& a = p.consoles[0];
  EXPECT_EQ(a.vt, 2);
  EXPECT_EQ(a.value(Setting::Direction), 1);
  EXPECT_EQ(a.value(Setting::Bidi), 1);
  EXPECT_EQ(a.value(Setting::Charset), 6);
  EXPECT_EQ(entries(a.glyphMap), "199:1,2,3,4;");
  EXPECT_TRUE(a.hasKeymaps);
  EXPECT_EQ(a.keymaps[0] + "|" + a.keymaps[1], "us|ir");
  // -1 means that the profile does not give the setting, which differs from 0 for off. The same
  // setting is off in the second console.
  EXPECT_EQ(a.value(Setting::Segments), -1);
  const ConsoleProfile& b = p.consoles[1];
  // The section for the current console carries -1 as its VT, the same value that parsevt gives
  // for that word.
  EXPECT_EQ(b.vt, -1);
  EXPECT_EQ(b.value(Setting::Glyphs), 0);
  EXPECT_EQ(b.value(Setting::Segments), 0);
  EXPECT_EQ(b.value(Setting::Charset), 7);
  EXPECT_EQ(b.value(Setting::Direction), -1);
  EXPECT_EQ(b.value(Setting::Bidi), -1);
  EXPECT_FALSE(b.hasKeymaps);
}

TEST(Profile, EveryErrorReportedWithItsLine) {
  TempDir dir;
  writefile(dir / "bad.glyphs", "1 2 3\n");
  std::string path = dir / "profile";
  writefile(path,
            "direction = rtl\n"        // 1: outside a section
            "[console 64]\n"           // 2: no such VT
            "bidi = on\n"              // 3: skipped, header reported
            "[console 3]\n"            // 4
            "direction = up\n"         // 5
            "direction = ltr\n"        // 6: twice
            "bidi = yes\n"             // 7
            "charset = latin1\n"       // 8
            "colour = red\n"           // 9
            "keymaps = us\n"           // 10
            "glyphmap = bad.glyphs\n"  // 11
            "default-keymap = us\n"    // 12: after the first section
            "no equals sign\n"         // 13
            "[console 3]\n"            // 14: twice
            "keymaps = us ir fa\n"     // 15
            "[console 4]\n"            // 16
            "glyphs = off\n"           // 17
            "glyphmap = " +
                dir.path + "/bad.glyphs\n" +  // 18
                "segments = maybe\n");        // 19
  Profile p;
  Captured err;
  // 16 counts the profile's own errors. The two messages from inside bad.glyphs are printed as
  // well but not counted; each stands just before the profile's line that calls the map unusable.
  EXPECT_EQ(parseprofile(path.c_str(), &p, err.stream), 16);
  std::string g = dir / "bad.glyphs";
  std::string expected =
      path + ":1: 'direction' outside a [console VT] section\n" + path +
      ":2: expected a section [console VT] with VT 1..63 or current\n" + path +
      ":5: direction must be rtl or ltr, not 'up'\n" + path +
      ":6: 'direction' is set twice for this console\n" + path +
      ":7: bidi must be on or off, not 'yes'\n" + path +
      ":8: charset must be utf-8, cp1256, iso8859-6 or isiri3342, not 'latin1'\n" + path +
      ":9: unknown setting 'colour'\n" + path + ":10: keymaps needs two keymap names\n" + g +
      ":1: expected 5 numbers (CODE ISOLATED INITIAL MEDIAL FINAL), found 3\n" + path +
      ":11: glyph map " + g + " is not usable\n" + path +
      ":12: default-keymap belongs before the first [console] section\n" + path +
      ":13: expected KEY = VALUE\n" + path + ":14: console 3 appears twice\n" + path +
      ":15: keymaps needs two keymap names\n" + g +
      ":1: expected 5 numbers (CODE ISOLATED INITIAL MEDIAL FINAL), found 3\n" + path +
      ":18: glyph map " + g + " is not usable\n" + path +
      ":19: segments must be on or off, not 'maybe'\n" + path +
      ":16: glyphs = off contradicts glyphmap for this console\n";
  EXPECT_EQ(err.str(), expected);
}

// Files far past any sane size, or with no line ends at all, are refused at the limit that
// they hit, which the message names; nothing is read past it.
TEST(BoundedFiles, GlyphMapsAndProfilesStopAtTheirLimits) {
  TempDir dir;
  // The comment makes the lines long enough to pass the size limit before the line limit: at 72
  // bytes each, 256 KiB is passed after 3641 lines, below the 4096 allowed. A shorter line could
  // run into the other limit first.
  std::string glyphLine = "1 2 3 4 5 #" + std::string(60, 'c') + "\n";  // 72 bytes
  struct Case {
    const char* what;
    bool profile;
    std::string text;  // written to the file; empty: the path is /dev/zero
    std::string message;
  };
  // Each text goes past one limit and stays within the others, so that the message shows which
  // check stopped it. For instance, 4097 empty lines are one line too many but only about 4 KiB.
  const Case cases[] = {
      {"glyph-map line", false, "1 2 3 4 5\n" + std::string(1025, '7') + "\n",
       ":2: line longer than the limit of 1024 bytes for a glyph map\n"},
      {"glyph-map lines", false, std::string(4097, '\n'),
       " has more than the limit of 4096 lines for a glyph map\n"},
      {"glyph-map size", false,
       [&] {
         // Stops one line past the limit: 3640 lines are 262080 bytes, still within 262144, and
         // the next makes 262152.
         std::string t;
         while (t.size() <= 256 * 1024) t += glyphLine;
         return t;
       }(),
       " is larger than the limit of 256 KiB for a glyph map\n"},
      {"glyph map of zeros", false, "",
       ":1: line longer than the limit of 1024 bytes for a glyph map\n"},
      {"profile line", true, "[console 2]\nkeymaps = " + std::string(2100, 'k') + " us\n",
       ":2: line longer than the limit of 2048 bytes for a profile\n"},
      {"profile lines", true, std::string(5000, '\n'),
       " has more than the limit of 4096 lines for a profile\n"},
      {"profile size", true,
       [] {
         // Lines of 1501 bytes stay below the profile's 2048, and 175 of them pass 256 KiB, far
         // from the limit on lines.
         std::string t;
         while (t.size() <= 256 * 1024) t += std::string(1500, '#') + "\n";
         return t;
       }(),
       " is larger than the limit of 256 KiB for a profile\n"},
      {"profile of zeros", true, "",
       ":1: line longer than the limit of 2048 bytes for a profile\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // /dev/zero never ends and holds no line end, so a reader that looked for the end of the line
    // or of the file before checking a limit would not come back.
    std::string path = c.text.empty() ? "/dev/zero" : dir / "file";
    if (!c.text.empty()) writefile(path, c.text);
    Captured err;
    if (c.profile) {
      Profile p;
      // A file past a limit gives -1, like one that cannot be read, and not a count of bad lines.
      EXPECT_EQ(parseprofile(path.c_str(), &p, err.stream), -1);
    } else {
      std::vector<GlyphEntry> v;
      EXPECT_EQ(parseglyphfile(path.c_str(), &v, err.stream), -1);
    }
    std::string text = err.str();
    EXPECT_NE(text.find(path + c.message), std::string::npos) << text;
    // The first line end must be the last character. An empty text would pass this too, since npos
    // equals 0 - 1 in size_t; the check above rules that out.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;  // one message
  }
}

// Every setting of the table is a key, its words the values, any case; inih's forms of a
// line are taken too (':' for '=', ';' comments), while '#' starts a comment anywhere and an
// indented line is no continuation of the one before.
TEST(Profile, EverySettingIsAKeyOfItsOwn) {
  TempDir dir;
  std::string path = dir / "profile";
  // The text starts with a UTF-8 byte order mark, which must not keep the first header from being
  // recognised.
  writefile(path,
            "\xEF\xBB\xBF[console 2]\n"
            "paragraph = RTL   # comment\n"
            "  direction: rtl\n"
            "; inih's comment\n"
            "segments = off ; and inih's inline one\n"
            "charset = utf-8\n"
            "[console 3]\n"  // no settings: registered all the same
            "[console 4]\n"
            "paragraph = ltr\n"
            "charset = ISIRI3342\n");
  Profile p;
  Captured err;
  ASSERT_EQ(parseprofile(path.c_str(), &p, err.stream), 0) << err.str();
  ASSERT_EQ(p.consoles.size(), 3u);
  const ConsoleProfile& a = p.consoles[0];
  // The values follow the order of each setting's words, so the same word differs between
  // settings: rtl is 2 for paragraph, after auto and ltr, but 1 for direction.
  EXPECT_EQ(a.value(Setting::Paragraph), 2);
  EXPECT_EQ(a.value(Setting::Direction), 1);
  EXPECT_EQ(a.value(Setting::Segments), 0);
  // The one key charset fills two settings. utf-8 turns Unicode on and leaves Charset at its
  // default; an 8-bit set, as in console 4 below, turns Unicode off and stores the set.
  EXPECT_EQ(a.value(Setting::Unicode), 1);
  EXPECT_EQ(a.value(Setting::Charset), kCharsetDefault);
  EXPECT_EQ(a.value(Setting::Bidi), -1);
  EXPECT_EQ(p.consoles[1].vt, 3);
  for (const SettingRow& row : kSettings) EXPECT_EQ(p.consoles[1].value(row.id), -1) << row.name;
  EXPECT_EQ(p.consoles[2].value(Setting::Paragraph), 1);
  EXPECT_EQ(p.consoles[2].value(Setting::Charset), kCharsetIsiri3342);
  EXPECT_EQ(p.consoles[2].value(Setting::Unicode), 0);

  writefile(path,
            "[console 2]\n"
            "paragraph = sideways\n"  // 2
            "paragraph = ltr\n"       // 3: twice, though the first was wrong
            "unicode = on\n"          // 4: set through charset alone
            "  keymaps = us\n"        // 5
            "    ir\n");              // 6: no continuation
  // Read into the same Profile as before: the console 2 left in it by the first reading must not
  // make this section a repeat, which would be a sixth error.
  EXPECT_EQ(parseprofile(path.c_str(), &p, err.stream), 5);
  EXPECT_EQ(err.str(), path + ":2: paragraph must be auto, ltr or rtl, not 'sideways'\n" + path +
                           ":3: 'paragraph' is set twice for this console\n" + path +
                           ":4: unknown setting 'unicode'\n" + path +
                           ":5: keymaps needs two keymap names\n" + path +
                           ":6: expected KEY = VALUE\n");
}

// A name past the limit is refused whole: inih takes lines of at most some hundred bytes
// (as built; Debian's 200), and a longer setting is reported as such; where it takes more,
// the name's own limit holds.
TEST(Profile, LongNamesAreRefusedNotCut) {
  TempDir dir;
  std::string path = dir / "profile";
  // The second name is one character longer than the 499 allowed, so either of the two messages
  // below may come, but just one of them.
  writefile(path, "[console 2]\nkeymaps = us " + std::string(500, 'k') + "\n");
  Profile p;
  Captured err;
  EXPECT_EQ(parseprofile(path.c_str(), &p, err.stream), 1);
  const std::string said = err.str();
  EXPECT_TRUE(said.rfind(path + ":2: a setting's line holds at most ", 0) == 0 ||
              said == path + ":2: keymap names are at most 499 characters\n")
      << said;
}

// kit takes what `vizoctl kit VT` takes after VT, the size also alone; it is checked with
// the profile (its files, its glyph map), a folder of its own is beside the profile, and
// it must fit the charset the profile gives the console.
TEST(Profile, KitIsCheckedWithTheProfile) {
  TempDir dir;
  mkdir((dir / "kits").c_str(), 0755);
  // The fonts and the screen map hold a single "x": the profile reader needs them to be readable
  // but does not judge their content. The .glyphs file is parsed, so it must be a real glyph map.
  for (const char* f : {"utf-8-14.psf", "cp1256-16.psf", "cp1256-16.trans"})
    writefile(dir / (std::string("kits/") + f), "x");
  writefile(dir / "kits/cp1256-16.glyphs", "0xC8 0xC8 1 2 3\n");
  std::string path = dir / "profile";
  writefile(path,
            "[console 2]\n"
            "kit = utf-8 14 --dir kits\n"
            "charset = utf-8\n"
            "[console 3]\n"
            "kit = cp1256 --size 16\n");
  Profile p;
  Captured err;
  // The last argument is the folder for kits whose line gives none, as for console 3. Console 2
  // names its own with --dir.
  ASSERT_EQ(parseprofile(path.c_str(), &p, err.stream, (dir / "kits").c_str()), 0) << err.str();
  ASSERT_EQ(p.consoles.size(), 2u);
  const KitPlan& utf8 = p.consoles[0].kitPlan;
  EXPECT_EQ(utf8.vt, 2);
  EXPECT_TRUE(utf8.unicode);
  EXPECT_EQ(utf8.font, dir / "kits/utf-8-14.psf");
  // The kept words hold the folder's full path in place of "kits", so they no longer depend on
  // where the profile lies.
  EXPECT_EQ(p.consoles[0].kit, (std::vector<std::string>{"utf-8", "14", "--dir", dir / "kits"}));
  const KitPlan& cp1256 = p.consoles[1].kitPlan;
  EXPECT_FALSE(cp1256.unicode);
  EXPECT_EQ(cp1256.screenMap, dir / "kits/cp1256-16.trans");
  // The kit's own glyph map is already read into the plan: 0xC8 is 200, both as the code and as
  // its isolated form.
  EXPECT_EQ(entries(cp1256.entries), "200:200,1,2,3;");

  writefile(path,
            "[console 2]\n"
            "kit = utf-8 12\n"  // 2
            "[console current]\n"
            "kit = utf-8\n"  // 4
            "[console 4]\n"
            "kit = cp1256 14\n"  // 6: not in the folder
            "[console 5]\n"
            "kit = cp1256\n"  // 8
            "charset = utf-8\n"
            "[console 6]\n"
            "kit =\n"  // 11
            "[console 7]\n"
            "kit = utf-8 14\n"  // 13
            "charset = cp1256\n");
  EXPECT_EQ(parseprofile(path.c_str(), &p, err.stream, (dir / "kits").c_str()), 6);
  EXPECT_EQ(err.str(),
            path +
                ":2: kit: '12' is not a size of the utf-8 kit: give 16, 14, 8, 32x16 or 28x16\n" +
                path + ":4: kit needs the console's number, not current\n" + path +
                ":6: kit: cannot read " + (dir / "kits/cp1256-14.psf") +
                ": No such file or directory\n" + path +
                ":11: kit needs a kit's name: utf-8, "
                "cp1256, iso8859-6 or isiri3342\n" +
                path +
                ":8: kit = cp1256 does not fit charset = utf-8: give the console its kit's "
                "charset\n" +
                path +
                ":13: kit = utf-8 does not fit charset = cp1256: give the console its kit's "
                "charset\n");
}

TEST(Profile, EachRepeatedSectionIsReportedOnce) {
  TempDir dir;
  std::string path = dir / "profile";
  std::string text;
  for (int i = 0; i < 1000; ++i) text += i % 2 == 0 ? "[console 2]\n" : "[console current]\n";
  writefile(path, text);
  Profile p;
  Captured err;
  EXPECT_EQ(parseprofile(path.c_str(), &p, err.stream), 998);
  std::string out = err.str();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 998);
  EXPECT_NE(out.find(path + ":3: console 2 appears twice\n"), std::string::npos);
  EXPECT_NE(out.find(path + ":1000: console current appears twice\n"), std::string::npos);
}

constexpr uid_t kOther = 12345;  // a second user that owns nothing of ours
// The folder names in PrivateCopiesComeFirst spell this number out, so the two must change
// together.
constexpr uid_t kUserB = 65534;

// Has to run as root: the files made here must belong to root unless a case gives them away, and
// giving a file to another user takes root's rights.
TEST(ReferenceFile, OnlyARegularFileOfTheUserOrRootInReferenceForm) {
  TempDir dir;
  // The hex digits are even in number, so the case that appends one "0" is wrong for its odd count
  // alone.
  const std::string good = "IOR:010000000f00000049444c3a56697a6f3a312e3000";
  std::string path = dir / "ior";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    uid_t reader;
    int status;
    std::string message;  // after "vizoctl: " + path
  };
  // The status tells the reasons apart: kExitUntrusted for a wrong owner, a symbolic link or a
  // file that others may write, kExitFailed for a wrong kind, size or content, and
  // kExitNoReference, without a message, for no file at all. The fifo has no writer, so a reader
  // that opened it in blocking mode before looking at its kind would hang the test.
  const Case cases[] = {
      {"the reader's own",
       [&] {
         writefile(path, good);
         chown(path.c_str(), kUserB, kUserB);
       },
       kUserB, 0, ""},
      {"root's, read by a user", [&] { writefile(path, good); }, kUserB, 0, ""},
      {"another user's",
       [&] {
         writefile(path, good);
         chown(path.c_str(), kOther, kOther);
       },
       0, kExitUntrusted,
       " belongs to user 12345, not to you or root; not trusted as a reference file\n"},
      {"a symbolic link to root's",
       [&] {
         // The target is root's and holds a good reference, so the link itself is the one reason
         // left to refuse it.
         writefile(dir / "target", good);
         symlink((dir / "target").c_str(), path.c_str());
       },
       0, kExitUntrusted, " is a symbolic link; not trusted as a reference file\n"},
      {"a link to /dev/zero", [&] { symlink("/dev/zero", path.c_str()); }, 0, kExitUntrusted,
       " is a symbolic link; not trusted as a reference file\n"},
      {"a fifo", [&] { mkfifo(path.c_str(), 0644); }, 0, kExitFailed,
       " is not a regular file; not a reference file\n"},
      {"oversized", [&] { writefile(path, "IOR:" + std::string(5000, '0')); }, 0, kExitFailed,
       " is larger than the limit of 4096 bytes for a reference file\n"},
      {"garbage", [&] { writefile(path, "hello\n"); }, 0, kExitFailed,
       " holds garbage, not a reference\n"},
      {"odd hex", [&] { writefile(path, good + "0"); }, 0, kExitFailed,
       " holds garbage, not a reference\n"},
      {"a line end", [&] { writefile(path, good + "\n"); }, 0, kExitFailed,
       " holds garbage, not a reference\n"},
      {"empty", [&] { writefile(path, ""); }, 0, kExitFailed, " holds garbage, not a reference\n"},
      {"others may write it",
       [&] {
         writefile(path, good);
         chmod(path.c_str(), 0666);
       },
       0, kExitUntrusted,
       " may be written by others (mode 0666); not trusted as a reference file\n"},
      {"the group may write it",
       [&] {
         // The file is given to the reader, so its owner is in order and the group's write bit
         // alone must lead to the refusal.
         writefile(path, good);
         chown(path.c_str(), kUserB, kUserB);
         chmod(path.c_str(), 0620);
       },
       kUserB, kExitUntrusted,
       " may be written by others (mode 0620); not trusted as a reference file\n"},
      {"missing", [] {}, 0, kExitNoReference, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the last case left. symlink and mkfifo fail on a name that exists, and writefile
    // would write through a link or into the fifo. Only the link is removed, not its target.
    std::remove(path.c_str());
    c.prepare();
    std::string text;
    Captured err;
    EXPECT_EQ(readreference(path.c_str(), c.reader, &text, err.stream), c.status);
    EXPECT_EQ(err.str(), c.message.empty() ? "" : "vizoctl: " + path + c.message);
    if (c.status == 0) {
      EXPECT_EQ(text, good);
    }
  }
  Captured err;
  std::string text;
  // Here the device is named directly, without a link, so it must be refused for its kind; reading
  // it for its size or content would meet no end.
  EXPECT_EQ(readreference("/dev/zero", 0, &text, err.stream), kExitFailed);
  EXPECT_EQ(err.str(), "vizoctl: /dev/zero is not a regular file; not a reference file\n");
}

// Root is needed here too, since the folders are given to kUserB. Both functions take the runtime
// folder and the temporary folder as arguments, so the search runs on folders made for the test.
TEST(ReferenceFile, PrivateCopiesComeFirst) {
  TempDir dir;
  std::string run = dir / "run";
  std::string tmp = dir / "tmp";
  mkdir(tmp.c_str(), 01777);
  // The daemon's own folders in tmp: real folders of the user that nobody else may enter,
  // the newest first; whatever else bears a name like theirs is no daemon's of the user's.
  const std::string older = tmp + "/vizo-65534-aaaaaa";
  const std::string newer = tmp + "/vizo-65534-bbbbbb";
  for (const std::string& f : {older, newer}) {
    mkdir(f.c_str(), 0700);
    chown(f.c_str(), kUserB, kUserB);
  }
  // Both folders are made within moments of each other, so one gets a time of 1000 seconds after
  // the epoch to settle which is newer. The chown above leaves the modification time alone.
  timespec times[2] = {{1000, 0}, {1000, 0}};
  utimensat(AT_FDCWD, older.c_str(), times, 0);
  mkdir((tmp + "/vizo-65534-theirs").c_str(), 0700);  // root's
  // Owner and name are right; the mode that lets others in is what excludes it.
  mkdir((tmp + "/vizo-65534-open").c_str(), 0755);
  chown((tmp + "/vizo-65534-open").c_str(), kUserB, kUserB);
  // Here owner and mode are right and the name starts with the same digits, but the user number is
  // 655340. The hyphen has to be part of the comparison.
  mkdir((tmp + "/vizo-655340-other").c_str(), 0700);
  chown((tmp + "/vizo-655340-other").c_str(), kUserB, kUserB);
  // The link leads to a folder that is itself accepted, so following it would list that folder a
  // second time.
  symlink(newer.c_str(), (tmp + "/vizo-65534-link").c_str());
  const std::vector<std::string> own = {newer + "/vizo.ior", older + "/vizo.ior"};

  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool runtimeFirst;
  };
  const Case cases[] = {
      {"the user's runtime folder",
       [&] {
         mkdir(run.c_str(), 0700);
         chown(run.c_str(), kUserB, kUserB);
       },
       true},
      {"another user's", [&] { mkdir(run.c_str(), 0700); }, false},
      {"open to the group",
       [&] {
         // The umask may take bits from the mode given to mkdir; the chmod below sets exactly
         // 0770.
         mkdir(run.c_str(), 0770);
         chmod(run.c_str(), 0770);
         chown(run.c_str(), kUserB, kUserB);
       },
       false},
      {"a link to the user's folder",
       [&] {
         // The folder behind the link meets the rules for owner and mode, so the case fails only
         // if links are followed.
         mkdir((dir / "real").c_str(), 0700);
         chown((dir / "real").c_str(), kUserB, kUserB);
         symlink((dir / "real").c_str(), run.c_str());
       },
       false},
      {"missing", [] {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the link or the empty folder of the case before; mkdir and symlink would otherwise
    // fail and leave the old one to be tested.
    std::remove(run.c_str());
    c.prepare();
    std::vector<std::string> want = own;
    // The shared file comes last in every case, after the private copies, and its path is fixed:
    // it does not move with the temporary folder passed in.
    want.push_back("/tmp/.vizo.ior");
    if (c.runtimeFirst) want.insert(want.begin(), run + "/vizo.ior");
    EXPECT_EQ(referencecandidates(kUserB, run.c_str(), tmp.c_str()), want);
    // The sockets' folders come in the same order as the references, with two differences: the
    // runtime folder counts through its subfolder "vizo", and no shared place follows at the end.
    std::vector<std::string> folders = {newer, older};
    if (c.runtimeFirst) folders.insert(folders.begin(), run + "/vizo");
    EXPECT_EQ(socketfolders(kUserB, run.c_str(), tmp.c_str()), folders);
  }
  // Three are the user's two folders and the shared file. A null runtime folder or a relative one
  // adds nothing and does not disturb the rest.
  EXPECT_EQ(referencecandidates(kUserB, nullptr, tmp.c_str()).size(), 3u);
  EXPECT_EQ(referencecandidates(kUserB, "relative", tmp.c_str()).size(), 3u);
}

}  // namespace
