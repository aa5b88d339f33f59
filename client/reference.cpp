/*
 * Lists the places where a user's daemon may have left its socket or its reference, and reads a
 * reference file under strict checks. Folders count only if they are real directories of the user
 * with no access for others; those in tmp are found by name prefix and sorted newest first. The
 * candidate list is built on the same folder search and ends with the shared file, so a caller
 * tries private copies before it. readreference does not depend on that list: it judges the file
 * it opened by owner, type, mode, size and form, and passes back an exit status.
 */
#include "reference.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vizoctl.h"

namespace vizo::client {

namespace {

// A real folder (not a symbolic link) of uid that nobody else may enter.
bool privatefolder(const std::string& path, uid_t uid, timespec* changed = nullptr) {
  // lstat does not follow a link, so a link to a private folder is turned down as well. Mode 0700
  // passes; 0750 leaves 050 under the mask and fails. *changed is written only on success.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      (st.st_mode & 077) != 0)
    return false;
  if (changed != nullptr) *changed = st.st_mtim;
  return true;
}

}  // namespace

bool privateruntimedir(const char* runtimeDir, uid_t uid) {
  return runtimeDir != nullptr && runtimeDir[0] == '/' && privatefolder(runtimeDir, uid);
}

std::vector<std::string> socketfolders(uid_t uid, const char* runtimeDir, const char* tmp) {
  std::vector<std::string> folders;
  if (privateruntimedir(runtimeDir, uid)) folders.push_back(std::string(runtimeDir) + "/vizo");
  // Only uid can have made a private folder of uid's, whatever its name says.
  const std::string prefix =
      kPrivateFolderPrefix + std::to_string(static_cast<unsigned>(uid)) + "-";
  // The modification time is kept beside each path for the sort below. A tmp that cannot be opened
  // simply adds no folders.
  std::vector<std::pair<timespec, std::string>> found;
  if (DIR* d = ::opendir(tmp)) {
    while (const dirent* e = ::readdir(d)) {
      // The dash that ends the prefix keeps user 100 from matching the folders of user 1000.
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
      std::string path = std::string(tmp) + "/" + e->d_name;
      timespec changed{};
      if (privatefolder(path, uid, &changed)) found.emplace_back(changed, path);
    }
    ::closedir(d);
  }
  // Nanoseconds decide between folders changed within the same second.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec > b.first.tv_sec
                                            : a.first.tv_nsec > b.first.tv_nsec;
  });
  for (auto& f : found) folders.push_back(std::move(f.second));
  return folders;
}

std::vector<std::string> referencecandidates(uid_t uid, const char* runtimeDir, const char* tmp) {
  std::vector<std::string> paths;
  if (privateruntimedir(runtimeDir, uid))
    paths.push_back(std::string(runtimeDir) + "/" + kPrivateReferenceName);
  // nullptr leaves out the runtime folder, whose copy lies directly in runtimeDir and not in its
  // vizo subfolder, and was added above.
  for (const std::string& folder : socketfolders(uid, nullptr, tmp))
    paths.push_back(folder + "/" + kPrivateReferenceName);
  paths.push_back(kReferenceFile);
  return paths;
}

bool referenceform(const std::string& text) {
  // The prefix has four characters, so an even total means whole pairs: "IOR:00" passes and
  // "IOR:0" does not. A bare "IOR:" and a trailing newline are refused too.
  if (text.rfind("IOR:", 0) != 0 || text.size() == 4 || text.size() % 2 != 0) return false;
  return text.find_first_not_of("0123456789abcdefABCDEF", 4) == std::string::npos;
}

int readreference(const char* path, uid_t uid, std::string* text, FILE* err) {
  // O_NOFOLLOW: a link planted in a shared folder would send us to a file of its maker's
  // choice. O_NONBLOCK: a FIFO must not hang the client.
  int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because fprintf may change errno before the last return looks at it.
    int e = errno;
    if (e == ENOENT) return kExitNoReference;
    if (e == ELOOP) {
      std::fprintf(err, "vizoctl: %s is a symbolic link; not trusted as a reference file\n", path);
      return kExitUntrusted;
    }
    std::fprintf(err, "vizoctl: cannot read %s: %s\n", path, std::strerror(e));
    return e == EACCES || e == EPERM ? kExitRefused : kExitFailed;
  }
  struct stat st {};
  int status = 0;
  // The checks use the open descriptor, not the path, so they apply to the very file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    std::fprintf(err, "vizoctl: cannot read %s: %s\n", path, std::strerror(errno));
    status = kExitFailed;
  } else if (st.st_uid != uid && st.st_uid != 0) {
    std::fprintf(err,
                 "vizoctl: %s belongs to user %u, not to you or root; not trusted as a "
                 "reference file\n",
                 path, static_cast<unsigned>(st.st_uid));
    status = kExitUntrusted;
  } else if (!S_ISREG(st.st_mode)) {
    std::fprintf(err, "vizoctl: %s is not a regular file; not a reference file\n", path);
    status = kExitFailed;
  } else if ((st.st_mode & 022) != 0) {
    // Whoever may write it could send us to an object of theirs.
    std::fprintf(err,
                 "vizoctl: %s may be written by others (mode %04o); not trusted as a "
                 "reference file\n",
                 path, static_cast<unsigned>(st.st_mode & 07777));
    status = kExitUntrusted;
  } else {
    // One byte more than the limit, so that a file of 4097 bytes or more shows itself as too large
    // instead of being cut to fit.
    char buf[kMaxReferenceBytes + 1];
    size_t got = 0;
    // read may return less than asked for, so the loop runs until end of file or a full buffer.
    while (got < sizeof buf) {
      ssize_t n = ::read(fd, buf + got, sizeof buf - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        std::fprintf(err, "vizoctl: cannot read %s: %s\n", path, std::strerror(errno));
        status = kExitFailed;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (status == 0 && got > kMaxReferenceBytes) {
      std::fprintf(err, "vizoctl: %s is larger than the limit of %zu bytes for a reference file\n",
                   path, kMaxReferenceBytes);
      status = kExitFailed;
    } else if (status == 0) {
      // *text is filled before its form is checked, so callers must go by the status and not by
      // whether it is empty.
      text->assign(buf, got);
      if (!referenceform(*text)) {
        std::fprintf(err, "vizoctl: %s holds garbage, not a reference\n", path);
        status = kExitFailed;
      }
    }
  }
  ::close(fd);
  return status;
}

}  // namespace vizo::client
