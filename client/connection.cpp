// The ORB side of vizoctl: the reference file, the calls and what their failures mean.
#include "connection.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <omniORB4/CORBA.h>
#include <omniORB4/IIOP.h>
#include <omniORB4/minorCode.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reference.h"
#include "vizoctl.h"

namespace vizo::client {

namespace {

// Finds the daemon's reference file, makes a CORBA object from it and runs the given calls on that
// object one after another, turning failures into a message and an exit status. runcalls is the
// way in; when a connection fails, the helpers look inside the reference for the daemon's
// Unix-domain socket, to tell a daemon that is gone from one that keeps this user out. This
// timeout is the state the functions share: setcalltimeout must run before runcalls, which reads
// it when it starts the ORB.
unsigned long callTimeoutMs = kDefaultTimeoutMs;

// eachiiopprofile does not test for -1, so it depends on referenceform to refuse other characters
// first.
int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The file name of the Unix-domain endpoint in a stringified reference, or "".
std::string unixendpoint(const char* ior) {
  std::string file;
  eachiiopprofile(ior, [&](const IIOP::ProfileBody& body) {
    for (CORBA::ULong j = 0; j < body.components.length(); ++j) {
      const IOP::TaggedComponent& c = body.components[j];
      if (c.tag != IOP::TAG_OMNIORB_UNIX_TRANS) continue;
      cdrEncapsulationStream data(c.component_data.get_buffer(), c.component_data.length(), 1);
      // The component holds the host and then the file name, so the host is read just to reach the
      // name.
      CORBA::String_var host = data.unmarshalRawString();
      CORBA::String_var name = data.unmarshalRawString();
      file = name.in();
      return true;
    }
    return false;
  });
  return file;
}

// Connects to a Unix-domain socket and hangs up at once: 0, or the error of the connect.
int tryconnect(const std::string& path) {
  sockaddr_un address{};
  // The path needs a closing zero byte, which the zeroed address supplies, so one that fills the
  // whole array is refused instead of cut.
  if (path.empty() || path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int r = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Saved before close, which may change errno.
  int error = r == 0 ? 0 : errno;
  close(fd);
  return error;
}

// A failed connection: is the daemon gone, or does its endpoint keep us out?
bool keptout(const char* ior) {
  std::string path = unixendpoint(ior);
  if (path.empty()) return false;
  // A permission error shows that access is denied; any other, such as ECONNREFUSED or ENOENT,
  // counts as a daemon that is gone.
  int error = tryconnect(path);
  return error == EACCES || error == EPERM;
}

int refused() {
  std::fprintf(stderr, "vizoctl: the daemon refused the connection; it belongs to another user\n");
  return kExitRefused;
}

bool timedout(const CORBA::SystemException& e) {
  if (CORBA::TIMEOUT::_downcast(&e) != nullptr) return true;
  // omniORB can report a call that ran out of time as TRANSIENT, so the minor code is needed to
  // tell it from a failed connection.
  return CORBA::TRANSIENT::_downcast(&e) != nullptr && e.minor() == omni::TRANSIENT_CallTimedout;
}

int report(const CORBA::SystemException& e, const char* iorPath, const char* ior) {
  if (CORBA::NO_PERMISSION::_downcast(&e) != nullptr) return refused();
  // Must come before the TRANSIENT test below, which would call a slow daemon gone.
  if (timedout(e)) {
    std::fprintf(stderr, "vizoctl: the daemon did not answer within %g s (--timeout)\n",
                 static_cast<double>(callTimeoutMs) / 1000.0);
    return kExitTimeout;
  }
  if (CORBA::TRANSIENT::_downcast(&e) != nullptr || CORBA::COMM_FAILURE::_downcast(&e) != nullptr ||
      CORBA::OBJECT_NOT_EXIST::_downcast(&e) != nullptr) {
    if (keptout(ior)) return refused();
    std::fprintf(stderr, "vizoctl: the daemon named in %s is gone (stale reference)\n", iorPath);
    return kExitStale;
  }
  std::fprintf(stderr, "vizoctl: the call failed: %s\n", e._name());
  return kExitFailed;
}

}  // namespace

std::string unreachablereason(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    std::string socketPath = folder + "/control";
    // A socket that accepts although no reference file was found shows a running daemon. The first
    // folder that answers ends the search.
    if (tryconnect(socketPath) == 0)
      return "a vizo of yours listens on " + socketPath +
             " but could not write its reference, so it cannot be reached (its start-up "
             "messages say why)";
  }
  return "";
}

bool eachiiopprofile(const std::string& ior,
                     const std::function<bool(const IIOP::ProfileBody&)>& visit) {
  if (!referenceform(ior)) return false;
  std::vector<CORBA::Octet> bytes;
  // Skips the four characters of 'IOR:', then takes two digits an octet: '4a' gives 4 * 16 + 10 =
  // 74.
  for (size_t i = 4; i + 1 < ior.size(); i += 2)
    bytes.push_back(static_cast<CORBA::Octet>(hexdigit(ior[i]) * 16 + hexdigit(ior[i + 1])));
  try {
    cdrEncapsulationStream stream(bytes.data(), static_cast<CORBA::ULong>(bytes.size()), 1);
    IOP::IOR reference;
    reference <<= stream;
    for (CORBA::ULong i = 0; i < reference.profiles.length(); ++i) {
      if (reference.profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
      IIOP::ProfileBody body;
      IIOP::unmarshalProfile(reference.profiles[i], body);
      // True from visit ends the walk. False at the end covers the rest: no profile accepted, or
      // an exception while decoding or in visit.
      if (visit(body)) return true;
    }
  } catch (...) {
  }
  return false;
}

void setcalltimeout(unsigned long milliseconds) {
  callTimeoutMs = milliseconds;
}

int runcalls(const char* iorPath, const std::vector<Call>& calls) {
  const uid_t uid = getuid();
  std::vector<std::string> candidates;
  if (iorPath != nullptr)
    candidates.push_back(iorPath);
  else
    candidates = referencecandidates(uid, std::getenv("XDG_RUNTIME_DIR"));
  std::string ior;
  std::string path;
  int found = kExitNoReference;
  for (const std::string& candidate : candidates) {
    path = candidate;
    // Only kExitNoReference leads to the next place; any other result ends the search, so a file
    // that is refused is not silently passed over. path keeps its name for the messages.
    found = readreference(candidate.c_str(), uid, &ior, stderr);
    if (found != kExitNoReference) break;
  }
  if (found == kExitNoReference) {
    // Only the default places are the daemon's: a file named by hand says nothing of it.
    std::string reason = iorPath == nullptr
                             ? unreachablereason(socketfolders(uid, std::getenv("XDG_RUNTIME_DIR")))
                             : "";
    std::fprintf(stderr, "vizoctl: no reference file %s (%s); %s\n",
                 sentence(candidates, " or ").c_str(), std::strerror(ENOENT),
                 reason.empty() ? "is vizo running?" : reason.c_str());
    return kExitNoReference;
  }
  if (found == kExitRefused) return refused();
  if (found != 0) return found;
  iorPath = path.c_str();

  // The ORB's own limits: a daemon that accepts and never answers must not hold us.
  std::string timeout = std::to_string(callTimeoutMs);
  const char* options[][2] = {{"clientCallTimeOutPeriod", timeout.c_str()},
                              {"clientConnectTimeOutPeriod", timeout.c_str()},
                              {nullptr, nullptr}};
  int argc = 1;
  char name[] = "vizoctl";
  char* argv[] = {name, nullptr};
  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv, "omniORB4", options);
  int status = kExitOk;
  try {
    CORBA::Object_var object;
    try {
      // An exception leaves object nil, so the nil test below reports that case as well.
      object = orb->string_to_object(ior.c_str());
    } catch (const CORBA::SystemException&) {
    }
    // An unchecked narrow does not ask the daemon for its type, so the first contact is the first
    // call that uses the reference.
    Vizo_var vizo = Vizo::_unchecked_narrow(object);
    if (CORBA::is_nil(vizo)) {
      std::fprintf(stderr, "vizoctl: %s holds garbage, not a reference\n", iorPath);
      status = kExitFailed;
    }
    // The first exception ends the loop; calls already made are not undone.
    for (size_t i = 0; status == kExitOk && i < calls.size(); ++i) calls[i](vizo);
  } catch (const CallFailed& failed) {
    if (!failed.message.empty()) std::fprintf(stderr, "%s\n", failed.message.c_str());
    status = failed.status;
  } catch (const CORBA::SystemException& e) {
    status = report(e, iorPath, ior.c_str());
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "vizoctl: the call failed: %s\n", e._name());
    status = kExitFailed;
  }
  // object and vizo belong to the try block, so they are released before the ORB is destroyed.
  orb->destroy();
  return status;
}

}  // namespace vizo::client
