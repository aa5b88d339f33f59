// The byte tables of the 8-bit character sets, as glibc's iconv converts them.
#include <iconv.h>

#include <array>
#include <cstdint>
#include <string>

#include "kit.h"

namespace kit {

int loadcharset(const char* name, Charset& cs, std::string& err) {
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == iconv_t(-1)) {
    err = std::string("iconv knows no character set ") + name;
    return -1;
  }
  cs = Charset{};
  cs.name = name;
  for (int b = 0; b < 256; ++b) {
    char in = char(b);
    unsigned char out[8];
    char* ip = &in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = 1, ol = sizeof out;
    // Puts the descriptor back in its initial state, so that a byte that failed or left a shift
    // state cannot affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // A byte is defined only if it is consumed and gives exactly one code point, 4 of the 8 output
    // bytes; otherwise it keeps code 0.
    if (iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && il == 0 && ol == sizeof out - 4) {
      cs.code[b] = char32_t(out[0] | out[1] << 8 | out[2] << 16 | uint32_t(out[3]) << 24);
      cs.defined[b] = true;
    }
  }
  iconv_close(cd);
  return 0;
}

}  // namespace kit
