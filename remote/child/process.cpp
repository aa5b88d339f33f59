// The remote control's process: the ORB, with the single Vizo object, from its set-up until
// the privileged process ends. Made before the ORB starts, with every user and group id the
// user's and no way back, so that a fault in the ORB that a client can reach gives that
// client nothing it did not have. The servant hands each request to the privileged process
// as one call over the channel, and ends when its channel hangs up.
//
// POA: omniORB's root POA assigns its own object ids, so the object lives in a child of
// the root POA with user-assigned ids and the main-thread model. That model makes omniORB
// hand every upcall to the one thread that called setMainThread() and runs the ORB: requests
// are served one at a time, in the order they are taken up, and a call that runs the keymap
// loader or switches VTs holds up the ones behind it. The INS POA would keep the object key
// at exactly the ten octets of the id, but it dispatches on omniORB's worker threads, one
// per connection, so two clients' requests would overlap.
//
// Reach: the ORB listens only on its private socket (folder.cpp) unless root names
// endpoints (options.cpp). Its threads are a small pool, and connections beyond a bound are
// turned away at once, so that idle clients cannot use up the descriptors of the process.
#include "process.h"

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <omniORB4/CORBA.h>
#include <omniORB4/omniInterceptors.h>
#include <omnithread.h>
#include <pthread.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "child.h"
#include "vizo/messages.h"

namespace vizo::remote {

namespace {

// The object's id in its POA, which ends the object key of every reference. A client may
// build a corbaloc from it rather than read the reference file, so these ten octets (the
// NUL is the tenth) stay as they are, whatever they spell.
constexpr char kVizoObjectId[] = "MyVizoLib";
static_assert(sizeof kVizoObjectId == 10);

// Clients connected at once: a thread each (omniORB's thread per connection), and a
// descriptor each; more are hung up on as they are accepted, and idle ones after a while.
constexpr int kMaxConnections = 16;
constexpr char kServerThreads[] = "4";  // the pool, used only past the per-connection limit
constexpr char kIdleSeconds[] = "20";
// How long the ORB has to finish its replies once the privileged process has ended.
constexpr unsigned kShutdownSeconds = 2;

// Connections open now: the process's sockets but the listening one and the channel. An
// accept that cannot count (no descriptor left) counts as one too many.
int openconnections() {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return kMaxConnections + 1;
  int sockets = 0;
  char target[64];
  while (dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    ssize_t n = readlinkat(dirfd(fds), entry->d_name, target, sizeof target - 1);
    if (n > 0 && std::strncmp(target, "socket:", 7) == 0) ++sockets;
  }
  closedir(fds);
  return sockets - 2;
}

CORBA::Boolean onaccept(omni::omniInterceptors::serverAcceptConnection_T::info_T& info) {
  if (openconnections() > kMaxConnections) {
    info.reject = 1;
    info.why = "too many connections";
  }
  return 1;
}

// Until the other end of fd has gone.
void awaitend(int fd) {
  for (;;) {
    pollfd p{fd, 0, 0};
    const int r = ::poll(&p, 1, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
  }
}

// The child's watcher: once the privileged process has ended, no new client finds the
// socket, and the ORB ends after the replies it is sending, within a bound.
void* watcher(void* arg) {
  RemoteChild& c = *static_cast<RemoteChild*>(arg);
  awaitend(c.channelFd);
  removefolder(c);
  omni_thread::create_dummy();
  c.orb->shutdown(false);
  sleep(kShutdownSeconds);
  _exit(0);
}

// Steps that the ORB can fail with an exception; the caller reports it.
void serve(RemoteChild& c) {
  const bool restrict = restricted();
  const bool ownEndpoint = restrict || !userendpoints(c);
  c.socketFolder = socketfolder(c, ownEndpoint ? "remote control is off" : "no private reference");
  const std::string socket = c.socketFolder + "/" + kSocketName;
  if (restrict) allowonly(c, socket.c_str());
  if (ownEndpoint && c.socketFolder.empty()) return;
  const std::string endpoint = "giop:unix:" + socket;
  const char* options[][2] = {{"unixTransportPermission", "600"},
                              {"endPoint", endpoint.c_str()},
                              {"threadPerConnectionPolicy", "1"},
                              {"maxServerThreadPoolSize", kServerThreads},
                              {"maxServerThreadPerConnection", "1"},
                              {"inConScanPeriod", kIdleSeconds},
                              {"idleThreadTimeout", "2"},  // threads of closed connections
                              {nullptr, nullptr}};
  if (!ownEndpoint) {  // the command line's endpoints replace the private one
    for (int i = 1; options[i][0] != nullptr; ++i) {
      options[i][0] = options[i + 1][0];
      options[i][1] = options[i + 1][1];
    }
  }

  c.orb = CORBA::ORB_init(c.argc, c.argv, "omniORB4", options);
  CORBA::ORB_ptr orb = c.orb;
  omniORB::getInterceptors()->serverAcceptConnection.add(onaccept);
  // setMainThread() needs an omni_thread: the process's first thread has one already.
  if (omni_thread::self() == nullptr) omni_thread::create_dummy();
  omniORB::setMainThread();

  CORBA::Object_var rootObject = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var root = PortableServer::POA::_narrow(rootObject);
  PortableServer::POAManager_var manager = root->the_POAManager();
  manager->activate();

  CORBA::PolicyList policies;
  policies.length(2);
  policies[0] = root->create_id_assignment_policy(PortableServer::USER_ID);
  policies[1] = root->create_thread_policy(PortableServer::MAIN_THREAD_MODEL);
  PortableServer::POA_var poa = root->create_POA("Vizo", manager, policies);
  for (CORBA::ULong i = 0; i < policies.length(); ++i) policies[i]->destroy();

  VizoServant& servant = c.servant;
  servant.setpoa(poa);
  PortableServer::ObjectId id;
  id.length(sizeof kVizoObjectId);
  for (CORBA::ULong i = 0; i < sizeof kVizoObjectId; ++i)
    id[i] = static_cast<CORBA::Octet>(kVizoObjectId[i]);
  poa->activate_object_with_id(id, &servant);

  CORBA::Object_var object = poa->servant_to_reference(&servant);
  c.objectReference = Vizo::_narrow(object);
  Vizo_ptr objectReference = c.objectReference;
  if (CORBA::is_nil(objectReference)) {
    sayout("Cannot get objref\n");
    std::fflush(stdout);
  }
  CORBA::String_var text = orb->object_to_string(objectReference);
  publishreferences(c, text.in());
  pthread_t thread;
  if (pthread_create(&thread, nullptr, watcher, &c) == 0) pthread_detach(thread);
  orb->run();
}

}  // namespace

int orbprocess(int fd, void* arg) {
  RemoteChild& c = *new RemoteChild(*static_cast<const ServerSettings*>(arg), fd);
  try {
    serve(c);
  } catch (const CORBA::SystemException& e) {
    sayerr("vizo: remote control failed: %s; remote control is off\n", e._name());
  } catch (const CORBA::Exception& e) {
    sayerr("vizo: remote control failed: %s; remote control is off\n", e._name());
  }
  // Without its ORB, or with it shut down: the process ends with the privileged one.
  awaitend(fd);
  removefolder(c);
  close(fd);
  return 0;
}

}  // namespace vizo::remote
