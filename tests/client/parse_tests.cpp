// Glyph-map files and profiles as vizoctl reads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness.h"
#include "vizoctl.h"

namespace {

// What a reader reported on its error stream.
struct Captured {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  std::string str() {
    std::fflush(stream);
    return text != nullptr ? std::string(text, size) : "";
  }
  ~Captured() {
    std::fclose(stream);
    std::free(text);
  }
};

std::string entries(const std::vector<GlyphEntry>& v) {
  std::string out;
  for (const GlyphEntry& e : v)
    out += std::to_string(e.code) + ":" + std::to_string(e.isolated) + "," +
           std::to_string(e.initial) + "," + std::to_string(e.medial) + "," +
           std::to_string(e.final) + ";";
  return out;
}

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

TEST(GlyphFile, MissingFile) {
  std::vector<GlyphEntry> v;
  Captured err;
  EXPECT_EQ(parseglyphfile("/nonexistent/map", &v, err.stream), -1);
  EXPECT_EQ(err.str(), "vizoctl: cannot read /nonexistent/map: No such file or directory\n");
}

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
            "charset = isiri3342\n");
  Profile p;
  Captured err;
  ASSERT_EQ(parseprofile(path.c_str(), &p, err.stream), 0) << err.str();
  EXPECT_TRUE(p.hasDefaultKeymap);
  EXPECT_EQ(p.defaultKeymap, "us");
  ASSERT_EQ(p.consoles.size(), 2u);
  const ConsoleProfile& a = p.consoles[0];
  EXPECT_EQ(a.vt, 2);
  EXPECT_EQ(a.direction, 1);
  EXPECT_EQ(a.bidi, 1);
  EXPECT_EQ(a.charset, 6);
  EXPECT_EQ(entries(a.glyphMap), "199:1,2,3,4;");
  EXPECT_TRUE(a.hasKeymaps);
  EXPECT_EQ(a.keymaps[0] + "|" + a.keymaps[1], "us|ir");
  const ConsoleProfile& b = p.consoles[1];
  EXPECT_EQ(b.vt, -1);
  EXPECT_EQ(b.glyphs, 0);
  EXPECT_EQ(b.charset, 7);
  EXPECT_EQ(b.direction, -1);
  EXPECT_EQ(b.bidi, -1);
  EXPECT_FALSE(b.hasKeymaps);
}

TEST(Profile, EveryErrorReportedWithItsLine) {
  TempDir dir;
  writefile(dir / "bad.glyphs", "1 2 3\n");
  std::string path = dir / "profile";
  std::string longName(500, 'k');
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
            "keymaps = " +
                longName + " us\n" +  // 15
                "[console 4]\n"       // 16
                "glyphs = off\n"      // 17
                "glyphmap = " +
                dir.path + "/bad.glyphs\n");  // 18
  Profile p;
  Captured err;
  EXPECT_EQ(parseprofile(path.c_str(), &p, err.stream), 15);
  std::string g = dir / "bad.glyphs";
  std::string expected = path + ":1: 'direction' outside a [console VT] section\n" + path +
                         ":2: expected a section [console VT] with VT 1..63 or current\n" + path +
                         ":5: direction must be rtl or ltr, not 'up'\n" + path +
                         ":6: 'direction' is set twice for this console\n" + path +
                         ":7: bidi must be on or off, not 'yes'\n" + path +
                         ":8: charset must be cp1256, iso8859-6 or isiri3342, not 'latin1'\n" +
                         path + ":9: unknown setting 'colour'\n" + path +
                         ":10: keymaps needs two keymap names\n" + g +
                         ":1: expected 5 numbers (CODE ISOLATED INITIAL MEDIAL FINAL), found 3\n" +
                         path + ":11: glyph map " + g + " is not usable\n" + path +
                         ":12: default-keymap belongs before the first [console] section\n" + path +
                         ":13: expected KEY = VALUE\n" + path + ":14: console 3 appears twice\n" +
                         path + ":15: keymap names are at most 499 characters\n" + g +
                         ":1: expected 5 numbers (CODE ISOLATED INITIAL MEDIAL FINAL), found 3\n" +
                         path + ":18: glyph map " + g + " is not usable\n" + path +
                         ":16: glyphs = off contradicts glyphmap for this console\n";
  EXPECT_EQ(err.str(), expected);
}

}  // namespace
