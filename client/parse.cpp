// Numbers, VT numbers, charset words and glyph-map files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

#include "bounded.h"
#include "vizoctl.h"

namespace vizo::client {

namespace {

// Digits only, no sign and no blanks: strtol alone would accept " -0x1".
int parseunsigned(const char* text, long max, long* value) {
  // Returns 0 with value set, -1 for text that is not a number, or -2 for a number above max;
  // value is untouched on failure. A leading zero does not mean octal: "010" is 10, and "0x10" is
  // 16.
  int base = 10;
  const char* digits = text;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    digits = text + 2;
  }
  // Catches both empty text and a bare "0x".
  if (*digits == '\0') return -1;
  for (const char* p = digits; *p != '\0'; ++p) {
    bool ok = base == 16 ? std::strchr("0123456789abcdefABCDEF", *p) != nullptr
                         : (*p >= '0' && *p <= '9');
    if (!ok) return -1;
  }
  // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  long v = std::strtol(digits, nullptr, base);
  if (errno == ERANGE || v > max) return -2;
  *value = v;
  return 0;
}

}  // namespace

// Keeps the two failures apart, so that parseglyphfile can word them differently: "0xff" gives
// 255, "256" returns -2 and "-1" returns -1.
int parsebyte(const char* text, int* value) {
  long v = 0;
  int r = parseunsigned(text, 255, &v);
  if (r == 0) *value = static_cast<int>(v);
  return r;
}

int parsevt(const char* text, bool allowCurrent, int* vt) {
  if (allowCurrent && std::strcmp(text, "current") == 0) {
    *vt = kUserConsole;
    return 0;
  }
  long v = 0;
  if (text[0] == '0' && text[1] == 'x') return -1;  // VTs are counted in decimal
  int r = parseunsigned(text, kMaxVt, &v);
  // Zero and numbers above kMaxVt fail just as malformed text does, and vt keeps its old value.
  if (r != 0 || v < 1) return -1;
  *vt = static_cast<int>(v);
  return 0;
}

int parsecharset(const char* text) {
  return settingvalue(settingrow(Setting::Charset), text);
}

bool isutf8(const char* text) {
  return strcasecmp(text, "utf-8") == 0 || strcasecmp(text, "utf8") == 0;
}

std::vector<std::string> splitwords(const std::string& s) {
  const char* blanks = " \t\r\v\f";
  std::vector<std::string> words;
  // Each round starts at a word's first character, so runs of blanks yield no empty words and a
  // blank string yields an empty list.
  for (size_t at = s.find_first_not_of(blanks); at != std::string::npos;) {
    const size_t end = s.find_first_of(blanks, at);
    words.push_back(s.substr(at, end == std::string::npos ? end : end - at));
    at = end == std::string::npos ? end : s.find_first_not_of(blanks, end);
  }
  return words;
}

// Puts last before the final item and commas before the others: 16, 14 and 8 with " or " give "16,
// 14 or 8". A single item stands alone.
std::string sentence(const std::vector<std::string>& items, const char* last) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i)
    out += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
  return out;
}

std::string wordlist(const SettingRow& row, const char* first) {
  std::vector<std::string> words;
  if (first != nullptr) words.push_back(first);
  for (int i = 0; i < wordcount(row); ++i) words.push_back(row.words[i].word);
  return sentence(words, " or ");
}

int parseglyphfile(const char* path, std::vector<GlyphEntry>* entries, FILE* err) {
  // A file that cannot be opened returns -1 before entries is cleared, so the caller's old entries
  // survive.
  BoundedLines in(path, kGlyphMapLimits, err);
  if (!in.opened()) return -1;
  entries->clear();
  int bad = 0;
  std::string line;
  while (in.next(&line)) {
    const int number = in.number();
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    int values[5];
    int count = 0;
    std::string problem;
    for (const std::string& word : splitwords(line)) {
      int v = 0;
      int r = parsebyte(word.c_str(), &v);
      if (r != 0 && problem.empty())
        problem = "'" + word + (r == -1 ? "' is not a number" : "' is out of range 0..255");
      // Words past the fifth are counted but not stored, which keeps the array in bounds and lets
      // the message give the true count.
      if (count < 5) values[count] = v;
      ++count;
    }
    // Blank and comment-only lines are not errors.
    if (count == 0) continue;
    if (problem.empty() && count != 5)
      problem =
          "expected 5 numbers (CODE ISOLATED INITIAL MEDIAL FINAL), found " + std::to_string(count);
    if (!problem.empty()) {
      std::fprintf(err, "%s:%d: %s\n", path, number, problem.c_str());
      ++bad;
      continue;
    }
    entries->push_back({values[0], values[1], values[2], values[3], values[4]});
  }
  // Returns the number of bad lines, or -1 when reading failed. Good lines stay in entries even
  // then, so a caller wanting all or nothing must test for a nonzero result.
  return in.failed() ? -1 : bad;
}

}  // namespace vizo::client
