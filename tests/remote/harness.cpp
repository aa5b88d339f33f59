/*
 * Starts programs with fork and execv, gathers their output in files and turns their end into one
 * number. A TestServer goes through start, a wait for its reference or stderr, then wait or the
 * destructor; status stays -1 until one of its methods has stored the child's result. The polling
 * loops give up after kPolls rounds, about 20 seconds of sleep, while runprogram blocks until its
 * program ends.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#ifndef VIZO_TESTSERVER
#error "VIZO_TESTSERVER must name the test server binary"
#endif

namespace {

constexpr int kPolls = 4000;  // 5 ms each: a bound for a hung child, not a time limit
constexpr int kPollUsec = 5000;

// The pointers lead into v, which must outlive the result unchanged; execv needs the null at the
// end.
std::vector<char*> cstrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// An exit with 5 gives 5 and death by SIGKILL gives 128 + 9 = 137, so a 15 is an exit code, not
// SIGTERM's 143.
int decode(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

void redirect(const std::string& path, int fd) {
  int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(f, fd);
  close(f);
}

}  // namespace

TempDir::TempDir() {
  char name[] = "/tmp/vizo-test-XXXXXX";
  path = mkdtemp(name);
  chmod(path.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A file that can't be opened reads as empty text, which lets the waits poll for one that doesn't
// exist yet.
std::string readfile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writefile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

void TestServer::start(const TempDir& dir, const std::string& mode, const std::string& reference,
                       const std::string& endpointDir, int userVt,
                       const std::vector<std::string>& extra) {
  static int serial = 0;
  ++serial;
  outPath = dir / ("server" + std::to_string(serial) + ".out");
  errPath = dir / ("server" + std::to_string(serial) + ".err");
  std::vector<std::string> args = {program.empty() ? VIZO_TESTSERVER : program, mode, reference,
                                   endpointDir, std::to_string(userVt)};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv = cstrings(args);
  int fds[2];
  pipe2(fds, O_CLOEXEC);  // no other child keeps the write end open
  pid = fork();
  if (pid == 0) {
    // The copy on descriptor 0 lacks O_CLOEXEC and so survives execv.
    dup2(fds[0], 0);
    redirect(outPath, 1);
    redirect(errPath, 2);
    unsetenv("XDG_RUNTIME_DIR");
    // Comes after the removal above, so env may bring its own XDG_RUNTIME_DIR. putenv keeps the
    // pointers, and the strings live on in the child until execv.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[0]);
  stdinFd = fds[1];
  status = -1;
}

TestServer& TestServer::operator=(TestServer&& other) noexcept {
  // The old child moves to other, whose destructor ends it.
  std::swap(pid, other.pid);
  std::swap(stdinFd, other.stdinFd);
  std::swap(status, other.status);
  std::swap(outPath, other.outPath);
  std::swap(errPath, other.errPath);
  std::swap(env, other.env);
  std::swap(program, other.program);
  return *this;
}

bool TestServer::running() {
  if (status >= 0) return false;
  int raw = 0;
  if (waitpid(pid, &raw, WNOHANG) == pid) {
    status = decode(raw);
    return false;
  }
  return true;
}

bool TestServer::waitreference(const std::string& reference) {
  for (int i = 0; i < kPolls; ++i) {
    std::string text = readfile(reference);
    if (text.rfind("IOR:", 0) == 0 && text.size() > 100) return true;
    if (!running()) return false;
    usleep(kPollUsec);
  }
  return false;
}

bool TestServer::waitstderr(const std::string& text) {
  for (int i = 0; i < kPolls; ++i) {
    if (err().find(text) != std::string::npos) return true;
    // The child may have written the text between the first look and its end, so the file is read
    // once more.
    if (!running()) return err().find(text) != std::string::npos;
    usleep(kPollUsec);
  }
  return false;
}

int TestServer::wait() {
  if (stdinFd >= 0) close(stdinFd);
  stdinFd = -1;
  // A child can be reaped once; later calls return the stored status.
  if (status >= 0 || pid < 0) return status;
  int raw = 0;
  for (int i = 0; i < kPolls; ++i) {
    if (waitpid(pid, &raw, WNOHANG) == pid) return status = decode(raw);
    usleep(kPollUsec);
  }
  ::kill(pid, SIGKILL);
  waitpid(pid, &raw, 0);
  return status = decode(raw);
}

void TestServer::kill(int sig) {
  // running() comes first, as the number of a reaped child may already belong to another process.
  if (running()) ::kill(pid, sig);
}

TestServer::~TestServer() {
  if (stdinFd >= 0) close(stdinFd);
  if (pid > 0 && running()) {
    ::kill(pid, SIGKILL);
    int raw = 0;
    waitpid(pid, &raw, 0);
  }
}

RunResult runprogram(const std::vector<std::string>& argv, int uid,
                     const std::vector<std::string>& env) {
  char outName[] = "/tmp/vizo-run-XXXXXX";
  char errName[] = "/tmp/vizo-run-XXXXXX";
  int outFd = mkstemp(outName);
  int errFd = mkstemp(errName);
  std::vector<char*> args = cstrings(argv);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    unsetenv("XDG_RUNTIME_DIR");
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    // The group goes first: once root's user id is given up, the right to change groups is gone.
    if (uid >= 0 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  close(outFd);
  close(errFd);
  RunResult r{decode(raw), readfile(outName), readfile(errName)};
  unlink(outName);
  unlink(errName);
  return r;
}
