// The shipped keyboard layouts: finding and reading their files, and the one in force.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "device/device.h"
#include "vizo/context.h"
#include "vizo/layout.h"
#include "vizo/messages.h"

namespace vizo::core {

#ifndef VIZO_LAYOUTDIR
// Stands in only when the build defines no folder of its own; layoutdir() falls back to it while
// the context holds a null pointer.
#define VIZO_LAYOUTDIR "/usr/local/share/vizo/layouts"
#endif

namespace {

// Neither '/' nor '.' is in the set, so a name stays one file directly inside the layout folder.
bool namechar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// dir "/" name ".layout" into path; false when it does not fit or the name is not plain.
bool layoutpath(const char* name, char* path, size_t size) {
  if (name == nullptr || name[0] == '\0' || name[0] == '-') return false;
  size_t n = 0;
  // The + 1 keeps room for the terminator: the longest name has kLayoutNameSize - 1 characters.
  for (; name[n] != '\0'; ++n)
    if (n + 1 >= static_cast<size_t>(kLayoutNameSize) || !namechar(name[n])) return false;
  const char* dir = layoutdir();
  size_t d = std::strlen(dir);
  static const char kSuffix[] = ".layout";
  // sizeof kSuffix is 8, its terminator included: a 29-character folder and the name "abc" need 29
  // + 1 + 3 + 8 = 41 bytes.
  if (d + 1 + n + sizeof kSuffix > size) return false;
  std::memcpy(path, dir, d);
  path[d] = '/';
  std::memcpy(path + d + 1, name, n);
  std::memcpy(path + d + 1 + n, kSuffix, sizeof kSuffix);
  return true;
}

// One line of the text, without its end; false at the end of the text.
bool nextline(const char*& p, const char* end, const char** line, size_t* length) {
  if (p >= end) return false;
  const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
  *line = p;
  *length = static_cast<size_t>((nl ? nl : end) - p);
  // A last line without a newline still counts as a line; a newline at the very end adds no empty
  // one.
  p = nl ? nl + 1 : end;
  return true;
}

// A code point in hex, or "-" for none (0). False when it is neither, or not a character a
// key may type (controls, surrogates, beyond U+10FFFF).
bool parsechar(const char* word, uint32_t* cp) {
  if (std::strcmp(word, "-") == 0) {
    *cp = 0;
    return true;
  }
  // Short codes need leading zeros: "0041" passes, "41" does not. Six digits can still exceed
  // U+10FFFF, hence the range check below.
  if (std::strlen(word) < 4 || std::strlen(word) > 6) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(word, &end, 16);
  if (*end != '\0' || v < 0x20 || (v >= 0x7f && v < 0xa0) || (v >= 0xd800 && v <= 0xdfff) ||
      v > 0x10ffff)
    return false;
  *cp = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

const char* layoutdir() {
  const char* dir = context().layoutDir.load();
  return dir != nullptr ? dir : VIZO_LAYOUTDIR;
}

// Only the pointer is kept, so the string must outlive its use here; null brings back the built-in
// folder.
void setlayoutdir(const char* dir) {
  context().layoutDir.store(dir);
}

// Looks for the file without parsing it. loadkeymap() chooses by this, so a damaged layout fails
// in uselayout() and is not passed on to the loader.
bool shippedlayout(const char* name) {
  char path[512];
  if (!layoutpath(name, path, sizeof path)) return false;
  uid_t owner;
  mode_t mode;
  return device().fileinfo(path, &owner, &mode) == 0 && !S_ISDIR(mode);
}

// Fills a local Layout and copies it to out only at a valid end line, so a failure leaves out as
// it was and puts the reason in why. A small valid text has the lines "vizo-layout 1 NAME", "key
// 30 0061 0041 - -" and "end 1".
int parselayout(const char* text, size_t length, Layout* out, char* why, size_t whySize) {
  Layout parsed;
  bool seen[kLayoutKeys] = {};
  const char* p = text;
  const char* end = text + length;
  const char* line;
  size_t n;
  int number = 0;
  int keys = 0;
  bool header = false;
  auto fail = [&](const char* what) {
    std::snprintf(why, whySize, "line %d: %s", number, what);
    return -1;
  };
  // The string calls below stop at a NUL, which would silently hide the rest of a line.
  if (std::memchr(text, '\0', length) != nullptr) {
    std::snprintf(why, whySize, "not a text file");
    return -1;
  }
  while (nextline(p, end, &line, &n)) {
    ++number;
    char buf[256];
    if (n >= sizeof buf) return fail("too long");
    std::memcpy(buf, line, n);
    buf[n] = '\0';
    // Files with CRLF line ends are read too; a line of only '\r' becomes empty and is skipped.
    if (n > 0 && buf[n - 1] == '\r') buf[n - 1] = '\0';
    if (buf[0] == '#' || buf[0] == '\0') continue;
    char* words[8] = {};
    int count = 0;
    char* rest = nullptr;
    for (char* w = ::strtok_r(buf, " \t", &rest); w != nullptr;
         w = ::strtok_r(nullptr, " \t", &rest)) {
      if (count == 8) return fail("too many fields");
      words[count++] = w;
    }
    if (count == 0) continue;
    if (!header) {
      if (count != 3 || std::strcmp(words[0], "vizo-layout") != 0 ||
          std::strcmp(words[1], "1") != 0)
        return fail("not a Vizo layout (it should begin with \"vizo-layout 1 NAME\")");
      if (std::strlen(words[2]) >= sizeof parsed.name) return fail("the name is too long");
      std::memcpy(parsed.name, words[2], std::strlen(words[2]) + 1);
      header = true;
      continue;
    }
    if (std::strcmp(words[0], "end") == 0) {
      char* e = nullptr;
      // The count is tested first because words[1] is null for a bare "end". With 46 keys read,
      // "end 47" is refused.
      if (count != 2 || std::strtol(words[1], &e, 10) != keys || *e != '\0')
        return fail("the key count at the end does not match: the file is damaged");
      if (nextline(p, end, &line, &n) && n != 0) {
        ++number;
        return fail("text after the end");
      }
      *out = parsed;
      return 0;
    }
    if (count != 2 + kLayoutLevels || std::strcmp(words[0], "key") != 0)
      return fail("expected \"key CODE PLAIN SHIFT ALTGR SHIFT+ALTGR\"");
    char* e = nullptr;
    long code = std::strtol(words[1], &e, 10);
    // The code indexes seen and parsed.keys, so its range must be settled before either is
    // touched.
    if (*e != '\0' || code < 1 || code >= kLayoutKeys) return fail("the key code is not 1..127");
    if (seen[code]) return fail("the key is given twice");
    seen[code] = true;
    for (int level = 0; level < kLayoutLevels; ++level)
      if (!parsechar(words[2 + level], &parsed.keys[code][level]))
        return fail("a character is not a hex code point (or '-')");
    ++keys;
  }
  // Reached only when the text runs out before an end line.
  std::snprintf(
      why, whySize,
      header ? "the file ends early (no end line): it is truncated" : "the file is empty");
  return -1;
}

int readlayout(const char* name, Layout* out, char* why, size_t whySize) {
  char path[512];
  if (!layoutpath(name, path, sizeof path)) {
    std::snprintf(why, whySize, "not a layout name");
    return -1;
  }
  static char text[kLayoutFileMax + 1];
  static std::mutex textLock;  // both threads may read a layout
  // Held until the return, since parselayout() reads straight from the shared buffer.
  std::lock_guard<std::mutex> hold(textLock);
  // The buffer has one byte more than the limit, so a file that is too large shows as got >
  // kLayoutFileMax instead of being cut unnoticed.
  const ssize_t read = device().readfile(path, text, sizeof text);
  if (read < 0) {
    std::snprintf(why, whySize, "%s: %s", path, std::strerror(errno));
    return -1;
  }
  const size_t got = static_cast<size_t>(read);
  if (got > kLayoutFileMax) {
    std::snprintf(why, whySize, "%s: larger than a layout can be", path);
    return -1;
  }
  char inner[200];
  if (parselayout(text, got, out, inner, sizeof inner) != 0) {
    std::snprintf(why, whySize, "%s: %s", path, inner);
    return -1;
  }
  return 0;
}

// Reads and parses before taking lock_, so activelayout() never waits for the file, and a failure
// leaves the layout in force untouched.
int KeymapState::uselayout(const char* name) {
  Layout read;
  char why[700];
  if (readlayout(name, &read, why, sizeof why) != 0) {
    sayerr("vizo: layout %s cannot be used: %s; typing stays on the current layout\n", name, why);
    return -1;
  }
  std::lock_guard<std::mutex> hold(lock_);
  inForce_ = read;
  // A fresh number even for the same layout, so readers holding the older one copy again.
  inForceGeneration_ = nextGeneration_++;
  return 0;
}

void KeymapState::droplayout() {
  std::lock_guard<std::mutex> hold(lock_);
  // Zero means no layout. inForce_ keeps its old contents, but activelayout() no longer hands them
  // out.
  inForceGeneration_ = 0;
}

// The caller passes the generation it last got: with known 3 and 5 in force it gets a copy and 5,
// and passing 5 next time copies nothing. After a drop it gets 0 and out stays unchanged.
uint64_t KeymapState::activelayout(Layout* out, uint64_t known) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (inForceGeneration_ != known && inForceGeneration_ != 0) *out = inForce_;
  return inForceGeneration_;
}

// True the first time a name comes, which then takes the next slot of a ring; once the ring is
// full, the oldest name gives way and may be reported again. The name must fit a slot;
// loadkeymap() has checked its length by then.
bool KeymapState::reportonce(const char* name) {
  std::lock_guard<std::mutex> hold(reportedLock_);
  for (auto& r : reportedNames_)
    if (std::strcmp(r, name) == 0) return false;
  std::memcpy(reportedNames_[reportedNext_], name, std::strlen(name) + 1);
  reportedNext_ = (reportedNext_ + 1) % kReportedNames;
  return true;
}

// Called after a successful load, so that a later failure of the same keymap is reported again.
void KeymapState::forgetreport(const char* name) {
  std::lock_guard<std::mutex> hold(reportedLock_);
  for (auto& r : reportedNames_)
    if (std::strcmp(r, name) == 0) r[0] = '\0';
}

}  // namespace vizo::core
