// The remote control: a process of its own that publishes the single Vizo object and serves
// its requests, and the server thread of the privileged process that applies them.
//
// Two processes: the ORB, its threads and the reference files live in a child whose every
// user and group id is the user's, with no way back, made before the ORB starts; a fault in
// the ORB that a client can reach gives that client nothing it did not have. The child
// hands each request to the privileged process as one fixed-size call over a socketpair
// (channel.h); the server thread there checks it and applies it to the console table, one
// at a time, in the order they come. Each side ends when the other does: the child when
// its channel hangs up, the daemon (cleanly, through the mirror loop's stop) when the child
// has ended.
//
// POA: omniORB's root POA assigns its own object ids, so the object lives in a child of
// the root POA with user-assigned ids and the main-thread model. That model makes omniORB
// hand every upcall to the one thread that called setMainThread() and runs the ORB: requests
// are served one at a time, in the order they are taken up, and a call that runs the keymap
// loader or switches VTs holds up the ones behind it. The INS POA would keep the object key
// at exactly the ten octets of the id, but it dispatches on omniORB's worker threads, one
// per connection, so two clients' requests would overlap.
//
// Reach: the ORB listens only on a Unix socket in a folder that only the user can have made:
// $XDG_RUNTIME_DIR/vizo when that is the user's and private, else one with a name nobody can
// guess (mkdtemp: /tmp/vizo-UID-XXXXXX). A set-user-id daemon run by an ordinary user takes nothing
// from its command line but omniORB's trace options and no ORB setting from its environment or a
// configuration file: its configuration is the daemon's alone. Run by root (or not
// set-user-id), it takes an endpoint and warns. The ORB's threads are a small pool, and
// connections beyond a bound are turned away at once, so that idle clients cannot use up
// the descriptors of the process.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <omniORB4/CORBA.h>
#include <omniORB4/omniInterceptors.h>
#include <omnithread.h>
#include <pthread.h>
#include <strings.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "channel.h"
#include "device/device.h"
#include "reference.h"
#include "servant.h"
#include "vizo/constants.h"
#include "vizo/context.h"
#include "vizo/core.h"
#include "vizo/messages.h"
#include "vizo/remote.h"

namespace vizo::remote {

namespace {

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

constexpr char kSocketName[] = "control";
constexpr char kRuntimeFolder[] = "vizo";
constexpr char kObjectId[] = "MyVizoLib";  // with its NUL: ten octets
// Clients connected at once: a thread each (omniORB's thread per connection), and a
// descriptor each; more are hung up on as they are accepted, and idle ones after a while.
constexpr int kMaxConnections = 16;
constexpr char kServerThreads[] = "4";  // the pool, used only past the per-connection limit
constexpr char kIdleSeconds[] = "20";
constexpr mode_t kSharedReferenceMode = 0644;
// How long the ORB has to finish its replies once the privileged process has ended.
constexpr unsigned kShutdownSeconds = 2;
constexpr mode_t kPrivateMode = 0600;

// A set-user-id run by an ordinary user: the ORB's reach is not the user's to choose.
bool restricted() {
  return realuid() != 0 && realuid() != privuid();
}

// omniORB's options that only trace: what they write goes to the user's terminal or to a
// file the child, with the user's ids alone, may write. value: what the option's value
// must be ("0|1", "level", "file").
struct TraceOption {
  const char* name;
  const char* value;
};
constexpr TraceOption kTraceOptions[] = {
    {"-ORBtraceLevel", "level"},     {"-ORBtraceExceptions", "0|1"},
    {"-ORBtraceInvocations", "0|1"}, {"-ORBtraceInvocationReturns", "0|1"},
    {"-ORBtraceThreadId", "0|1"},    {"-ORBtraceTime", "0|1"},
    {"-ORBtraceFile", "file"},
};

bool tracevalue(const char* kind, const char* value) {
  if (value == nullptr || value[0] == '\0') return false;
  if (std::strcmp(kind, "file") == 0) return true;
  if (std::strcmp(kind, "0|1") == 0)
    return std::strcmp(value, "0") == 0 || std::strcmp(value, "1") == 0;
  char* end = nullptr;
  const long level = std::strtol(value, &end, 10);
  return *end == '\0' && level >= 0 && level <= 99;
}

// Keeps of the command line the program's name and the trace options, saying what goes;
// takes every ORB setting out of the environment, and points the ORB at an empty
// configuration. Runs in the child before the ORB starts, while no other thread runs.
void allowonly(RemoteChild& c, const char* socket) {
  int kept = 1;
  for (int i = 1; i < c.argc; ++i) {
    const char* arg = c.argv[i];
    const char* value = i + 1 < c.argc ? c.argv[i + 1] : nullptr;
    const TraceOption* trace = nullptr;
    for (const TraceOption& t : kTraceOptions)
      if (arg != nullptr && std::strcmp(arg, t.name) == 0) trace = &t;
    if (trace != nullptr && tracevalue(trace->value, value)) {
      c.argv[kept++] = c.argv[i];
      c.argv[kept++] = c.argv[++i];
      continue;
    }
    const bool paired = arg != nullptr && std::strncmp(arg, "-ORB", 4) == 0 && value != nullptr &&
                        std::strncmp(value, "-ORB", 4) != 0;
    sayerr(
        "vizo: refusing %s%s%s: run set-user-id by a user, the daemon takes only omniORB's "
        "trace options and listens only on its private socket %s\n",
        printablename(arg).c_str(), paired ? " " : "", printablename(paired ? value : "").c_str(),
        printablename(socket).c_str());
    if (paired) ++i;
  }
  c.argv[kept] = nullptr;
  c.argc = kept;
  // The ORB also reads ORBname=value variables and the file that OMNIORB_CONFIG names.
  for (bool again = true; again;) {
    again = false;
    for (char** e = environ; *e != nullptr; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq == nullptr) continue;
      std::string name(*e, static_cast<size_t>(eq - *e));
      if (name.rfind("ORB", 0) != 0 && name.rfind("OMNIORB", 0) != 0) continue;
      sayerr(
          "vizo: ignoring %s from the environment: run set-user-id by a user, the daemon "
          "takes its ORB settings from nobody\n",
          printablename(name).c_str());
      unsetenv(name.c_str());
      again = true;  // environ has changed under us
      break;
    }
  }
  setenv("OMNIORB_CONFIG", "/dev/null", 1);
}

bool islistenoption(const char* arg) {
  return std::strcmp(arg, "-ORBendPoint") == 0 || std::strcmp(arg, "-ORBendPointNoPublish") == 0;
}

// giop:unix:..., or giop:tcp:/giop:ssl: with a loopback host.
bool islocalendpoint(const char* uri) {
  if (std::strncmp(uri, "giop:unix:", 10) == 0) return true;
  const char* host = nullptr;
  if (std::strncmp(uri, "giop:tcp:", 9) == 0 || std::strncmp(uri, "giop:ssl:", 9) == 0)
    host = uri + 9;
  if (host == nullptr) return false;
  if (std::strncmp(host, "127.", 4) == 0) return true;
  if (std::strncmp(host, "localhost:", 10) == 0) return true;
  if (std::strncmp(host, "[::1]:", 6) == 0) return true;
  return false;
}

// Scans the command line for endpoints given by root; warns about reachable ones.
bool userendpoints(const RemoteChild& c) {
  bool found = false;
  for (int i = 1; i + 1 < c.argc; ++i) {
    if (c.argv[i] == nullptr || !islistenoption(c.argv[i])) continue;
    found = true;
    const char* uri = c.argv[i + 1];
    if (uri == nullptr || std::strncmp(uri, "giop:unix:", 10) == 0) continue;
    if (!islocalendpoint(uri))
      sayerr("vizo: remote control listens on %s, which other hosts may reach\n",
             printablename(uri).c_str());
    else
      sayerr(
          "vizo: remote control listens on %s, which every local user may reach: any "
          "of them can stop the daemon, change its consoles and have it load keymaps\n",
          printablename(uri).c_str());
  }
  return found;
}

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

// A folder for the private copy of the reference: a real folder of the user's that
// nobody else may read or write.
bool privateruntimedir(const char* dir) {
  if (dir == nullptr || dir[0] != '/') return false;
  struct stat st {};
  return lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == realuid() &&
         (st.st_mode & 077) == 0;
}

// Makes the endpoint's directory, or checks the one that is there: a real directory
// (not a symbolic link) of the invoking user with mode 0700. omniORB itself would use a
// directory of any owner and mode.
// what: what is lost when it fails, for the messages.
int privatedirectory(RemoteChild& c, const char* dir, const char* what) {
  uid_t uid = realuid();
  if (mkdir(dir, 0700) == 0) {
    c.madeFolder = true;
  } else if (errno != EEXIST) {
    sayerr("vizo: cannot make %s: %s; %s\n", printablename(dir).c_str(), std::strerror(errno),
           what);
    return -1;
  }
  // Whose it is needs no descriptor; then the open, whose failure (out of descriptors)
  // is its own, and the same check again on what was opened.
  struct stat st;
  if (lstat(dir, &st) != 0) {
    sayerr("vizo: cannot examine %s: %s; %s\n", printablename(dir).c_str(), std::strerror(errno),
           what);
    return -1;
  }
  bool ours = S_ISDIR(st.st_mode) && st.st_uid == uid;
  int fd = ours ? open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (ours && fd < 0 && errno != ELOOP && errno != ENOTDIR) {
    sayerr("vizo: cannot open %s: %s; %s\n", printablename(dir).c_str(), std::strerror(errno),
           what);
    return -1;
  }
  if (fd >= 0 && fstat(fd, &st) != 0) {
    sayerr("vizo: cannot examine %s: %s; %s\n", printablename(dir).c_str(), std::strerror(errno),
           what);
    close(fd);
    return -1;
  }
  if (fd < 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
    sayerr("vizo: %s is not a directory of yours; %s\n", printablename(dir).c_str(), what);
    if (fd >= 0) close(fd);
    return -1;
  }
  if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
    sayerr("vizo: cannot make %s private: %s; %s\n", printablename(dir).c_str(),
           std::strerror(errno), what);
    close(fd);
    return -1;
  }
  close(fd);
  return 0;
}

// The folder of the socket and of a private copy of the reference: the one a test names,
// $XDG_RUNTIME_DIR/vizo when that variable names a private folder of the user's, else a
// new one in /tmp whose name nobody can guess, so that nobody can make it first. "" after
// saying why there is none.
std::string socketfolder(RemoteChild& c, const char* what) {
  std::string dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (c.endpointDir != nullptr) {
    dir = c.endpointDir;
  } else if (privateruntimedir(runtime)) {
    dir = std::string(runtime) + "/" + kRuntimeFolder;
  } else {
    std::string name = std::string(kTempFolder) + "/" + kPrivateFolderPrefix +
                       std::to_string(realuid()) + "-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) {
      sayerr("vizo: cannot make a folder in /tmp: %s; %s\n", std::strerror(errno), what);
      return "";
    }
    c.madeFolder = true;
    dir = name;
  }
  if (privatedirectory(c, dir.c_str(), what) != 0) return "";
  return dir;
}

// The private copy, in a folder that only the user may write.
bool writeprivatereference(const std::string& path, const char* text) {
  if (publishfile(path.c_str(), text, kPrivateMode) == 0) return true;
  sayerr("vizo: cannot write %s: %s\n", printablename(path).c_str(), std::strerror(errno));
  return false;
}

// The shared reference: others may read it and only the user may write it, whatever the
// umask. A name already there must be a regular file of the invoking user's; anything else
// (a symbolic link, a FIFO, a folder, another user's file) stays as it is. Even that file
// is only replaced, never written through: it may be a second name of another file.
// privateCopy: where the private copy went, or "" when it could not be written.
void writereference(const RemoteChild& c, const char* text, const std::string& privateCopy) {
  const char* referencePath = c.referencePath;
  const std::string lost = privateCopy.empty() ? "remote control is off"
                                               : "clients read the private copy " + privateCopy;
  struct stat st {};
  if (lstat(referencePath, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != realuid())) {
    sayerr("vizo: %s is not a regular file of yours; %s\n", printablename(referencePath).c_str(),
           printablename(lost).c_str());
    return;
  }
  if (publishfile(referencePath, text, kSharedReferenceMode) != 0)
    sayerr("vizo: cannot write %s: %s; %s\n", printablename(referencePath).c_str(),
           std::strerror(errno), printablename(lost).c_str());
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

// What the child leaves: nothing of its folder but what it found there.
void removefolder(const RemoteChild& c) {
  if (c.socketFolder.empty()) return;
  unlink((c.socketFolder + "/" + kSocketName).c_str());
  unlink((c.socketFolder + "/" + kPrivateReferenceName).c_str());
  if (c.madeFolder) rmdir(c.socketFolder.c_str());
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
  id.length(sizeof kObjectId);
  for (CORBA::ULong i = 0; i < sizeof kObjectId; ++i)
    id[i] = static_cast<CORBA::Octet>(kObjectId[i]);
  poa->activate_object_with_id(id, &servant);

  CORBA::Object_var object = poa->servant_to_reference(&servant);
  c.objectReference = Vizo::_narrow(object);
  Vizo_ptr objectReference = c.objectReference;
  if (CORBA::is_nil(objectReference)) {
    sayout("Cannot get objref\n");
    std::fflush(stdout);
  }
  CORBA::String_var text = orb->object_to_string(objectReference);
  // The private copy first: a client that finds the shared file finds it up to date.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Both private places, so that a client with or without the variable finds this run's
  // reference and not an earlier one's.
  std::string privateCopy;
  if (privateruntimedir(runtime)) {
    std::string path = std::string(runtime) + "/" + kPrivateReferenceName;
    if (writeprivatereference(path, text.in())) privateCopy = path;
  }
  if (!c.socketFolder.empty()) {
    std::string path = c.socketFolder + "/" + kPrivateReferenceName;
    if (writeprivatereference(path, text.in()) && privateCopy.empty()) privateCopy = path;
  }
  writereference(c, text.in(), privateCopy);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, watcher, &c) == 0) pthread_detach(thread);
  orb->run();
}

// The remote control's process: the ORB until the privileged process ends.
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

// The server thread of the privileged process: the calls of the child, until it ends.
void* serverthread(void* arg) {
  ConsoleTable& table = *static_cast<ConsoleTable*>(arg);
  const ServerSettings& settings = table.context().server;
  droppriv();
  setplainexit(SIGINT);
  setplainexit(SIGTERM);
  blockstopsignals();
  if (settings.ready != nullptr) settings.ready();
  relay(table, settings.relayFd);
  // The child ended. After a stop request that is the daemon's own end; else the daemon
  // ends too, as cleanly as on a stop request.
  MirrorState& ms = table.mirrorstate();
  if (ms.stopRequested.load() == 0) {
    sayerr("vizo: the remote control's process ended; stopping\n");
    ms.stopStatus.store(1);
    table.requeststop();
  }
  device().waitchild(settings.childPid);
  return nullptr;
}

}  // namespace

void setremotepaths(const char* referenceFile, const char* endpointDir) {
  ServerSettings& settings = context().server;
  settings.referencePath = referenceFile;
  settings.endpointDir = endpointDir;
}

int startserver(ConsoleTable& table, int argc, char** argv, void (*ready)()) {
  ServerSettings& settings = table.context().server;
  settings.argc = argc;
  settings.argv = argv;
  settings.ready = ready;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    sayerr("vizo: cannot start the remote control: %s\n", std::strerror(errno));
    return -1;
  }
  settings.relayFd = pair[0];
  settings.childPid = device().startchild(orbprocess, &settings, pair[1]);
  if (settings.childPid < 0) {
    sayerr("vizo: cannot start the remote control: %s\n", std::strerror(errno));
    close(pair[0]);
    close(pair[1]);
    return -1;
  }
  pthread_t thread;
  if (pthread_create(&thread, nullptr, serverthread, &table) != 0) {
    close(pair[0]);  // the child sees it and ends
    return -1;
  }
  return 0;
}

pid_t serverprocess() {
  return context().server.childPid;
}

}  // namespace vizo::remote
