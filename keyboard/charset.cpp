// Typed characters in the console's bytes: UTF-8, or the 8-bit set with the fallbacks that
// Persian text in these sets uses for what they lack.
#include <cstdint>

#include "vizo/constants.h"
#include "vizo/keyboard.h"
#include "vizo/transform.h"

namespace vizo::keyboard {

int encodechar(uint32_t cp, int charset, int unicode, unsigned char* out) {
  if (unicode) {
    // A Unicode console takes every character as it is, in UTF-8.
    if (cp < 0x80) {
      out[0] = static_cast<unsigned char>(cp);
      return 1;
    }
    if (cp < 0x800) {
      out[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
      out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      return 2;
    }
    if (cp < 0x10000) {
      out[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
      out[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
    out[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
  }
  const int b = tocharset(charset, cp);
  if (b < 0) return 0;
  out[0] = static_cast<unsigned char>(b);
  return 1;
}

}  // namespace vizo::keyboard
