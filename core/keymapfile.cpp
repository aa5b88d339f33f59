// What the keymap loader is given. Names that are paths: the loader reads whatever file they
// name, so a name that a client sends must not make the daemon load another user's file.
// Only files whose every folder on the way is the user's or root's, and that nobody else
// may change, are loaded. Every name: loadkeys hands the name of a compressed keymap
// (NAME.gz, or NAME with .gz added, and .bz2, .xz, .zst) to a shell to decompress it, so a
// name holds only what no shell reads itself. And the loader's environment: nothing of the
// user's but the locale, so that no PATH of theirs chooses the programs that shell runs.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/device.h"
#include "vizo/context.h"
#include "vizo/core.h"
#include "vizo/messages.h"
#include "vizo/utf8.h"

namespace vizo::core {

namespace {

constexpr const char kLoaderPathVariable[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
// What loadkeys reads of the user's environment: the language of its messages.
constexpr const char* kLocaleVariables[] = {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE",
                                            "LC_MESSAGES"};
constexpr size_t kMaxLocaleValue = 64;

bool asciiletterordigit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A locale's name as glibc knows them (fa_IR.UTF-8, C.UTF-8, sr_RS@latin; fa:en for
// LANGUAGE): no path, which would have the loader read locale files from anywhere.
bool localevalue(const char* value) {
  const size_t n = std::strlen(value);
  if (n == 0 || n > kMaxLocaleValue || value[0] == '.') return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (!asciiletterordigit(c) && std::strchr("._-@:+", c) == nullptr) return false;
  }
  return true;
}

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

bool safekeymapname(const char* name) {
  const auto* b = reinterpret_cast<const uint8_t*>(name);
  for (size_t i = 0; b[i] != '\0';) {
    if (asciiletterordigit(b[i]) || std::strchr("._-+,@:=%/", b[i]) != nullptr) {
      ++i;
      continue;
    }
    // Letters of other scripts: whole UTF-8 characters past the C1 controls, whose every
    // byte a shell takes as it is. The NUL at the end ends a cut sequence as a broken one.
    const utf8::Decoded d = utf8::decode(b + i, utf8::kMaxLength);
    if (d.codePoint == utf8::kInvalid || d.codePoint < 0xa0) return false;
    i += static_cast<size_t>(d.length);
  }
  return true;
}

void saveloaderenvironment(const char* const* env) {
  LoaderEnvironment& saved = context().loaderEnv;
  size_t used = 0;
  int count = 0;
  auto keep = [&](const char* text) {
    const size_t n = std::strlen(text) + 1;
    if (count == LoaderEnvironment::kMaxVars || used + n > sizeof saved.text) return;
    std::memcpy(saved.text + used, text, n);
    saved.vars[count++] = saved.text + used;
    used += n;
  };
  keep(kLoaderPathVariable);
  for (const char* variable : kLocaleVariables) {
    const size_t length = std::strlen(variable);
    for (const char* const* e = env; e != nullptr && *e != nullptr; ++e) {
      if (std::strncmp(*e, variable, length) != 0 || (*e)[length] != '=') continue;
      if (localevalue(*e + length + 1)) keep(*e);
      break;  // the first, as getenv takes it
    }
  }
  saved.vars[count] = nullptr;
}

const char* const* loaderenvironment() {
  static const char* const kFixed[] = {kLoaderPathVariable, nullptr};
  const LoaderEnvironment& saved = context().loaderEnv;
  return saved.vars[0] != nullptr ? saved.vars : kFixed;
}

int keymapsource(const char* name, char* out, size_t size) {
  if (std::strchr(name, '/') == nullptr) {
    // A name the loader looks up in the system's keymap folders.
    if (std::strlen(name) >= size) return -1;
    std::memcpy(out, name, std::strlen(name) + 1);
    return 0;
  }
  // The loader gets the resolved path, so that no link can be swapped after the check.
  if (device().resolvepath(name, out, size) != 0) {
    sayerr("vizo: not loading keymap %s: %s\n", printablename(name).c_str(), std::strerror(errno));
    return -1;
  }
  if (!safekeymapname(out)) {
    sayerr("vizo: not loading keymap %s: it is %s; %s\n", printablename(name).c_str(),
           printablename(out).c_str(), kUnsafeKeymapName);
    return -1;
  }
  const uid_t user = realuid();
  std::string path = out;
  for (;;) {
    std::string why = unsafe(path.c_str(), user);
    if (!why.empty()) {
      sayerr("vizo: not loading keymap %s: %s: %s\n", printablename(name).c_str(),
             printablename(path).c_str(), why.c_str());
      return -1;
    }
    if (path == "/") return 0;
    size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace vizo::core
