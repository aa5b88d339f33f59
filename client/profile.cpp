// Profiles for `vizoctl apply` and `start`: the consoles to register and their settings, in
// INI form, read with inih.
//
//   # comment
//   default-keymap = us          (before the first section)
//   [console 2]                  (a VT number, or `current`)
//   NAME = WORD                  (each setting of the table of settings, vizo/settings.h)
//   keymaps = MAP0 MAP1
//   glyphmap = FILE              (relative to the profile's folder; switches glyphs on)
//   kit = NAME [SIZE] [OPTIONS]  (what `vizoctl kit VT` takes after VT)
//
// inih splits each line into its section or its key and value. The lines reach it through
// a reader of ours, which keeps the profile's limits (BoundedLines), takes a '#' anywhere
// for the start of a comment, and notes each section where it stands, so that a section
// with no settings still registers its console and a repeated or malformed header is
// reported once, with its line.
#include <ini.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bounded.h"
#include "kitplan.h"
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

// With the profile /etc/vizo/profile, "a.map" becomes /etc/vizo/a.map. A profile path without a
// slash leaves the name as it is, relative to the working directory.
std::string besideprofile(const char* profilePath, const std::string& file) {
  if (!file.empty() && file[0] == '/') return file;
  std::string dir = profilePath;
  size_t slash = dir.rfind('/');
  return slash == std::string::npos ? file : dir.substr(0, slash + 1) + file;
}

struct Reader {
  const char* path;
  FILE* err;
  const char* kitDir;
  Profile* profile;
  BoundedLines* in;
  int errors = 0;
  int line = 0;
  ConsoleProfile* current = nullptr;
  bool badSection = false;     // its settings are skipped, the header was reported
  bool seen[kMaxVt + 2] = {};  // by VT + 1: `current` is -1

  void fail(const std::string& message) {
    std::fprintf(err, "%s:%d: %s\n", path, line, message.c_str());
    ++errors;
  }
  void section(const std::string& text);
  void setting(const std::string& key, const std::string& value);
  void wordsetting(const SettingRow& row, const std::string& value);
  void kit(const std::string& value);
};

void Reader::section(const std::string& text) {
  current = nullptr;
  badSection = false;
  std::string inner = text.back() == ']' ? trim(text.substr(1, text.size() - 2)) : "";
  int vt = 0;
  if (inner.rfind("console", 0) != 0 || inner.size() < 9 ||
      std::strchr(kBlanks, inner[7]) == nullptr ||
      parsevt(trim(inner.substr(7)).c_str(), true, &vt) != 0) {
    fail("expected a section [console VT] with VT 1..63 or current");
    badSection = true;
    return;
  }
  // Each repeat is reported once, however many sections came before it.
  if (seen[vt + 1]) fail("console " + trim(inner.substr(7)) + " appears twice");
  seen[vt + 1] = true;
  profile->consoles.push_back(ConsoleProfile{});
  current = &profile->consoles.back();
  current->vt = vt;
  current->line = line;
}

void Reader::wordsetting(const SettingRow& row, const std::string& value) {
  ConsoleProfile& c = *current;
  if (c.value(row.id) != -1)
    return fail("'" + std::string(row.name) + "' is set twice for this console");
  if (row.id == Setting::Charset && isutf8(value.c_str())) {
    c.value(Setting::Charset) = kCharsetDefault;
    c.value(Setting::Unicode) = 1;
    return;
  }
  const int32_t v = settingvalue(row, value.c_str());
  // A wrong value is reported, and the setting counts as given all the same.
  c.value(row.id) = v >= 0 ? v : row.initial;
  if (row.id == Setting::Charset) c.value(Setting::Unicode) = 0;
  if (v < 0)
    fail(std::string(row.name) + " must be " +
         wordlist(row, row.id == Setting::Charset ? "utf-8" : nullptr) + ", not '" + value + "'");
}

void Reader::kit(const std::string& value) {
  ConsoleProfile& c = *current;
  if (!c.kit.empty()) return fail("'kit' is set twice for this console");
  c.kit = splitwords(value);
  c.kitLine = line;
  if (c.kit.empty()) return fail("kit needs a kit's name: utf-8, cp1256, iso8859-6 or isiri3342");
  if (c.vt == kUserConsole) return fail("kit needs the console's number, not current");
  // A kit folder of the profile's own is beside it, as its glyph maps are.
  for (size_t i = 1; i + 1 < c.kit.size(); ++i)
    if (c.kit[i] == "--dir") c.kit[i + 1] = besideprofile(path, c.kit[i + 1]);
  std::vector<std::string> words = {std::to_string(c.vt)};
  words.insert(words.end(), c.kit.begin(), c.kit.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  std::string why;
  if (plankit(static_cast<int>(argv.size()), argv.data(), kitDir, &c.kitPlan, &why, err) != 0)
    fail("kit: " + why);
}

// One "key = value" line inside a console section.
void Reader::setting(const std::string& key, const std::string& value) {
  ConsoleProfile& c = *current;
  const SettingRow* row = findsetting(key.c_str());
  if (row != nullptr && row->hidden) row = nullptr;
  if (row != nullptr && row->kind == SettingKind::Keymaps) {
    if (c.hasKeymaps) return fail("'keymaps' is set twice for this console");
    c.hasKeymaps = true;
    const std::vector<std::string> names = splitwords(value);
    if (names.size() != 2) return fail("keymaps needs two keymap names");
    c.keymaps[0] = names[0];
    c.keymaps[1] = names[1];
    if (c.keymaps[0].size() > kMaxName || c.keymaps[1].size() > kMaxName)
      fail("keymap names are at most 499 characters");
  } else if (row != nullptr) {
    wordsetting(*row, value);
  } else if (key == "glyphmap") {
    if (!c.glyphFile.empty()) return fail("'glyphmap' is set twice for this console");
    if (value.empty()) return fail("glyphmap needs a file name");
    c.glyphFile = besideprofile(path, value);
    int bad = parseglyphfile(c.glyphFile.c_str(), &c.glyphMap, err);
    if (bad != 0) fail("glyph map " + c.glyphFile + " is not usable");
  } else if (key == "kit") {
    kit(value);
  } else {
    fail("unknown setting '" + key + "'");
  }
}

// inih's reader: the profile's next line, its comment taken off, its blanks trimmed (so that
// inih takes no line for the continuation of the one before), a section header noted.
char* nextline(char* out, int size, void* stream) {
  Reader& r = *static_cast<Reader*>(stream);
  std::string text;
  if (!r.in->next(&text)) return nullptr;
  r.line = r.in->number();
  if (r.line == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // a BOM
  if (size_t hash = text.find('#'); hash != std::string::npos) text.resize(hash);
  text = trim(text);
  if (text.empty() || text.front() == ';') {
    text.clear();  // a comment of inih's kind too
  } else if (text.front() == '[') {
    r.section(text);
    text.clear();  // the section is ours; inih keeps none
  } else if (text.find_first_of("=:") == std::string::npos) {
    r.fail("expected KEY = VALUE");  // inih would skip it unsaid
    text.clear();
  } else if (text.size() >= static_cast<size_t>(size)) {
    r.fail("a setting's line holds at most " + std::to_string(size - 1) + " bytes");
    text.clear();
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

int onesetting(void* user, const char*, const char* name, const char* value) {
  Reader& r = *static_cast<Reader*>(user);
  const std::string key = name;
  if (key == "default-keymap") {
    if (!r.profile->consoles.empty())
      r.fail("default-keymap belongs before the first [console] section");
    else if (r.profile->hasDefaultKeymap)
      r.fail("default-keymap is set twice");
    else if (std::strlen(value) > kMaxName)
      r.fail("keymap names are at most 499 characters");
    else {
      r.profile->hasDefaultKeymap = true;
      r.profile->defaultKeymap = value;
    }
  } else if (r.current == nullptr) {
    if (!r.badSection) r.fail("'" + key + "' outside a [console VT] section");
  } else {
    r.setting(key, value);
  }
  return 1;  // the errors are counted here; inih goes on either way
}

// What one console's settings say against each other.
void crosscheck(Reader& r, const ConsoleProfile& c) {
  r.line = c.line;
  if (c.value(Setting::Glyphs) == 0 && !c.glyphFile.empty())
    r.fail("glyphs = off contradicts glyphmap for this console");
  if (c.kit.empty() || c.value(Setting::Charset) < 0 || c.kitPlan.font.empty()) return;
  r.line = c.kitLine;
  const bool unicode = c.value(Setting::Unicode) == 1;
  const bool same = unicode ? isutf8(c.kit[0].c_str())
                            : parsecharset(c.kit[0].c_str()) == c.value(Setting::Charset);
  if (!same)
    r.fail(
        "kit = " + c.kit[0] + " does not fit charset = " +
        (unicode ? "utf-8" : settingword(settingrow(Setting::Charset), c.value(Setting::Charset))) +
        ": give the console its kit's charset");
}

}  // namespace

int parseprofile(const char* path, Profile* profile, FILE* err, const char* kitDir) {
  BoundedLines in(path, kProfileLimits, err);
  if (!in.opened()) return -1;
  *profile = Profile{};
  Reader r{path, err, kitDir != nullptr ? kitDir : installedkits(), profile, &in};
  if (ini_parse_stream(nextline, &r, onesetting, &r) == -2) {
    std::fprintf(err, "vizoctl: %s: out of memory\n", path);
    return -1;
  }
  if (in.failed()) return -1;
  for (const ConsoleProfile& c : profile->consoles) crosscheck(r, c);
  return r.errors;
}

}  // namespace vizo::client
