// vizoctl start: the daemon started in the background when none answers.
#pragma once

#include <string>
#include "vizo/namespaces.h"

namespace vizo::client {

// Where start looks for the profile when none is given: $XDG_CONFIG_HOME/vizo/profile,
// else ~/.config/vizo/profile; "" without either variable.
std::string defaultprofile();

// The folder of the started daemon's messages (vizo.log): $XDG_STATE_HOME/vizo, else
// ~/.local/state/vizo; "" without either variable.
std::string logfolder();

// One getStatus call, silent: an exit status of vizoctl.h.
int probedaemon(const char* iorPath);

// Does nothing when a daemon answers at iorPath (null: the default places). Otherwise
// starts $VIZO_DAEMON, else the installed daemon, in a session of its own with its output
// in logfolder()/vizo.log, and waits up to waitSeconds until it answers. A daemon that
// ends, says its remote control is off, or does not answer in time is reported with its
// messages (and stopped). Returns an exit status of vizoctl.h.
int ensuredaemon(const char* iorPath, int waitSeconds);

}  // namespace vizo::client
