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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <omniORB4/CORBA.h>
#include <omnithread.h>
#include <pthread.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "servant.h"
#include "vizo/core.h"
#include "vizo/records.h"
#include "vizo/remote.h"

namespace {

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

// As start-up does: the signal's number is the exit status, and nothing else runs.
void plainexit(int sig) {
  _exit(sig);
}

// Options that make the ORB listen somewhere; one of them replaces the private default.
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

// Scans the command line for endpoints given by the user; warns about reachable ones.
bool userendpoints() {
  bool found = false;
  for (int i = 1; i + 1 < storedArgc; ++i) {
    if (storedArgv[i] == nullptr || !islistenoption(storedArgv[i])) continue;
    found = true;
    const char* uri = storedArgv[i + 1];
    if (uri != nullptr && !islocalendpoint(uri))
      std::fprintf(stderr, "vizo: remote control listens on %s, which other hosts may reach\n",
                   uri);
  }
  return found;
}

// Makes the endpoint's directory, or checks the one that is there: a real directory
// (not a symbolic link) of the invoking user with mode 0700. omniORB itself would use a
// directory of any owner and mode.
int privatedirectory(const char* dir) {
  uid_t uid = realuid();
  if (mkdir(dir, 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "vizo: cannot make %s: %s; remote control is off\n", dir,
                 std::strerror(errno));
    return -1;
  }
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
    std::fprintf(stderr, "vizo: %s is not a directory of yours; remote control is off\n", dir);
    if (fd >= 0) close(fd);
    return -1;
  }
  if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
    std::fprintf(stderr, "vizo: cannot make %s private: %s; remote control is off\n", dir,
                 std::strerror(errno));
    close(fd);
    return -1;
  }
  close(fd);
  return 0;
}

// Creates or empties the reference file and writes the reference with no line end. It
// must be a regular file of the invoking user; a symbolic link is not followed, and a
// FIFO without a reader fails at once (ENXIO) instead of blocking.
void writereference(const char* text) {
  int fd = open(referencePath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0 && errno != ELOOP && errno != EISDIR && errno != ENXIO) {
    std::fprintf(stderr, "vizo: cannot write %s: %s; remote control is off\n", referencePath,
                 std::strerror(errno));
    return;
  }
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != realuid()) {
    std::fprintf(stderr, "vizo: %s is not a regular file of yours; remote control is off\n",
                 referencePath);
    if (fd >= 0) close(fd);
    return;
  }
  int failed = ftruncate(fd, 0) != 0 ? errno : 0;
  size_t length = std::strlen(text);
  size_t done = 0;
  while (failed == 0 && done < length) {
    ssize_t n = write(fd, text + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failed = n < 0 ? errno : EIO;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (close(fd) != 0 && failed == 0) failed = errno;
  if (failed != 0)
    std::fprintf(stderr, "vizo: cannot write %s: %s; remote control is off\n", referencePath,
                 std::strerror(failed));
}

// Steps that the ORB can fail with an exception; the caller reports it.
void serve() {
  const char* dir = endpointDirectory;
  if (dir == nullptr) {
    std::snprintf(defaultDirectory, sizeof defaultDirectory, "/tmp/vizo-%u",
                  static_cast<unsigned>(realuid()));
    dir = defaultDirectory;
  }
  const char* options[][2] = {
      {"unixTransportPermission", "600"}, {"endPoint", endpointUri}, {nullptr, nullptr}};
  if (userendpoints()) {
    options[1][0] = nullptr;  // the command line's endpoints replace the private one
  } else {
    if (privatedirectory(dir) != 0) return;
    std::snprintf(endpointUri, sizeof endpointUri, "giop:unix:%s/%s", dir, kSocketName);
  }

  orb = CORBA::ORB_init(storedArgc, storedArgv, "omniORB4", options);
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

  vizoservant().setpoa(poa);
  PortableServer::ObjectId id;
  id.length(sizeof kObjectId);
  for (CORBA::ULong i = 0; i < sizeof kObjectId; ++i)
    id[i] = static_cast<CORBA::Octet>(kObjectId[i]);
  poa->activate_object_with_id(id, &vizoservant());

  CORBA::Object_var object = poa->servant_to_reference(&vizoservant());
  objectReference = Vizo::_narrow(object);
  if (CORBA::is_nil(objectReference)) {
    std::printf("Cannot get objref\n");
    std::fflush(stdout);
  }
  CORBA::String_var text = orb->object_to_string(objectReference);
  writereference(text.in());
  orb->run();
}

void* serverthread(void*) {
  droppriv();
  struct sigaction action {};
  action.sa_handler = plainexit;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  blockstopsignals();
  if (readyCallback != nullptr) readyCallback();

  try {
    serve();
  } catch (const CORBA::SystemException& e) {
    std::fprintf(stderr, "vizo: remote control failed: %s; remote control is off\n", e._name());
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "vizo: remote control failed: %s; remote control is off\n", e._name());
  }
  return nullptr;
}

}  // namespace

void setremotepaths(const char* referenceFile, const char* endpointDir) {
  referencePath = referenceFile != nullptr ? referenceFile : kReferenceFile;
  endpointDirectory = endpointDir;
}

int startserver(int argc, char** argv, void (*ready)()) {
  storedArgc = argc;
  storedArgv = argv;
  readyCallback = ready;
  pthread_t thread;
  return pthread_create(&thread, nullptr, serverthread, nullptr) == 0 ? 0 : -1;
}
