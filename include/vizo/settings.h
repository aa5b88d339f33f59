// The table of console settings: one row each, with its name, its words and their values,
// and the value a newly registered console has. The daemon's console table binds each row
// to its field in a console's record and in the live settings (core/table.h); the rest is
// driven from here: the table's setters and toggles, getStatus, the check of the remote
// control's calls, and vizoctl's commands, profile keys, status, help and completion.
//
// A new setting is a row here, its field there, and what the line stages make of it: it
// reaches the daemon through setSetting, vizoctl gets its command `NAME VT WORD`, the
// profile its key, status its column.
//
// Returns: a row or null; a value, or -1 for a word the row does not have.
#pragma once

#include <strings.h>

#include <cstdint>
#include <cstring>

#include "vizo/namespaces.h"

namespace vizo {

// In the order status shows them.
enum class Setting : uint8_t {
  Direction,
  Bidi,
  Charset,
  Glyphs,
  Segments,
  Paragraph,
  Keymaps,
  Unicode,
};
inline constexpr int kSettingCount = 8;

enum class SettingKind : uint8_t {
  Word,     // one of its words: a number in the console's record and in the live settings
  Glyphs,   // whether the console shapes with a glyph map (processGlyph, loadGlyphMap)
  Keymaps,  // the pair of keymap names and the one in force (setKeyboards)
};

struct SettingWord {
  const char* word;
  int32_t value;
};
inline constexpr int kMaxSettingWords = 4;

struct SettingRow {
  Setting id;
  const char* name;  // vizoctl's command, the profile's key, the name status reports
  SettingKind kind;
  SettingWord words[kMaxSettingWords];  // {nullptr, 0} past the last
  int32_t initial;                      // a newly registered console's value
  int32_t otherwise;                    // what a value none of the words has reads as
  // vizoctl's command: its arguments after VT, "" for one of the words; null for none.
  const char* usage;
  const char* help;     // what the command or the profile's key does
  bool hidden = false;  // none of vizoctl's words: set and shown through another setting
};

inline constexpr SettingWord kOnOff[] = {{"on", 1}, {"off", 0}};

inline constexpr SettingRow kSettings[kSettingCount] = {
    {.id = Setting::Direction,
     .name = "direction",
     .kind = SettingKind::Word,
     .words = {{"rtl", 1}, {"ltr", 0}},
     .initial = 0,
     .otherwise = 1,
     .usage = "",
     .help = "Shows the console left to right (ltr) or right to left (rtl). With reordering on,\n"
             "ltr is the natural view: each line keeps to the side its own direction gives it,\n"
             "Persian at the right and a shell prompt at the left; rtl mirrors that layout.\n"
             "With reordering off, rtl reverses the cells of each line, for text stored in\n"
             "visual order."},
    {.id = Setting::Bidi,
     .name = "bidi",
     .kind = SettingKind::Word,
     .words = {kOnOff[0], kOnOff[1]},
     .initial = 0,
     .otherwise = 1,
     .usage = "on|off [utf-8|cp1256|iso8859-6|isiri3342]",
     .help = "Switches the reordering of each line into visual order on or off, reading the\n"
             "console in the given charset (iso8859-6 when none is given). With utf-8 the\n"
             "console stays in UTF-8: its characters are read as Unicode, shaped, and drawn\n"
             "with the glyphs its own font maps them to."},
    // A newly registered console's 0 reads as ISO-8859-6; a Unicode console's charset
    // reads as utf-8, whatever 8-bit set it also holds.
    {.id = Setting::Charset,
     .name = "charset",
     .kind = SettingKind::Word,
     .words = {{"cp1256", 6}, {"iso8859-6", 3}, {"isiri3342", 7}},
     .initial = 0,
     .otherwise = 3,
     .usage = nullptr,
     .help = "The set the console is read in: utf-8, cp1256, iso8859-6 or isiri3342; without\n"
             "bidi, reordering is off."},
    {.id = Setting::Glyphs,
     .name = "glyphs",
     .kind = SettingKind::Glyphs,
     .words = {kOnOff[0], kOnOff[1]},
     .initial = 0,
     .otherwise = 1,
     .usage = "on|off\n       vizoctl glyphs VT load FILE",
     .help = "on switches glyph shaping on with an empty glyph map, off switches it off.\n"
             "load switches it on and loads the glyph map in FILE: text, '#' starts a comment,\n"
             "blank lines are skipped, every other line holds five numbers 0..255 (decimal or\n"
             "0x hexadecimal): CODE ISOLATED INITIAL MEDIAL FINAL. A bad line is reported as\n"
             "FILE:LINE and then nothing is sent."},
    {.id = Setting::Segments,
     .name = "segments",
     .kind = SettingKind::Word,
     .words = {kOnOff[0], kOnOff[1]},
     .initial = 1,
     .otherwise = 1,
     .usage = "",
     .help = "With reordering on, cuts each row where it draws a frame (box-drawing and block\n"
             "characters, and the ASCII boxes of | and + between - runs) and where three or\n"
             "more blanks stand between columns, and reorders each piece by itself, as a line\n"
             "of its own, so that the boxes and columns of full-screen programs (mc, dialog,\n"
             "ls) keep their places. on at first; off reorders every row as one line."},
    {.id = Setting::Paragraph,
     .name = "paragraph",
     .kind = SettingKind::Word,
     .words = {{"auto", 0}, {"ltr", 1}, {"rtl", 2}},
     .initial = 0,
     .otherwise = 0,
     .usage = "",
     .help = "With reordering on, the direction every line and segment is read in: auto (at\n"
             "first) takes each one's from its first strong character; ltr or rtl lays every\n"
             "one out that way. Alt+Ctrl+P on the mirror steps auto, ltr, rtl."},
    {.id = Setting::Keymaps,
     .name = "keymaps",
     .kind = SettingKind::Keymaps,
     .words = {},
     .initial = 0,
     .otherwise = 0,
     .usage = "MAP0 MAP1",
     .help = "Sets the console's two keymaps; the keymap hot key switches between them. On the\n"
             "console the mirror shows, the one in force is loaded at once. A layout of xkb-data\n"
             "('vizoctl layouts': 'ir', or with a variant 'ir(pes_keypad)', quoted for the shell)\n"
             "the daemon applies itself to the mirror's keys, at every level, whatever keymap the\n"
             "system has (no privilege needed); any other name goes to loadkeys."},
    {.id = Setting::Unicode,
     .name = "unicode",
     .kind = SettingKind::Word,
     .words = {kOnOff[0], kOnOff[1]},
     .initial = 0,
     .otherwise = 1,
     .usage = nullptr,
     .help = "Read as UTF-8 (vcsu) and drawn through the own VT's font map: charset utf-8.",
     .hidden = true},
};

constexpr const SettingRow& settingrow(Setting s) {
  return kSettings[static_cast<int>(s)];
}

// The row of a name, or null.
inline const SettingRow* findsetting(const char* name) {
  for (const SettingRow& row : kSettings)
    if (std::strcmp(row.name, name) == 0) return &row;
  return nullptr;
}

constexpr int wordcount(const SettingRow& row) {
  int n = 0;
  while (n < kMaxSettingWords && row.words[n].word != nullptr) ++n;
  return n;
}

// The value of a word of the row, any case; -1 for a word it does not have.
inline int32_t settingvalue(const SettingRow& row, const char* word) {
  for (int i = 0; i < wordcount(row); ++i)
    if (strcasecmp(row.words[i].word, word) == 0) return row.words[i].value;
  return -1;
}

// Whether value is one of the row's words.
constexpr bool settingvalid(const SettingRow& row, int32_t value) {
  for (int i = 0; i < wordcount(row); ++i)
    if (row.words[i].value == value) return true;
  return false;
}

// The index of value's word; a value of none reads as the row's otherwise.
constexpr int wordindex(const SettingRow& row, int32_t value) {
  for (int pass = 0; pass < 2; ++pass, value = row.otherwise)
    for (int i = 0; i < wordcount(row); ++i)
      if (row.words[i].value == value) return i;
  return 0;
}

constexpr const char* settingword(const SettingRow& row, int32_t value) {
  return wordcount(row) == 0 ? "" : row.words[wordindex(row, value)].word;
}

// The value of the word after value's, the last one followed by the first: what a hot key
// that steps through the setting makes of it (with two words, the other one).
constexpr int32_t nextsetting(const SettingRow& row, int32_t value) {
  const int n = wordcount(row);
  return n == 0 ? value : row.words[(wordindex(row, value) + 1) % n].value;
}

constexpr bool sameword(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

// Whether the row's words are on and off, which JSON shows as true and false.
constexpr bool onoffsetting(const SettingRow& row) {
  return wordcount(row) == 2 && sameword(row.words[0].word, "on") &&
         sameword(row.words[1].word, "off");
}

// Each row stands at its own index, so that settingrow is a lookup.
constexpr bool rowsinorder() {
  for (int i = 0; i < kSettingCount; ++i)
    if (static_cast<int>(kSettings[i].id) != i) return false;
  return true;
}
static_assert(rowsinorder(), "kSettings: one row per Setting, in its order");

}  // namespace vizo
