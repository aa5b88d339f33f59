// UTF-8, one code point at a time: the one codec of the daemon, vizoctl and the kit tool.
// Strict as Unicode's conformance rules ask: no overlong forms, no surrogates, nothing past
// U+10FFFF. The keyboard decodes typed keys with it too, waiting on key timing for the rest
// of a sequence.
//
// Returns: a code point, kInvalid or kIncomplete; a length in bytes (0: nothing to write).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vizo/namespaces.h"

namespace vizo::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;     // a byte that starts no character
inline constexpr char32_t kIncomplete = 0xFFFFFFFE;  // a character whose bytes have not all come
inline constexpr int kMaxLength = 4;

// How many bytes the sequence that lead starts has; 0 for a byte that starts none (a
// continuation byte, C0, C1, F5 to FF).
constexpr int sequencelength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

struct Decoded {
  char32_t codePoint;  // kInvalid: a broken sequence; kIncomplete: more bytes are needed
  int length;          // bytes taken: 1 for a broken sequence (the rest are read again), 0
                       // for one that is incomplete
};

// The character at p, of which available bytes (at least 1) are at hand.
constexpr Decoded decode(const uint8_t* p, size_t available) {
  const int n = sequencelength(p[0]);
  if (n == 0) return {kInvalid, 1};
  if (n == 1) return {p[0], 1};
  char32_t c = p[0] & (0x7F >> n);
  for (int i = 1; i < n; ++i) {
    if (static_cast<size_t>(i) >= available) return {kIncomplete, 0};
    if ((p[i] & 0xC0) != 0x80) return {kInvalid, 1};
    c = c << 6 | (p[i] & 0x3F);
    // The second byte alone tells an overlong form, a surrogate or a code point past
    // U+10FFFF (E0 80, ED A0, F0 80, F4 90): refuse it then, not only once all have come.
    if (i == 1 && ((n == 3 && c < 0x20) || (n == 3 && c >= 0x360 && c <= 0x37F) ||
                   (n == 4 && c < 0x10) || (n == 4 && c > 0x10F)))
      return {kInvalid, 1};
  }
  return {c, n};
}

// Whether c is a character UTF-8 can hold (a Unicode scalar value).
constexpr bool scalar(char32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Writes c into out; its length, or 0 (nothing written) for what is no scalar value.
constexpr int encode(char32_t c, uint8_t (&out)[kMaxLength]) {
  if (!scalar(c)) return 0;
  if (c < 0x80) {
    out[0] = static_cast<uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | c >> 6);
    out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | c >> 12);
    out[1] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | c >> 18);
  out[1] = static_cast<uint8_t>(0x80 | (c >> 12 & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

// Appends c to a byte container (std::string, std::vector<uint8_t>); false for what is no
// scalar value, which appends nothing.
template <class Bytes>
bool append(Bytes& out, char32_t c) {
  uint8_t bytes[kMaxLength];
  const int n = encode(c, bytes);
  for (int i = 0; i < n; ++i) out.push_back(static_cast<typename Bytes::value_type>(bytes[i]));
  return n != 0;
}

// c's bytes as a string; empty for what is no scalar value.
inline std::string encoded(char32_t c) {
  std::string out;
  append(out, c);
  return out;
}

// Text in which every broken sequence's byte stands for the Latin-1 character of its value:
// valid UTF-8 as it is, and any bytes at all as valid UTF-8, nothing lost.
inline std::string latin1fallback(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t i = 0; i < bytes.size();) {
    const Decoded d = decode(p + i, bytes.size() - i);
    if (d.length > 0 && d.codePoint != kInvalid) {
      out.append(bytes, i, static_cast<size_t>(d.length));
      i += static_cast<size_t>(d.length);
    } else {
      append(out, p[i]);  // a broken or cut sequence costs its first byte
      ++i;
    }
  }
  return out;
}

}  // namespace vizo::utf8
