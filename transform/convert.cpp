// From Unicode to an 8-bit set as Persian text in the set is written: what the set lacks
// goes as the character that Persian writers put in its place.
#include <cstdint>

#include "vizo/transform.h"

namespace vizo::transform {

namespace {

constexpr uint32_t kPersianYeh = 0x06CC, kArabicYeh = 0x064A;
constexpr uint32_t kKeheh = 0x06A9, kKaf = 0x0643;
constexpr uint32_t kArabicIndicZero = 0x0660, kPersianZero = 0x06F0;

// Below 0x80 every set is ASCII, NUL included.
int exact(int charset, uint32_t cp) {
  return cp < 0x80 ? static_cast<int>(cp) : charsetbyteof(charset, cp);
}

}  // namespace

int tocharset(int charset, uint32_t cp) {
  int b = exact(charset, cp);
  if (b >= 0) return b;
  switch (cp) {
    case kPersianYeh:
      return exact(charset, kArabicYeh);
    case kArabicYeh:
      return exact(charset, kPersianYeh);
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

}  // namespace vizo::transform
