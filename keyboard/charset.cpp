// Typed characters in the console's 8-bit set: the sets' tables, and the fallbacks that
// Persian text in these sets uses for what they lack.
#include <cstdint>

#include "vizo/constants.h"
#include "vizo/keyboard.h"
#include "vizo/layout.h"
#include "vizo/transform.h"

namespace vizo::keyboard {

namespace {

// Below 0x80 every set is ASCII, and a typed NUL is a character too.
int exact(int charset, uint32_t cp) {
  return cp < 0x80 ? static_cast<int>(cp) : charsetbyteof(charset, cp);
}

constexpr uint32_t kFarsiYeh = 0x06CC, kArabicYeh = 0x064A;
constexpr uint32_t kKeheh = 0x06A9, kKaf = 0x0643;
constexpr uint32_t kArabicIndicZero = 0x0660, kPersianZero = 0x06F0;

// The byte for cp, or for what Persian writers put in its place; -1 when neither is there.
int tobyte(int charset, uint32_t cp) {
  int b = exact(charset, cp);
  if (b >= 0) return b;
  switch (cp) {
    case kFarsiYeh:
      return exact(charset, kArabicYeh);
    case kArabicYeh:
      return exact(charset, kFarsiYeh);
    case kKeheh:
      return exact(charset, kKaf);
    case kKaf:
      return exact(charset, kKeheh);
    default:
      break;
  }
  for (uint32_t zero : {kArabicIndicZero, kPersianZero}) {
    if (cp < zero || cp > zero + 9) continue;
    const uint32_t other = zero == kPersianZero ? kArabicIndicZero : kPersianZero;
    b = exact(charset, other + (cp - zero));
    return b >= 0 ? b : static_cast<int>('0' + (cp - zero));
  }
  return -1;
}

}  // namespace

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
  const int b = tobyte(charset, cp);
  if (b < 0) return 0;
  out[0] = static_cast<unsigned char>(b);
  return 1;
}

}  // namespace vizo::keyboard
