// The table of registered consoles: the one record the main and the server thread share.
#pragma once

#include <sys/types.h>

#include <atomic>

#include <cstdint>
#include <memory>
#include <mutex>

#include "vizo/constants.h"
#include "vizo/context.h"
#include "vizo/layout.h"
#include "vizo/namespaces.h"
#include "vizo/settings.h"
#include "vizo/transform.h"

namespace vizo::core {

// What the mirror loop shares with the server thread and the signal handlers: atomics only,
// since the stop signals and the fault clean-up read and write them in a handler.
struct MirrorState {
  std::atomic<int> stopRequested{0};
  std::atomic<int> pendingSignal{0};  // set by the stop signals, acted on by the loop
  // The exit status a stop request ends the daemon with: 1 when the remote control's
  // process ended without one.
  std::atomic<int> stopStatus{0};
  // The own VT and the user console as the loop last set them in the console table, and
  // the own VT's terminal: copies for the fault clean-up, which takes no lock.
  std::atomic<int> ownVt{-1};
  std::atomic<int> userVt{0};
  std::atomic<int> ownTty{kNotOpen};
  // The mirror loop's wake-up descriptor while it waits on notifications, else kNotOpen:
  // the stop signals, Terminate and every change of settings or the table wake it.
  std::atomic<int> wakeFd{kNotOpen};
  // By VT (bit N for VT N): a client said that the console's font or maps changed.
  std::atomic<uint64_t> fontsChanged{0};
};

// A registered console. Its settings of the table of settings (vizo/settings.h) start as
// the table says (newrecord); the zeros here only keep every field defined.
struct ConsoleRecord {
  int32_t bidi = 0;
  int32_t charset = 0;
  int32_t direction = 0;
  // None while glyph processing is off. A map is never changed once shared: a new entry
  // replaces it with a changed copy, so a snapshot keeps the map it was taken with.
  std::shared_ptr<const GlyphMap> glyphMap;
  char keymaps[2][kNameSize] = {};
  int32_t activeKeymap = 0;  // 0 or 1
  int32_t unicode = 0;       // non-zero: read as UTF-8 (vcsu), drawn through the own VT's font map
  int32_t segments = 0;      // with bidi on: each box and column reordered by itself
  int32_t paragraph = 0;     // the lines' and segments' direction: 0 their own, 1 ltr, 2 rtl
};

// Where a setting of the word kind lives: its field in a console's record and in the live
// settings. One case a setting; the others (glyphs, keymaps) have their own operations.
struct SettingField {
  int32_t ConsoleRecord::*record = nullptr;
  int32_t LineSettings::*live = nullptr;
};
constexpr SettingField settingfield(Setting s) {
  switch (s) {
    case Setting::Direction:
      return {&ConsoleRecord::direction, &LineSettings::direction};
    case Setting::Bidi:
      return {&ConsoleRecord::bidi, &LineSettings::bidi};
    case Setting::Charset:
      return {&ConsoleRecord::charset, &LineSettings::charset};
    case Setting::Segments:
      return {&ConsoleRecord::segments, &LineSettings::segments};
    case Setting::Paragraph:
      return {&ConsoleRecord::paragraph, &LineSettings::paragraph};
    case Setting::Unicode:
      return {&ConsoleRecord::unicode, &LineSettings::unicode};
    case Setting::Glyphs:
    case Setting::Keymaps:
      break;
  }
  return {};
}
constexpr bool everywordhasafield() {
  for (const SettingRow& row : kSettings)
    if ((row.kind == SettingKind::Word) != (settingfield(row.id).record != nullptr)) return false;
  return true;
}
static_assert(everywordhasafield(), "settingfield: one case for each setting of the word kind");

// A console as it is registered: its settings as the table of settings starts them.
ConsoleRecord newrecord();

// What the daemon does, as getStatus reports it: one copy taken under one hold of the lock.
struct ConsoleStatus {
  int32_t vt;
  int32_t values[kSettingCount];  // by Setting: each setting of the word kind
  int32_t value(Setting s) const { return values[static_cast<int>(s)]; }
  bool glyphs;
  char keymaps[2][kNameSize];
  int32_t activeKeymap;  // 0 or 1
};
struct DaemonStatus {
  uid_t uid;       // the invoking user
  int ownVt;       // -1 until the mirror loop has opened it
  int mirroredVt;  // 0 when the own VT shows nothing
  char defaultKeymap[kNameSize];
  int count;
  ConsoleStatus consoles[kMaxConsoles];
};

// The registered consoles with their settings, the default keymap, the console the user is
// on with the settings the mirror reads it under, and what the own VT shows. Its lock guards
// all of it and stays inside: every operation takes it once, and a change of the settings
// wakes the mirror loop under the same hold. The keymap loader never runs under it.
// Beside it, with their own guards, sit what the loop shares with the server thread and the
// signal handlers (atomics) and the keymap loader's state. It references the process's
// context, whose device wakes the loop.
//
// Returns: a slot, a count or a new value, with -1 (and -2) for what cannot be done, as each
// operation says; true when the caller has more to do (a keymap to load).
class ConsoleTable {
 public:
  explicit ConsoleTable(Context& ctx = vizo::context()) : context_(ctx) {}
  ConsoleTable(const ConsoleTable&) = delete;
  ConsoleTable& operator=(const ConsoleTable&) = delete;

  Context& context() const { return context_; }

  // The user console's settings for one line, with their generation: one hold of the lock.
  LineSettings snapshot() const;

  int index(int vt) const;  // slot, or -1
  bool registered(int vt) const { return index(vt) >= 0; }
  int add(int vt);  // slot; -1 when registered, -2 when full
  // The console's record goes, later slots move up. The consoles left, or -1.
  int remove(int vt);
  // vt -1 stands for the user console in these.
  // A setting of the word kind (vizo/settings.h), in the record and, for the user console,
  // in the live settings.
  void setsetting(int vt, Setting setting, int32_t value);
  void setdirection(int vt, int direction) { setsetting(vt, Setting::Direction, direction); }
  void setbidi(int vt, int bidi, int charset);
  // Glyph processing on (an empty map) or off.
  void enableglyphs(int vt, int enable);
  // One entry of the console's glyph map: the four forms of code.
  void setglyphforms(int vt, int code, int isolatedForm, int initialForm, int medialForm,
                     int finalForm);
  void setunicode(int vt, int enable) { setsetting(vt, Setting::Unicode, enable); }
  void setsegments(int vt, int enable) { setsetting(vt, Setting::Segments, enable); }
  // Stores the names; true when vt is the user console, with its active name in load.
  bool setkeymaps(int vt, const char* keymap0, const char* keymap1, char (&load)[kNameSize]);
  // Keeps the old default for a name past the limit.
  void setdefaultkeymap(const char* keymap);
  void defaultkeymap(char (&out)[kNameSize]) const;
  // Makes vt's settings the live ones; true when it is registered, with its active keymap
  // in load and whether it is a Unicode console.
  bool makelive(int vt, char (&load)[kNameSize], bool* unicode);
  // The hot keys: the user console's setting steps to its next word (vizo/settings.h: off
  // and on, ltr and rtl; auto, ltr, rtl and auto again for the paragraph), read and written
  // under one hold, so that a client's change cannot land in between and be lost. The new
  // value; -1 when the user console is not registered or the setting has no words of its
  // own. togglebidi flips the reordering alone; the charset stays.
  int togglesetting(Setting setting);
  int toggledirection() { return togglesetting(Setting::Direction); }
  int togglebidi() { return togglesetting(Setting::Bidi); }
  int toggleparagraph() { return togglesetting(Setting::Paragraph); }
  // The user console flips to its other keymap: the new one's index, its name in name;
  // -1 when the user console is not registered.
  int togglekeymap(char (&name)[kNameSize]);
  int count() const;
  void status(DaemonStatus* out, uid_t uid) const;

  int uservt() const;
  void setuservt(int vt);  // the console the user is on, now mirrored
  void setmirrored(int vt);
  void setownvt(int vt);

  // VT vt's font, screen map or Unicode map changed (-1: the user console's): the mirror
  // takes them again if it shows that console.
  void fontchanged(int vt);
  // The mirror loop ends at its next wait or tick.
  void requeststop();
  // Wakes the mirror loop from its wait, if it waits on notifications; async-signal-safe.
  void wakemirror() const;
  MirrorState& mirrorstate() { return mirror_; }
  const MirrorState& mirrorstate() const { return mirror_; }
  KeymapState& keymaps() { return keymaps_; }
  // Makes settings the live ones, as an attach takes them from a record; the generation
  // moves on. For tests and benchmarks.
  void setlive(const LineSettings& settings);

  // A copy of a record and its VT, taken under the lock; for tests and the test server.
  ConsoleRecord record(int slot) const;
  int vtat(int slot) const;
  // The default keymap's name as it is, for the fault clean-up, which cannot take the lock.
  const char* defaultkeymapsignalsafe() const { return defaultKeymap_; }

 private:
  // The slot of a target that may be -1 for the user console, and whether it is the user
  // console's; -1 when it is not registered.
  int resolve(int vt, bool* isUser) const;
  int slotof(int vt) const;  // index() under a hold the caller has
  // The settings or a glyph map changed: the generation moves on and the loop wakes.
  void changed() {
    ++live_.generation;
    wakemirror();
  }

  Context& context_;
  MirrorState mirror_;
  KeymapState keymaps_;
  mutable std::mutex lock_;
  ConsoleRecord records_[kMaxConsoles];
  int32_t vtNumbers_[kMaxConsoles] = {};
  int count_ = 0;
  // The user console's settings as the mirror reads them on every line and key. Their
  // generation moves on with every change to them or to any glyph map: a line transformed
  // under one value needs no new transformation while it holds.
  LineSettings live_ = linesettings(0, 1);
  char defaultKeymap_[kNameSize] = {};
  int userVt_ = 0;
  int mirroredVt_ = 0;  // the console shown on the own VT now, or 0
  int ownVt_ = -1;      // -1 until the mirror loop has opened it
};

}  // namespace vizo::core
