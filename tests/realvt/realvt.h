// Driving the daemon binary on this machine's real VTs: the displayed VT, screen memory,
// the daemon process and vizoctl. For the end-to-end tests and the benchmarks.
#pragma once

#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace realvt {

inline std::string path(const char* pattern, int vt) {
  char p[32];
  std::snprintf(p, sizeof p, pattern, vt);
  return p;
}

// The displayed VT, or -1 when VT requests are refused here.
inline int active() {
  int fd = ::open("/dev/tty0", O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  vt_stat st{};
  int r = ::ioctl(fd, VT_GETSTATE, &st);
  ::close(fd);
  return r == 0 ? st.v_active : -1;
}

inline bool activate(int vt) {
  int fd = ::open("/dev/tty0", O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  int r = ::ioctl(fd, VT_ACTIVATE, vt);
  ::close(fd);
  return r == 0;
}

// Polls cond every 10 ms for at most the given time; the result of the last poll.
inline bool waitfor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Why this machine cannot run the real-VT cases, or "" when it can.
inline std::string unusable() {
  if (::geteuid() != 0) return "needs root for the VT devices";
  const int shown = active();
  if (shown < 0) return "VT_GETSTATE refused: no usable VT subsystem";
  if (!activate(shown)) return "VT_ACTIVATE refused";
  return "";
}

// Keeps the real-VT runs of these tests and benchmarks from overlapping: they share the
// reference file and the display.
struct RunLock {
  int fd = ::open("/tmp/vizo-realvt.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  RunLock() {
    if (fd >= 0) ::flock(fd, LOCK_EX);
  }
  ~RunLock() {
    if (fd >= 0) ::close(fd);
  }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
};

// An open VT kept allocated while the object lives, with its screen memory.
struct Vt {
  int number = 0;
  int tty = -1;
  int vcsa = -1;

  explicit Vt(int n) : number(n) {
    tty = ::open(path("/dev/tty%d", n).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    vcsa = ::open(path("/dev/vcsa%d", n).c_str(), O_RDWR);
  }
  ~Vt() {
    if (tty >= 0) ::close(tty);
    if (vcsa >= 0) ::close(vcsa);
  }
  Vt(const Vt&) = delete;
  Vt& operator=(const Vt&) = delete;

  bool ok() const { return tty >= 0 && vcsa >= 0; }

  std::vector<uint8_t> header() const {
    std::vector<uint8_t> h(4);
    if (::pread(vcsa, h.data(), 4, 0) != 4) h.assign(4, 0);
    return h;
  }
  int columns() const { return header()[1]; }
  int lines() const { return header()[0]; }

  // Fills the screen with blanks of attribute 7, then puts each row's bytes at its start.
  void fill(const std::vector<std::string>& rows, int cursorColumn, int cursorRow) const {
    const int cols = columns();
    const int n = lines();
    std::vector<uint8_t> cells(2 * static_cast<size_t>(cols) * n);
    for (size_t i = 0; i < cells.size(); i += 2) {
      cells[i] = ' ';
      cells[i + 1] = 0x07;
    }
    for (size_t r = 0; r < rows.size() && static_cast<int>(r) < n; ++r)
      for (size_t c = 0; c < rows[r].size() && static_cast<int>(c) < cols; ++c)
        cells[2 * (r * cols + c)] = static_cast<uint8_t>(rows[r][c]);
    ::pwrite(vcsa, cells.data(), cells.size(), 4);
    uint8_t cursor[2] = {static_cast<uint8_t>(cursorColumn), static_cast<uint8_t>(cursorRow)};
    ::pwrite(vcsa, cursor, 2, 2);
  }

  // The characters of one row, trailing blanks removed.
  std::string row(int r) const {
    const int cols = columns();
    std::vector<uint8_t> cells(2 * static_cast<size_t>(cols));
    ::pread(vcsa, cells.data(), cells.size(), 4 + static_cast<off_t>(r) * 2 * cols);
    std::string s;
    for (int c = 0; c < cols; ++c) s.push_back(static_cast<char>(cells[2 * c]));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }

  // Raw input: every byte pushed into this VT's queue is read back as it is.
  void raw() const {
    termios t{};
    ::tcgetattr(tty, &t);
    t.c_iflag = 0;
    t.c_lflag &= ~(ISIG | ICANON | ECHO | IEXTEN);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(tty, TCSAFLUSH, &t);
  }

  // Pushes bytes into this VT's input queue as if typed there.
  bool push(const std::string& bytes) const {
    for (char c : bytes)
      if (::ioctl(tty, TIOCSTI, &c) != 0) return false;
    return true;
  }

  int queued() const {
    int n = 0;
    ::ioctl(tty, FIONREAD, &n);
    return n;
  }

  std::string drain() const {
    std::string got;
    char buf[512];
    for (;;) {
      ssize_t n = ::read(tty, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
};

inline int run(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The daemon binary run as a child, its output in a file. The child stays as the daemon's
// guardian (pid: signals go on to the daemon); the daemon runs in its child (inner).
struct Daemon {
  pid_t pid = -1;
  pid_t inner = -1;
  std::string vizoctl;
  std::string log;
  int status = -1;

  static constexpr const char* kIor = "/tmp/.vizo.ior";

  bool start(const std::string& binary, const std::string& client, const std::string& logFile) {
    vizoctl = client;
    log = logFile;
    ::unlink(kIor);
    pid = ::fork();
    if (pid == 0) {
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::setsid();
      // A test killed by its time limit takes its daemon with it.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    struct stat st {};
    const bool up = pid > 0 &&
                    waitfor(
                        [] {
                          struct stat s {};
                          return ::stat(kIor, &s) == 0 && s.st_size > 0;
                        },
                        std::chrono::seconds(10)) &&
                    ::stat(kIor, &st) == 0;
    if (!up) return false;
    const std::string children =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::ifstream in(children);
    in >> inner;
    return inner > 0;
  }

  // The daemon's own VT: the one whose lock it holds (/run/vizo/ttyN.lock), or -1.
  int ownvt() const {
    const std::string fds = "/proc/" + std::to_string(inner) + "/fd/";
    for (int fd = 0; fd < 64; ++fd) {
      char target[64] = {};
      if (::readlink((fds + std::to_string(fd)).c_str(), target, sizeof target - 1) <= 0) continue;
      int vt = 0;
      if (std::sscanf(target, "/run/vizo/tty%d.lock", &vt) == 1) return vt;
    }
    return -1;
  }

  // Shows the registered console vt, which the daemon's mirror replaces with its own VT:
  // whether that is displayed within the limit. Only the daemon's own VT counts: the VT
  // displayed before may be above 7 too, and may even be the same number.
  bool attach(int vt, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    activate(vt);
    return waitfor(
        [this] {
          const int own = ownvt();
          return own > 0 && active() == own;
        },
        limit);
  }

  int ctl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {vizoctl};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
  }

  bool running() {
    if (pid <= 0) return false;
    int s = 0;
    pid_t r = ::waitpid(pid, &s, WNOHANG);
    if (r == pid) {
      status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
      pid = -1;
      return false;
    }
    return true;
  }

  // Asks it to stop; kills it if it has not ended in ten seconds. Its exit status.
  int stop() {
    if (pid <= 0) return status;
    ctl({"stop"});
    if (!waitfor([this] { return !running(); }, std::chrono::seconds(10))) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
      status = -1;
    }
    return status;
  }

  ~Daemon() { stop(); }

  std::string output() const {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The daemon's CPU time used so far, in clock ticks (utime + stime of /proc/PID/stat).
  long long cputicks() const {
    std::ifstream in("/proc/" + std::to_string(inner) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::stoll(f);
      if (i == 15) stime = std::stoll(f);
    }
    return utime + stime;
  }
};

}  // namespace realvt
