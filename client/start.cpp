// vizoctl start: the daemon in the background, once, and a profile applied to it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "startup.h"
#include "vizoctl.h"

namespace vizo::client {

namespace {

// Starts the daemon detached from the caller and waits until it can be reached. ensuredaemon
// leads: it probes first and leaves an answering daemon alone, then has daemoncandidates and
// finddaemon choose an executable, opens the log, forks, and loops over the child's end, an answer
// and the deadline. Probes give exit statuses of vizoctl.h, which answered sorts into reached or
// not. The log links the two processes: the child writes it, and the parent searches it for the
// remote control message and prints it when the start fails.
constexpr int kPollMs = 100;
constexpr size_t kMaxLogShown = 4096;

// Runs fn with standard error sent to /dev/null: a probe's failures are expected.
int quietly(const std::function<int()>& fn) {
  // Text already buffered must reach the real standard error before descriptor 2 is switched; the
  // second flush, before the switch back, sends what fn left buffered to /dev/null.
  std::fflush(stderr);
  int saved = dup(2);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) dup2(null, 2);
  if (null >= 0) close(null);
  int status = fn();
  std::fflush(stderr);
  if (saved >= 0) {
    dup2(saved, 2);
    close(saved);
  }
  return status;
}

// Makes the folders of path that are missing, private to the user.
bool makefolders(const std::string& path) {
  // Each prefix that ends at a slash or at the end is made in turn: /a/b gives /a, then /a/b.
  // Starting at 1 skips the leading slash, so no empty name reaches mkdir.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // mkdir says EEXIST of a file or a symbolic link too, so the last part must prove to be a real
  // folder of this user. Folders above it may be links.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

std::string readlog(const std::string& path) {
  std::string text;
  int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[1024];
  ssize_t n;
  while (text.size() < kMaxLogShown && (n = read(fd, buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  close(fd);
  // Short reads can overshoot the limit: 100 bytes and then four full buffers make 4196, cut here
  // to 4096.
  if (text.size() > kMaxLogShown) text.resize(kMaxLogShown);
  return text;
}

// The daemon's messages, indented under vizoctl's own line.
void showlog(const std::string& path) {
  std::string text = readlog(path);
  if (text.empty()) {
    std::fprintf(stderr, "  (it printed nothing%s%s)\n", path.empty() ? "" : " into ",
                 path.c_str());
    return;
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::fprintf(stderr, "  %s\n", text.substr(at, end - at).c_str());
    at = end + 1;
  }
}

// A probe's status: the daemon answered (a refused operation is an answer too).
bool answered(int status) {
  return status == kExitOk || status == kExitFailed;
}

}  // namespace

std::vector<std::string> daemoncandidates(const char* daemonEnv, const std::string& self,
                                          const char* pathEnv) {
  // Taken alone and unchecked, so a wrong $VIZO_DAEMON makes finddaemon fail instead of falling
  // back to another daemon.
  if (daemonEnv != nullptr && daemonEnv[0] != '\0') return {daemonEnv};
  std::vector<std::string> places;
  auto add = [&places](const std::string& p) {
    if (std::find(places.begin(), places.end(), p) == places.end()) places.push_back(p);
  };
  if (const size_t slash = self.rfind('/'); slash != std::string::npos && self[0] == '/')
    add(self.substr(0, slash + 1) + "vizo");
  add(VIZO_DAEMON_PATH);
  // PATH's folders, but a relative one (or an empty entry, the working folder): what start
  // runs must not depend on where it was run from.
  const std::string path = pathEnv != nullptr ? pathEnv : "";
  // An empty last entry still gets its pass and is dropped by the test below: /usr/bin::/opt/ adds
  // /usr/bin/vizo and /opt/vizo.
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    const std::string folder = path.substr(at, end - at);
    if (!folder.empty() && folder[0] == '/')
      add(folder + (folder.back() == '/' ? "" : "/") + "vizo");
    at = end + 1;
  }
  return places;
}

std::string finddaemon(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    struct stat st {};
    // stat follows links, so a link to an executable counts. The regular-file test is needed
    // because X_OK on a folder only means that it may be searched.
    if (stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(c.c_str(), X_OK) == 0) return c;
  }
  return "";
}

std::string defaultprofile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/vizo/profile";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/vizo/profile";
  return "";
}

std::string logfolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/vizo";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/vizo";
  return "";
}

int probedaemon(const char* iorPath) {
  return quietly([&] {
    return runcalls(iorPath, {[](Vizo_ptr v) { VizoStatus_var status = v->getStatus(); }});
  });
}

int ensuredaemon(const char* iorPath, int waitSeconds) {
  int status = probedaemon(iorPath);
  if (answered(status)) {
    std::printf("vizoctl: vizo is running already\n");
    return kExitOk;
  }
  if (status == kExitTimeout) {
    std::fprintf(stderr, "vizoctl: a vizo runs but does not answer; not starting another\n");
    return kExitTimeout;
  }

  char self[4096];
  // readlink adds no terminating zero, so n delimits the path. On failure self is passed empty,
  // and vizoctl's own folder drops out of the places.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::vector<std::string> places =
      daemoncandidates(std::getenv("VIZO_DAEMON"),
                       n > 0 ? std::string(self, static_cast<size_t>(n)) : "", std::getenv("PATH"));
  const std::string daemon = finddaemon(places);
  if (daemon.empty()) {
    std::fprintf(stderr, "vizoctl: found no vizo to start: looked at %s%s\n",
                 sentence(places, " and ").c_str(),
                 places.size() == 1 ? " ($VIZO_DAEMON)" : "; $VIZO_DAEMON names another");
    return kExitFailed;
  }
  std::string folder = logfolder();
  std::string logPath = !folder.empty() && makefolders(folder) ? folder + "/vizo.log" : "";
  // O_TRUNC matters to the loop below: a remote control message left from an earlier run would get
  // the new daemon stopped.
  int log = logPath.empty() ? -1
                            : open(logPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (log >= 0 && fchmod(log, 0600) != 0) {  // the user's alone, whatever the umask
    close(log);
    log = -1;
  }
  if (log < 0) {
    // An empty logPath keeps later messages from naming a file and makes readlog return nothing,
    // so the search for the remote control message finds none.
    logPath.clear();
    log = open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    // Its own session, so that the login's hang-up does not end it.
    setsid();
    // The copies dup2 makes lack O_CLOEXEC, so they survive the exec while the originals close.
    if (in >= 0) dup2(in, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    if (chdir("/") != 0) _exit(127);
    execl(daemon.c_str(), daemon.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl failed. With a log open, descriptor 2 is the log, so the parent
    // shows this reason along with status 127. _exit leaves the exit handlers and stdio buffers
    // copied from the parent alone.
    const char* why = std::strerror(errno);
    (void)!write(2, "vizoctl: cannot run the daemon: ", 32);
    (void)!write(2, why, std::strlen(why));
    (void)!write(2, "\n", 1);
    _exit(127);
  }
  if (in >= 0) close(in);
  if (log >= 0) close(log);
  if (pid < 0) {
    std::fprintf(stderr, "vizoctl: cannot start %s: %s\n", daemon.c_str(), std::strerror(errno));
    return kExitFailed;
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  for (;;) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      if (WIFEXITED(st))
        std::fprintf(stderr, "vizoctl: %s ended at start with status %d; its messages:\n",
                     daemon.c_str(), WEXITSTATUS(st));
      else
        std::fprintf(stderr, "vizoctl: %s ended at start by signal %d; its messages:\n",
                     daemon.c_str(), WIFSIGNALED(st) ? WTERMSIG(st) : 0);
      showlog(logPath);
      return kExitFailed;
    }
    // Asked before the deadline is looked at, so even a waitSeconds of 0 gets one probe.
    if (answered(probedaemon(iorPath))) break;
    bool off = readlog(logPath).find("remote control is off") != std::string::npos;
    bool late = std::chrono::steady_clock::now() >= deadline;
    if (off || late) {
      kill(pid, SIGTERM);
      // Waits at most 50 times 100 ms, 5 s, and less once the child is reaped. What the daemon
      // writes while stopping can then still be shown below.
      for (int i = 0; i < 50 && waitpid(pid, &st, WNOHANG) != pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      if (off)
        std::fprintf(stderr,
                     "vizoctl: vizo (pid %d) started with its remote control off, so it was "
                     "stopped again; its messages:\n",
                     static_cast<int>(pid));
      else
        std::fprintf(stderr,
                     "vizoctl: vizo (pid %d) did not answer within %d s, so it was stopped "
                     "again (--wait gives it longer); its messages:\n",
                     static_cast<int>(pid), waitSeconds);
      showlog(logPath);
      return kExitFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  std::printf("vizoctl: vizo started (pid %d)%s%s\n", static_cast<int>(pid),
              logPath.empty() ? "" : "; its messages go to ", logPath.c_str());
  return kExitOk;
}

}  // namespace vizo::client
