/*
 * The constructor opens the path and reports a failure at once; next() then reads one line per
 * call, counting bytes and lines against the limits as it goes. A limit or read error prints one
 * message and sets failed_, after which next() keeps returning false. The path and err stream are
 * borrowed and must outlive the reader.
 */
#include "bounded.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vizo::client {

BoundedLines::BoundedLines(const char* path, const LineLimits& limits, FILE* err)
    : path_(path), limits_(limits), err_(err) {
  // O_NONBLOCK: a FIFO without a writer must not hang the client.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    // Only the open needed the flag; with it cleared, reading a pipe waits for data instead of
    // failing with EAGAIN.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file_ = ::fdopen(fd, "r");
    if (file_ == nullptr) {
      // close() may overwrite errno, and the message below reports fdopen's.
      int e = errno;
      ::close(fd);
      errno = e;
    }
  }
  if (file_ == nullptr) {
    std::fprintf(err_, "vizoctl: cannot read %s: %s\n", path_, std::strerror(errno));
    failed_ = true;
  }
}

BoundedLines::~BoundedLines() {
  if (file_ != nullptr) std::fclose(file_);
}

bool BoundedLines::next(std::string* line) {
  if (file_ == nullptr || failed_) return false;
  line->clear();
  int c = 0;
  bool any = false;
  while ((c = std::getc(file_)) != EOF) {
    any = true;
    if (++bytes_ > limits_.maxBytes) {
      std::fprintf(err_, "vizoctl: %s is larger than the limit of %zu KiB for a %s\n", path_,
                   limits_.maxBytes / 1024, limits_.what);
      failed_ = true;
      return false;
    }
    if (c == '\n') break;
    // The line end counts towards maxBytes but not here: 1024 characters and a newline pass a
    // limit of 1024.
    if (line->size() == limits_.maxLineBytes) {
      std::fprintf(err_, "%s:%zu: line longer than the limit of %zu bytes for a %s\n", path_,
                   lines_ + 1, limits_.maxLineBytes, limits_.what);
      failed_ = true;
      return false;
    }
    line->push_back(static_cast<char>(c));
  }
  if (c == EOF && std::ferror(file_)) {
    std::fprintf(err_, "vizoctl: cannot read %s: %s\n", path_, std::strerror(errno));
    failed_ = true;
    return false;
  }
  // A last line without a newline is still returned.
  if (!any) return false;
  if (++lines_ > limits_.maxLines) {
    std::fprintf(err_, "vizoctl: %s has more than the limit of %zu lines for a %s\n", path_,
                 limits_.maxLines, limits_.what);
    failed_ = true;
    return false;
  }
  return true;
}

}  // namespace vizo::client
