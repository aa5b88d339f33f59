// A simulated Linux console for tests: VTs 1..63 in memory, "/dev/console" and "/dev/tty0",
// the "/dev/ttyN" and "/dev/vcsaN" devices, per-thread effective user ids with the kernel's
// privilege refusals, fault injection and an ordered record of every call.
//
//   SimConsole sim;                 // VT 1 allocated and displayed, 80x25, real uid 1000
//   setdevice(&sim);                // ... euid 0 (a set-user-id run by user 1000)
//   sim.allocate(2);
//   sim.writeScreen(2, {"hello", "world"}, 3, 1);
//   sim.display(2);
//   sim.typeKeys(8, "abc");         // bytes that reads on /dev/tty8 return
//   EXPECT_EQ(sim.screenText(8, 0), "olleh");
//   EXPECT_EQ(sim.injected(2), "abc");   // what TIOCSTI pushed into VT 2
//   EXPECT_EQ(sim.count("ioctl", VT_ACTIVATE), 1);
//
// Kernel behaviour modelled (and the simplifications):
// - Opening a device needs euid 0 or the device's owner (EACCES otherwise); every device
//   is owned by root until setOwner. accessible() grants the REAL uid what the owner check
//   grants, and on "/dev/ttyN" also what setUserAccess allows (by default every VT's
//   terminal, as for a user logged in on it).
// - Requests needing privileges fail with EPERM unless the calling thread's euid is 0:
//   VT_ACTIVATE, KDSETMODE, KDSKBMETA, PIO_FONTX, KDFONTOP set, PIO_UNISCRNMAP, PIO_UNIMAP,
//   PIO_UNIMAPCLR, TIOCSTI, and GIO_UNIMAP on a VT that is not displayed.
//   VT_OPENQRY, VT_GETSTATE, KDGETMODE, KDGKBMETA, the other reads and terminal attributes
//   need none. KDSKBMODE needs them too (the kernel asks for the controlling terminal or
//   CAP_SYS_TTY_CONFIG; the daemon's own VT is not its controlling terminal).
// - The keyboard: one keymap for every VT, as the kernel has (setKeymapEntry; no table is
//   there at start), read with KDGKBENT by anyone: K_NOSUCHMAP for index 0 of a missing
//   table, K_HOLE for the rest, and K_HOLE for a Unicode entry unless the VT's keyboard
//   mode (KDGKBMODE/KDSKBMODE, per VT, K_UNICODE at start as the kernel's default) is
//   K_UNICODE. KDSKBMODE drops the VT's unread typed bytes, as the kernel does. Typed
//   keys are bytes as the kernel queues them (typeKeys); the sim does not translate key
//   codes.
// - The function keys' strings (KDGKBSENT, readable by anyone): F1..F20, Find, Insert,
//   Remove, Select, Prior and Next as loadkeys sets them (setFuncString changes one). The
//   shift state (TIOCLINUX subcode TIOCL_GETSHIFTSTATE: the KG_* bits of the modifiers held,
//   set by setShiftState) needs euid 0, as the own VT is never the caller's controlling
//   terminal; other subcodes fail with EINVAL.
// - The keymap loader: its exit status and what it says on standard error are set by the
//   test (setLoaderResult); it changes no keymap. Each run is kept with the environment it
//   was given (loaderRuns).
// - The process's controlling terminal: none, or the VT's terminal it was started with
//   (setTerminal) until dropterminal gives it up. No open makes one the process's, as none
//   in the Linux backend does (O_NOCTTY).
// - descriptorlimit answers setDescriptorLimit's value (1024 at first).
// - On "/dev/console" and "/dev/tty0" the console requests act on the displayed VT; either
//   can be made to answer ENOTTY to every request, as a serial kernel console does.
// - VT_ACTIVATE switches at once and allocates the VT it shows; after setSwitchDelay(n) the
//   switch lands only after n more sleeps or waitreadables, as a slow real switch does.
// - VT_WAITACTIVE blocks until the VT is displayed: a pending slow switch lands meanwhile,
//   otherwise it waits for another thread's display() or VT_ACTIVATE. After setWaitBound's
//   real time (10 seconds) it gives up with EINTR, as a signal would end it: no test hangs.
// - VT_OPENQRY answers the first VT not in use: not allocated, or allocated with nobody
//   holding its terminal open; VT_GETSTATE's mask holds the VTs in use. allocate() and
//   display() stand for a program outside the daemon (a getty) holding the VT's terminal, as
//   VT 1's does from the start; holdOpen() changes that; the VTs that VT_ACTIVATE allocates
//   are held by nobody; every open "/dev/ttyN" descriptor holds its VT ("/dev/vcsaN" holds
//   none).
// - A new thread starts with the effective uid of the thread that created it, as on Linux
//   (the sim stands in for pthread_create, which std::thread calls too).
// - A terminal is opened by root, its owner, or (on "/dev/ttyN") the real user that
//   setUserAccess allows. hangUp(vt) hangs up every descriptor open on the VT's terminal
//   then, as a logout does: requests and writes on it fail with EIO, reads end, poll and
//   hungup report POLLHUP; a new open is a fresh descriptor. fdinfo gives a terminal its
//   owner (setOwner) with mode 0620, fileinfo the same for "/dev/ttyN".
// - VT_DISALLOCATE frees a VT that nobody holds and that is not displayed (EBUSY else),
//   as the kernel does for every caller; VT 1 stays. A VT that is not allocated is refused
//   too, as the kernel does while no selection was ever made.
// - makefolder and lockfile: folders and lock files (flock: one holder at a time, the lock
//   given up when the holder's descriptor closes) with their owner, mode and text. A folder
//   not made with makefolder or setFile is one of root's, and only root or a folder's owner
//   creates in it; only root or a lock file's owner opens it.
// - startchild runs the body on a thread of its own that stands for the child process: its
//   ids are all the real user's, and seteffective refuses it any other (the threads it
//   starts inherit that); waitchild joins it. The sim's destructor joins what is left.
// - The guardian: startguardian runs the body on a thread of its own that stands for the
//   guardian process (every id the real user's, and of the privileged requests those that
//   CAP_SYS_TTY_CONFIG grants: VT_ACTIVATE, KDSETMODE, KDSKBMODE, KDSKBMETA, KDSKBLED); the
//   caller goes on as the daemon. waitguarded waits for what the test says happened to the
//   daemon or the guardian (guardEvent); a new startguardian, and the sim's destructor, end
//   the daemon of the one before (status 0) and join it. The guardian's descriptors are
//   another process's: they hold no VT (VT_OPENQRY, the claim) and openFds leaves them out.
//   The notes pipe: what the guardian writes, the daemon's end reads (POLLIN, waitreadable);
//   once the body has returned that end reads 0 and polls POLLHUP. signalprocess only
//   records.
// - The lock lights (KDGKBLED/KDSKBLED): the flags of each VT, default bits included, set
//   with privileges.
// - Font, screen map and Unicode map are kept per VT. PIO_UNIMAP adds pairs (replacing a
//   pair with the same unicode); PIO_UNIMAPCLR empties the map. GIO_UNIMAP copies what fits,
//   sets entry_ct to the real count and fails with ENOMEM when the buffer is too small.
//   Font data is 32 bytes a character row block per 8 columns of width (the kernel's stride).
// - Writing the screen-memory header moves the cursor; lines and columns are not writable.
//   The header holds each of its four values in one byte, so it says 255 for anything
//   larger; TIOCGWINSZ and VT_GETCONSIZECSRPOS (the newer kernels' size-and-cursor
//   request, which failRequest can make an older kernel's refusal) give the real values.
//   TIOCSWINSZ resizes the VT. A write of ESC [ ROW ; COL H to a terminal moves its cursor.
// - "/dev/vcsuN" holds one UCS-4 code point per cell and no header, read-only as in the
//   kernel; writeUnicode fills it (and the character bytes of vcsa with the low byte). As
//   in the kernel, it answers ENODATA while the VT is out of UTF-8 mode: ESC % @ written to
//   its terminal leaves the mode, ESC % G enters it (VTs start in it).
// - VT_GETHIFONTMASK answers 0x100 for a font of more than 256 glyphs (a framebuffer's
//   mask), else 0.
// - A read on a terminal returns typed bytes, or EAGAIN when there are none (it never
//   blocks); tcsetattr with TCSAFLUSH drops typed bytes not yet read, as the kernel does.
//   Writes to a terminal are kept (output()) and do not reach its screen. What TIOCSTI
//   pushes is read by the terminal's program at once, unless holdInput says it is not:
//   then it waits in the input buffer (TIOCINQ counts it) until readInput, and a byte that
//   does not fit in the buffer's 4095 is dropped though the request succeeds, as in the
//   kernel. In canonical mode (the terminal's ICANON; VTs start with it, setAttrs changes
//   it) TIOCINQ and readInput count only the bytes of complete lines, ended by a newline or
//   by a return that ICRNL makes one (EOL and EOF are not modelled), and a full buffer
//   with no complete line overwrites its last byte instead (dropped counts both). typeKeys stands
//   for the keyboard, whose keys wait in the kernel's flip buffer while the input buffer is full;
//   pushKeys for a program outside pushing with TIOCSTI into a terminal nobody holds (the own VT):
//   what does not fit in the 4095 beside the bytes unread is dropped (dropped counts it).
//   pushWhileInjecting is such a program running as fast as the daemon's own TIOCSTI: it pushes its
//   next bytes at each of them.
// - Files for keymap names: those given with setFile, with their owner and mode, and
//   symbolic links given with setLink (whole paths). A folder that was not given is one
//   of root's with mode 0755; any other path is missing (ENOENT). readfile reads the
//   files given with setData (root's, mode 0644), following links; nothing of the host's.
// - Notifications, off until setNotifications(true) (a kernel that gives none): poll as
//   device.h describes it for vcsa, vcsu, terminals, kActiveFile and wake-up descriptors
//   (openwakeup). A vcsa or vcsu file is notified by every change to its VT's screen or
//   cursor (the set-up calls, writes to any of the VT's screen files, resizes, cursor moves)
//   and re-armed as a read on it starts; kActiveFile by every switch, re-armed by a read.
//   Without them poll and openwakeup fail with ENOSYS and kActiveFile does not exist.
//   Faults: failCall("poll", PATH, err) makes a poll whose first descriptor is PATH's (""
//   any poll) fail with err, as a kernel without memory for its table does (EIO, ENOMEM);
//   failPoll(PATH, revents) has every descriptor of PATH report revents besides what it
//   reports (POLLERR, POLLHUP, POLLNVAL), as a console that went away or a file the kernel
//   could not register.
//   Each descriptor polled on a vcsa or vcsu file is registered for notification from the
//   first poll until it is closed, as the kernel's notifier is (watchers(); watchedUsec()
//   sums the simulated time during which one was).
// - A hook (setHook, setReadHook) runs with room reserved for the calls made in it, so that
//   the daemon's fault clean-up, run in a handler of a signal a hook raises, allocates no
//   memory in the calls it makes (seteffective, ioctl, fileinfo, runloader, tcsetattr).
// - The clock is simulated: sleep, a waitreadable and a poll that time out return at once
//   and advance it; advanceClock moves it on by hand. monotonicusec reads it and is not
//   recorded. A poll without a timeout that finds nothing ready waits
//   for another thread to make something ready, at most setWaitBound's real time, and then
//   returns 0. A poll that finds nothing ready lets a pending slow switch land first.
// Every method is thread-safe.
#pragma once

#include <linux/kd.h>
#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/device.h"
#include "vizo/namespaces.h"

namespace vizo::dev {

// Whether the thread tid of this process was started by pthread_create, which the tests'
// library stands in for (not by a sanitizer's runtime, say).
bool pthreadstarted(pid_t tid);

struct SimCall {
  std::string name;           // "open", "close", "read", "write", "seek", "ioctl",
                              // "waitreadable", "tcgetattr", "tcsetattr", "tcsetpgrp",
                              // "sleep", "runloader", "seteffective", "accessible",
                              // "resolvepath", "fileinfo", "readfile", "poll",
                              // "openwakeup", "wakeup", "makefolder", "lockfile",
                              // "fdinfo", "hungup", "startchild", "waitchild",
                              // "dropterminal", "descriptorlimit", "startguardian",
                              // "waitguarded", "signalprocess"
  std::string path;           // the device the call went to ("" when the fd is unknown)
  int fd = -1;                // the descriptor (the new one for a successful open)
  int vt = 0;                 // the VT of the device, 0 for console/tty0/other
  unsigned long request = 0;  // ioctl request code
  long arg = 0;               // ioctl integer argument, open flags, byte count, sleep seconds,
                              // wait or poll usec, new euid, loader uid
  std::string text;           // loader argument; the bytes of a write or TIOCSTI
  int result = 0;             // the call's result (-1 on failure)
  int error = 0;              // errno of a failure
  uid_t euid = 0;             // effective uid the call ran under
  std::thread::id thread;
};

struct SimLoaderRun {
  std::string path;
  std::string arg;
  uid_t uid = 0;                 // the ids the child was asked to run with
  uid_t euid = 0;                // the caller's effective uid at the time
  std::vector<std::string> env;  // its whole environment, in order
};

struct SimVt {
  bool allocated = false;
  int mode = KD_TEXT;
  int columns = 80;
  int lines = 25;
  std::vector<uint8_t> screen;  // the vcsa file: 4-byte header, then cells of 2 bytes
  std::vector<uint32_t> text;   // the vcsu file: one code point a cell
  bool utf8 = true;             // the terminal's UTF-8 mode
  int cursorColumn = 0;         // the cursor; the header holds it cut to one byte
  int cursorRow = 0;
  std::string typed;     // bytes waiting to be read from the tty (keys typed)
  std::string injected;  // bytes pushed with TIOCSTI
  // The program reading the terminal: at once, unless held; then its input buffer (TIOCINQ
  // counts it) fills, and TIOCSTI drops what does not fit.
  bool inputHeld = false;
  int unread = 0;
  int dropped = 0;
  std::string output;  // bytes written to the tty
  unsigned fontCount = 256, fontHeight = 16, fontWidth = 8;
  std::vector<uint8_t> font;  // fontCount chars × 32 × ((fontWidth+7)/8) bytes
  uint16_t screenMap[256] = {};
  std::vector<unipair> unimap;
  int meta = K_ESCPREFIX;  // the kernel's default (its VC_META mode flag is set)
  int kbMode = K_UNICODE;  // the kernel's default
  int ledFlags = 0;        // KDGKBLED: the lock flags, the default ones in bits 4..6
  pid_t pgrp = 0;
  termios attrs{};
  uid_t ttyOwner = 0;
  uid_t vcsaOwner = 0;
  bool userAccess = true;
  bool heldOpen = false;  // a program outside the daemon holds its terminal open
};

class SimConsole : public Device {
 public:
  static constexpr int kAlways = -1;
  static constexpr int kMaxVt = 63;

  SimConsole();
  ~SimConsole() override;

  // --- World set-up.
  void allocate(int vt, bool on = true);  // allocated and held open, or neither
  void holdOpen(int vt, bool held);       // whether a program outside holds /dev/ttyN open
  void display(int vt);                   // also allocates it
  int displayed() const;
  void setSwitchDelay(int waits);                      // 0: VT_ACTIVATE switches at once
  void setWaitBound(std::chrono::milliseconds bound);  // how long VT_WAITACTIVE blocks at most
  void setMode(int vt, int mode);                      // KD_TEXT or KD_GRAPHICS
  void setScreenSize(int vt, int columns, int lines);  // clears that screen
  // Rows of text (attribute 0x07, blank-padded) and the cursor; missing rows are blank.
  void writeScreen(int vt, const std::vector<std::string>& rows, int cursorCol = 0,
                   int cursorRow = 0, uint8_t attr = 0x07);
  void setCells(int vt, int row, const std::vector<uint8_t>& cells);  // raw char/attr pairs
  // One row of a Unicode console: code points (blank-padded) with one attribute each
  // (attrs may be shorter; the rest get 0x07).
  void writeUnicode(int vt, int row, const std::u32string& chars,
                    const std::vector<uint8_t>& attrs = {});
  void setCursor(int vt, int column, int row);
  void typeKeys(int vt, const std::string& bytes);
  // The program on VT vt reads its input only as readInput says (held), or at once.
  void holdInput(int vt, bool held);
  void readInput(int vt, int count);
  void setAttrs(int vt, const termios& t);   // the terminal's modes, as tcsetattr sets them
  static constexpr int kInputBuffer = 4095;  // n_tty's, as TIOCSTI fills it
  // Bytes another program pushes into VT vt's input with TIOCSTI.
  void pushKeys(int vt, const std::string& bytes);
  // A program that pushes bytes into VT vt's input, perInjection of them at each TIOCSTI
  // the daemon makes into another VT, until it has pushed them all.
  void pushWhileInjecting(int vt, const std::string& bytes, int perInjection);
  // Each TIOCSTI takes this long of the clock, as when it wakes the terminal's reader.
  void setStiCost(long long usec);
  void setFont(int vt, unsigned count, unsigned height, unsigned width,
               const std::vector<uint8_t>& data);
  void setScreenMap(int vt, const uint16_t (&map)[256]);
  void setUnimap(int vt, const std::vector<unipair>& pairs);
  void setOwner(const std::string& path, uid_t owner);  // "/dev/ttyN" or "/dev/vcsaN"
  void setUserAccess(int vt, bool allowed);             // whether the real user may use /dev/ttyN
  void hangUp(int vt);  // the descriptors open on /dev/ttyN now are hung up
  // What VT_OPENQRY answers: the first free VT by default, or this value (-1 none free).
  void setOpenQuery(int answer);
  void clearOpenQuery();
  // Whether "/dev/console" / "/dev/tty0" answer console requests (ENOTTY when not).
  void setConsoleAnswers(bool console, bool tty0);
  void setPid(pid_t pid);
  void setNotifications(bool on);  // poll, wake-up descriptors and kActiveFile
  // A file or folder (mode with its type bits, S_IFREG or S_IFDIR) for resolvepath and
  // fileinfo, and a symbolic link that resolvepath follows.
  void setFile(const std::string& path, uid_t owner, mode_t mode);
  void setLink(const std::string& path, const std::string& target);
  // A regular file with content, for readfile (xkb-data's list of layouts).
  void setData(const std::string& path, const std::string& content);
  void advanceClock(long long usec);
  void setKbMode(int vt, int mode);  // the VT's keyboard mode, unchecked
  void setTerminal(int vt);          // the controlling terminal the process has: 0 none
  void setDescriptorLimit(long limit);

  // --- Ids. The process's real uid, its starting euid (also the saved uid); each thread
  // keeps its own euid. A thread created after setids begins at its creator's euid; threads
  // that were there before begin again at the starting euid.
  void setids(uid_t real, uid_t effective);
  void setThreadEuid(uid_t euid);  // the calling thread only, unchecked

  // --- Fault injection. times: how many calls fail (kAlways: every one).
  // path "" matches every path; for requests, a path limits the fault to that device.
  void failOpen(const std::string& path, int err, int times = kAlways);
  void failRequest(unsigned long request, int err, int times = kAlways,
                   const std::string& path = "");
  // call: "read", "write", "seek", "tcgetattr", "tcsetattr", "tcsetpgrp", "close",
  // "readfile", "poll".
  void failCall(const std::string& call, const std::string& path, int err, int times = kAlways);
  void shortRead(const std::string& path, size_t maxBytes, int times = kAlways);
  void shortWrite(const std::string& path, size_t maxBytes, int times = kAlways);
  // times: how many polls report it.
  void failPoll(const std::string& path, short revents, int times = kAlways);
  void clearFaults();
  // The loader's exit status, or -1 with err when it cannot run, and what it writes on
  // its standard error.
  void setLoaderResult(int status, int err = 0, const std::string& errorOutput = "");

  // --- The kernel's keymap: value is what KDGKBENT returns in K_UNICODE mode, K(type,
  // value) for the typed entries and unicodeEntry(cp) for a character.
  void setKeymapEntry(int table, int index, uint16_t value);
  void clearKeymap();
  void setFuncString(int index, const std::string& text);  // "" removes it
  void setShiftState(int state);                           // KG_* bits held down
  static uint16_t unicodeEntry(uint32_t cp) { return static_cast<uint16_t>(cp ^ 0xf000); }

  // A hook run on every sleep and every waitreadable, before its outcome is decided (it
  // may type keys, switch VTs, request a stop ...). It runs without the sim's lock held.
  void setHook(std::function<void(SimConsole&, const SimCall&)> hook);
  // A hook run after every read, once it has returned its bytes (without the sim's lock):
  // it may change the world between a read and what the reader does next.
  void setReadHook(std::function<void(SimConsole&, const SimCall&)> hook);

  // --- The guardian's world: what happens to the daemon (Stopped, Continued, Ended with a
  // status and signal) or comes to the guardian (Signal), for its next waitguarded; and, once
  // its body has returned, the body's result (waits for it at most the wait bound; -1000 if
  // it has not returned by then).
  void guardEvent(const GuardEvent& e);
  int guardianResult();
  bool guardianRunning() const;
  // The daemon of a guardian still running has ended (a new one starts, a test's next case,
  // or the sim goes): the guardian is told so and joined.
  void endguardian();

  // --- Inspection.
  SimVt vtState(int vt) const;                    // a copy
  std::string screenText(int vt, int row) const;  // characters, trailing blanks removed
  std::vector<uint8_t> screenCells(int vt, int row) const;
  std::pair<int, int> cursor(int vt) const;  // column, row
  std::string injected(int vt) const;
  std::string output(int vt) const;
  int meta(int vt) const;
  int kbMode(int vt) const;
  pid_t pgrp(int vt) const;
  termios attrs(int vt) const;
  std::vector<SimCall> calls() const;
  // Calls with this name (and request, for "ioctl"), in order.
  std::vector<SimCall> calls(const std::string& name, unsigned long request = 0) const;
  int count(const std::string& name, unsigned long request = 0) const;
  void clearCalls();
  std::vector<SimLoaderRun> loaderRuns() const;
  std::vector<std::string> loadedKeymaps() const;  // the loader arguments, in order
  int terminal() const;                            // the process's controlling terminal's VT, or 0
  int sleeps() const;
  int waits() const;
  int polls() const;
  // The vcsa and vcsu descriptors that some poll has registered for notification and that
  // are still open: the kernel calls each of them for every character written anywhere.
  int watchers() const;
  long long clockUsec() const;
  // The simulated time that passed while some descriptor was registered: what a flood
  // written meanwhile paid the kernel's notifier for.
  long long watchedUsec() const;
  // A lock file's text, and whether a descriptor holds its lock.
  std::string lockText(const std::string& path) const;
  bool lockHeld(const std::string& path) const;
  int openFds() const;  // descriptors open now
  bool isOpen(int fd) const;
  std::string pathOf(int fd) const;

  // --- Device.
  int open(const char* path, int flags) override;
  int close(int fd) override;
  ssize_t read(int fd, void* buf, size_t count) override;
  ssize_t write(int fd, const void* buf, size_t count) override;
  off_t seek(int fd, off_t offset, int whence) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  int waitreadable(int fd, long usec) override;
  int tcgetattr(int fd, termios* t) override;
  int tcsetattr(int fd, int action, const termios* t) override;
  int tcsetpgrp(int fd, pid_t pgrp) override;
  pid_t getpid() override;
  void sleep(unsigned seconds) override;
  long long monotonicusec() override;
  int runloader(const char* path, const char* arg, uid_t uid, const char* const* env,
                char* errorLine, size_t errorSize) override;
  int dropterminal() override;
  long descriptorlimit() override;
  uid_t getuid() override;
  uid_t geteuid() override;
  int seteffective(uid_t euid) override;
  int accessible(const char* path) override;
  int resolvepath(const char* path, char* out, size_t size) override;
  int fileinfo(const char* path, uid_t* owner, mode_t* mode) override;
  ssize_t readfile(const char* path, void* buf, size_t size) override;
  int poll(pollfd* fds, unsigned count, long timeoutUsec) override;
  int openwakeup() override;
  void wakeup(int fd) override;
  int makefolder(const char* path, mode_t mode) override;
  int lockfile(const char* path, mode_t mode, bool* locked) override;
  int fdinfo(int fd, uid_t* owner, mode_t* mode) override;
  int hungup(int fd) override;
  pid_t startchild(int (*body)(int keep, void* arg), void* arg, int keep) override;
  int waitchild(pid_t pid) override;
  int startguardian(int (*body)(pid_t daemon, int keep, GuardState* state, int notes), int keep,
                    GuardState** state, int* notes) override;
  GuardEvent waitguarded(pid_t daemon) override;
  int signalprocess(pid_t pid, int sig) override;

 private:
  // GuardNotes: the daemon's end of the notes pipe; GuardWriter: the guardian's.
  enum class Kind { Console, Tty0, Tty, Vcsa, Vcsu, Active, Wake, Lock, GuardNotes, GuardWriter };
  struct File {
    Kind kind;
    int vt;
    std::string path;
    off_t offset = 0;
    int flags = 0;
    bool notified = false;  // vcsa, vcsu, the active file: a change since the last read
    bool watched = false;   // vcsa, vcsu: polled once, so registered for notification
    uint64_t wakes = 0;     // a wake-up descriptor's count
    bool hungUp = false;    // a terminal's: hung up since it was opened
    bool guardian = false;  // the guardian's, another process's: it holds no VT
  };
  struct LockFile {
    uid_t owner = 0;
    mode_t mode = 0;
    std::string text;
    int holder = -1;  // the descriptor that holds the lock
  };
  struct Child {
    std::thread thread;
    int status = 0;
  };
  struct Fault {
    std::string call;
    std::string path;
    unsigned long request = 0;
    int err = 0;
    int times = 0;
    size_t maxBytes = 0;  // short read/write when err == 0
  };

  uid_t euidLocked() const;
  void record(SimCall c);
  // Records the call with its outcome; on failure sets errno and returns -1. Defined in the
  // header, as every source of the simulator instantiates it.
  template <typename T>
  T settle(SimCall& c, int err, T result) {
    c.result = err ? -1 : static_cast<int>(result);
    c.error = err;
    record(c);
    if (err) errno = err;
    return err ? -1 : result;
  }
  SimCall base(const char* name, int fd) const;
  bool parse(const std::string& path, Kind& kind, int& vt) const;
  bool takeFault(const std::string& call, const std::string& path, unsigned long req, int& err,
                 size_t& maxBytes);
  // The file a read or write goes to, with limit cut by a short-transfer fault; null with
  // err set when the call fails before it moves a byte.
  File* transferFile(int fd, const char* call, const std::string& path, size_t& limit, int& err);
  // The VT behind fd for a terminal call, or the error the call fails with; v stays null
  // unless the call is to act.
  int terminal(int fd, const char* call, const SimCall& c, SimVt*& v);
  int vtOf(const File& f) const;  // the VT a request on f acts on
  int request(File& f, unsigned long req, void* arg, SimCall& c);
  // The families of requests (requests.cpp), on the VT n the request acts on: each answers
  // like request, or kNotMine for a request of another family.
  static constexpr int kNotMine = -1;
  int vtRequest(unsigned long req, void* arg, int n, SimVt& v, SimCall& c);
  int keyboardRequest(unsigned long req, void* arg, int n, SimVt& v, SimCall& c);
  int fontRequest(unsigned long req, void* arg, int n, SimVt& v, SimCall& c);
  int terminalRequest(unsigned long req, void* arg, int n, SimVt& v, SimCall& c);
  void resize(SimVt& v);
  static void movecursor(SimVt& v, int column, int row);
  SimVt& vt(int n);
  const SimVt& vt(int n) const;
  void runhook(const SimCall& c);
  // Room for the calls made while a test's hook runs, reserved before it: a hook that
  // raises a fault signal runs the daemon's clean-up there, in a handler, where the real
  // device allocates nothing (lstat, ioctl), and so the simulated one must not either.
  void reserveroom();
  std::string roompath(const char* path);  // path, in reserved room when there is some
  std::vector<std::string> pathRoom_;
  // A loader run's environment, in reserved room when there is some (the fault clean-up
  // loads the default keymap).
  std::vector<std::string> roomenv(const char* const* env);
  std::vector<std::vector<std::string>> envRoom_;
  void passtime();    // a pending switch lands after its waits
  void show(int vt);  // the display switches to vt
  bool inuse(int vt) const;
  int waitactive(std::unique_lock<std::recursive_mutex>& g, int vt);
  void screenchanged(int vt);  // notifies the VT's screen files
  int readiness(pollfd* fds, unsigned count);
  void pollfaultstold();

  mutable std::recursive_mutex lock_;
  std::condition_variable_any switched_;  // the displayed VT changed
  std::condition_variable_any ready_;     // something a poll waits for may be ready
  bool notifications_ = false;
  int polls_ = 0;
  SimVt vts_[kMaxVt + 1];
  int displayed_ = 1;
  int switchDelay_ = 0;
  std::chrono::milliseconds waitBound_{10000};
  int pendingVt_ = 0;  // a switch asked for that has not landed yet
  int pendingWaits_ = 0;
  int openQuery_ = 0;
  bool openQuerySet_ = false;
  bool consoleAnswers_ = true;
  bool tty0Answers_ = true;
  pid_t pid_ = 4242;
  uid_t realUid_ = 1000;
  uid_t startEuid_ = 0;
  unsigned serial_;
  std::map<int, File> files_;
  int nextFd_ = 100;
  std::vector<Fault> faults_;
  struct PollFault {
    std::string path;
    short revents;
    int times;
  };
  std::vector<PollFault> pollFaults_;
  int terminal_ = 0;
  long descriptorLimit_ = 1024;
  int loaderStatus_ = 0;
  int loaderErr_ = 0;
  std::string loaderErrorOutput_;
  std::map<int, std::vector<uint16_t>> keymap_;  // table -> 256 entries
  std::map<int, std::string> funcStrings_;
  int shiftState_ = 0;
  struct Writer {
    int vt = 0;
    std::string bytes;  // what is still to be pushed
    int perInjection = 0;
  } writer_;
  long long stiCost_ = 0;
  void pushlocked(SimVt& v, const std::string& bytes);
  static int readable(const SimVt& v);  // the unread bytes a read may take
  std::function<void(SimConsole&, const SimCall&)> hook_;
  std::function<void(SimConsole&, const SimCall&)> readHook_;
  ssize_t readlocked(int fd, void* buf, size_t count, SimCall& c);
  std::vector<SimCall> calls_;
  std::vector<SimLoaderRun> loaderRuns_;
  std::map<std::string, std::pair<uid_t, mode_t>> fsFiles_;
  std::map<std::string, LockFile> lockFiles_;
  std::map<pid_t, std::unique_ptr<Child>> children_;
  struct Guardian {
    GuardState state;
    std::thread thread;
    std::vector<GuardEvent> events;  // for the next waits, oldest first
    int notes = 0;                   // bytes written and not yet read
    bool running = false;
    bool ended = false;  // the body has returned
    int result = 0;
  };
  std::unique_ptr<Guardian> guardian_;
  std::condition_variable_any guardChanged_;
  pid_t nextChild_ = 7000;
  // The owner and mode of a folder as fileinfo gives it: made, given, or root's 0755.
  std::pair<uid_t, mode_t> folderinfo(const std::string& path) const;
  std::map<std::string, std::string> fsLinks_;
  std::map<std::string, std::string> fsData_;
  int sleeps_ = 0;
  int waits_ = 0;
  long long clock_ = 0;
  long long watchedUsec_ = 0;
  void elapse(long long usec);  // moves the clock on
};

}  // namespace vizo::dev
