// vizoctl: the command-line client of the Vizo daemon.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "vizo/namespaces.h"
#include "vizo/protocol.h"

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

// The settings of one console in a profile; -1 where the profile says nothing.
struct ConsoleProfile {
  int vt = 0;
  int line = 0;
  int direction = -1;
  int bidi = -1;
  int charset = -1;
  int unicode = -1;  // 1 for charset = utf-8, 0 for an 8-bit charset
  int segments = -1;
  int glyphs = -1;
  std::string glyphFile;  // empty: none
  std::vector<GlyphEntry> glyphMap;
  bool hasKeymaps = false;
  std::string keymaps[2];
};

struct Profile {
  bool hasDefaultKeymap = false;
  std::string defaultKeymap;
  std::vector<ConsoleProfile> consoles;
};

// Reads and checks a profile and every glyph-map file it names. Returns the number of
// errors reported on err (0: profile is complete), or -1 when the file cannot be read.
int parseprofile(const char* path, Profile* profile, FILE* err);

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
