// The remote control's process, as start-up forks it: the one thing of it the privileged
// side names.
#pragma once

#include "vizo/namespaces.h"

namespace vizo::remote {

// The body of the remote control's process (Device::startchild's): the ORB, serving the
// Vizo object over the channel fd, until the privileged process ends. arg: the context's
// ServerSettings, as copied at the fork. Its exit status: 0.
int orbprocess(int fd, void* arg);

}  // namespace vizo::remote
