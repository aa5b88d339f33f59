// Inside the remote control's process: its own state and the steps of its set-up, in the
// files of this folder. It runs with every user and group id the user's, with no way back;
// what it knows of the privileged process is the channel alone.
//
// Returns: 0, or -1 after saying why; a yes/no answer (a reference written, an option
// allowed) is a bool.
#pragma once

#include <sys/types.h>

#include <omniORB4/CORBA.h>
#include <string>

#include "servant.h"
#include "vizo/context.h"
#include "vizo/namespaces.h"

namespace vizo::remote {

inline constexpr char kSocketName[] = "control";

// The remote control's process's own state, made at its start from the settings it was
// forked with (the context's ServerSettings, which startserver filled) and kept, never
// released, for the life of that process: the ORB holds the servant to the end.
struct RemoteChild {
  RemoteChild(const ServerSettings& s, int fd)
      : argc(s.argc),
        argv(s.argv),
        referencePath(s.referencePath != nullptr ? s.referencePath : kReferenceFile),
        endpointDir(s.endpointDir),
        channelFd(fd),
        servant(fd) {}
  int argc;     // trimmed by allowonly before the ORB sees them
  char** argv;  // the child's copy of the command line
  const char* referencePath;
  const char* endpointDir;  // none: $XDG_RUNTIME_DIR/vizo, or a folder of its own in /tmp
  int channelFd;
  CORBA::ORB_ptr orb = CORBA::ORB::_nil();
  Vizo_ptr objectReference = Vizo::_nil();
  std::string socketFolder;  // what the child made, removed when it ends
  bool madeFolder = false;
  VizoServant servant;
};

// --- The option policy (options.cpp).

// A set-user-id run by an ordinary user: the ORB's reach is not the user's to choose.
bool restricted();
// Keeps of the command line the program's name and omniORB's trace options, saying what
// goes; takes every ORB setting out of the environment, and points the ORB at an empty
// configuration. socket: the private one, for the messages. Runs before the ORB starts,
// while no other thread runs.
void allowonly(RemoteChild& c, const char* socket);
// Whether the command line (root's, or a daemon's that is not set-user-id) names endpoints
// of its own; warns about those other users or hosts may reach.
bool userendpoints(const RemoteChild& c);

// --- The folder and the references (folder.cpp).

// The folder of the socket and of a private copy of the reference: the one a test names,
// $XDG_RUNTIME_DIR/vizo when that variable names a private folder of the user's, else a
// new one in /tmp whose name nobody can guess. "" after saying why there is none.
// what: what is lost when it fails, for the messages.
std::string socketfolder(RemoteChild& c, const char* what);
// Writes the reference text: the private copies first, so that a client that finds the
// shared file finds them up to date, then the shared file.
void publishreferences(const RemoteChild& c, const char* text);
// What the child leaves: nothing of its folder but what it found there.
void removefolder(const RemoteChild& c);

}  // namespace vizo::remote
