// The sizes, limits and fixed names the daemon's layers share.
#pragma once

#include "vizo/namespaces.h"
#include "vizo/protocol.h"

namespace vizo {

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
// Where the daemons hold their locks (the user's one daemon, each own VT): only root may
// write there.
inline constexpr const char* kLockFolder = "/run/vizo";
// Where the daemon asks users to report what it cannot handle.
inline constexpr const char* kContactAddress = "the Vizo issue tracker";

// A descriptor that is not open.
inline constexpr int kNotOpen = -1;

}  // namespace vizo
