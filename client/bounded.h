// Reading the files vizoctl is given without trusting their size: every reader stops at a
// limit of bytes, of lines and of bytes a line, and names the limit it hit.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include "vizo/namespaces.h"

namespace vizo::client {

struct LineLimits {
  size_t maxBytes;
  size_t maxLines;
  size_t maxLineBytes;
  const char* what;  // "glyph map", "profile": named in the messages
};

inline constexpr LineLimits kGlyphMapLimits{256 * 1024, 4096, 1024, "glyph map"};
inline constexpr LineLimits kProfileLimits{256 * 1024, 4096, 2048, "profile"};

// Reads a text file line by line within its limits. next() gives each line without its
// line end; it returns false at the end, or at a limit or read error, after saying so on
// err (failed() then tells which).
class BoundedLines {
 public:
  BoundedLines(const char* path, const LineLimits& limits, FILE* err);
  ~BoundedLines();
  BoundedLines(const BoundedLines&) = delete;
  BoundedLines& operator=(const BoundedLines&) = delete;

  bool opened() const { return file_ != nullptr; }  // false: reported already
  bool next(std::string* line);
  bool failed() const { return failed_; }
  int number() const { return static_cast<int>(lines_); }

 private:
  const char* path_;
  LineLimits limits_;
  FILE* err_;
  FILE* file_ = nullptr;
  size_t bytes_ = 0;
  size_t lines_ = 0;
  bool failed_ = false;
};

}  // namespace vizo::client
