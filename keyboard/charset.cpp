// Typed characters in the console's bytes: UTF-8, or the 8-bit set with the fallbacks that
// Persian text in these sets uses for what they lack.
#include <cstdint>

#include "vizo/constants.h"
#include "vizo/keyboard.h"
#include "vizo/transform.h"
#include "vizo/utf8.h"

namespace vizo::keyboard {

int encodechar(uint32_t cp, int charset, int unicode, unsigned char (&out)[utf8::kMaxLength]) {
  // A Unicode console takes every character as it is.
  if (unicode) return utf8::encode(cp, out);
  const int b = tocharset(charset, cp);
  if (b < 0) return 0;
  out[0] = static_cast<unsigned char>(b);
  return 1;
}

}  // namespace vizo::keyboard
