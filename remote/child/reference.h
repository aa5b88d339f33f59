// Publishing a file in a folder where others may have put a name first (/tmp is everyone's).
//
// Returns 0, or -1 with errno.
#pragma once

#include <sys/types.h>

#include "vizo/namespaces.h"

namespace vizo::remote {

// Puts text, and nothing else, into the file path with mode (whatever the umask): written
// into a new file of the same folder, made with O_EXCL|O_NOFOLLOW so that nothing already
// there is opened, then renamed over path. Whatever had the name before (a hard link to
// another file, a symbolic link, a FIFO) is replaced, never written through or followed;
// a reader never finds the file half written. Nothing is left behind when it fails.
int publishfile(const char* path, const char* text, mode_t mode);

}  // namespace vizo::remote
