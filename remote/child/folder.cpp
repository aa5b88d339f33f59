// The folder of the remote control's socket and the reference files. The ORB listens only
// on a Unix socket in a folder that only the user can have made: $XDG_RUNTIME_DIR/vizo when
// that is the user's and private, else one with a name nobody can guess (mkdtemp in /tmp).
// The reference goes into a private copy there (and in $XDG_RUNTIME_DIR) and into the
// shared file, each written as a new file and renamed over its name (publishfile).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "child.h"
#include "reference.h"
#include "vizo/core.h"
#include "vizo/messages.h"
#include "vizo/protocol.h"

namespace vizo::remote {

namespace {

constexpr char kRuntimeFolder[] = "vizo";
constexpr mode_t kSharedReferenceMode = 0644;
constexpr mode_t kPrivateMode = 0600;

// A real folder of the user's that nobody else may read or write: one for the private copy
// of the reference.
bool privateruntimedir(const char* dir) {
  if (dir == nullptr || dir[0] != '/') return false;
  struct stat st {};
  return lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == realuid() &&
         (st.st_mode & 077) == 0;
}

// Makes the endpoint's directory, or checks the one that is there: a real directory
// (not a symbolic link) of the invoking user with mode 0700. omniORB itself would use a
// directory of any owner and mode.
// what: what is lost when it fails, for the messages.
int privatedirectory(RemoteChild& c, const char* dir, const char* what) {
  uid_t uid = realuid();
  if (mkdir(dir, 0700) == 0) {
    c.madeFolder = true;
  } else if (errno != EEXIST) {
    sayerr("vizo: cannot make %s: %s; %s\n", printablename(dir).c_str(), std::strerror(errno),
           what);
    return -1;
  }
  // Whose it is needs no descriptor; then the open, whose failure (out of descriptors)
  // is its own, and the same check again on what was opened.
  struct stat st;
  if (lstat(dir, &st) != 0) {
    sayerr("vizo: cannot examine %s: %s; %s\n", printablename(dir).c_str(), std::strerror(errno),
           what);
    return -1;
  }
  bool ours = S_ISDIR(st.st_mode) && st.st_uid == uid;
  int fd = ours ? open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (ours && fd < 0 && errno != ELOOP && errno != ENOTDIR) {
    sayerr("vizo: cannot open %s: %s; %s\n", printablename(dir).c_str(), std::strerror(errno),
           what);
    return -1;
  }
  if (fd >= 0 && fstat(fd, &st) != 0) {
    sayerr("vizo: cannot examine %s: %s; %s\n", printablename(dir).c_str(), std::strerror(errno),
           what);
    close(fd);
    return -1;
  }
  if (fd < 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
    sayerr("vizo: %s is not a directory of yours; %s\n", printablename(dir).c_str(), what);
    if (fd >= 0) close(fd);
    return -1;
  }
  if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
    sayerr("vizo: cannot make %s private: %s; %s\n", printablename(dir).c_str(),
           std::strerror(errno), what);
    close(fd);
    return -1;
  }
  close(fd);
  return 0;
}

// The private copy, in a folder that only the user may write.
bool writeprivatereference(const std::string& path, const char* text) {
  if (publishfile(path.c_str(), text, kPrivateMode) == 0) return true;
  sayerr("vizo: cannot write %s: %s\n", printablename(path).c_str(), std::strerror(errno));
  return false;
}

// The shared reference: others may read it and only the user may write it, whatever the
// umask. A name already there must be a regular file of the invoking user's; anything else
// (a symbolic link, a FIFO, a folder, another user's file) stays as it is. Even that file
// is only replaced, never written through: it may be a second name of another file.
// privateCopy: where the private copy went, or "" when it could not be written.
void writereference(const RemoteChild& c, const char* text, const std::string& privateCopy) {
  const char* referencePath = c.referencePath;
  const std::string lost = privateCopy.empty() ? "remote control is off"
                                               : "clients read the private copy " + privateCopy;
  struct stat st {};
  if (lstat(referencePath, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != realuid())) {
    sayerr("vizo: %s is not a regular file of yours; %s\n", printablename(referencePath).c_str(),
           printablename(lost).c_str());
    return;
  }
  if (publishfile(referencePath, text, kSharedReferenceMode) != 0)
    sayerr("vizo: cannot write %s: %s; %s\n", printablename(referencePath).c_str(),
           std::strerror(errno), printablename(lost).c_str());
}

}  // namespace

std::string socketfolder(RemoteChild& c, const char* what) {
  std::string dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (c.endpointDir != nullptr) {
    dir = c.endpointDir;
  } else if (privateruntimedir(runtime)) {
    dir = std::string(runtime) + "/" + kRuntimeFolder;
  } else {
    std::string name = std::string(kTempFolder) + "/" + kPrivateFolderPrefix +
                       std::to_string(realuid()) + "-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) {
      sayerr("vizo: cannot make a folder in /tmp: %s; %s\n", std::strerror(errno), what);
      return "";
    }
    c.madeFolder = true;
    dir = name;
  }
  if (privatedirectory(c, dir.c_str(), what) != 0) return "";
  return dir;
}

// Both private places, so that a client with or without the variable finds this run's
// reference and not an earlier one's.
void publishreferences(const RemoteChild& c, const char* text) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string privateCopy;
  if (privateruntimedir(runtime)) {
    std::string path = std::string(runtime) + "/" + kPrivateReferenceName;
    if (writeprivatereference(path, text)) privateCopy = path;
  }
  if (!c.socketFolder.empty()) {
    std::string path = c.socketFolder + "/" + kPrivateReferenceName;
    if (writeprivatereference(path, text) && privateCopy.empty()) privateCopy = path;
  }
  writereference(c, text, privateCopy);
}

void removefolder(const RemoteChild& c) {
  if (c.socketFolder.empty()) return;
  unlink((c.socketFolder + "/" + kSocketName).c_str());
  unlink((c.socketFolder + "/" + kPrivateReferenceName).c_str());
  if (c.madeFolder) rmdir(c.socketFolder.c_str());
}

}  // namespace vizo::remote
