// The table of registered consoles, their settings, and the keymap loader.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "core/internal.h"
#include "device/device.h"
#include "vizo/core.h"
#include "vizo/label.h"
#include "vizo/layout.h"
#include "vizo/records.h"

namespace {

// Names whose loader failure was reported: a failing name is reported once, not on every
// toggle; a later success forgets it.
constexpr int kReportedNames = 16;
std::mutex reportedLock;
char reportedNames[kReportedNames][kNameSize];
int reportedNext = 0;

bool reportonce(const char* name) {
  std::lock_guard<std::mutex> hold(reportedLock);
  for (auto& r : reportedNames)
    if (std::strcmp(r, name) == 0) return false;
  std::memcpy(reportedNames[reportedNext], name, std::strlen(name) + 1);
  reportedNext = (reportedNext + 1) % kReportedNames;
  return true;
}

void forgetreport(const char* name) {
  std::lock_guard<std::mutex> hold(reportedLock);
  for (auto& r : reportedNames)
    if (std::strcmp(r, name) == 0) r[0] = '\0';
}

void reportloader(const char* name, int status, int err, const char* said) {
  if (!reportonce(name)) return;
  char cause[700];
  if (status < 0) {
    std::snprintf(cause, sizeof cause, ": cannot run %s: %s", kLoaderPath, std::strerror(err));
  } else {
    std::snprintf(cause, sizeof cause, " (status %d)%s%s", status, said[0] ? ": " : "", said);
  }
  // Without CAP_SYS_TTY_CONFIG the kernel refuses the loader the change itself.
  const bool refused = realuid() != 0 && status > 0 &&
                       (std::strstr(said, "ermission denied") != nullptr ||
                        std::strstr(said, "not permitted") != nullptr);
  std::fprintf(stderr,
               "vizo: loadkeys %s failed%s%s; the layouts Vizo applies itself need none: "
               "vizoctl layouts\n",
               name, cause, refused ? "; loading a keymap needs root on this kernel" : "");
}

// The map of a removed user console while liveSettings may still shade with it; released
// as soon as liveSettings refer to something else.
GlyphMap* retiredMap = nullptr;

void releaseretired() {
  if (retiredMap != nullptr && liveSettings.glyphMap != retiredMap) {
    delete retiredMap;
    retiredMap = nullptr;
  }
}

constexpr size_t kSourceSize = 4096;  // a resolved keymap path

bool nameok(const char* name) {
  return name != nullptr && ::strnlen(name, kNameSize) < kNameSize;
}

// The slot of a target that may be -1 for the user console, and whether it is the user
// console's; -1 when it is not registered. Call with stateLock held.
int resolve(int vt, bool* isUser) {
  if (vt == -1) vt = mirrorState.userVt;
  int i = consoleindexlocked(vt);
  *isUser = i >= 0 && i == consoleindexlocked(mirrorState.userVt);
  return i;
}

void setrecorddefaults(ConsoleRecord& r) {
  r.bidi = 0;
  r.charset = 0;
  r.direction = 0;
  r.glyphMap = nullptr;
  r.keymaps[0][0] = '\0';
  r.keymaps[1][0] = '\0';
  r.activeKeymap = 0;
  r.unicode = 0;
}

}  // namespace

int findconsolelocked(int vt) {
  for (int i = 0; i < consoleTable.count; ++i)
    if (consoleTable.vtNumbers[i] == vt) return i + 1;
  return 0;
}

int consoleindexlocked(int vt) {
  return findconsolelocked(vt) - 1;
}

int findconsole(int vt) {
  std::lock_guard<std::mutex> hold(stateLock);
  return findconsolelocked(vt);
}

int consoleindex(int vt) {
  std::lock_guard<std::mutex> hold(stateLock);
  return consoleindexlocked(vt);
}

int addConsole(int vt) {
  std::lock_guard<std::mutex> hold(stateLock);
  if (findconsolelocked(vt) != 0) return -1;
  if (consoleTable.count == kMaxConsoles) return -2;
  int i = consoleTable.count;
  setrecorddefaults(consoleTable.records[i]);
  consoleTable.vtNumbers[i] = vt;
  consoleTable.count = i + 1;
  wakemirror();  // a wait for a registered console may end now
  return i;
}

int removeConsole(int vt) {
  if (consoleindex(vt) < 0) return -1;
  // The display goes to the removed console whether or not the mirror shows it, but only
  // to one that the user may use: the switch runs with the privileges raised.
  int err = 0;
  if (mayuse(vt, &err))
    activatevt(vt);
  else
    std::fprintf(stderr, "vizo: not showing VT %d: /dev/tty%d: %s\n", vt, vt, std::strerror(err));
  std::lock_guard<std::mutex> hold(stateLock);
  int i = consoleindexlocked(vt);
  if (i < 0) return -1;
  GlyphMap* map = consoleTable.records[i].glyphMap;
  for (int j = i; j < consoleTable.count - 1; ++j) {
    consoleTable.records[j] = consoleTable.records[j + 1];
    consoleTable.vtNumbers[j] = consoleTable.vtNumbers[j + 1];
  }
  --consoleTable.count;
  ++settingsGeneration;
  wakemirror();
  if (map != nullptr) {
    if (liveSettings.glyphMap == map) {
      if (retiredMap != nullptr && retiredMap != map) delete retiredMap;
      retiredMap = map;
    } else {
      delete map;
    }
  }
  return consoleTable.count;
}

void setDirection(int vt, int direction) {
  std::lock_guard<std::mutex> hold(stateLock);
  setdirectionlocked(vt, direction);
}

void setdirectionlocked(int vt, int direction) {
  bool isUser;
  int i = resolve(vt, &isUser);
  if (i < 0) return;
  if (isUser) liveSettings.direction = direction;
  ++settingsGeneration;
  wakemirror();
  consoleTable.records[i].direction = direction;
}

void setBidiApproximation(int vt, int bidi, int charset) {
  std::lock_guard<std::mutex> hold(stateLock);
  bool isUser;
  int i = resolve(vt, &isUser);
  if (i < 0) return;
  if (isUser) {
    liveSettings.bidi = bidi;
    liveSettings.charset = charset;
  }
  consoleTable.records[i].bidi = bidi;
  consoleTable.records[i].charset = charset;
  ++settingsGeneration;
  wakemirror();
}

void setbidilocked(int vt, int bidi) {
  bool isUser;
  int i = resolve(vt, &isUser);
  if (i < 0) return;
  if (isUser) liveSettings.bidi = bidi;
  consoleTable.records[i].bidi = bidi;
  ++settingsGeneration;
}

void processGlyph(int vt, int enable) {
  std::lock_guard<std::mutex> hold(stateLock);
  bool isUser;
  int i = resolve(vt, &isUser);
  if (i < 0) return;
  ConsoleRecord& r = consoleTable.records[i];
  if (enable != 0) {
    if (r.glyphMap == nullptr) r.glyphMap = new (std::nothrow) GlyphMap;
    if (r.glyphMap != nullptr) std::memset(r.glyphMap, 0, sizeof(GlyphMap));
  } else if (r.glyphMap != nullptr) {
    if (liveSettings.glyphMap == r.glyphMap) liveSettings.glyphMap = nullptr;
    delete r.glyphMap;
    r.glyphMap = nullptr;
  }
  if (isUser) liveSettings.glyphMap = r.glyphMap;
  releaseretired();
  ++settingsGeneration;
  wakemirror();
}

void loadGlyphMap(int vt, int code, int isolatedForm, int initialForm, int medialForm,
                  int finalForm) {
  if (code < 0 || code > 255) return;  // no such entry
  std::lock_guard<std::mutex> hold(stateLock);
  bool isUser;
  int i = resolve(vt, &isUser);
  if (i < 0 || consoleTable.records[i].glyphMap == nullptr) return;
  uint8_t* e = consoleTable.records[i].glyphMap->entries[code];
  e[0] = static_cast<uint8_t>(isolatedForm);
  e[1] = static_cast<uint8_t>(finalForm);
  e[2] = static_cast<uint8_t>(medialForm);
  e[3] = static_cast<uint8_t>(initialForm);
  ++settingsGeneration;
  wakemirror();
}

void setUnicode(int vt, int enable) {
  std::lock_guard<std::mutex> hold(stateLock);
  bool isUser;
  int i = resolve(vt, &isUser);
  if (i < 0) return;
  if (isUser) liveSettings.unicode = enable;
  consoleTable.records[i].unicode = enable;
  ++settingsGeneration;
  wakemirror();
}

void setKeyboards(int vt, const char* keymap0, const char* keymap1) {
  if (!nameok(keymap0) || !nameok(keymap1)) return;
  char load[kNameSize];
  {
    std::lock_guard<std::mutex> hold(stateLock);
    bool isUser;
    int i = resolve(vt, &isUser);
    if (i < 0) return;
    ConsoleRecord& r = consoleTable.records[i];
    std::memcpy(r.keymaps[0], keymap0, std::strlen(keymap0) + 1);
    std::memcpy(r.keymaps[1], keymap1, std::strlen(keymap1) + 1);
    if (!isUser) return;
    std::memcpy(load, r.keymaps[r.activeKeymap & 1], kNameSize);
  }
  KeymapLoader(load);
}

void setDefaultKB(const char* keymap) {
  if (!nameok(keymap)) return;
  std::lock_guard<std::mutex> hold(stateLock);
  std::memcpy(defaultKeymap, keymap, std::strlen(keymap) + 1);
}

void Terminate() {
  mirrorState.stopRequested.store(1);
  wakemirror();
}

void wakemirror() {
  const int fd = mirrorState.wakeFd.load();
  if (fd >= 0) device().wakeup(fd);
}

void readstatus(DaemonStatus* status) {
  std::lock_guard<std::mutex> hold(stateLock);
  status->uid = realuid();
  status->ownVt = mirrorState.ownVt;
  status->mirroredVt = mirrorState.mirroredVt;
  std::memcpy(status->defaultKeymap, defaultKeymap, kNameSize);
  status->count = consoleTable.count;
  for (int i = 0; i < consoleTable.count; ++i) {
    const ConsoleRecord& r = consoleTable.records[i];
    ConsoleStatus& c = status->consoles[i];
    c.vt = consoleTable.vtNumbers[i];
    c.direction = r.direction;
    c.bidi = r.bidi;
    c.charset = r.charset;
    c.unicode = r.unicode;
    c.glyphs = r.glyphMap != nullptr;
    std::memcpy(c.keymaps, r.keymaps, sizeof c.keymaps);
    c.activeKeymap = r.activeKeymap & 1;
  }
}

void applysettings(int vt) {
  char load[kNameSize];
  bool found = false;
  bool unicode = false;
  {
    std::lock_guard<std::mutex> hold(stateLock);
    int i = consoleindexlocked(vt);
    if (i >= 0) {
      const ConsoleRecord& r = consoleTable.records[i];
      liveSettings.direction = r.direction;
      liveSettings.bidi = r.bidi;
      liveSettings.charset = r.charset;
      liveSettings.glyphMap = r.glyphMap;
      liveSettings.unicode = r.unicode;
      unicode = r.unicode != 0;
      releaseretired();
      ++settingsGeneration;
      std::memcpy(load, r.keymaps[r.activeKeymap & 1], kNameSize);
      found = true;
    }
  }
  // A console's layout is its own: none from the console shown before carries over.
  droplayout();
  if (found) KeymapLoader(load);
  // A Unicode console is read from vcsu and stays in UTF-8 as it is set up.
  if (unicode) return;
  // ESC % @: leave UTF-8 mode, so the console keeps the 8-bit codes the mirror reads.
  static const char kDefaultCharset[] = {0x1B, 0x25, 0x40};
  device().write(mirrorState.userTty, kDefaultCharset, sizeof kDefaultCharset);
}

int loadablekeymap(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '-') return 0;
  size_t n = 0;
  while (n < static_cast<size_t>(kNameSize) && name[n] != '\0') ++n;
  return n < static_cast<size_t>(kNameSize) ? 1 : 0;
}

void KeymapLoader(const char* name) {
  if (name != nullptr && shippedlayout(name)) {
    uselayout(name);
    return;
  }
  if (!loadablekeymap(name)) return;
  char source[kSourceSize];
  if (keymapsource(name, source, sizeof source) != 0) return;
  char said[300];
  const int status = device().runloader(kLoaderPath, source, realuid(), said, sizeof said);
  const int err = errno;
  kernelkeymapchanged();  // even a failed run may have changed some entries
  if (status == 0) {
    // The kernel's keymap is now the one asked for; no layout goes over it.
    droplayout();
    forgetreport(name);
    return;
  }
  reportloader(name, status, err, said);
}

void resetstate() {
  std::lock_guard<std::mutex> hold(stateLock);
  for (int i = 0; i < consoleTable.count; ++i) delete consoleTable.records[i].glyphMap;
  std::memset(&consoleTable, 0, sizeof consoleTable);
  delete retiredMap;
  retiredMap = nullptr;
  liveSettings = LiveSettings{};
  defaultKeymap[0] = '\0';
  mirrorState.stopRequested.store(0);
  mirrorState.pendingSignal.store(0);
  mirrorState.refreshNow = 1;
  mirrorState.cursorTracking = 0;
  mirrorState.ownVt = -1;
  mirrorState.userVt = 0;
  mirrorState.mirroredVt = 0;
  mirrorState.ownTty.store(kNotOpen);
  mirrorState.ownVcsa = kNotOpen;
  mirrorState.userTty = kNotOpen;
  mirrorState.userVcsa = kNotOpen;
  mirrorState.userVcsu = kNotOpen;
  mirrorState.tickCount = 0;
  mirrorState.wakeFd.store(kNotOpen);
  lineCursor = LineCursor{};
  ++settingsGeneration;
  resetlabel();
  resetconsole();
  droplayout();
  {
    std::lock_guard<std::mutex> reported(reportedLock);
    std::memset(reportedNames, 0, sizeof reportedNames);
    reportedNext = 0;
  }
}
