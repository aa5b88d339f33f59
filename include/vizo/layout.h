// Keyboard layouts that the daemon applies itself to the keys of the mirror, and the
// conversion of typed characters to a console's character set.
#pragma once

#include <cstddef>
#include <cstdint>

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

// 1 when name is a shipped layout: a plain name ([A-Za-z0-9_-], not starting with '-')
// whose file is in layoutdir(). Async-signal-safe.
int shippedlayout(const char* name);

// Parses the text of a layout file. 0, or -1 with why filled ("line 7: ...").
int parselayout(const char* text, size_t length, Layout* out, char* why, size_t whySize);
// Reads and parses the shipped layout name. 0, or -1 with why filled.
int readlayout(const char* name, Layout* out, char* why, size_t whySize);

// The layout in force for the mirror's keys, shared by both threads. uselayout reads the
// shipped layout and puts it in force, or says why not and keeps the one in force.
// droplayout leaves the keys as the kernel's keymap gives them.
int uselayout(const char* name);
void droplayout();
// Copies the layout in force when it changed since generation known; returns the current
// generation (0: no layout in force; out untouched unless the generation moved).
uint64_t activelayout(Layout* out, uint64_t known);
// The kernel's keymap may have changed (a loader ran): the key lookup reads it afresh.
void kernelkeymapchanged();
uint64_t kernelkeymapgeneration();

// The bytes of character cp for the console: its UTF-8 on a Unicode console, else its
// byte in the console's 8-bit set (charset code as in records.h); at most 4, 0 when the
// set cannot hold it. Persian writers' fallbacks apply: Farsi yeh as Arabic yeh, keheh as
// kaf, Persian and Arabic-Indic digits as the set's digits.
int encodechar(uint32_t cp, int charset, int unicode, unsigned char* out);
