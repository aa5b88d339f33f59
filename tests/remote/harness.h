// Running daemons and clients as child processes in tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A private folder under /tmp, removed with everything in it at the end.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& text);

// vizo_testserver in a child process, its output kept in files of the folder.
struct TestServer {
  pid_t pid = -1;
  int stdinFd = -1;  // closing it lets a stopped server exit
  std::string outPath;
  std::string errPath;
  int status = -1;
  // "NAME=VALUE" entries added to the server's environment, which never holds the test's
  // own XDG_RUNTIME_DIR.
  std::vector<std::string> env;
  std::string program;  // the test server to run; "" for the one built beside the harness

  // mode "sim" or "setuid"; extra: ORB options after the fixed arguments.
  void start(const TempDir& dir, const std::string& mode, const std::string& reference,
             const std::string& endpointDir, int userVt,
             const std::vector<std::string>& extra = {});
  // Until the reference file holds a reference (true) or the server has ended (false).
  bool waitreference(const std::string& reference);
  // Until stderr holds text (true) or the server has ended (false).
  bool waitstderr(const std::string& text);
  bool running();
  // Lets a stopped server exit, then waits: the exit status, or 128 + signal.
  int wait();
  void kill(int sig);
  std::string out() const { return readfile(outPath); }
  std::string err() const { return readfile(errPath); }
  ~TestServer();
  TestServer() = default;
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  TestServer& operator=(TestServer&& other) noexcept;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with the arguments; uid >= 0 runs it under that user and group.
// env: "NAME=VALUE" entries added to the environment.
RunResult runprogram(const std::vector<std::string>& argv, int uid = -1,
                     const std::vector<std::string>& env = {});
