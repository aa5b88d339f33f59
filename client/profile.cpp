// Profiles for `vizoctl apply`: the consoles to register and their settings.
//
//   # comment
//   default-keymap = us          (before the first section)
//   [console 2]                  (a VT number, or `current`)
//   direction = rtl | ltr
//   bidi = on | off
//   charset = utf-8 | cp1256 | iso8859-6 | isiri3342
//   segments = on | off
//   glyphs = on | off
//   glyphmap = FILE              (relative to the profile's folder; switches glyphs on)
//   keymaps = MAP0 MAP1
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bounded.h"
#include "vizoctl.h"

namespace vizo::client {

namespace {

constexpr const char* kBlanks = " \t\r\v\f";

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

// The match is exact, so "On" or an empty value gives -1, which onoffsetting reports.
int onoff(const std::string& v) {
  if (v == "on") return 1;
  if (v == "off") return 0;
  return -1;
}

// With the profile /etc/vizo/profile, "a.map" becomes /etc/vizo/a.map. A profile path without a
// slash leaves the name as it is, relative to the working directory.
std::string besideprofile(const char* profilePath, const std::string& file) {
  if (!file.empty() && file[0] == '/') return file;
  std::string dir = profilePath;
  size_t slash = dir.rfind('/');
  return slash == std::string::npos ? file : dir.substr(0, slash + 1) + file;
}

// Collects the errors of one parse. The parser must set line before a check can fail, since fail()
// prints it; the errors count becomes parseprofile's result.
struct Reader {
  const char* path;
  FILE* err;
  int errors = 0;
  int line = 0;

  void fail(const std::string& message) {
    std::fprintf(err, "%s:%d: %s\n", path, line, message.c_str());
    ++errors;
  }
};

// One "key = value" line inside a console section.
void setting(Reader& r, ConsoleProfile& c, const std::string& key, const std::string& value) {
  // True when the setting may be stored. The callers pass whether the field has left its unset
  // state, which is -1 for the numeric ones, so each branch must leave a set value behind even
  // after an error, or a repeat would go unnoticed.
  auto once = [&](bool given) {
    if (given) r.fail("'" + key + "' is set twice for this console");
    return !given;
  };
  // An on/off setting; a wrong value is reported and the setting counts as given anyway.
  auto onoffsetting = [&](int& field, int fallback) {
    field = onoff(value);
    if (field < 0) {
      r.fail(key + " must be on or off, not '" + value + "'");
      field = fallback;
    }
  };
  if (key == "direction") {
    if (!once(c.direction != -1)) return;
    if (value == "rtl")
      c.direction = 1;
    else if (value == "ltr")
      c.direction = 0;
    else {
      r.fail("direction must be rtl or ltr, not '" + value + "'");
      c.direction = 0;  // given, though wrong: a second one is still a repeat
    }
  } else if (key == "bidi") {
    if (!once(c.bidi != -1)) return;
    onoffsetting(c.bidi, 0);
  } else if (key == "charset") {
    if (!once(c.charset != -1)) return;
    // UTF-8 is recorded in unicode, with kCharsetDefault as the charset; only other words go to
    // parsecharset, which does not know UTF-8.
    c.unicode = isutf8(value.c_str()) ? 1 : 0;
    c.charset = c.unicode ? kCharsetDefault : parsecharset(value.c_str());
    if (c.charset < 0) {
      r.fail("charset must be utf-8, cp1256, iso8859-6 or isiri3342, not '" + value + "'");
      c.charset = kCharsetDefault;
    }
  } else if (key == "segments") {
    if (!once(c.segments != -1)) return;
    onoffsetting(c.segments, 1);
  } else if (key == "glyphs") {
    if (!once(c.glyphs != -1)) return;
    onoffsetting(c.glyphs, 1);
  } else if (key == "glyphmap") {
    // The file name doubles as the mark that the setting was given, so it is stored before the map
    // is parsed and a repeat is caught even if the map is bad.
    if (!once(!c.glyphFile.empty())) return;
    if (value.empty()) return r.fail("glyphmap needs a file name");
    c.glyphFile = besideprofile(r.path, value);
    // parseglyphfile prints its own messages with the map's path and lines; the profile then
    // counts one error, however many lines were bad.
    int bad = parseglyphfile(c.glyphFile.c_str(), &c.glyphMap, r.err);
    if (bad != 0) r.fail("glyph map " + c.glyphFile + " is not usable");
  } else if (key == "keymaps") {
    if (!once(c.hasKeymaps)) return;
    c.hasKeymaps = true;
    // value arrives trimmed, so a blank in it separates two words. "us ar" splits at 2 into "us"
    // and "ar"; "us" has no split, and "a b c" leaves "b c", whose blank shows a third name.
    size_t split = value.find_first_of(kBlanks);
    std::string second = split == std::string::npos ? "" : trim(value.substr(split));
    if (split == std::string::npos || second.find_first_of(kBlanks) != std::string::npos)
      return r.fail("keymaps needs two keymap names");
    c.keymaps[0] = value.substr(0, split);
    c.keymaps[1] = second;
    if (c.keymaps[0].size() > kMaxName || c.keymaps[1].size() > kMaxName)
      r.fail("keymap names are at most 499 characters");
  } else {
    r.fail("unknown setting '" + key + "'");
  }
}

}  // namespace

// Returns -1 when the profile cannot be opened or read, otherwise the number of errors found.
// Parsing goes on after an error so that one run reports them all, and *profile may then be partly
// filled.
int parseprofile(const char* path, Profile* profile, FILE* err) {
  BoundedLines in(path, kProfileLimits, err);
  if (!in.opened()) return -1;
  *profile = Profile{};
  Reader r{path, err};
  ConsoleProfile* current = nullptr;
  bool badSection = false;     // its settings are skipped, the header was reported
  // The shift by one puts `current` at index 0 and VT 63 at index 64, hence kMaxVt + 2 elements.
  bool seen[kMaxVt + 2] = {};  // by VT + 1: `current` is -1
  std::string text;
  while (in.next(&text)) {
    r.line = in.number();
    if (size_t hash = text.find('#'); hash != std::string::npos) text.resize(hash);
    text = trim(text);
    if (text.empty()) continue;

    if (text.front() == '[') {
      current = nullptr;
      badSection = false;
      // A header without its closing bracket becomes an empty string, which fails the prefix test
      // below.
      std::string inner = text.back() == ']' ? trim(text.substr(1, text.size() - 2)) : "";
      int vt = 0;
      // Nine characters are the shortest header, as in "console 2". The size test must come before
      // inner[7] is read, and the blank required there rejects "console2".
      if (inner.rfind("console", 0) != 0 || inner.size() < 9 ||
          std::strchr(kBlanks, inner[7]) == nullptr ||
          parsevt(trim(inner.substr(7)).c_str(), true, &vt) != 0) {
        r.fail("expected a section [console VT] with VT 1..63 or current");
        badSection = true;
        continue;
      }
      // Each repeat is reported once, however many sections came before it.
      if (seen[vt + 1]) r.fail("console " + trim(inner.substr(7)) + " appears twice");
      seen[vt + 1] = true;
      // push_back may move the elements, so current is taken again after each one. A repeated
      // console gets a fresh entry too, and its settings are checked on their own.
      profile->consoles.push_back(ConsoleProfile{});
      current = &profile->consoles.back();
      current->vt = vt;
      current->line = r.line;
      continue;
    }

    // The first equals sign splits the line, so a value may contain others.
    size_t eq = text.find('=');
    if (eq == std::string::npos) {
      r.fail("expected KEY = VALUE");
      continue;
    }
    std::string key = trim(text.substr(0, eq));
    std::string value = trim(text.substr(eq + 1));
    if (key == "default-keymap") {
      if (!profile->consoles.empty()) {
        r.fail("default-keymap belongs before the first [console] section");
      } else if (profile->hasDefaultKeymap) {
        r.fail("default-keymap is set twice");
      } else if (value.size() > kMaxName) {
        r.fail("keymap names are at most 499 characters");
      } else {
        profile->hasDefaultKeymap = true;
        profile->defaultKeymap = value;
      }
      continue;
    }
    if (current == nullptr) {
      if (!badSection) r.fail("'" + key + "' outside a [console VT] section");
      continue;
    }
    setting(r, *current, key, value);
  }
  if (in.failed()) return -1;
  // This waits until the whole file is read because glyphs and glyphmap may come in either order.
  // The error is given the line of the section header.
  for (const ConsoleProfile& c : profile->consoles) {
    if (c.glyphs == 0 && !c.glyphFile.empty()) {
      r.line = c.line;
      r.fail("glyphs = off contradicts glyphmap for this console");
    }
  }
  return r.errors;
}

}  // namespace vizo::client
