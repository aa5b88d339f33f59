// The server thread: publishes the single Vizo object and serves its requests.
//
// POA: omniORB's root POA assigns its own object ids, so the object lives in a child of
// the root POA with user-assigned ids and the main-thread model. That model makes omniORB
// hand every upcall to the one thread that called setMainThread() and runs the ORB, this
// server thread: requests are served one at a time, in the order they are taken up, and
// a call that runs the keymap loader or switches VTs holds up the ones behind it. The INS
// POA would keep the object key at exactly the ten octets of the id, but it dispatches on
// omniORB's worker threads, one per connection, so two clients' requests would overlap.
//
// Privileges: brackets are per thread. This thread drops whatever effective id it was
// created with before anything else, so the ORB's socket, its own threads (created from
// here and inheriting this thread's ids), its reading of ORB* variables and of the file
// named by OMNIORB_CONFIG, the reference file and every upcall run as the invoking user;
// a bracket held meanwhile by the main thread never reaches them.
//
// Reach: by default the ORB listens only on a Unix socket in a folder of the user's with
// mode 0700. A set-user-id daemon run by an ordinary user takes no other endpoint from its
// command line or environment: another local user could stop it or have it load their
// keymaps. Run by root (or not set-user-id), it takes one and warns. The ORB's threads
// are a small pool, and connections beyond a bound are turned away at once, so that idle
// clients cannot use up the daemon's descriptors and leave it unable to open a console.
#include <dirent.h>
#include <fcntl.h>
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

#include "servant.h"
#include "vizo/constants.h"
#include "vizo/core.h"
#include "vizo/messages.h"
#include "vizo/remote.h"

namespace vizo::remote {

namespace {

ConsoleTable* servedTable;
int storedArgc;
char** storedArgv;
void (*readyCallback)();

const char* referencePath = kReferenceFile;
const char* endpointDirectory;  // none: "/tmp/vizo-<uid>"
char defaultDirectory[64];
char endpointUri[4200];

// Kept for the life of the process and never released: nothing must tear them down at exit.
CORBA::ORB_ptr orb;
Vizo_ptr objectReference;

constexpr char kSocketName[] = "control";
constexpr char kObjectId[] = "MyVizoLib";  // with its NUL: ten octets
// Clients connected at once: a thread each (omniORB's thread per connection), and a
// descriptor each; more are hung up on as they are accepted, and idle ones after a while.
constexpr int kMaxConnections = 16;
constexpr char kServerThreads[] = "4";  // the pool, used only past the per-connection limit
constexpr char kIdleSeconds[] = "20";

// Options that make the ORB listen somewhere; one of them replaces the private default.
bool islistenoption(const char* arg) {
  return std::strcmp(arg, "-ORBendPoint") == 0 || std::strcmp(arg, "-ORBendPointNoPublish") == 0;
}

// A set-user-id run by an ordinary user: the ORB's reach is not the user's to choose.
bool restricted() {
  return realuid() != 0 && realuid() != privuid();
}

// ORB parameters that open other endpoints or change who may connect to the socket.
bool reachparameter(const char* name) {
  return strncasecmp(name, "endPoint", 8) == 0 || strncasecmp(name, "unixTransport", 13) == 0 ||
         strcasecmp(name, "serverTransportRule") == 0;
}

// Takes every reach option off the command line and out of the environment, saying so.
// Runs before start-up goes on, while no other thread reads the environment.
void refusereach(const char* socket) {
  int kept = 1;
  for (int i = 1; i < storedArgc; ++i) {
    const char* arg = storedArgv[i];
    if (arg != nullptr && std::strncmp(arg, "-ORB", 4) == 0 && reachparameter(arg + 4)) {
      const char* value = i + 1 < storedArgc && storedArgv[i + 1] != nullptr ? storedArgv[++i] : "";
      sayerr(
          "vizo: refusing %s %s: run set-user-id by a user, the daemon listens only on "
          "its private socket %s\n",
          arg, value, socket);
      continue;
    }
    storedArgv[kept++] = storedArgv[i];
  }
  storedArgv[kept] = nullptr;
  storedArgc = kept;
  // The ORB also reads ORBname=value variables and the file named by OMNIORB_CONFIG.
  for (bool again = true; again;) {
    again = false;
    for (char** e = environ; *e != nullptr; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq == nullptr) continue;
      std::string name(*e, static_cast<size_t>(eq - *e));
      bool reach = name.rfind("ORB", 0) == 0 && reachparameter(name.c_str() + 3);
      if (!reach && name != "OMNIORB_CONFIG") continue;
      sayerr(
          "vizo: ignoring %s from the environment: run set-user-id by a user, the "
          "daemon listens only on its private socket %s\n",
          name.c_str(), socket);
      unsetenv(name.c_str());
      again = true;  // environ has changed under us
      break;
    }
  }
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

// Scans the command line for endpoints given by the user; warns about reachable ones.
bool userendpoints() {
  bool found = false;
  for (int i = 1; i + 1 < storedArgc; ++i) {
    if (storedArgv[i] == nullptr || !islistenoption(storedArgv[i])) continue;
    found = true;
    const char* uri = storedArgv[i + 1];
    if (uri == nullptr || std::strncmp(uri, "giop:unix:", 10) == 0) continue;
    if (!islocalendpoint(uri))
      sayerr("vizo: remote control listens on %s, which other hosts may reach\n", uri);
    else
      sayerr(
          "vizo: remote control listens on %s, which every local user may reach: any "
          "of them can stop the daemon, change its consoles and have it load keymaps\n",
          uri);
  }
  return found;
}

// Connections open now: the process's sockets but the listening one. An accept that cannot
// count (no descriptor left) counts as one too many.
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
  return sockets - 1;
}

CORBA::Boolean onaccept(omni::omniInterceptors::serverAcceptConnection_T::info_T& info) {
  if (openconnections() > kMaxConnections) {
    info.reject = 1;
    info.why = "too many connections";
  }
  return 1;
}

// A folder for the private copy of the reference: a real folder of the user's that
// nobody else may write.
bool privateruntimedir(const char* dir) {
  if (dir == nullptr || dir[0] != '/') return false;
  struct stat st {};
  return lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == realuid() &&
         (st.st_mode & 022) == 0;
}

// Makes the endpoint's directory, or checks the one that is there: a real directory
// (not a symbolic link) of the invoking user with mode 0700. omniORB itself would use a
// directory of any owner and mode.
// what: what is lost when it fails, for the messages.
int privatedirectory(const char* dir, const char* what) {
  uid_t uid = realuid();
  if (mkdir(dir, 0700) != 0 && errno != EEXIST) {
    sayerr("vizo: cannot make %s: %s; %s\n", dir, std::strerror(errno), what);
    return -1;
  }
  // Whose it is needs no descriptor; then the open, whose failure (out of descriptors)
  // is its own, and the same check again on what was opened.
  struct stat st;
  if (lstat(dir, &st) != 0) {
    sayerr("vizo: cannot examine %s: %s; %s\n", dir, std::strerror(errno), what);
    return -1;
  }
  bool ours = S_ISDIR(st.st_mode) && st.st_uid == uid;
  int fd = ours ? open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (ours && fd < 0 && errno != ELOOP && errno != ENOTDIR) {
    sayerr("vizo: cannot open %s: %s; %s\n", dir, std::strerror(errno), what);
    return -1;
  }
  if (fd >= 0 && fstat(fd, &st) != 0) {
    sayerr("vizo: cannot examine %s: %s; %s\n", dir, std::strerror(errno), what);
    close(fd);
    return -1;
  }
  if (fd < 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
    sayerr("vizo: %s is not a directory of yours; %s\n", dir, what);
    if (fd >= 0) close(fd);
    return -1;
  }
  if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
    sayerr("vizo: cannot make %s private: %s; %s\n", dir, std::strerror(errno), what);
    close(fd);
    return -1;
  }
  close(fd);
  return 0;
}

// Writes the whole text; 0, or the error that stopped it.
int writeall(int fd, const char* text) {
  size_t length = std::strlen(text);
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, text + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// The private copy: written beside and then renamed, so that a reader never sees it half
// written; in a folder that only the user may write, nothing else can stand in its way.
bool writeprivatereference(const std::string& path, const char* text) {
  std::string fresh = path + ".new";
  int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  int failed = fd < 0 ? errno : writeall(fd, text);
  if (fd >= 0 && close(fd) != 0 && failed == 0) failed = errno;
  if (failed == 0 && rename(fresh.c_str(), path.c_str()) != 0) failed = errno;
  if (failed != 0) {
    sayerr("vizo: cannot write %s: %s\n", path.c_str(), std::strerror(failed));
    unlink(fresh.c_str());
  }
  return failed == 0;
}

// Creates or empties the reference file and writes the reference with no line end. It
// must be a regular file of the invoking user; a symbolic link is not followed, and a
// FIFO without a reader fails at once (ENXIO) instead of blocking.
// privateCopy: where the private copy went, or "" when it could not be written.
void writereference(const char* text, const std::string& privateCopy) {
  const std::string lost = privateCopy.empty() ? "remote control is off"
                                               : "clients read the private copy " + privateCopy;
  int fd = open(referencePath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0 && errno != ELOOP && errno != EISDIR && errno != ENXIO) {
    sayerr("vizo: cannot write %s: %s; %s\n", referencePath, std::strerror(errno), lost.c_str());
    return;
  }
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != realuid()) {
    sayerr("vizo: %s is not a regular file of yours; %s\n", referencePath, lost.c_str());
    if (fd >= 0) close(fd);
    return;
  }
  int failed = ftruncate(fd, 0) != 0 ? errno : writeall(fd, text);
  if (close(fd) != 0 && failed == 0) failed = errno;
  if (failed != 0)
    sayerr("vizo: cannot write %s: %s; %s\n", referencePath, std::strerror(failed), lost.c_str());
}

// Steps that the ORB can fail with an exception; the caller reports it.
void serve() {
  const char* dir = endpointDirectory;
  if (dir == nullptr) {
    std::snprintf(defaultDirectory, sizeof defaultDirectory, "%s%u", kPrivateFolderPrefix,
                  static_cast<unsigned>(realuid()));
    dir = defaultDirectory;
  }
  std::snprintf(endpointUri, sizeof endpointUri, "giop:unix:%s/%s", dir, kSocketName);
  if (restricted()) refusereach(endpointUri + 10);
  const bool ownEndpoint = !userendpoints();
  const bool ownFolder =
      privatedirectory(dir, ownEndpoint ? "remote control is off" : "no private reference") == 0;
  if (ownEndpoint && !ownFolder) return;
  const char* options[][2] = {{"unixTransportPermission", "600"},
                              {"endPoint", endpointUri},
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

  orb = CORBA::ORB_init(storedArgc, storedArgv, "omniORB4", options);
  omniORB::getInterceptors()->serverAcceptConnection.add(onaccept);
  omni_thread::create_dummy();  // setMainThread() needs an omni_thread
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

  VizoServant& servant = vizoservant(*servedTable);
  servant.setpoa(poa);
  PortableServer::ObjectId id;
  id.length(sizeof kObjectId);
  for (CORBA::ULong i = 0; i < sizeof kObjectId; ++i)
    id[i] = static_cast<CORBA::Octet>(kObjectId[i]);
  poa->activate_object_with_id(id, &servant);

  CORBA::Object_var object = poa->servant_to_reference(&servant);
  objectReference = Vizo::_narrow(object);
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
  if (ownFolder) {
    std::string path = std::string(dir) + "/" + kPrivateReferenceName;
    if (writeprivatereference(path, text.in()) && privateCopy.empty()) privateCopy = path;
  }
  writereference(text.in(), privateCopy);
  orb->run();
}

void* serverthread(void*) {
  droppriv();
  setplainexit(SIGINT);
  setplainexit(SIGTERM);
  blockstopsignals();
  if (readyCallback != nullptr) readyCallback();

  try {
    serve();
  } catch (const CORBA::SystemException& e) {
    sayerr("vizo: remote control failed: %s; remote control is off\n", e._name());
  } catch (const CORBA::Exception& e) {
    sayerr("vizo: remote control failed: %s; remote control is off\n", e._name());
  }
  return nullptr;
}

}  // namespace

void setremotepaths(const char* referenceFile, const char* endpointDir) {
  referencePath = referenceFile != nullptr ? referenceFile : kReferenceFile;
  endpointDirectory = endpointDir;
}

int startserver(ConsoleTable& table, int argc, char** argv, void (*ready)()) {
  servedTable = &table;
  storedArgc = argc;
  storedArgv = argv;
  readyCallback = ready;
  pthread_t thread;
  return pthread_create(&thread, nullptr, serverthread, nullptr) == 0 ? 0 : -1;
}

}  // namespace vizo::remote
