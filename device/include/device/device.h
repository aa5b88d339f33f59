// The one way from the daemon to the kernel. The Linux backend makes the system calls;
// the simulated console (sim/simconsole.h) stands in for them in tests. Nothing above
// this layer calls the kernel's console, terminal, id or process interfaces directly.
//
// Returns, as the kernel does: 0, a count or a descriptor, or -1 with errno set; a yes/no
// question (waitreadable, hungup) 1 or 0, or -1 with errno.
#pragma once

#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <cstdint>
#include "vizo/namespaces.h"

namespace vizo::dev {

// A VT's size and cursor in one request, new in Linux 6.16; the headers at hand may lack
// it, and older kernels refuse it.
struct VtConsizeCsrpos {
  uint16_t con_rows;
  uint16_t con_cols;
  uint16_t csr_row;
  uint16_t csr_col;
};
inline constexpr unsigned long kVtGetConsizeCsrpos = _IOR('V', 0x10, VtConsizeCsrpos);

// What the daemon tells its guardian, in memory the two processes share: written by the
// daemon, read by the guardian when the daemon stops or ends.
struct GuardState {
  std::atomic<int> ownVt{0};
  // 1 while the own VT's keyboard may be in a mode in which the kernel switches no VT: set
  // before the daemon sets such a mode, cleared once it has left it.
  std::atomic<int> armed{0};
  std::atomic<int> userVt{0};               // the console to show again
  std::atomic<int> restoreMode{K_UNICODE};  // the keyboard mode to give the own VT back
};

// What the guardian's wait found: the daemon stopped, went on or ended (status: its exit
// status, or 128 + signal with signal set), or a stop signal came to the guardian
// (signal), or the wait failed (errno set).
struct GuardEvent {
  enum Kind { Stopped, Continued, Ended, Signal, Failed };
  Kind kind = Failed;
  int status = 0;
  int signal = 0;
};

struct Device {
  virtual ~Device() = default;

  // Files: "/dev/console", "/dev/tty0", "/dev/tty%d", "/dev/vcsa%d", "/dev/vcsu%d". -1 with
  // errno on failure. No terminal opened here ever becomes the process's controlling
  // terminal (the Linux backend adds O_NOCTTY, as it adds O_CLOEXEC), whatever flags says.
  virtual int open(const char* path, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual ssize_t read(int fd, void* buf, size_t count) = 0;
  virtual ssize_t write(int fd, const void* buf, size_t count) = 0;
  virtual off_t seek(int fd, off_t offset, int whence) = 0;
  // A read or write at offset. The kernel's seek on a screen-memory device takes the
  // console's lock, which a program writing to the console then waits for, so the refresh
  // reads and writes at positions. These defaults seek and then read or write (as the
  // simulated console records them); the Linux backend makes one call and leaves the
  // descriptor's offset alone. Callers rely on neither.
  virtual ssize_t readat(int fd, void* buf, size_t count, off_t offset);
  virtual ssize_t writeat(int fd, const void* buf, size_t count, off_t offset);

  // Console and terminal requests (VT_*, KD*, GIO_*/PIO_*, KDFONTOP, TIOCSTI), with the
  // argument as the kernel takes it: a pointer, or an integer value cast to one. The
  // keyboard's: KDGKBMODE/KDSKBMODE (the VT's keyboard mode), KDGKBMETA/KDSKBMETA,
  // KDGKBENT (one entry of the kernel's keymap, which every user may read; Unicode entries
  // read as K_HOLE unless the VT's keyboard is in K_UNICODE mode), KDGKBSENT (a function
  // key's string, readable by every user) and TIOCLINUX with subcode TIOCL_GETSHIFTSTATE
  // (the modifiers held down now, one bit per KG_* modifier, written over the subcode
  // byte; the kernel asks for the caller's controlling terminal or CAP_SYS_ADMIN).
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;

  // select() for readability with a timeout in microseconds: 1 readable, 0 not, -1 error.
  virtual int waitreadable(int fd, long usec) = 0;

  virtual int tcgetattr(int fd, termios* t) = 0;
  virtual int tcsetattr(int fd, int action, const termios* t) = 0;
  virtual int tcsetpgrp(int fd, pid_t pgrp) = 0;
  virtual pid_t getpid() = 0;

  // Sleeps; may return early when a signal arrives.
  virtual void sleep(unsigned seconds) = 0;
  // Microseconds of a clock that never goes back (CLOCK_MONOTONIC).
  virtual long long monotonicusec() = 0;

  // Runs path with the single argument arg as a child whose every user id is uid, and waits
  // for it. The child has nothing of the caller's but what is given here: a session of its
  // own (setsid), so no controlling terminal and none of the caller's to reach; exactly the
  // environment env (NAME=VALUE strings ending in a null); "/" as its folder; no new
  // privileges from an exec; /dev/null as standard input; standard output and error into
  // one pipe that the caller reads to its end, and no other descriptor. Returns the child's
  // exit status (0 to 255; 128 + n for a signal), or -1 with errno when it could not run.
  // The first line of what the child wrote (without the line end, cut to fit) goes into
  // errorLine when errorSize is not 0, "" when it wrote nothing; with no buffer its output
  // goes to /dev/null. Async-signal-safe.
  virtual int runloader(const char* path, const char* arg, uid_t uid, const char* const* env,
                        char* errorLine, size_t errorSize) = 0;

  // The controlling terminal the process was started with, given up (TIOCNOTTY) while its
  // process group stays: the terminal's Ctrl+C and the shell's hang-up still reach the group.
  // A session's leader is not hung up by giving its terminal up. 0 (also when there was
  // none), or -1 with errno.
  virtual int dropterminal();
  // How many descriptors the process may have open (RLIMIT_NOFILE's soft limit: every
  // descriptor is below it), or -1 with errno.
  virtual long descriptorlimit();

  // User ids. seteffective changes only the calling thread's effective user id.
  virtual uid_t getuid() = 0;
  virtual uid_t geteuid() = 0;
  virtual int seteffective(uid_t euid) = 0;

  // 0 when the process's REAL user may read and write path (access(2)), -1 with errno.
  virtual int accessible(const char* path) = 0;

  // Files that keymap names point at. resolvepath: the absolute path with every symbolic
  // link resolved (realpath(3)) into out of size bytes; fileinfo: the owner and mode of
  // path itself (lstat(2)). Both 0, or -1 with errno.
  virtual int resolvepath(const char* path, char* out, size_t size) = 0;
  virtual int fileinfo(const char* path, uid_t* owner, mode_t* mode) = 0;

  // A data file (xkb-data's list of layouts), read with the calling thread's ids: at most
  // size bytes of the file at path into buf. The count read (all of a shorter file), or -1 with
  // errno.
  virtual ssize_t readfile(const char* path, void* buf, size_t size) = 0;

  // --- Notifications. A backend without them keeps these defaults (ENOSYS), and the mirror
  // then runs on its clock.
  //
  // poll(2) with the timeout in microseconds (-1: no end): the number of ready entries, 0
  // on timeout, -1 with errno (EINTR for a signal). What the console's files report:
  // - "/dev/vcsaN", "/dev/vcsuN": POLLPRI once VT N's screen or cursor changed since the
  //   file was last read (a read re-arms it as it starts);
  // - kActiveFile: POLLPRI | POLLERR once the displayed VT changed since it was last read
  //   from its start;
  // - a terminal: POLLIN with typed bytes; a wake-up descriptor: POLLIN once woken.
  virtual int poll(pollfd* fds, unsigned count, long timeoutUsec);
  // A wake-up descriptor (an eventfd): readable from the first wake until a read drains it.
  // -1 with errno when there is none.
  virtual int openwakeup();
  // Wakes it: async-signal-safe in the Linux backend.
  virtual void wakeup(int fd);

  // --- What a daemon holds for itself, in a folder that only root may write (the callers
  // raise the privileges). A backend without them keeps these defaults (ENOSYS).
  //
  // mkdir(2) with mode, set whatever the umask, and root's group (not the caller's); a folder
  // already there is left as it is, but that one of root's gets root's group too. 0, or -1
  // with errno.
  virtual int makefolder(const char* path, mode_t mode);
  // Opens path read-write, creating it with mode (set whatever the umask; a symbolic link is
  // not followed) and root's group, and takes an exclusive flock(2) on it without waiting:
  // the descriptor, with *locked false when another open file holds the lock (what its holder
  // wrote can be read through the descriptor). A file with a second name (a hard link) is
  // refused with EMLINK: writing it would write the other. Closing the descriptor gives the
  // lock up; -1 with errno.
  virtual int lockfile(const char* path, mode_t mode, bool* locked);

  // fstat(2) of a descriptor: the owner and mode of what it is open on. 0, or -1 with errno.
  virtual int fdinfo(int fd, uid_t* owner, mode_t* mode);
  // Whether the terminal fd was hung up (a logout's end, or vhangup): every request on it
  // then fails with EIO. 1, 0, or -1 with errno.
  virtual int hungup(int fd);

  // --- Processes. startchild runs body(keep, arg) in a process of its own whose user and
  // group ids, real, effective and saved, are all the real ones of the caller, with no way
  // back (and no new privileges from an exec), no capabilities and an empty bounding set,
  // its file-creation mask 077, its own process group, and keep and the standard three its
  // only descriptors; body's result is its exit status. keep passes to the child: the
  // caller's own is closed once the child has it. The child's process id, or
  // -1 with errno (keep then stays the caller's). waitchild waits for it to end: its exit
  // status (128 + n for a signal), or -1 with errno.
  virtual pid_t startchild(int (*body)(int keep, void* arg), void* arg, int keep);
  virtual int waitchild(pid_t pid);

  // --- The guardian. startguardian splits the caller in two: it goes on as the daemon in a
  // child, and the parent (the process its starter knows and waits for) becomes the child's
  // guardian: body(daemon, keep, state, notes) runs there and its result ends it, a negative
  // one -n by signal n raised on itself. Before body the parent has every user and group id
  // the caller's real ones, CAP_SYS_TTY_CONFIG as its one capability and no way to more,
  // the job-control signals (SIGTSTP, SIGTTIN, SIGTTOU) ignored and the stop signals
  // (SIGINT, SIGTERM, SIGHUP, SIGQUIT) kept for waitguarded, its standard input from
  // /dev/null, and no descriptor but the standard ones, keep and notes; a parent that cannot
  // give up the rest runs no body and ends with 127. state: memory the two share. notes:
  // the write end of a pipe whose read end is the child's; it closes when the guardian
  // ends. In the child: 0, with *state and *notes (the read end) set; -1 with
  // errno when no child could be made. Not async-signal-safe.
  virtual int startguardian(int (*body)(pid_t daemon, int keep, GuardState* state, int notes),
                            int keep, GuardState** state, int* notes);
  // In the guardian: the next change of the daemon or stop signal, waited for with no
  // wake-up before it.
  virtual GuardEvent waitguarded(pid_t daemon);
  // kill(2). 0, or -1 with errno.
  virtual int signalprocess(pid_t pid, int sig);
};

// The name of the displayed VT ("tty2\n"), notified on every console switch.
inline constexpr const char* kActiveFile = "/sys/class/tty/tty0/active";

// The backend of the context in force (vizo/context.h): the Linux one unless a test
// installs another. What the layers above keep of a device (an open console descriptor, a
// chosen console path) lives in the same context, so a test's fresh context starts without it.
Device& device();
void setdevice(Device* d);  // into the context in force; nullptr restores the Linux backend

Device& linuxdevice();

}  // namespace vizo::dev
