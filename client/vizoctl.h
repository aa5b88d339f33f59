// vizoctl: the command-line client of the Vizo daemon.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "vizo/namespaces.h"
#include "vizo/protocol.h"
#include "vizo/settings.h"

namespace vizo::client {

// Exit statuses, also listed in --help and vizoctl(1).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;       // the call failed, a bad file, anything else
inline constexpr int kExitUsage = 2;        // bad command line
inline constexpr int kExitNoReference = 3;  // no reference file: the daemon is not running
inline constexpr int kExitStale = 4;        // the reference names a daemon that is gone
inline constexpr int kExitRefused = 5;      // the daemon refused us (another user's daemon)
inline constexpr int kExitUntrusted = 6;    // the reference file may be another user's
inline constexpr int kExitTimeout = 7;      // the daemon did not answer in time

// One line of a glyph-map file: a character code and its four forms.
struct GlyphEntry {
  int code;
  int isolated;
  int initial;
  int medial;
  int final;
};

// A number 0..255 in decimal or 0x hexadecimal. 0 when it is one, -1 when not a number,
// -2 when out of range.
int parsebyte(const char* text, int* value);

// Reads a glyph-map file: '#' comments, blank lines, otherwise five numbers a line.
// Every bad line is reported on err as "FILE:LINE: message". Returns the number of bad
// lines (0: entries is complete), or -1 when the file cannot be read (reported too).
int parseglyphfile(const char* path, std::vector<GlyphEntry>* entries, FILE* err);

// Lists the layouts and variants of xkb-data in xkbDir, "name" or "name(variant)" and the
// description a line, those whose name or description holds word (any case; none: all).
// kExitOk, or kExitFailed after saying why (none matched, or no xkb-data there).
int listlayouts(const char* xkbDir, const char* word, FILE* out, FILE* err);

// VT argument: 1..63, or `current` for the user console when allowed. 0 or -1 as above.
int parsevt(const char* text, bool allowCurrent, int* vt);

// A charset word: cp1256, iso8859-6, isiri3342 (any case). The code, or -1.
int parsecharset(const char* text);
// Whether a charset word names UTF-8: utf-8 or utf8, any case.
bool isutf8(const char* text);
// The words of s, split at the blanks of the "C" locale.
std::vector<std::string> splitwords(const std::string& s);
// Items as a sentence lists them, the last after `last` ("a, b or c" for " or ").
std::string sentence(const std::vector<std::string>& items, const char* last);
// A setting's words as a sentence gives them ("auto, ltr or rtl"), after first if given.
std::string wordlist(const SettingRow& row, const char* first = nullptr);

// A console kit that has been checked: every file there, the glyph map correct, setfont
// found (kitsetup.h).
struct KitPlan {
  int vt = 0;
  bool unicode = false;  // the UTF-8 kit: a font alone, and the console stays in UTF-8
  std::string setfont;
  std::string font;
  std::string screenMap;  // "" for the UTF-8 kit
  std::vector<GlyphEntry> entries;
};

// The settings of one console in a profile.
struct ConsoleProfile {
  int vt = 0;
  int line = 0;
  // By Setting, the value of each word setting and of glyphs; -1 where the profile says
  // nothing. charset = utf-8 sets unicode 1 with the charset a new console has, an 8-bit
  // charset unicode 0.
  std::array<int32_t, kSettingCount> values = [] {
    std::array<int32_t, kSettingCount> unset{};
    unset.fill(-1);
    return unset;
  }();
  std::string glyphFile;  // empty: none
  std::vector<GlyphEntry> glyphMap;
  bool hasKeymaps = false;
  std::string keymaps[2];
  std::vector<std::string> kit;  // the words `vizoctl kit VT` takes after VT; empty: none
  int kitLine = 0;
  KitPlan kitPlan;  // kit, checked

  int32_t value(Setting s) const { return values[static_cast<size_t>(s)]; }
  int32_t& value(Setting s) { return values[static_cast<size_t>(s)]; }
};

struct Profile {
  bool hasDefaultKeymap = false;
  std::string defaultKeymap;
  std::vector<ConsoleProfile> consoles;
};

// Reads and checks a profile, every glyph-map file and every kit it names, the kits against
// those in kitDir (null: the installed ones). Returns the number of errors reported on err
// (0: profile is complete), or -1 when the file cannot be read.
int parseprofile(const char* path, Profile* profile, FILE* err, const char* kitDir = nullptr);

// What `vizoctl status` got from the daemon: named values as the daemon sent them, in
// its order (names it does not know are shown as they are).
using StatusFields = std::vector<std::pair<std::string, std::string>>;
struct StatusConsole {
  int vt = 0;
  StatusFields settings;
};
struct StatusReport {
  StatusFields daemon;
  std::vector<StatusConsole> consoles;
};

// The report as aligned text (a block of the daemon's values, then a table of the
// consoles), or as one JSON object.
std::string formatstatus(const StatusReport& report, bool asJson);

// `vizoctl convert`: the UTF-8 text of the files (standard input for none, or for "-")
// in the 8-bit set of charset, named setName in messages, on out, with the keyboard's
// fallbacks; what the set cannot hold becomes '?' and is reported on err. An exit status.
int convertfiles(int charset, const char* setName, int count, char** paths, FILE* out, FILE* err);

// The whole client: returns the exit status.
int vizoctl(int argc, char** argv);

}  // namespace vizo::client
