// Privileges, VT primitives, the console table and the keymap loader.
#pragma once

#include <sys/types.h>

#include "vizo/records.h"
#include "vizo/table.h"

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

// --- VT primitives.
int getactive();  // displayed VT, or -1 (failure, or graphics mode)
// Shows VT vt, switching through the terminal fd; kNotOpen: through the one the mirror set
// with setswitchdevice, else the console device. 0 or -1 ("Error VT_ACTIVATE").
int activatevt(int vt, int fd = kNotOpen);
// The terminal VT switches go through while the mirror has its own VT open; kNotOpen
// when it has not.
void setswitchdevice(int fd);

// Blocks SIGTERM, SIGHUP, SIGINT and SIGQUIT in the calling thread, so that they reach the
// main thread, whose mirror loop acts on them. The server thread calls it before the ORB
// starts its own threads, which inherit the mask.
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
// devices need the privileges raised. The descriptor, or kNotOpen after "Error opening
// PATH: REASON".
int opendevice(int vt, const char* pattern, int flags);
// The same without a message: kNotOpen with errno set, and the device's name in path.
int trydevice(int vt, const char* pattern, int flags, char (&path)[32]);

// Whether the invoking user may read and write the terminal of VT vt: the daemon must not
// show or drive a console its user could not use without it. 1, or 0 with *err set.
int mayuse(int vt, int* err);

// --- The single console table's operations (see ConsoleTable), each taking its lock.
bool isregistered(int vt);
int consoleindex(int vt);  // slot, or -1
int addConsole(int vt);
int removeConsole(int vt);
void setDirection(int vt, int direction);
void setBidiApproximation(int vt, int bidi, int charset);
void processGlyph(int vt, int enable);
void loadGlyphMap(int vt, int code, int isolatedForm, int initialForm, int medialForm,
                  int finalForm);
void setKeyboards(int vt, const char* keymap0, const char* keymap1);
void setDefaultKB(const char* keymap);
void Terminate();
// Wakes the mirror loop from its wait, if it waits on notifications; async-signal-safe.
void wakemirror();
// Non-zero enable: the console is read as UTF-8 from vcsu and drawn through the own VT's
// font map; 0 (the default): read in its 8-bit set. Accepts -1 for the user console.
void setUnicode(int vt, int enable);
// Makes vt's settings the live ones and loads its keymap; an 8-bit console is taken out of
// UTF-8 mode through its terminal userTty.
void applysettings(int vt, int userTty);

void readstatus(DaemonStatus* status);

// Runs "/bin/loadkeys NAME" with the real user's ids; never call it with the table's lock held.
// An absent or empty name, one of 500 characters or more, or one that begins with '-'
// (the loader would read it as an option) runs nothing.
void KeymapLoader(const char* name);
int loadablekeymap(const char* name);  // 1 when KeymapLoader would run it; signal-safe
// What the loader is given for a keymap name, into out: the name itself, or for a path
// (a name with a '/') the resolved file, when it and every folder above it belong to the
// real user or root and nobody else may change them. 0, or -1 after saying why.
int keymapsource(const char* name, char* out, size_t size);

// Empties the table, frees its maps and puts every shared record back to its start value.
// For tests.
void resetstate();
