// vizoctl start: the daemon started in the background when none answers.
#pragma once

#include <string>
#include <vector>
#include "vizo/namespaces.h"

namespace vizo::client {

// Where start looks for the profile when none is given: $XDG_CONFIG_HOME/vizo/profile,
// else ~/.config/vizo/profile; "" without either variable.
std::string defaultprofile();

// The folder of the started daemon's messages (vizo.log): $XDG_STATE_HOME/vizo, else
// ~/.local/state/vizo; "" without either variable.
std::string logfolder();

// Where start looks for the daemon, in this order: $VIZO_DAEMON alone when it is set (as
// daemonEnv); else vizo in the folder of vizoctl itself (self, its absolute path), the
// installed daemon, and vizo in each absolute folder of PATH (pathEnv). Each place once.
std::vector<std::string> daemoncandidates(const char* daemonEnv, const std::string& self,
                                          const char* pathEnv);
// The first of them that is an executable regular file, or "".
std::string finddaemon(const std::vector<std::string>& candidates);

// One getStatus call, silent: an exit status of vizoctl.h.
int probedaemon(const char* iorPath);

// Does nothing when a daemon answers at iorPath (null: the default places). Otherwise
// starts the first daemon finddaemon finds (naming each place it looked when there is
// none), in a session of its own with its output in logfolder()/vizo.log, and waits up to
// waitSeconds until it answers. A daemon that ends, says its remote control is off, or
// does not answer in time is reported with its messages (and stopped). Returns an exit
// status of vizoctl.h.
int ensuredaemon(const char* iorPath, int waitSeconds);

}  // namespace vizo::client
