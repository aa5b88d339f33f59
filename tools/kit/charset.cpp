// The byte tables of the 8-bit character sets, as glibc's iconv converts them.
#include <array>
#include <string>

#include "kit.h"
#include "vizo/charsettable.h"

namespace kit {

int loadcharset(const char* name, Charset& cs, std::string& err) {
  constexpr char32_t kUndefined = 0xFFFFFFFF;
  char32_t codes[256];
  if (vizo::charsettable(name, codes, kUndefined) != 0) {
    err = std::string("iconv knows no character set ") + name;
    return -1;
  }
  cs = Charset{};
  cs.name = name;
  for (int b = 0; b < 256; ++b) {
    cs.defined[b] = codes[b] != kUndefined;
    if (cs.defined[b]) cs.code[b] = codes[b];
  }
  return 0;
}

}  // namespace kit
