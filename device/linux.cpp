// The real system calls. Every method here is async-signal-safe except where noted, so the
// fault-signal clean-up can use the device layer too.
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>

#include "device/device.h"

namespace vizo::dev {

namespace {

class LinuxDevice : public Device {
 public:
  // O_CLOEXEC: no console descriptor opened with privileges may reach the loader. O_NOCTTY:
  // no terminal becomes the daemon's, whose processes could then reach it as /dev/tty.
  int open(const char* path, int flags) override {
    return ::open(path, flags | O_CLOEXEC | O_NOCTTY);
  }
  int close(int fd) override { return ::close(fd); }
  ssize_t read(int fd, void* buf, size_t count) override { return ::read(fd, buf, count); }
  ssize_t write(int fd, const void* buf, size_t count) override { return ::write(fd, buf, count); }
  off_t seek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
  ssize_t readat(int fd, void* buf, size_t count, off_t offset) override {
    return ::pread(fd, buf, count, offset);
  }
  ssize_t writeat(int fd, const void* buf, size_t count, off_t offset) override {
    return ::pwrite(fd, buf, count, offset);
  }
  int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }

  int waitreadable(int fd, long usec) override {
    // FD_SET on a descriptor outside 0 to FD_SETSIZE - 1 would write outside the set, so such a
    // descriptor is refused before select() is reached.
    if (fd < 0 || fd >= FD_SETSIZE) {
      errno = EBADF;
      return -1;
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // Whole seconds and the rest: 2500000 becomes 2 s and 500000 microseconds.
    timeval tv{usec / 1000000, usec % 1000000};
    int n = ::select(fd + 1, &set, nullptr, nullptr, &tv);
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
  }

  int poll(pollfd* fds, unsigned count, long timeoutUsec) override {
    // A null timeout makes ppoll wait without end.
    if (timeoutUsec < 0) return ::ppoll(fds, count, nullptr, nullptr);
    // The remainder is scaled to nanoseconds: 1500000 becomes 1 s and 500000000 ns.
    timespec ts{timeoutUsec / 1000000, (timeoutUsec % 1000000) * 1000};
    return ::ppoll(fds, count, &ts, nullptr);
  }
  int openwakeup() override { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
  void wakeup(int fd) override {
    const uint64_t one = 1;
    // Adds 1 to the eventfd's counter. The descriptor is non-blocking, so the write fails rather
    // than waits when the counter is full, and a full counter is already readable: the wake-up is
    // not lost.
    ssize_t ignored = ::write(fd, &one, sizeof one);
    (void)ignored;
  }

  int tcgetattr(int fd, termios* t) override { return ::tcgetattr(fd, t); }
  int tcsetattr(int fd, int action, const termios* t) override {
    return ::tcsetattr(fd, action, t);
  }
  int tcsetpgrp(int fd, pid_t pgrp) override { return ::tcsetpgrp(fd, pgrp); }
  pid_t getpid() override { return ::getpid(); }
  void sleep(unsigned seconds) override { ::sleep(seconds); }
  long long monotonicusec() override {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // Nanoseconds are cut, not rounded: 3 s and 4567 ns give 3000004.
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
  }

  int runloader(const char* path, const char* arg, uid_t uid, const char* const* env,
                char* errorLine, size_t errorSize) override {
    if (errorSize != 0) errorLine[0] = '\0';
    // The child reports a failed set-up or exec through this pipe; it closes on exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;
    // Its output, when the caller wants the first line of it.
    int out[2] = {-1, -1};
    if (errorSize != 0 && ::pipe2(out, O_CLOEXEC) != 0) {
      int e = errno;
      ::close(report[0]);
      ::close(report[1]);
      errno = e;
      return -1;
    }
    pid_t pid = ::_Fork();
    if (pid < 0) {
      int e = errno;
      ::close(report[0]);
      ::close(report[1]);
      if (out[0] >= 0) {
        ::close(out[0]);
        ::close(out[1]);
      }
      errno = e;
      return -1;
    }
    if (pid == 0) child(path, arg, uid, env, report[1], out[1]);
    ::close(report[1]);
    if (out[1] >= 0) ::close(out[1]);
    int childErr = 0;
    ssize_t n;
    do {
      n = ::read(report[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (out[0] >= 0) {
      firstline(out[0], errorLine, errorSize);
      ::close(out[0]);
    }
    int status = 0;
    pid_t w;
    do {
      w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof childErr)) {
      errno = childErr;
      return -1;
    }
    if (w < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

  int dropterminal() override {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    const bool opened = fd >= 0;
    if (!opened) {
      if (errno == ENXIO) return 0;  // the process has none
      if (errno != ENOENT) return -1;
      // A /dev without the node (a container's, a chroot's): a standard descriptor on the
      // terminal, if one is; tcgetsid answers only for the caller's own terminal.
      for (int std = 0; std <= 2 && fd < 0; ++std)
        if (::tcgetsid(std) == ::getsid(0)) fd = std;
      if (fd < 0) return 0;
    }
    // A session's leader that gives its terminal up hangs up the terminal's foreground
    // group, its own: that hang-up is not for it. Ignoring the signal again afterwards
    // drops one left pending by a mask that blocks it.
    const bool leader = ::getsid(0) == ::getpid();
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (leader) ::sigaction(SIGHUP, &ignore, &before);
    const int r = ::ioctl(fd, TIOCNOTTY);
    const int e = errno;
    if (leader) {
      ::sigaction(SIGHUP, &ignore, nullptr);
      ::sigaction(SIGHUP, &before, nullptr);
    }
    if (opened) ::close(fd);
    errno = e;
    return r == 0 ? 0 : -1;
  }
  long descriptorlimit() override {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > LONG_MAX) return LONG_MAX;
    return static_cast<long>(limit.rlim_cur);
  }

  uid_t getuid() override { return ::getuid(); }
  uid_t geteuid() override { return ::geteuid(); }
  // The raw call changes only this thread's credentials; glibc's seteuid would change
  // every thread's and so undo the other thread's bracket.
  int seteffective(uid_t euid) override {
    // The -1 arguments leave the real and saved ids alone; an unchanged saved id is what allows a
    // later switch back.
    return static_cast<int>(::syscall(SYS_setresuid, -1, euid, -1));
  }
  int accessible(const char* path) override { return ::access(path, R_OK | W_OK); }
  // Not async-signal-safe.
  int resolvepath(const char* path, char* out, size_t size) override {
    char* full = ::realpath(path, nullptr);
    if (full == nullptr) return -1;
    size_t n = std::strlen(full);
    // n leaves out the terminating zero, so n equal to size does not fit either: 32 bytes hold at
    // most 31 characters.
    if (n >= size) {
      std::free(full);
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(out, full, n + 1);
    std::free(full);
    return 0;
  }
  int fileinfo(const char* path, uid_t* owner, mode_t* mode) override {
    struct stat st {};
    if (::lstat(path, &st) != 0) return -1;
    *owner = st.st_uid;
    *mode = st.st_mode;
    return 0;
  }
  ssize_t readfile(const char* path, void* buf, size_t size) override {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t got = 0;
    // One read may give fewer bytes than asked, so it repeats until the buffer is full or the file
    // ends. A longer file is cut at size without an error.
    while (got < size) {
      const ssize_t n = ::read(fd, static_cast<char*>(buf) + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    return static_cast<ssize_t>(got);
  }
  int fdinfo(int fd, uid_t* owner, mode_t* mode) override {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    *owner = st.st_uid;
    *mode = st.st_mode;
    return 0;
  }
  int hungup(int fd) override {
    // No events are requested: poll reports POLLHUP and POLLNVAL regardless, and the zero timeout
    // makes it return at once.
    pollfd p{fd, 0, 0};
    if (::poll(&p, 1, 0) < 0) return -1;
    // poll itself succeeds on a descriptor that is not open and only flags it, so the error is
    // made here.
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
    return (p.revents & POLLHUP) != 0 ? 1 : 0;
  }

  int makefolder(const char* path, mode_t mode) override {
    const bool made = ::mkdir(path, mode) == 0;
    if (!made && errno != EEXIST) return -1;
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // One that is there but no folder is the caller's to find and name.
    if (fd < 0) return made ? -1 : 0;
    struct stat st {};
    int r = ::fstat(fd, &st);
    if (r == 0 && made) r = ::fchmod(fd, mode);
    // Made with the caller's group; root's folder has root's, whoever made it first.
    if (r == 0 && st.st_uid == 0 && st.st_gid != 0) r = ::fchown(fd, static_cast<uid_t>(-1), 0);
    const int e = errno;
    ::close(fd);
    errno = e;
    return made ? r : 0;
  }
  int lockfile(const char* path, mode_t mode, bool* locked) override {
    *locked = false;
    const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st {};
    int r = ::fstat(fd, &st);
    if (r == 0 && !S_ISREG(st.st_mode)) {
      errno = EINVAL;
      r = -1;
    }
    // The daemon writes its pid into the lock: through a second name that would be another
    // file's writing.
    if (r == 0 && st.st_nlink != 1) {
      errno = EMLINK;
      r = -1;
    }
    if (r == 0 && (st.st_mode & 07777) != mode) r = ::fchmod(fd, mode);
    if (r == 0 && st.st_gid != 0) r = ::fchown(fd, static_cast<uid_t>(-1), 0);
    if (r == 0) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        *locked = true;
      else if (errno != EWOULDBLOCK)
        r = -1;
    }
    if (r != 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
    return fd;
  }

  // Not async-signal-safe.
  pid_t startchild(int (*body)(int, void*), void* arg, int keep) override {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t pid = ::fork();
    if (pid > 0) ::close(keep);
    if (pid != 0) return pid;
    // Nothing of the parent's but keep and the standard three.
    if (keep < 3) keep = ::fcntl(keep, F_DUPFD_CLOEXEC, 3);
    if (keep < 0) ::_exit(127);
    closeallbut(keep, -1);
    // A process group of its own: the terminal's signals (a hang-up when the daemon, its
    // session's leader, ends; Ctrl+C) are the daemon's to act on, and the child ends with
    // its channel.
    ::setpgid(0, 0);
    ::umask(077);
    // The bounding set goes while the saved root id can still give the process the right to
    // drop it; a run that never had privileges has none to regain, and no new privileges
    // from an exec either (below).
    if (::geteuid() != 0) ::syscall(SYS_setresuid, -1, 0, -1);
    if (::geteuid() == 0 && dropbounding() != 0) ::_exit(127);
    if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(127);
    // Root's own run keeps root's ids: its capabilities go all the same.
    if (nocapabilities() != 0) ::_exit(127);
    uid_t r, e, s;
    gid_t rg, eg, sg;
    if (::getresuid(&r, &e, &s) != 0 || ::getresgid(&rg, &eg, &sg) != 0 || r != uid || e != uid ||
        s != uid || rg != gid || eg != gid || sg != gid)
      ::_exit(127);
    // No way back: a process that could still become root again must not run.
    if (uid != 0 && ::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0)
      ::_exit(127);
    if (gid != 0 && ::setresgid(static_cast<gid_t>(-1), 0, static_cast<gid_t>(-1)) == 0)
      ::_exit(127);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(127);
    ::_exit(body(keep, arg));
  }
  int waitchild(pid_t pid) override {
    int status = 0;
    pid_t w;
    do {
      w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
  }

  // Not async-signal-safe.
  int startguardian(int (*body)(pid_t, int, GuardState*, int), int keep, GuardState** state,
                    int* notes) override {
    void* memory = ::mmap(nullptr, sizeof(GuardState), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return -1;
    GuardState* shared = new (memory) GuardState;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      const int e = errno;
      ::munmap(memory, sizeof(GuardState));
      errno = e;
      return -1;
    }
    // Blocked across the fork, so that none reaches the guardian before its signalfd does.
    sigset_t waited, before;
    guardsignals(&waited);
    ::sigprocmask(SIG_BLOCK, &waited, &before);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
      const int e = errno;
      ::sigprocmask(SIG_SETMASK, &before, nullptr);
      ::close(pipe[0]);
      ::close(pipe[1]);
      ::munmap(memory, sizeof(GuardState));
      errno = e;
      return -1;
    }
    if (pid > 0) {
      // The daemon goes on in the child; this process becomes the guardian.
      ::_exit(guardian(pid, body, keep, shared, pipe));
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::close(pipe[1]);
    *state = shared;
    *notes = pipe[0];
    return 0;
  }

  GuardEvent waitguarded(pid_t daemon) override {
    GuardEvent event;
    for (;;) {
      // Changes first: one SIGCHLD may stand for several.
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(daemon), &info,
                   WEXITED | WSTOPPED | WCONTINUED | WNOHANG) != 0)
        return event;
      if (info.si_pid == daemon) {
        switch (info.si_code) {
          case CLD_EXITED:
            event.kind = GuardEvent::Ended;
            event.status = info.si_status;
            return event;
          case CLD_KILLED:
          case CLD_DUMPED:
            event.kind = GuardEvent::Ended;
            event.signal = info.si_status;
            event.status = 128 + info.si_status;
            return event;
          case CLD_STOPPED:
          case CLD_TRAPPED:
            event.kind = GuardEvent::Stopped;
            return event;
          case CLD_CONTINUED:
            event.kind = GuardEvent::Continued;
            return event;
          default:
            break;
        }
      }
      signalfd_siginfo si{};
      const ssize_t n = ::read(signalFd_, &si, sizeof si);
      if (n < 0 && errno == EINTR) continue;
      if (n != static_cast<ssize_t>(sizeof si)) return event;
      if (si.ssi_signo == SIGCHLD) continue;
      event.kind = GuardEvent::Signal;
      event.signal = static_cast<int>(si.ssi_signo);
      return event;
    }
  }

  int signalprocess(pid_t pid, int sig) override { return ::kill(pid, sig); }

 private:
  int signalFd_ = -1;  // the guardian's: the daemon's changes and the stop signals

  static void guardsignals(sigset_t* set) {
    sigemptyset(set);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(set, sig);
  }

  // The guardian's set-up, then its body; its exit status.
  int guardian(pid_t daemon, int (*body)(pid_t, int, GuardState*, int), int keep, GuardState* state,
               const int (&pipe)[2]) {
    ::close(pipe[0]);
    const int notes = pipe[1];
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0 && null != 0) {
      ::dup2(null, 0);
      ::close(null);
    }
    // Nothing of the daemon's but its own VT's terminal (keep) and the notes.
    closeallbut(keep, notes);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) ::sigaction(sig, &ignore, nullptr);
    sigset_t waited;
    guardsignals(&waited);
    signalFd_ = ::signalfd(-1, &waited, SFD_CLOEXEC);
    ::prctl(PR_SET_NAME, "vizo-guardian", 0, 0, 0);
    if (!dropguardian()) {
      // One that might still act as root runs nothing: the daemon ends with the notes.
      std::fprintf(stderr, "vizo: the guardian cannot give up root: %s\n", std::strerror(errno));
      return 127;
    }
    if (signalFd_ < 0)
      std::fprintf(stderr, "vizo: the guardian's set-up failed: %s\n", std::strerror(errno));
    const int result = body(daemon, keep, state, notes);
    if (result < 0) {
      struct sigaction plain {};
      plain.sa_handler = SIG_DFL;
      ::sigaction(-result, &plain, nullptr);
      sigset_t all;
      sigfillset(&all);
      ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
      ::raise(-result);
      return 128 - result;
    }
    return result;
  }

  // Every id the real one's, CAP_SYS_TTY_CONFIG (the keyboard mode and the switch of the
  // own VT) its one capability, and no way to more. Whether it all held.
  static bool dropguardian() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return false;
    if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[CAP_TO_INDEX(CAP_SYS_TTY_CONFIG)].effective = CAP_TO_MASK(CAP_SYS_TTY_CONFIG);
    data[CAP_TO_INDEX(CAP_SYS_TTY_CONFIG)].permitted = CAP_TO_MASK(CAP_SYS_TTY_CONFIG);
    if (::syscall(SYS_capset, &header, data) != 0) return false;
    ::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  }

  // Closes every descriptor from 3 up but a and b (-1: none).
  static void closeallbut(int a, int b) {
    unsigned from = 3;
    for (const int keep : {a < b ? a : b, a < b ? b : a}) {
      if (keep < 3) continue;  // none, or a standard one, which stays anyway
      const unsigned k = static_cast<unsigned>(keep);
      if (k > from) ::syscall(SYS_close_range, from, k - 1, 0U);
      from = k + 1;
    }
    ::syscall(SYS_close_range, from, UINT_MAX, 0U);
  }

  // Keeps the first line of what fd gives and reads the rest to its end, so that the
  // child never blocks on a full pipe.
  static void firstline(int fd, char* line, size_t size) {
    // One byte is kept back for the terminating zero: with size 4, "abcdef" is stored as "abc".
    // Once ended is set, the outer loop goes on reading but stores nothing. size must be at least
    // 1.
    size_t used = 0;
    bool ended = false;
    char buf[256];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // A read error ends the line just as end of file does; what was gathered so far is kept.
      if (n <= 0) break;
      for (ssize_t i = 0; i < n && !ended; ++i) {
        if (buf[i] == '\n')
          ended = true;
        else if (buf[i] != '\r' && used + 1 < size)
          line[used++] = buf[i];
      }
    }
    line[used] = '\0';
  }

  // Every capability out of the bounding set; 0, or -1 with errno.
  static int dropbounding() {
    for (int cap = 0;; ++cap) {
      if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0) continue;
      return errno == EINVAL ? 0 : -1;  // EINVAL: past the last capability the kernel has
    }
  }
  // No capability permitted, effective or inherited; 0, or -1 with errno.
  static int nocapabilities() {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &head, data) != 0) return -1;
    if (::syscall(SYS_capget, &head, data) != 0) return -1;
    for (const auto& d : data)
      if (d.permitted != 0 || d.effective != 0 || d.inheritable != 0) return -1;
    return 0;
  }

  // Nothing of the daemon's reaches the loader: not its terminal (a session of its own;
  // loadkeys hands a compressed keymap's name to a shell, and whatever runs there must not
  // find the daemon's VT as /dev/tty), not its environment, folder or descriptors.
  [[noreturn]] static void child(const char* path, const char* arg, uid_t uid,
                                 const char* const* env, int report, int output) {
    int e = 0;
    if (report < 3) report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
    if (output >= 0 && output < 3) output = ::fcntl(output, F_DUPFD_CLOEXEC, 3);
    if (::setsid() < 0 || ::syscall(SYS_setresuid, uid, uid, uid) != 0 || ::chdir("/") != 0 ||
        ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
      e = errno;
    } else {
      int null = ::open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY);
      const int out = output >= 0 ? output : null;
      if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
        e = errno;
      } else {
        // Nothing beyond the standard three reaches the loader, whoever opened it.
        ::syscall(SYS_close_range, 3U, UINT_MAX, CLOSE_RANGE_CLOEXEC);
        char* const argv[] = {const_cast<char*>(path), const_cast<char*>(arg), nullptr};
        ::execve(path, argv, const_cast<char* const*>(env));
        e = errno;
      }
    }
    ssize_t ignored = ::write(report, &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  }
};

}  // namespace

Device& linuxdevice() {
  static LinuxDevice real;
  return real;
}

}  // namespace vizo::dev
