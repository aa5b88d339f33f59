// Privileges, VT primitives, the console table and the keymap loader.
//
// Returns: a descriptor, VT, slot or count (0 or more), or -1 (kNotOpen for a descriptor)
// after the message the function names, errno set where the caller needs the cause; a
// yes/no answer is a bool. The table's add alone tells two refusals apart (-1, -2).
#pragma once

#include <sys/types.h>

#include "vizo/constants.h"
#include "vizo/namespaces.h"
#include "vizo/table.h"

namespace vizo::core {

// --- Privileges (per thread: a bracket changes only the calling thread's effective id).
void saveids();
void raisepriv();
void droppriv();
uid_t realuid();
uid_t privuid();

// RAII form of the bracket for code that has several ways out.
struct PrivilegeBracket {
  PrivilegeBracket() { raisepriv(); }
  ~PrivilegeBracket() { droppriv(); }
  PrivilegeBracket(const PrivilegeBracket&) = delete;
  PrivilegeBracket& operator=(const PrivilegeBracket&) = delete;
};

// --- What a daemon holds for its life: locks in kLockFolder, each given up when its
// descriptor closes (the process's end included).
// One daemon per user: the lock's descriptor, or kNotOpen after saying why not ("Vizo is
// already running (pid N)" when another daemon of the user holds it).
int lockuser();
// The own VT: from the first free VT, never below 8, up, the first that no other daemon has
// locked, whose terminal belongs to root (no login has it) and that nothing holds open (the
// check, through consoleFd, frees a VT that nobody uses). Its number with its lock in *lock,
// or -1 after saying that none can be claimed. firstFree: VT_OPENQRY's answer.
int claimownvt(int consoleFd, int firstFree, int* lock);

// --- The guardian (guardian.cpp). Splits the process: the caller goes on as the daemon,
// watched by the guardian, which gives the own VT's keyboard back to the kernel if the
// daemon stops or ends while it gives key codes. 0, with the context's guard and notes set;
// -1 when there is none (after saying why, but for an own VT that would not open, which the
// mirror loop reports): the own VT then never gives key codes.
int guarddaemon(int ownVt);

// --- VT primitives.
int getactive();  // displayed VT, or -1 (failure, or graphics mode)
// Shows VT vt, switching through the terminal fd; kNotOpen: through the one the mirror set
// with setswitchdevice, else the console device. 0 or -1 ("Error VT_ACTIVATE").
int activatevt(int vt, int fd = kNotOpen);
// Whether VT vt is allocated: the kernel's console keys switch only to such a VT.
bool vtallocated(int vt);
// The terminal VT switches go through while the mirror has its own VT open; kNotOpen
// when it has not.
void setswitchdevice(int fd);

// Blocks SIGTERM, SIGHUP, SIGINT and SIGQUIT in the calling thread, so that they reach the
// main thread, whose mirror loop acts on them. The server thread calls it as it starts.
void blockstopsignals();

// Makes sig end the process at once with the signal's number as its status (SIGINT and
// SIGTERM before the mirror loop takes them over, and in the server thread).
void setplainexit(int sig);

// The descriptor getactive uses, or kNotOpen; safe in a signal handler.
int consolefd();
// The console device that answered start-up's VT query: "/dev/console", or "/dev/tty0"
// where the kernel console is not a VT; getactive and activatevt use it.
void setconsolepath(const char* path);

// Opens the device of VT vt that pattern names ("/dev/tty%d", "/dev/vcsa%d"); a console's
// devices need the privileges raised. The descriptor, or kNotOpen (errno set) after "Error
// opening PATH: REASON".
int opendevice(int vt, const char* pattern, int flags);
// The same without a message: kNotOpen with errno set, and the device's name in path.
int trydevice(int vt, const char* pattern, int flags, char (&path)[32]);

// Whether the invoking user may read and write the terminal of VT vt: the daemon must not
// show or drive a console its user could not use without it. false with errno set.
bool mayuse(int vt);

// --- The user console's devices while the mirror is attached to it: the terminal and the
// screen memory, opened and closed together, and a Unicode console's characters, opened at
// the first need. It closes what it holds when it goes.
class UserConsole {
 public:
  UserConsole() = default;
  ~UserConsole() { close(); }
  UserConsole(const UserConsole&) = delete;
  UserConsole& operator=(const UserConsole&) = delete;

  // Opens the terminal of VT vt with the user's own ids (the kernel decides whether the user
  // may use it) and notes its owner, then the screen memory with the privileges raised; call
  // with them dropped. 0, or -1 with errno set and the device that would not open in path.
  int open(int vt, char (&path)[32]);
  // Opens the same pair again, its descriptors having gone bad, after "Error opening PATH:
  // REASON" for one that would not; call with the privileges dropped. 0 or -1. A terminal
  // the user may no longer open, or of another owner now, makes the console lost.
  int reopen();
  void close();
  int vt() const { return vt_; }
  int tty() const { return tty_; }
  int vcsa() const { return vcsa_; }
  // vcsu, opened at the first call under its own bracket; kNotOpen when it would not open,
  // and then not tried again while attached.
  int vcsu();

  // The console is gone from its user while attached: its terminal was hung up (the login
  // ended) or has another owner (another login). Nothing more may be shown of it or sent to
  // it; only a new open() makes it the user's again.
  bool lost() const { return lost_; }
  void lose() { lost_ = true; }
  // Whether the console is still the one attached: its terminal not hung up and of the owner
  // it had at the open. Makes it lost when not.
  bool held();

 private:
  static constexpr int kFailed = -2;  // vcsu_ after an open that failed
  int vt_ = 0;
  int tty_ = kNotOpen;
  int vcsa_ = kNotOpen;
  int vcsu_ = kNotOpen;
  long owner_ = -1;  // the terminal's owner at the open
  bool lost_ = false;
};

// --- What the remote operations do beyond a change of the table.
// Switches to a registered console that is being removed, when the user may use it
// (else says why not), and removes it. The consoles left, or -1 when not registered.
int removeconsole(ConsoleTable& table, int vt);
// Stores the console's names; for the user console the active one is loaded at once.
// A name past the limit changes nothing.
void setkeyboards(ConsoleTable& table, int vt, const char* keymap0, const char* keymap1);

// Makes vt's settings the live ones and loads its keymap; an 8-bit console is taken out of
// UTF-8 mode through its terminal userTty.
void applysettings(ConsoleTable& table, int vt, int userTty);

// Runs "/bin/loadkeys NAME" with the real user's ids and loaderenvironment(), or puts a
// layout of xkb-data in force; never call it with the table's lock held. An absent or empty
// name, one of 500 characters or more, or one that begins with '-' (the loader would read
// it as an option) runs nothing; one that is not safekeymapname runs nothing either, after
// saying so once.
void loadkeymap(KeymapState& keymaps, const char* name);
bool loadablekeymap(const char* name);  // whether loadkeymap would run it; signal-safe
// Whether name holds only letters (of any script, in UTF-8), digits and . _ - + , @ : = % /:
// loadkeys hands the name of a compressed keymap to a shell, which must find nothing in it
// to read itself. Signal-safe.
bool safekeymapname(const char* name);
inline constexpr const char* kUnsafeKeymapName =
    "loadkeys hands a compressed keymap's name to a shell, so a keymap's name may hold only "
    "letters, digits and . _ - + , @ : = % /";
// The loader's environment: PATH fixed, and of the user's only the locale variables
// (LANG, LANGUAGE, LC_ALL, LC_CTYPE, LC_MESSAGES) whose values are plain locale names.
// Start-up saves it from the process's environment before any other thread runs; until
// then it is the PATH alone. Signal-safe.
void saveloaderenvironment(const char* const* env);
const char* const* loaderenvironment();
// What the loader is given for a keymap name, into out: the name itself, or for a path
// (a name with a '/') the resolved file, when it and every folder above it belong to the
// real user or root and nobody else may change them. 0, or -1 after saying why.
int keymapsource(const char* name, char* out, size_t size);

}  // namespace vizo::core
