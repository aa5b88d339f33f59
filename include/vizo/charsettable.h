// The code point of each byte of an 8-bit character set, as glibc's iconv converts it: the
// one table builder of the daemon's line stages, vizoctl and the kit tool.
//
// Returns: 0, or -1 when iconv knows no such set.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>

#include "vizo/namespaces.h"

namespace vizo {

// Fills codes with the code point of every byte of the set iconv calls name, and with none
// for a byte the set leaves undefined (one iconv refuses, or turns into more than one
// character). On -1 codes is left as it was.
template <class CodePoint>  // char32_t, uint32_t
int charsettable(const char* name, CodePoint (&codes)[256], CodePoint none) {
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  for (int b = 0; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    unsigned char out[8] = {};
    char* inp = in;
    char* outp = reinterpret_cast<char*>(out);
    size_t inLeft = sizeof in;
    size_t outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // no shift state carries over
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    if (r == static_cast<size_t>(-1) || inLeft != 0 || sizeof out - outLeft != 4) {
      codes[b] = none;
      continue;
    }
    codes[b] = static_cast<CodePoint>(uint32_t{out[0]} | uint32_t{out[1]} << 8 |
                                      uint32_t{out[2]} << 16 | uint32_t{out[3]} << 24);
  }
  iconv_close(cd);
  return 0;
}

}  // namespace vizo
