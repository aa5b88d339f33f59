// The layouts of xkb-data by name: the strict form a name must have, whether xkb-data lists
// it, and the one in force.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "device/device.h"
#include "vizo/context.h"
#include "vizo/layout.h"

namespace vizo::core {

#ifndef VIZO_XKBDIR
#define VIZO_XKBDIR "/usr/share/X11/xkb"
#endif

namespace {

bool lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}
bool layoutchar(char c) {
  return lower(c) || digit(c) || c == '_';
}
bool variantchar(char c) {
  return layoutchar(c) || (c >= 'A' && c <= 'Z') || c == '-';
}

// Copies the run of text from p that ok accepts, at most max characters, into out; the
// character after it, or nullptr when the run is empty or too long.
const char* takerun(const char* p, bool (*ok)(char), char* out, int max) {
  int n = 0;
  for (; ok(p[n]); ++n)
    if (n == max) return nullptr;
  if (n == 0) return nullptr;
  std::memcpy(out, p, static_cast<size_t>(n));
  out[n] = '\0';
  return p + n;
}

// dir "/" a "/" b into out; false when it does not fit.
bool joinpath(const char* dir, const char* a, const char* b, char* out, size_t size) {
  const int n = std::snprintf(out, size, "%s/%s/%s", dir, a, b);
  return n > 0 && static_cast<size_t>(n) < size;
}

// The next line of text from p (without its end) into line and length; false at the end.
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

// Whether a line of the list ("  NAME  DESCRIPTION", and for a variant "  NAME  LAYOUT:
// DESCRIPTION") is the entry of name (of layout, for a variant).
bool entryof(const char* line, size_t length, const char* name, const char* layout) {
  size_t i = 0;
  while (i < length && line[i] == ' ') ++i;
  const size_t n = std::strlen(name);
  if (i == 0 || length - i <= n || std::memcmp(line + i, name, n) != 0 || line[i + n] != ' ')
    return false;
  if (layout == nullptr) return true;
  i += n;
  while (i < length && line[i] == ' ') ++i;
  const size_t l = std::strlen(layout);
  return length - i > l && std::memcmp(line + i, layout, l) == 0 && line[i + l] == ':';
}

}  // namespace

const char* xkbdir() {
  const char* dir = context().xkbDir.load();
  return dir != nullptr ? dir : VIZO_XKBDIR;
}

void setxkbdir(const char* dir) {
  context().xkbDir.store(dir);
}

bool parselayoutname(const char* text, LayoutName* out) {
  if (text == nullptr) return false;
  LayoutName name;
  if (!lower(text[0])) return false;
  const char* p = takerun(text, layoutchar, name.layout, kLayoutPartMax);
  if (p == nullptr) return false;
  if (*p == '(') {
    if (p[1] == '-') return false;
    p = takerun(p + 1, variantchar, name.variant, kVariantPartMax);
    if (p == nullptr || *p != ')') return false;
    ++p;
  }
  if (*p != '\0') return false;
  *out = name;
  return true;
}

bool xkblayoutsignalsafe(const char* text) {
  LayoutName name;
  char path[512];
  if (!parselayoutname(text, &name) ||
      !joinpath(xkbdir(), "symbols", name.layout, path, sizeof path))
    return false;
  uid_t owner;
  mode_t mode;
  return device().fileinfo(path, &owner, &mode) == 0 && S_ISREG(mode);
}

bool xkblayout(const char* text) {
  LayoutName name;
  char path[512];
  if (!parselayoutname(text, &name) || !joinpath(xkbdir(), "rules", "evdev.lst", path, sizeof path))
    return false;
  // The list is some 45 KB; a file that fills the buffer is not xkb-data's.
  static char list[256 * 1024];
  static std::mutex listLock;  // both threads ask
  std::lock_guard<std::mutex> hold(listLock);
  const ssize_t got = device().readfile(path, list, sizeof list);
  if (got <= 0 || static_cast<size_t>(got) == sizeof list) return false;
  const char* p = list;
  const char* end = list + got;
  const char* line;
  size_t length;
  enum { kNone, kLayouts, kVariants } section = kNone;
  bool layout = false;
  while (nextline(p, end, &line, &length)) {
    if (length > 0 && line[0] == '!') {
      section = length >= 8 && std::memcmp(line, "! layout", 8) == 0    ? kLayouts
                : length >= 9 && std::memcmp(line, "! variant", 9) == 0 ? kVariants
                                                                        : kNone;
      continue;
    }
    if (section == kLayouts && entryof(line, length, name.layout, nullptr)) layout = true;
    if (section == kVariants && name.variant[0] != '\0' &&
        entryof(line, length, name.variant, name.layout))
      return true;
  }
  return layout && name.variant[0] == '\0';
}

void KeymapState::uselayout(const char* name) {
  std::lock_guard<std::mutex> hold(lock_);
  std::snprintf(inForce_, sizeof inForce_, "%s", name);
  inForceGeneration_ = nextGeneration_++;
}

void KeymapState::droplayout() {
  std::lock_guard<std::mutex> hold(lock_);
  // Zero means no layout. inForce_ keeps its old contents, but activelayout() no longer hands them
  // out.
  inForceGeneration_ = 0;
}

uint64_t KeymapState::activelayout(char (&out)[kLayoutNameSize], uint64_t known) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (inForceGeneration_ != known && inForceGeneration_ != 0)
    std::memcpy(out, inForce_, sizeof inForce_);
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
