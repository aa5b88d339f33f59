#include "reference.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vizo::remote {

namespace {

constexpr int kTries = 64;  // names already taken before giving up

// Writes the whole text; 0, or -1 with errno.
int writeall(int fd, const char* text) {
  const size_t length = std::strlen(text);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, text + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// A new file beside path, named path.XXXXXX with six characters nobody can guess; its
// descriptor with the name in fresh, or -1 with errno.
int createbeside(const std::string& path, mode_t mode, std::string& fresh) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < kTries; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    fresh = path + ".";
    for (unsigned char r : random) fresh += kLetters[r % (sizeof kLetters - 1)];
    const int fd =
        ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

int publishfile(const char* path, const char* text, mode_t mode) {
  std::string fresh;
  const int fd = createbeside(path, mode, fresh);
  if (fd < 0) return -1;
  int failed = ::fchmod(fd, mode) != 0 ? errno : writeall(fd, text) != 0 ? errno : 0;
  if (::close(fd) != 0 && failed == 0) failed = errno;
  if (failed == 0 && ::rename(fresh.c_str(), path) != 0) failed = errno;
  if (failed != 0) {
    ::unlink(fresh.c_str());
    errno = failed;
    return -1;
  }
  return 0;
}

}  // namespace vizo::remote
