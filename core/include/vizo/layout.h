// The keyboard layouts of xkb-data that the daemon applies itself to the keys of the mirror,
// by name: which names are layouts, and the one in force.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "vizo/namespaces.h"
#include "vizo/protocol.h"

namespace vizo::core {

// "name" or "name(variant)": a symbols file of xkb-data and one of its sections.
inline constexpr int kLayoutPartMax = 31;
inline constexpr int kVariantPartMax = 63;
inline constexpr int kLayoutNameSize = kLayoutPartMax + kVariantPartMax + 3;  // with ( ) and NUL

struct LayoutName {
  char layout[kLayoutPartMax + 1] = {};
  char variant[kVariantPartMax + 1] = {};  // "": the layout's default
};

// xkb-data's folder (fixed at build time; tests may point it elsewhere; nullptr restores the
// built-in one). The daemon reads nothing of xkb-data from anywhere else.
const char* xkbdir();
void setxkbdir(const char* dir);

// Whether text is a layout name in the strict form: a layout of lower-case letters, digits
// and '_' beginning with a letter, then optionally a variant in parentheses of letters,
// digits, '_' and '-' not beginning with '-', each within its limit. Fills out when it is.
// Async-signal-safe.
bool parselayoutname(const char* text, LayoutName* out);

// Whether text names a layout (and variant) that xkb-data lists in its rules' list
// (rules/evdev.lst), read with the calling thread's ids. A name that is not is a keymap for
// the loader. Not async-signal-safe.
bool xkblayout(const char* text);
// The same judged by the form and the symbols file alone, for the fault clean-up.
// Async-signal-safe.
bool xkblayoutsignalsafe(const char* text);

// The layout in force for the mirror's keys and the loader failures already reported: shared
// by both threads, owned by the console table. The keyboard compiles the layout on the
// mirror thread, which alone touches libxkbcommon's objects.
class KeymapState {
 public:
  // Puts the layout name in force (checked by the caller with xkblayout).
  void uselayout(const char* name);
  void droplayout();  // the keys as the kernel's keymap gives them
  // Copies the name in force into out when it changed since generation known; returns the
  // current generation (0: no layout in force; out untouched unless the generation moved).
  uint64_t activelayout(char (&out)[kLayoutNameSize], uint64_t known) const;
  // The kernel's keymap may have changed (a loader ran): what the keys read of it (the
  // function keys' strings) is read afresh.
  void kernelkeymapchanged() { keymapGeneration_.fetch_add(1); }
  uint64_t kernelkeymapgeneration() const { return keymapGeneration_.load(); }
  // A failing name is reported once, not on every toggle; a later success forgets it.
  // true the first time.
  bool reportonce(const char* name);
  void forgetreport(const char* name);

 private:
  static constexpr int kReportedNames = 16;
  mutable std::mutex lock_;  // guards inForce_ and its generations
  char inForce_[kLayoutNameSize] = {};
  uint64_t inForceGeneration_ = 0;  // 0: none in force
  uint64_t nextGeneration_ = 1;
  std::atomic<uint64_t> keymapGeneration_{1};
  std::mutex reportedLock_;
  char reportedNames_[kReportedNames][kNameSize] = {};
  int reportedNext_ = 0;
};

}  // namespace vizo::core
