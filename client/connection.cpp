// The ORB side of vizoctl: the reference file, the calls and what their failures mean.
#include "connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <omniORB4/CORBA.h>
#include <omniORB4/IIOP.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "vizoctl.h"

namespace {

// The file name of the Unix-domain endpoint in a stringified reference, or "".
std::string unixendpoint(const char* ior) {
  std::string file;
  eachiiopprofile(ior, [&](const IIOP::ProfileBody& body) {
    for (CORBA::ULong j = 0; j < body.components.length(); ++j) {
      const IOP::TaggedComponent& c = body.components[j];
      if (c.tag != IOP::TAG_OMNIORB_UNIX_TRANS) continue;
      cdrEncapsulationStream data(c.component_data.get_buffer(), c.component_data.length(), 1);
      CORBA::String_var host = data.unmarshalRawString();
      CORBA::String_var name = data.unmarshalRawString();
      file = name.in();
      return true;
    }
    return false;
  });
  return file;
}

// A failed connection: is the daemon gone, or does its endpoint keep us out?
bool keptout(const char* ior) {
  std::string path = unixendpoint(ior);
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int r = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int error = errno;
  close(fd);
  return r != 0 && (error == EACCES || error == EPERM);
}

int refused() {
  std::fprintf(stderr, "vizoctl: the daemon refused the connection; it belongs to another user\n");
  return kExitRefused;
}

int report(const CORBA::SystemException& e, const char* iorPath, const char* ior) {
  if (CORBA::NO_PERMISSION::_downcast(&e) != nullptr) return refused();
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

bool eachiiopprofile(const std::string& ior,
                     const std::function<bool(const IIOP::ProfileBody&)>& visit) {
  if (ior.rfind("IOR:", 0) != 0 || ior.size() % 2 != 0) return false;
  std::vector<CORBA::Octet> bytes;
  for (size_t i = 4; i + 1 < ior.size(); i += 2)
    bytes.push_back(static_cast<CORBA::Octet>(std::stoi(ior.substr(i, 2), nullptr, 16)));
  try {
    cdrEncapsulationStream stream(bytes.data(), static_cast<CORBA::ULong>(bytes.size()), 1);
    IOP::IOR reference;
    reference <<= stream;
    for (CORBA::ULong i = 0; i < reference.profiles.length(); ++i) {
      if (reference.profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
      IIOP::ProfileBody body;
      IIOP::unmarshalProfile(reference.profiles[i], body);
      if (visit(body)) return true;
    }
  } catch (...) {
  }
  return false;
}

int runcalls(const char* iorPath, const std::vector<Call>& calls) {
  std::ifstream in(iorPath);
  if (!in) {
    int error = errno;
    if (error == EACCES || error == EPERM) {
      std::fprintf(stderr, "vizoctl: cannot read %s: %s\n", iorPath, std::strerror(error));
      return refused();
    }
    std::fprintf(stderr, "vizoctl: no reference file %s (%s); is vizo running?\n", iorPath,
                 std::strerror(error));
    return kExitNoReference;
  }
  std::stringstream content;
  content << in.rdbuf();
  std::string ior = content.str();

  int argc = 1;
  char name[] = "vizoctl";
  char* argv[] = {name, nullptr};
  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv, "omniORB4");
  int status = kExitOk;
  try {
    CORBA::Object_var object;
    try {
      object = orb->string_to_object(ior.c_str());
    } catch (const CORBA::SystemException&) {
    }
    Vizo_var vizo = Vizo::_unchecked_narrow(object);
    if (CORBA::is_nil(vizo)) {
      std::fprintf(stderr, "vizoctl: %s holds no usable reference (stale reference)\n", iorPath);
      status = kExitStale;
    }
    for (size_t i = 0; status == kExitOk && i < calls.size(); ++i) calls[i](vizo);
  } catch (const CORBA::SystemException& e) {
    status = report(e, iorPath, ior.c_str());
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "vizoctl: the call failed: %s\n", e._name());
    status = kExitFailed;
  }
  orb->destroy();
  return status;
}
