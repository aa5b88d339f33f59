// Keyboard layouts that the daemon applies itself to the keys of the mirror.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "vizo/namespaces.h"
#include "vizo/protocol.h"

namespace vizo::core {

inline constexpr int kLayoutKeys = 128;     // key codes 0..127, as ckbcomp writes them
inline constexpr int kLayoutLevels = 4;     // plain, Shift, AltGr, Shift+AltGr
inline constexpr int kLayoutNameSize = 32;  // names of shipped layouts: at most 31 characters
inline constexpr size_t kLayoutFileMax = 64 * 1024;

// What each physical key gives at each level; 0 where the layout leaves the key alone.
struct Layout {
  char name[kLayoutNameSize] = {};
  uint32_t keys[kLayoutKeys][kLayoutLevels] = {};
};

// The directory of the shipped layouts, NAME.layout each (fixed at build time; tests may
// point it elsewhere; nullptr restores the built-in one).
const char* layoutdir();
void setlayoutdir(const char* dir);

// Whether name is a shipped layout: a plain name ([A-Za-z0-9_-], not starting with '-')
// whose file is in layoutdir(). Async-signal-safe.
bool shippedlayout(const char* name);

// Parses the text of a layout file. 0, or -1 with why filled ("line 7: ...").
int parselayout(const char* text, size_t length, Layout* out, char* why, size_t whySize);
// Reads and parses the shipped layout name. 0, or -1 with why filled.
int readlayout(const char* name, Layout* out, char* why, size_t whySize);

// The layout in force for the mirror's keys, the kernel keymap's generation and the loader
// failures already reported: shared by both threads, owned by the console table.
class KeymapState {
 public:
  // Reads the shipped layout and puts it in force, or says why not and keeps the one in
  // force. 0 or -1.
  int uselayout(const char* name);
  void droplayout();  // the keys as the kernel's keymap gives them
  // Copies the layout in force when it changed since generation known; returns the current
  // generation (0: no layout in force; out untouched unless the generation moved).
  uint64_t activelayout(Layout* out, uint64_t known) const;
  // The kernel's keymap may have changed (a loader ran): the key lookup reads it afresh.
  void kernelkeymapchanged() { keymapGeneration_.fetch_add(1); }
  uint64_t kernelkeymapgeneration() const { return keymapGeneration_.load(); }
  // A failing name is reported once, not on every toggle; a later success forgets it.
  // true the first time.
  bool reportonce(const char* name);
  void forgetreport(const char* name);

 private:
  static constexpr int kReportedNames = 16;
  mutable std::mutex lock_;  // guards inForce_ and its generations
  Layout inForce_;
  uint64_t inForceGeneration_ = 0;  // 0: none in force
  uint64_t nextGeneration_ = 1;
  std::atomic<uint64_t> keymapGeneration_{1};
  std::mutex reportedLock_;
  char reportedNames_[kReportedNames][kNameSize] = {};
  int reportedNext_ = 0;
};

}  // namespace vizo::core
