// Small helpers for building and reading screen lines in the transformation tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vizo/transform.h"
#include "vizo/unicode.h"

using namespace vizo;
using namespace vizo::transform;

using Bytes = std::vector<uint8_t>;

// A line with the given character bytes, every cell with one attribute.
inline Bytes makeline(const std::string& chars, uint8_t attr = 0x07) {
  Bytes line;
  for (char c : chars) {
    line.push_back(uint8_t(c));
    line.push_back(attr);
  }
  return line;
}

// A line with per-cell attributes (attrs as bytes, one per cell).
inline Bytes makeline(const std::string& chars, const std::string& attrs) {
  Bytes line;
  for (size_t i = 0; i < chars.size(); ++i) {
    line.push_back(uint8_t(chars[i]));
    line.push_back(uint8_t(attrs.at(i)));
  }
  return line;
}

// A Unicode console's line of the given code points, with per-cell attributes (one byte a
// cell) or 0x07 in every cell.
inline UnicodeLine uline(const std::u32string& chars, const std::string& attrs = "") {
  UnicodeLine line;
  line.cells = int(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    line.chars[i] = chars[i];
    line.attrs[i] = attrs.empty() ? 0x07 : uint8_t(attrs[i]);
  }
  return line;
}

inline std::string charsof(const Bytes& line) {
  std::string s;
  for (size_t i = 0; i + 1 < line.size(); i += 2) s.push_back(char(line[i]));
  return s;
}

inline std::string attrsof(const Bytes& line) {
  std::string s;
  for (size_t i = 0; i + 1 < line.size(); i += 2) s.push_back(char(line[i + 1]));
  return s;
}

// Shows bytes outside printable ASCII as \xNN, for readable failures.
inline std::string shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(char(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// The settings and cursor a test hands the stages, fresh for each test.
class LineTest : public ::testing::Test {
 protected:
  LineSettings settings;
  LineCursor cursor;
};

// CP1256 letters used where a letter must be right-to-left.
#define ALEF "\xC7"
#define BEH "\xC8"
#define TEH "\xCA"
#define SEEN "\xD3"
#define LAM "\xE1"
#define FATHA "\xF3"
