// Typed characters in the console's 8-bit set: glibc's tables, and the fallbacks that
// Persian text in these sets uses for what they lack.
#include <iconv.h>

#include <cstdint>
#include <mutex>

#include "vizo/layout.h"
#include "vizo/records.h"

namespace {

struct SetTable {
  const char* name;
  uint32_t decoded[256];  // code point of each byte; 0 where the set has none (but byte 0)
};

SetTable iso88596{"ISO-8859-6", {}};
SetTable cp1256{"CP1256", {}};
SetTable isiri3342{"ISIRI-3342", {}};
std::once_flag built;

void decode(SetTable& set) {
  for (int b = 0; b < 0x80; ++b) set.decoded[b] = static_cast<uint32_t>(b);
  iconv_t cd = iconv_open("UTF-32LE", set.name);
  if (cd == iconv_t(-1)) return;  // the set then holds ASCII alone
  for (int b = 0x80; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    unsigned char out[8] = {};
    char* inp = in;
    char* outp = reinterpret_cast<char*>(out);
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == size_t(-1) || sizeof out - outLeft != 4)
      continue;
    set.decoded[b] =
        uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 | uint32_t(out[3]) << 24;
  }
  iconv_close(cd);
}

void build() {
  for (SetTable* set : {&iso88596, &cp1256, &isiri3342}) decode(*set);
}

const SetTable& table(int charset) {
  std::call_once(built, build);
  if (charset == kCharsetCp1256) return cp1256;
  if (charset == kCharsetIsiri3342) return isiri3342;
  return iso88596;
}

int exact(const SetTable& set, uint32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int b = 0x80; b < 256; ++b)
    if (set.decoded[b] == cp) return b;
  return -1;
}

constexpr uint32_t kFarsiYeh = 0x06CC, kArabicYeh = 0x064A;
constexpr uint32_t kKeheh = 0x06A9, kKaf = 0x0643;
constexpr uint32_t kArabicIndicZero = 0x0660, kPersianZero = 0x06F0;

// The byte for cp, or for what Persian writers put in its place; -1 when neither is there.
int tobyte(const SetTable& set, uint32_t cp) {
  int b = exact(set, cp);
  if (b >= 0) return b;
  switch (cp) {
    case kFarsiYeh:
      return exact(set, kArabicYeh);
    case kArabicYeh:
      return exact(set, kFarsiYeh);
    case kKeheh:
      return exact(set, kKaf);
    case kKaf:
      return exact(set, kKeheh);
    default:
      break;
  }
  for (uint32_t zero : {kArabicIndicZero, kPersianZero}) {
    if (cp < zero || cp > zero + 9) continue;
    const uint32_t other = zero == kPersianZero ? kArabicIndicZero : kPersianZero;
    b = exact(set, other + (cp - zero));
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
  const int b = tobyte(table(charset), cp);
  if (b < 0) return 0;
  out[0] = static_cast<unsigned char>(b);
  return 1;
}
