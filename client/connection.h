// Reaching the daemon through its reference file.
#pragma once

#include <omniORB4/CORBA.h>
#include <omniORB4/IIOP.h>
#include <vizo.hh>

#include <functional>
#include <string>
#include <vector>
#include "vizo/namespaces.h"

namespace vizo::client {

using Call = std::function<void(Vizo_ptr)>;

// Thrown by a call that cannot go on: runcalls says message (when there is one) and stops
// with status.
struct CallFailed {
  int status;
  std::string message;
};

inline constexpr unsigned long kDefaultTimeoutMs = 10000;

// The longest a connection or a call may take; 0 waits for ever.
void setcalltimeout(unsigned long milliseconds);

// Reads the reference from iorPath, or when it is null from the first of the default
// places that holds one, and makes the calls in order, stopping at the first failure (an
// exception of the ORB's, or CallFailed).
// Returns an exit status of vizoctl.h and says what went wrong on stderr.
int runcalls(const char* iorPath, const std::vector<Call>& calls);

// Why a daemon of ours cannot be reached when its reference file is missing, from what
// is in the folders of its socket (socketfolders): a daemon listens there that could not
// write its reference. "" when nothing says.
std::string unreachablereason(const std::vector<std::string>& folders);

// Hands each IIOP profile of a stringified reference to visit until it returns true.
// Returns whether one did; false as well for text that is not a reference.
bool eachiiopprofile(const std::string& ior,
                     const std::function<bool(const IIOP::ProfileBody&)>& visit);

}  // namespace vizo::client
