// The simulated console's files besides the devices: the keymap paths, their links and modes,
// the data files the daemon reads, folders and lock files.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/simconsole.h"

namespace vizo::dev {

// Answers the simulated console's file calls from tables in memory, so nothing touches the host's
// file system. The set-up calls fill fsFiles_ with owners and modes, fsLinks_ with link targets
// and fsData_ with contents; makefolder adds to fsFiles_ too, and lockfile keeps its files in
// lockFiles_. Each device call takes lock_, starts a record with base, works out an errno value in
// err, and ends in settle, which records the outcome and turns a non-zero err into errno and -1. A
// null path is handled as an empty one.
int SimConsole::accessible(const char* path) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("accessible", -1);
  c.path = path ? path : "";
  Kind kind;
  int n;
  int err = 0;
  size_t unused;
  if (!parse(c.path, kind, n)) {
    err = ENOENT;
  } else if (takeFault("accessible", c.path, 0, err, unused)) {
  } else {
    c.vt = n;
    uid_t owner = kind == Kind::Tty ? vt(n).ttyOwner : kind == Kind::Vcsa ? vt(n).vcsaOwner : 0;
    bool granted = kind == Kind::Tty && vt(n).userAccess;
    // The real uid decides here, not the effective one, so a set-user-id run with euid 0 and real
    // uid 1000 is still refused a root-owned device unless userAccess grants the terminal.
    if (realUid_ != 0 && realUid_ != owner && !granted) err = EACCES;
  }
  return settle(c, err, 0);
}

void SimConsole::setFile(const std::string& path, uid_t owner, mode_t mode) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  fsFiles_[path] = {owner, mode};
}

void SimConsole::setLink(const std::string& path, const std::string& target) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  fsLinks_[path] = target;
}

int SimConsole::resolvepath(const char* path, char* out, size_t size) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("resolvepath", -1);
  c.path = path ? path : "";
  std::string full = c.path;
  // The bound of 8 hops ends a cycle: with a linked to b and b to a, the loop stops on a path that
  // is still a link, and the lookup below gives ENOENT unless that path was also given as a file.
  for (int hops = 0; hops < 8 && fsLinks_.count(full) != 0; ++hops) full = fsLinks_[full];
  int err = 0;
  if (full.empty() || full[0] != '/' || fsFiles_.count(full) == 0)
    err = ENOENT;
  else if (full.size() >= size)
    err = ENAMETOOLONG;
  else
    std::memcpy(out, full.c_str(), full.size() + 1);
  // Recorded on failure too, so a test can see where the links led.
  c.text = full;
  return settle(c, err, 0);
}

int SimConsole::fileinfo(const char* path, uid_t* owner, mode_t* mode) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("fileinfo", -1);
  c.path = roompath(path ? path : "");
  int err = 0;
  auto f = fsFiles_.find(c.path);
  Kind kind;
  int n;
  if (parse(c.path, kind, n) && kind == Kind::Tty && n != 0) {
    *owner = vt(n).ttyOwner;
    *mode = S_IFCHR | 0620;
  } else if (f != fsFiles_.end()) {
    *owner = f->second.first;
    *mode = f->second.second;
  } else if (lockFiles_.count(c.path) != 0) {
    *owner = lockFiles_[c.path].owner;
    *mode = S_IFREG | lockFiles_[c.path].mode;
  } else if (fsLinks_.count(c.path) != 0) {
    *owner = 0;
    *mode = S_IFLNK | 0777;
  } else {
    bool folder = false;  // a parent of a given file
    for (const auto& [name, info] : fsFiles_)
      if (name.size() > c.path.size() && name.compare(0, c.path.size(), c.path) == 0 &&
          (c.path == "/" || name[c.path.size()] == '/'))
        folder = true;
    if (folder) {
      *owner = 0;
      *mode = S_IFDIR | 0755;
    } else {
      err = ENOENT;
    }
  }
  // Settled by hand: the record takes the path over, where a copy would allocate.
  c.result = err ? -1 : 0;
  c.error = err;
  record(std::move(c));
  if (err) errno = err;
  return err ? -1 : 0;
}

void SimConsole::setData(const std::string& path, const std::string& content) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Both tables get the path: readfile uses the fsFiles_ entry unchecked once it has found the
  // content.
  fsFiles_[path] = {0, S_IFREG | 0644};
  fsData_[path] = content;
}

ssize_t SimConsole::readfile(const char* path, void* buf, size_t size) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("readfile", -1);
  c.path = path ? path : "";
  c.arg = static_cast<long>(size);
  std::string full = c.path;
  for (int hops = 0; hops < 8 && fsLinks_.count(full) != 0; ++hops) full = fsLinks_[full];
  int err = 0;
  size_t n = 0;
  size_t unused;
  auto f = fsData_.find(full);
  auto info = fsFiles_.find(full);
  // Faults match the path as asked for, before links are followed.
  if (takeFault("readfile", c.path, 0, err, unused)) {
  } else if (f == fsData_.end()) {
    err = info != fsFiles_.end() && S_ISDIR(info->second.second) ? EISDIR : ENOENT;
  } else if ((info->second.second & S_IROTH) == 0 && info->second.first != euidLocked() &&
             euidLocked() != 0) {
    err = EACCES;
  } else {
    // Every call copies from the start of the file, cut to size and without a terminating NUL.
    n = std::min(size, f->second.size());
    std::memcpy(buf, f->second.data(), n);
  }
  return settle(c, err, static_cast<ssize_t>(n));
}

// Takes no lock itself; makefolder calls it with lock_ held.
std::pair<uid_t, mode_t> SimConsole::folderinfo(const std::string& path) const {
  auto f = fsFiles_.find(path);
  if (f != fsFiles_.end() && S_ISDIR(f->second.second)) return f->second;
  return {0, S_IFDIR | 0755};
}

int SimConsole::makefolder(const char* path, mode_t mode) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("makefolder", -1);
  c.path = path ? path : "";
  c.arg = static_cast<long>(mode);
  int err = 0;
  // A path already present succeeds and keeps its owner and mode.
  if (fsFiles_.count(c.path) == 0) {
    // For "/run" the part before the last slash is empty, which stands for "/".
    const std::string parent = c.path.substr(0, c.path.rfind('/'));
    if (c.euid != 0 && folderinfo(parent.empty() ? "/" : parent).first != c.euid)
      err = EACCES;
    else
      fsFiles_[c.path] = {c.euid, S_IFDIR | mode};
  }
  return settle(c, err, 0);
}

int SimConsole::lockfile(const char* path, mode_t mode, bool* locked) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("lockfile", -1);
  c.path = path ? path : "";
  c.arg = static_cast<long>(mode);
  *locked = false;
  const std::string folder = c.path.substr(0, c.path.rfind('/'));
  auto made = fsFiles_.find(folder);
  int err = 0;
  auto it = lockFiles_.find(c.path);
  // Unlike makefolder, this needs the folder to have its own entry; no root-owned default is
  // assumed.
  if (made == fsFiles_.end() || !S_ISDIR(made->second.second)) {
    err = ENOENT;
  } else if (it == lockFiles_.end()) {
    if (c.euid != 0 && made->second.first != c.euid)
      err = EACCES;
    else
      it = lockFiles_.emplace(c.path, LockFile{c.euid, mode, "", -1}).first;
  } else if (c.euid != 0 && it->second.owner != c.euid) {
    err = EACCES;
  } else {
    // Opening an existing lock file again replaces its mode but not its owner.
    it->second.mode = mode;
  }
  // Past this point the iterator is valid; after an error it may still be the end iterator, and no
  // descriptor has been used up.
  if (err != 0) return settle(c, err, -1);
  const int fd = nextFd_++;
  files_[fd] = File{Kind::Lock, 0, c.path, 0, O_RDWR};
  c.fd = fd;
  // A file already locked still yields a descriptor: if 100 holds it, the next call returns 101
  // with locked false and the holder unchanged.
  if (it->second.holder < 0) {
    it->second.holder = fd;
    *locked = true;
  }
  c.text = *locked ? "locked" : "held";
  return settle(c, 0, fd);
}

}  // namespace vizo::dev
