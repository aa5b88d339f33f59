// The one UTF-8 codec and the one charset table builder.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vizo/charsettable.h"
#include "vizo/utf8.h"

using namespace vizo;

namespace {

std::vector<uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Every well-formed sequence of Unicode's table 3-7 decodes whole, at its edges too.
TEST(Utf8, DecodesWellFormedSequencesAtTheirEdges) {
  const struct {
    const char* text;
    char32_t codePoint;
  } cases[] = {
      {"\x41", 0x41},
      {"\xC2\x80", 0x80},
      {"\xDF\xBF", 0x7FF},
      {"\xE0\xA0\x80", 0x800},
      {"\xED\x9F\xBF", 0xD7FF},
      {"\xEE\x80\x80", 0xE000},
      {"\xEF\xBF\xBF", 0xFFFF},
      {"\xF0\x90\x80\x80", 0x10000},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF},
      {"\xDB\x8C", 0x06CC},  // Persian yeh
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> b = bytes(c.text);
    const utf8::Decoded d = utf8::decode(b.data(), b.size());
    EXPECT_EQ(d.codePoint, c.codePoint) << c.text;
    EXPECT_EQ(d.length, int(b.size())) << c.text;
    uint8_t out[utf8::kMaxLength];
    ASSERT_EQ(utf8::encode(c.codePoint, out), int(b.size()));
    EXPECT_EQ(std::vector<uint8_t>(out, out + b.size()), b);
  }
}

// A broken sequence costs one byte, whether its fault shows at its first, second or last
// byte; a sequence cut short by the end of the bytes at hand asks for more.
TEST(Utf8, BrokenAndIncompleteSequences) {
  const struct {
    const char* text;
    char32_t codePoint;
    int length;
  } cases[] = {
      {"\x80", utf8::kInvalid, 1},
      {"\xC0\xAF", utf8::kInvalid, 1},  // overlong /
      {"\xC1\xBF", utf8::kInvalid, 1},
      {"\xE0\x9F\xBF", utf8::kInvalid, 1},
      {"\xED\xA0\x80", utf8::kInvalid, 1},  // a surrogate
      {"\xF0\x8F\xBF\xBF", utf8::kInvalid, 1},
      {"\xF4\x90\x80\x80", utf8::kInvalid, 1},
      {"\xF5\x80\x80\x80", utf8::kInvalid, 1},
      {"\xFF", utf8::kInvalid, 1},
      {"\xDB\x41", utf8::kInvalid, 1},
      {"\xE2\x82\x41", utf8::kInvalid, 1},
      {"\xDB", utf8::kIncomplete, 0},
      {"\xE2\x82", utf8::kIncomplete, 0},
      {"\xF0\x9F\x98", utf8::kIncomplete, 0},
      {"\xE0\x80", utf8::kInvalid, 1},  // overlong, told by its second byte already
      {"\xED\xBF", utf8::kInvalid, 1},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> b = bytes(c.text);
    const utf8::Decoded d = utf8::decode(b.data(), b.size());
    EXPECT_EQ(d.codePoint, c.codePoint) << testing::PrintToString(b);
    EXPECT_EQ(d.length, c.length) << testing::PrintToString(b);
  }
  uint8_t out[utf8::kMaxLength];
  for (char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, utf8::kInvalid})
    EXPECT_EQ(utf8::encode(c, out), 0) << uint32_t(c);
  std::string s;
  EXPECT_FALSE(utf8::append(s, 0xD800));
  EXPECT_TRUE(utf8::append(s, 0x06A9));
  EXPECT_EQ(s, "\xDA\xA9");
}

TEST(Utf8, Latin1FallbackKeepsValidTextAndEveryOtherByte) {
  EXPECT_EQ(utf8::latin1fallback("us \xD9\x81\xD8\xA7"), "us \xD9\x81\xD8\xA7");
  EXPECT_EQ(utf8::latin1fallback("c\xE9"), "c\xC3\xA9");
  EXPECT_EQ(utf8::latin1fallback("\xE2\x82"), "\xC3\xA2\xC2\x82");  // cut at the end
  EXPECT_EQ(utf8::latin1fallback("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xC2\x80");
}

// The sets the mirror reads, as glibc's iconv has them.
TEST(CharsetTable, TheArabicScriptSets) {
  constexpr char32_t kNone = 0xFFFFFFFF;
  char32_t codes[256];
  ASSERT_EQ(charsettable("CP1256", codes, kNone), 0);
  EXPECT_EQ(codes[0x00], 0u);
  EXPECT_EQ(codes[u'A'], char32_t{'A'});
  EXPECT_EQ(codes[0xC7], 0x0627u);  // alef
  EXPECT_EQ(codes[0x81], 0x067Eu);  // peh
  ASSERT_EQ(charsettable("ISO-8859-6", codes, kNone), 0);
  EXPECT_EQ(codes[0xA1], kNone);  // undefined in the set
  EXPECT_EQ(codes[0xC7], 0x0627u);
  uint32_t narrow[256] = {7};
  EXPECT_EQ(charsettable("NO-SUCH-SET", narrow, 0u), -1);
  EXPECT_EQ(narrow[0], 7u);  // left as it was
}

}  // namespace
