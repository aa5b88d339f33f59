// Keymap names that are paths: the loader reads whatever file they name, so a name that a
// client sends must not make the daemon load another user's file. Only files whose every
// folder on the way is the user's or root's, and that nobody else may change, are loaded.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/device.h"
#include "vizo/core.h"
#include "vizo/messages.h"

namespace vizo::core {

namespace {

// Why the file or folder at path is not safe to read for the user, or "" when it is.
std::string unsafe(const char* path, uid_t user) {
  uid_t owner = 0;
  mode_t mode = 0;
  if (device().fileinfo(path, &owner, &mode) != 0) return std::strerror(errno);
  if (owner != user && owner != 0)
    return "it belongs to user " + std::to_string(owner) + ", not to you or root";
  // In a sticky folder (/tmp) nobody but a file's owner may replace it.
  bool sticky = S_ISDIR(mode) && (mode & S_ISVTX) != 0;
  if ((mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky) return "others may change it";
  return "";
}

}  // namespace

int keymapsource(const char* name, char* out, size_t size) {
  if (std::strchr(name, '/') == nullptr) {
    // A name the loader looks up in the system's keymap folders.
    if (std::strlen(name) >= size) return -1;
    std::memcpy(out, name, std::strlen(name) + 1);
    return 0;
  }
  // The loader gets the resolved path, so that no link can be swapped after the check.
  if (device().resolvepath(name, out, size) != 0) {
    sayerr("vizo: not loading keymap %s: %s\n", name, std::strerror(errno));
    return -1;
  }
  const uid_t user = realuid();
  std::string path = out;
  for (;;) {
    std::string why = unsafe(path.c_str(), user);
    if (!why.empty()) {
      sayerr("vizo: not loading keymap %s: %s: %s\n", name, path.c_str(), why.c_str());
      return -1;
    }
    if (path == "/") return 0;
    size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace vizo::core
