// The records shared between the daemon's subsystems, and their single instances.
#pragma once

#include <atomic>
#include <cstdint>

#include "vizo/protocol.h"

inline constexpr int kMaxConsoles = kMaxVt;  // one record a VT at most
inline constexpr int kRefreshEvery = 6;      // ticks between full refreshes
inline constexpr int kKeyWaitUsec = 20000;   // key poll of one tick
inline constexpr int kNoKey = 256;
inline constexpr int kMaxColumns = 255;  // what the screen-memory header can say
// The widest line mirrored; the size of a wider screen comes from the terminal, and such a
// screen is refused as too wide.
inline constexpr int kMaxCells = 1024;
inline constexpr int kLineBufferSize = 2 * kMaxCells;    // 2048 bytes
inline constexpr int kMaxLineBytes = 2 * kMaxCells + 1;  // reorder and swap refuse this and more

inline constexpr const char* kLoaderPath = "/bin/loadkeys";
// Where the daemon asks users to report what it cannot handle.
inline constexpr const char* kContactAddress = "the Vizo issue tracker";

// Byte k of the entry of code c is the glyph shown for form k:
// 0 isolated, 1 final, 2 medial, 3 initial. 0 means no glyph for that form.
struct GlyphMap {
  uint8_t entries[256][4];
};

inline constexpr int kNotOpen = -1;

// What the mirror loop shares with the server thread and the signal handlers: atomics only,
// since the stop signals and the fault clean-up read and write them in a handler.
struct MirrorState {
  std::atomic<int> stopRequested{0};
  std::atomic<int> pendingSignal{0};  // set by the stop signals, acted on by the loop
  // The own VT and the user console as the loop last set them in the console table, and
  // the own VT's terminal: copies for the fault clean-up, which takes no lock.
  std::atomic<int> ownVt{-1};
  std::atomic<int> userVt{0};
  std::atomic<int> ownTty{kNotOpen};
  // The mirror loop's wake-up descriptor while it waits on notifications, else kNotOpen:
  // the stop signals, Terminate and every change of settings or the table wake it.
  std::atomic<int> wakeFd{kNotOpen};
};

struct LineCursor {
  int holdsCursor = 0;
  int cursorColumn = 0;
  int mappedColumn = 0;
};
