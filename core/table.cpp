// The table of registered consoles, their settings, and the keymap loader.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "device/device.h"
#include "vizo/constants.h"
#include "vizo/core.h"
#include "vizo/label.h"
#include "vizo/layout.h"
#include "vizo/messages.h"

namespace vizo::core {

namespace {

void reportloader(KeymapState& keymaps, const char* name, int status, int err, const char* said) {
  if (!keymaps.reportonce(name)) return;
  char cause[700];
  if (status < 0) {
    std::snprintf(cause, sizeof cause, ": cannot run %s: %s", kLoaderPath, std::strerror(err));
  } else {
    std::snprintf(cause, sizeof cause, " (status %d)%s%s", status, said[0] ? ": " : "", said);
  }
  // Without CAP_SYS_TTY_CONFIG the kernel refuses the loader the change itself; with the
  // user's ids and no terminal it finds no console it may even open.
  const bool refused = realuid() != 0 && status > 0 &&
                       (std::strstr(said, "ermission denied") != nullptr ||
                        std::strstr(said, "not permitted") != nullptr ||
                        std::strstr(said, "referring to the console") != nullptr);
  sayerr(
      "vizo: loadkeys %s failed%s%s; the layouts Vizo applies itself need none: "
      "vizoctl layouts\n",
      printablename(name).c_str(), printablename(cause).c_str(),
      refused ? "; loading a keymap needs root on this kernel" : "");
}

constexpr size_t kSourceSize = 4096;  // a resolved keymap path

// The one check of the name limit; signal-safe.
bool nameok(const char* name) {
  if (name == nullptr) return false;
  size_t n = 0;
  while (n < static_cast<size_t>(kNameSize) && name[n] != '\0') ++n;
  return n < static_cast<size_t>(kNameSize);
}

// A name the loader could be given at all: not empty, no option, within the limit.
bool plainkeymap(const char* name) {
  return name != nullptr && name[0] != '\0' && name[0] != '-' && nameok(name);
}

}  // namespace

ConsoleRecord newrecord() {
  ConsoleRecord r;
  for (const SettingRow& row : kSettings)
    if (const SettingField f = settingfield(row.id); f.record != nullptr) r.*f.record = row.initial;
  return r;
}

int ConsoleTable::resolve(int vt, bool* isUser) const {
  if (vt == -1) vt = userVt_;
  int i = slotof(vt);
  *isUser = i >= 0 && i == slotof(userVt_);
  return i;
}

LineSettings ConsoleTable::snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return live_;
}

int ConsoleTable::slotof(int vt) const {
  for (int i = 0; i < count_; ++i)
    if (vtNumbers_[i] == vt) return i;
  return -1;
}

int ConsoleTable::index(int vt) const {
  std::lock_guard<std::mutex> hold(lock_);
  return slotof(vt);
}

int ConsoleTable::add(int vt) {
  std::lock_guard<std::mutex> hold(lock_);
  if (slotof(vt) >= 0) return -1;
  if (count_ == kMaxConsoles) return -2;
  int i = count_;
  records_[i] = newrecord();
  vtNumbers_[i] = vt;
  count_ = i + 1;
  wakemirror();  // a wait for a registered console may end now
  return i;
}

int ConsoleTable::remove(int vt) {
  std::lock_guard<std::mutex> hold(lock_);
  int i = slotof(vt);
  if (i < 0) return -1;
  // A map the live settings still shade with stays theirs until they move on.
  for (int j = i; j < count_ - 1; ++j) {
    records_[j] = records_[j + 1];
    vtNumbers_[j] = vtNumbers_[j + 1];
  }
  --count_;
  records_[count_] = ConsoleRecord{};
  changed();
  return count_;
}

void ConsoleTable::setsetting(int vt, Setting setting, int32_t value) {
  const SettingField field = settingfield(setting);
  if (field.record == nullptr) return;  // not a setting of the word kind
  std::lock_guard<std::mutex> hold(lock_);
  bool isUser;
  int i = resolve(vt, &isUser);
  if (i < 0) return;
  if (isUser) live_.*field.live = value;
  records_[i].*field.record = value;
  changed();
}

void ConsoleTable::setbidi(int vt, int bidi, int charset) {
  std::lock_guard<std::mutex> hold(lock_);
  bool isUser;
  int i = resolve(vt, &isUser);
  if (i < 0) return;
  if (isUser) {
    live_.bidi = bidi;
    live_.charset = charset;
  }
  records_[i].bidi = bidi;
  records_[i].charset = charset;
  changed();
}

int ConsoleTable::togglesetting(Setting setting) {
  const SettingField field = settingfield(setting);
  if (field.record == nullptr) return -1;
  std::lock_guard<std::mutex> hold(lock_);
  const int i = slotof(userVt_);
  if (i < 0) return -1;
  const int32_t value = nextsetting(settingrow(setting), live_.*field.live);
  live_.*field.live = value;
  records_[i].*field.record = value;
  changed();
  return value;
}

void ConsoleTable::enableglyphs(int vt, int enable) {
  std::lock_guard<std::mutex> hold(lock_);
  bool isUser;
  int i = resolve(vt, &isUser);
  if (i < 0) return;
  ConsoleRecord& r = records_[i];
  const std::shared_ptr<const GlyphMap> old = r.glyphMap;
  if (enable != 0) {
    // An empty map; the one a snapshot may still hold is left to it. Without the memory
    // for it, glyph processing stays off.
    try {
      r.glyphMap = std::make_shared<const GlyphMap>();
    } catch (const std::bad_alloc&) {
      r.glyphMap.reset();
    }
  } else {
    r.glyphMap.reset();
  }
  if (isUser || (old != nullptr && live_.glyphMap == old)) live_.glyphMap = r.glyphMap;
  changed();
}

void ConsoleTable::setglyphforms(int vt, int code, int isolatedForm, int initialForm,
                                 int medialForm, int finalForm) {
  if (code < 0 || code > 255) return;  // no such entry
  std::lock_guard<std::mutex> hold(lock_);
  bool isUser;
  int i = resolve(vt, &isUser);
  if (i < 0 || records_[i].glyphMap == nullptr) return;
  ConsoleRecord& r = records_[i];
  std::shared_ptr<GlyphMap> copy;
  try {
    copy = std::make_shared<GlyphMap>(*r.glyphMap);
  } catch (const std::bad_alloc&) {
    return;
  }
  uint8_t* e = copy->entries[code];
  e[0] = static_cast<uint8_t>(isolatedForm);
  e[1] = static_cast<uint8_t>(finalForm);
  e[2] = static_cast<uint8_t>(medialForm);
  e[3] = static_cast<uint8_t>(initialForm);
  // The live settings shade with the record's map wherever they took it from.
  if (live_.glyphMap == r.glyphMap) live_.glyphMap = copy;
  r.glyphMap = std::move(copy);
  changed();
}

bool ConsoleTable::setkeymaps(int vt, const char* keymap0, const char* keymap1,
                              char (&load)[kNameSize]) {
  std::lock_guard<std::mutex> hold(lock_);
  bool isUser;
  int i = resolve(vt, &isUser);
  if (i < 0) return false;
  ConsoleRecord& r = records_[i];
  std::memcpy(r.keymaps[0], keymap0, std::strlen(keymap0) + 1);
  std::memcpy(r.keymaps[1], keymap1, std::strlen(keymap1) + 1);
  if (!isUser) return false;
  std::memcpy(load, r.keymaps[r.activeKeymap & 1], kNameSize);
  return true;
}

void ConsoleTable::setdefaultkeymap(const char* keymap) {
  if (!nameok(keymap)) return;
  std::lock_guard<std::mutex> hold(lock_);
  std::memcpy(defaultKeymap_, keymap, std::strlen(keymap) + 1);
}

void ConsoleTable::defaultkeymap(char (&out)[kNameSize]) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::memcpy(out, defaultKeymap_, kNameSize);
}

bool ConsoleTable::makelive(int vt, char (&load)[kNameSize], bool* unicode) {
  std::lock_guard<std::mutex> hold(lock_);
  int i = slotof(vt);
  if (i < 0) return false;
  const ConsoleRecord& r = records_[i];
  for (const SettingRow& row : kSettings)
    if (const SettingField f = settingfield(row.id); f.record != nullptr)
      live_.*f.live = r.*f.record;
  live_.glyphMap = r.glyphMap;
  *unicode = r.unicode != 0;
  ++live_.generation;  // the loop's own take at an attach: nothing to wake
  std::memcpy(load, r.keymaps[r.activeKeymap & 1], kNameSize);
  return true;
}

int ConsoleTable::togglekeymap(char (&name)[kNameSize]) {
  std::lock_guard<std::mutex> hold(lock_);
  const int i = slotof(userVt_);
  if (i < 0) return -1;
  ConsoleRecord& r = records_[i];
  r.activeKeymap = (r.activeKeymap + 1) % 2;
  std::memcpy(name, r.keymaps[r.activeKeymap], kNameSize);
  return r.activeKeymap;
}

int ConsoleTable::count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return count_;
}

void ConsoleTable::status(DaemonStatus* status, uid_t uid) const {
  std::lock_guard<std::mutex> hold(lock_);
  status->uid = uid;
  status->ownVt = ownVt_;
  status->mirroredVt = mirroredVt_;
  std::memcpy(status->defaultKeymap, defaultKeymap_, kNameSize);
  status->count = count_;
  for (int i = 0; i < count_; ++i) {
    const ConsoleRecord& r = records_[i];
    ConsoleStatus& c = status->consoles[i];
    c.vt = vtNumbers_[i];
    for (const SettingRow& row : kSettings) {
      const SettingField f = settingfield(row.id);
      c.values[static_cast<int>(row.id)] = f.record != nullptr ? r.*f.record : 0;
    }
    c.glyphs = r.glyphMap != nullptr;
    std::memcpy(c.keymaps, r.keymaps, sizeof c.keymaps);
    c.activeKeymap = r.activeKeymap & 1;
  }
}

int ConsoleTable::uservt() const {
  std::lock_guard<std::mutex> hold(lock_);
  return userVt_;
}

void ConsoleTable::setuservt(int vt) {
  std::lock_guard<std::mutex> hold(lock_);
  userVt_ = vt;
  mirroredVt_ = vt;
}

void ConsoleTable::setmirrored(int vt) {
  std::lock_guard<std::mutex> hold(lock_);
  mirroredVt_ = vt;
}

void ConsoleTable::setownvt(int vt) {
  std::lock_guard<std::mutex> hold(lock_);
  ownVt_ = vt;
}

ConsoleRecord ConsoleTable::record(int slot) const {
  std::lock_guard<std::mutex> hold(lock_);
  return records_[slot];
}

int ConsoleTable::vtat(int slot) const {
  std::lock_guard<std::mutex> hold(lock_);
  return vtNumbers_[slot];
}

void ConsoleTable::setlive(const LineSettings& settings) {
  std::lock_guard<std::mutex> hold(lock_);
  const uint64_t generation = live_.generation + 1;
  live_ = settings;
  live_.generation = generation;
}

void ConsoleTable::fontchanged(int vt) {
  if (vt == -1) vt = uservt();
  if (vt < 1 || vt > kMaxVt) return;
  mirror_.fontsChanged.fetch_or(uint64_t{1} << vt);
  wakemirror();
}

void ConsoleTable::requeststop() {
  mirror_.stopRequested.store(1);
  wakemirror();
}

void ConsoleTable::wakemirror() const {
  const int fd = mirror_.wakeFd.load();
  if (fd >= 0) context_.dev().wakeup(fd);
}

// --- What the remote operations do beyond a change of the table.

int removeconsole(ConsoleTable& table, int vt) {
  if (!table.registered(vt)) return -1;
  // The display goes to the removed console whether or not the mirror shows it, but only
  // to one that the user may use: the switch runs with the privileges raised.
  if (mayuse(vt))
    activatevt(vt);
  else
    sayerr("vizo: not showing VT %d: /dev/tty%d: %s\n", vt, vt, std::strerror(errno));
  return table.remove(vt);
}

void setkeyboards(ConsoleTable& table, int vt, const char* keymap0, const char* keymap1) {
  if (!nameok(keymap0) || !nameok(keymap1)) return;
  char load[kNameSize];
  if (!table.setkeymaps(vt, keymap0, keymap1, load)) return;
  loadkeymap(table.keymaps(), load);
  // The mirror takes a layout now rather than with the next key, which the change of the
  // own VT's keyboard mode would drop.
  table.wakemirror();
}

void applysettings(ConsoleTable& table, int vt, int userTty) {
  char load[kNameSize];
  bool unicode = false;
  const bool found = table.makelive(vt, load, &unicode);
  // A console's layout is its own: none from the console shown before carries over.
  table.keymaps().droplayout();
  if (found) loadkeymap(table.keymaps(), load);
  // A Unicode console is read from vcsu and stays in UTF-8 as it is set up.
  if (unicode) return;
  // ESC % @: leave UTF-8 mode, so the console keeps the 8-bit codes the mirror reads.
  static const char kDefaultCharset[] = {0x1B, 0x25, 0x40};
  device().write(userTty, kDefaultCharset, sizeof kDefaultCharset);
}

bool loadablekeymap(const char* name) {
  return plainkeymap(name) && safekeymapname(name);
}

void loadkeymap(KeymapState& keymaps, const char* name) {
  if (name != nullptr && xkblayout(name)) {
    keymaps.uselayout(name);
    return;
  }
  if (!plainkeymap(name)) return;
  if (!safekeymapname(name)) {
    if (keymaps.reportonce(name))
      sayerr("vizo: not loading keymap %s: %s\n", printablename(name).c_str(), kUnsafeKeymapName);
    return;
  }
  char source[kSourceSize];
  if (keymapsource(name, source, sizeof source) != 0) return;
  char said[300];
  const int status =
      device().runloader(kLoaderPath, source, realuid(), loaderenvironment(), said, sizeof said);
  const int err = errno;
  keymaps.kernelkeymapchanged();  // even a failed run may have changed some entries
  if (status == 0) {
    // The kernel's keymap is now the one asked for; no layout goes over it.
    keymaps.droplayout();
    keymaps.forgetreport(name);
    return;
  }
  reportloader(keymaps, name, status, err, said);
}

}  // namespace vizo::core
