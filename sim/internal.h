// What the simulated console's files share.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vizo::dev {

// The calling thread's effective uid, valid while serial matches the sim's.
struct ThreadIds {
  unsigned serial = 0;
  uid_t euid = 0;
  bool locked = false;     // a child's: every id the real user's for good
  bool ttyConfig = false;  // the guardian's: CAP_SYS_TTY_CONFIG
};
// Defined beside the pthread_create that hands it on (threads.cpp): each sim that reads it
// links that in.
extern thread_local ThreadIds threadIds;

// Font data per character: 32 rows of one byte per 8 columns of width (the kernel's stride).
inline size_t fontstride(unsigned width) {
  return 32u * ((width + 7u) / 8u);
}

}  // namespace vizo::dev
