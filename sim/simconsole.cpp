/*
 * Simulates Linux virtual terminals and their device files in memory, so console code can be
 * driven and inspected without a real console. open() turns a path into a File entry under a new
 * descriptor; read, write, seek and the terminal calls look that entry up, let a queued fault step
 * in first, and then act on the SimVt the entry names. The state is guarded by the recursive mutex
 * lock_, and helpers that don't take it, such as show, elapse and record, expect the caller to
 * hold it. Hooks run with the lock released, so they can change the world in the middle of a call.
 * Time is a counter that waits and sleeps move forward without any real delay, and those same
 * calls bring a pending VT switch nearer.
 */
#include "sim/simconsole.h"

#include <fcntl.h>
#include <linux/keyboard.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace vizo::dev {

namespace {

// Each console takes its own serial, and setids() takes a fresh one. Threads compare it with the
// serial they remember to see whether their effective uid still belongs to this console's current
// set-up.
std::atomic<unsigned> nextSerial{1};

// Attributes of a terminal in canonical mode with echo. Value-initialising t leaves the control
// characters not set here at zero. ICANON and ICRNL matter to readable(): with them input counts
// line by line, and a carriage return ends a line as a newline does.
termios saneattrs() {
  termios t{};
  t.c_iflag = ICRNL | IXON;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | B38400;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
  t.c_cc[VINTR] = 3;
  t.c_cc[VERASE] = 127;
  t.c_cc[VMIN] = 1;
  return t;
}

}  // namespace

// VTs count from 1, so entry 0 of vts_ is not set up here. VT 1 is the one that starts out
// allocated and held open.
SimConsole::SimConsole() : serial_(nextSerial++) {
  for (int n = 1; n <= kMaxVt; ++n) {
    resize(vts_[n]);
    vts_[n].attrs = saneattrs();
    // Blank glyphs, sized by the same count-times-stride formula that setFont() uses, so the
    // buffer agrees with the font's dimensions from the start.
    vts_[n].font.assign(vts_[n].fontCount * fontstride(vts_[n].fontWidth), 0);
    // Byte c maps to 0xF000 + c, for example 0x41 to 0xF041: the range the kernel takes as a
    // direct font position.
    for (int c = 0; c < 256; ++c) vts_[n].screenMap[c] = static_cast<uint16_t>(0xF000 + c);
  }
  vts_[1].allocated = true;
  vts_[1].heldOpen = true;
  // The function keys' strings as loadkeys leaves them for a console-setup keymap: F1..F20,
  // then Find, Insert, Remove, Select, Prior and Next.
  static const char* const kStrings[] = {
      "\033[[A",  "\033[[B",  "\033[[C",  "\033[[D",  "\033[[E",  "\033[17~", "\033[18~",
      "\033[19~", "\033[20~", "\033[21~", "\033[23~", "\033[24~", "\033[25~", "\033[26~",
      "\033[28~", "\033[29~", "\033[31~", "\033[32~", "\033[33~", "\033[34~", "\033[1~",
      "\033[2~",  "\033[3~",  "\033[4~",  "\033[5~",  "\033[6~"};
  // The position in the list is the index: 0 holds F1's string, 19 F20's and 20 that of Find.
  for (size_t i = 0; i < sizeof kStrings / sizeof kStrings[0]; ++i)
    funcStrings_[static_cast<int>(i)] = kStrings[i];
}

// Children that waitchild() never collected are joined here, because destroying a std::thread that
// is still joinable terminates the process. A child body that doesn't return therefore blocks
// destruction.
SimConsole::~SimConsole() {
  endguardian();
  for (auto& [pid, child] : children_)
    if (child->thread.joinable()) child->thread.join();
}

// --- Helpers.

SimVt& SimConsole::vt(int n) {
  // A number outside 1..kMaxVt ends the process, so callers can use the reference without a check
  // of their own.
  if (n < 1 || n > kMaxVt) {
    std::fprintf(stderr, "SimConsole: VT %d out of range\n", n);
    std::abort();
  }
  return vts_[n];
}

// Borrows the range check of the other overload, which changes nothing itself, and hands the
// result back as const.
const SimVt& SimConsole::vt(int n) const {
  return const_cast<SimConsole*>(this)->vt(n);
}

// Makes the screen blank at its current dimensions and puts the cursor at 0,0. The buffer is a
// 4-byte header (lines, columns, cursor column, cursor row) followed by a character and an
// attribute byte per cell; 80 by 25 gives 2000 cells and 4004 bytes. The text vector holds one
// code point per cell and must keep the same cell count, since the writers index both with one
// cell number.
void SimConsole::resize(SimVt& v) {
  const size_t cells = static_cast<size_t>(v.columns) * static_cast<size_t>(v.lines);
  v.screen.assign(4 + 2 * cells, 0);
  // The kernel's header says at most 255 for each value.
  v.screen[0] = static_cast<uint8_t>(std::min(v.lines, 255));
  // Only the header byte is capped: a screen 300 columns wide says 255 here while its buffer still
  // holds 300 cells a line.
  v.screen[1] = static_cast<uint8_t>(std::min(v.columns, 255));
  for (size_t i = 4; i < v.screen.size(); i += 2) {
    v.screen[i] = ' ';
    v.screen[i + 1] = 0x07;
  }
  v.text.assign(cells, U' ');
  v.cursorColumn = 0;
  v.cursorRow = 0;
}

// The header bytes keep what was given: tests see where the cursor was sent.
void SimConsole::movecursor(SimVt& v, int column, int row) {
  // The int fields take any value, on the screen or not, while the header bytes are clamped to
  // what a byte can hold. Column 300 stays 300 in cursorColumn and becomes 255 in the header; -1
  // stays -1 and becomes 0.
  v.cursorColumn = column;
  v.cursorRow = row;
  v.screen[2] = static_cast<uint8_t>(std::clamp(column, 0, 255));
  v.screen[3] = static_cast<uint8_t>(std::clamp(row, 0, 255));
}

// Refreshes lazily: a thread whose remembered serial differs from this console's starts from
// startEuid_. That is how setids() reaches every thread without knowing them. Needs lock_.
uid_t SimConsole::euidLocked() const {
  if (threadIds.serial != serial_) {
    threadIds.serial = serial_;
    threadIds.euid = startEuid_;
  }
  return threadIds.euid;
}

// Starts the record of a call. The path is copied out of the file entry, so it outlives the entry
// when close() erases it. For a descriptor that isn't open, path and vt keep their defaults. Needs
// lock_.
SimCall SimConsole::base(const char* name, int fd) const {
  SimCall c;
  c.name = name;
  c.fd = fd;
  auto it = files_.find(fd);
  if (it != files_.end()) {
    c.path = it->second.path;
    c.vt = it->second.vt;
  }
  c.euid = euidLocked();
  c.thread = std::this_thread::get_id();
  return c;
}

void SimConsole::record(SimCall c) {
  calls_.push_back(std::move(c));
}

// Sorts a path into a Kind and, for per-VT devices, a number; n stays 0 for paths not tied to one
// VT. A false return may already have changed kind, so callers must test the result before using
// it.
bool SimConsole::parse(const std::string& path, Kind& kind, int& n) const {
  n = 0;
  if (path == "/dev/console") {
    kind = Kind::Console;
    return true;
  }
  // Must come before the /dev/tty prefix test, whose digit check refuses a leading 0.
  if (path == "/dev/tty0") {
    kind = Kind::Tty0;
    return true;
  }
  if (path == kActiveFile && notifications_) {
    kind = Kind::Active;
    return true;
  }
  const char* p = path.c_str();
  const char* digits = nullptr;
  if (path.rfind("/dev/tty", 0) == 0) {
    kind = Kind::Tty;
    digits = p + 8;
  } else if (path.rfind("/dev/vcsa", 0) == 0) {
    kind = Kind::Vcsa;
    digits = p + 9;
  } else if (path.rfind("/dev/vcsu", 0) == 0) {
    kind = Kind::Vcsu;
    digits = p + 9;
  } else {
    return false;
  }
  // strtol would accept signs, spaces and leading zeros, so the first character is checked here.
  // That turns away "/dev/tty", "/dev/tty01" and "/dev/ttyS0".
  if (*digits < '1' || *digits > '9') return false;
  char* end = nullptr;
  long v = std::strtol(digits, &end, 10);
  // Refuses trailing characters, as in "/dev/tty1x". A number too long for strtol comes back as
  // LONG_MAX and fails the upper bound.
  if (*end != '\0' || v < 1 || v > kMaxVt) return false;
  n = static_cast<int>(v);
  return true;
}

// Uses up one firing of the first queued fault that matches, in the order they were added. An
// empty fault path matches every path, and the request number counts for ioctl alone. A fault with
// times 2 hits two calls and is then gone; kAlways keeps it until clearFaults(). A true return
// with err 0 means a short transfer, with its limit in maxBytes.
bool SimConsole::takeFault(const std::string& call, const std::string& path, unsigned long req,
                           int& err, size_t& maxBytes) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->call != call) continue;
    if (!it->path.empty() && it->path != path) continue;
    if (call == "ioctl" && it->request != req) continue;
    // Copied out first, since the erase below may end the life of the fault that the iterator
    // points to.
    err = it->err;
    maxBytes = it->maxBytes;
    if (it->times != kAlways && --it->times <= 0) faults_.erase(it);
    return true;
  }
  return false;
}

// Common start of read and write. An error fault gives null and err, while a short-transfer fault
// lowers limit: 4004 bytes asked with a cap of 100 leaves 100. A bad descriptor uses up no fault.
// The pointer leads into files_, so it is good only while the lock is held and the entry stays.
SimConsole::File* SimConsole::transferFile(int fd, const char* call, const std::string& path,
                                           size_t& limit, int& err) {
  auto it = files_.find(fd);
  size_t maxBytes = 0;
  err = 0;
  if (it == files_.end())
    err = EBADF;
  else if (takeFault(call, path, 0, err, maxBytes) && err == 0)
    limit = std::min(limit, maxBytes);
  // With an unknown descriptor err is EBADF, so the end iterator is never dereferenced.
  return err == 0 ? &it->second : nullptr;
}

// Shared checks of the tc* calls, in this order: bad descriptor, queued fault, not a terminal,
// hung up. v becomes non-null only when all of them pass, so callers test v before they touch the
// VT.
int SimConsole::terminal(int fd, const char* call, const SimCall& c, SimVt*& v) {
  auto it = files_.find(fd);
  int err = 0;
  size_t unused;
  v = nullptr;
  if (it == files_.end()) return EBADF;
  if (takeFault(call, c.path, 0, err, unused)) return err;
  if (it->second.kind != Kind::Tty) return ENOTTY;
  if (it->second.hungUp) return EIO;
  v = &vt(it->second.vt);
  return 0;
}

// A tty or vcsa descriptor keeps to its own VT. Descriptors for /dev/console and /dev/tty0 mean
// whichever VT is displayed when the call is made.
int SimConsole::vtOf(const File& f) const {
  return (f.kind == Kind::Tty || f.kind == Kind::Vcsa) ? f.vt : displayed_;
}

// Calls a copy of the hook with the lock released, so the hook may replace itself and other
// threads can enter the console while it runs. Callers must have let go of lock_ first; as the
// mutex is recursive, an outer hold would stay in force throughout the hook.
void SimConsole::runhook(const SimCall& c) {
  std::function<void(SimConsole&, const SimCall&)> h;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    h = hook_;
    if (h) reserveroom();
  }
  if (h) h(*this, c);
}

namespace {
constexpr size_t kRoomCalls = 64;  // a fault clean-up makes about a dozen
constexpr size_t kRoomPath = 512;  // the longest path it asks about (a layout's)
constexpr size_t kRoomRuns = 4;    // loader runs: it loads the default keymap once
constexpr size_t kRoomEnv = 16;    // a loader's environment: a fixed PATH and the locale
}  // namespace

// Tops up spare capacity before a hook runs, so that calls recorded during the hook can do without
// allocating. Vectors handed out by roomenv() and strings handed out by roompath() are replaced
// here the next time round. Needs lock_.
void SimConsole::reserveroom() {
  // Asking for twice the size keeps regrowth rare as the log gets longer: 100 calls with room for
  // 20 more leads to a capacity of at least 264.
  if (calls_.capacity() - calls_.size() < kRoomCalls)
    calls_.reserve(2 * calls_.size() + kRoomCalls);
  if (loaderRuns_.capacity() - loaderRuns_.size() < kRoomCalls)
    loaderRuns_.reserve(loaderRuns_.size() + kRoomCalls);
  // Paths, and the strings of the loader runs' environments.
  const size_t strings = kRoomCalls + kRoomRuns * kRoomEnv;
  // 64 + 4 * 16 = 128 strings, each able to hold 512 characters. The loop adds just those used
  // since the last top-up.
  pathRoom_.reserve(strings);
  while (pathRoom_.size() < strings) {
    pathRoom_.emplace_back();
    pathRoom_.back().reserve(kRoomPath);
  }
  envRoom_.reserve(kRoomRuns);
  while (envRoom_.size() < kRoomRuns) {
    envRoom_.emplace_back();
    envRoom_.back().reserve(kRoomEnv);
  }
}

// Copies a null-terminated environment, using a prepared vector if one is left. A null env gives
// an empty result, and one with more entries than the prepared room grows in the ordinary way.
std::vector<std::string> SimConsole::roomenv(const char* const* env) {
  std::vector<std::string> out;
  if (!envRoom_.empty()) {
    out = std::move(envRoom_.back());
    envRoom_.pop_back();
  }
  for (const char* const* e = env; e != nullptr && *e != nullptr; ++e) out.push_back(roompath(*e));
  return out;
}

// Copies path into a prepared string, which then leaves the pool. When the pool is empty or its
// last string is too small, an ordinary string is made instead, so the result is the same and only
// the allocation differs. path must not be null.
std::string SimConsole::roompath(const char* path) {
  const size_t n = std::strlen(path);
  if (pathRoom_.empty() || pathRoom_.back().capacity() < n) return path;
  std::string s = std::move(pathRoom_.back());
  pathRoom_.pop_back();
  s.assign(path, n);
  return s;
}

// --- World set-up.

void SimConsole::setWaitBound(std::chrono::milliseconds bound) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  waitBound_ = bound;
}

void SimConsole::setSwitchDelay(int waits) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  switchDelay_ = waits;
}

// Switching off makes inuse() answer false even if descriptors on the VT are still open.
void SimConsole::allocate(int n, bool on) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  vt(n).allocated = on;
  vt(n).heldOpen = on;
}

// Holding a VT also allocates it, but letting go doesn't free it: it stays allocated, and inuse()
// then depends on its open tty descriptors.
void SimConsole::holdOpen(int n, bool held) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  vt(n).heldOpen = held;
  if (held) vt(n).allocated = true;
}

// Also allocates and holds the VT, which a delayed switch finished by passtime() does not do.
void SimConsole::display(int n) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  vt(n).allocated = true;
  vt(n).heldOpen = true;
  show(n);
}

// Waiters on switched_ are woken even if n was displayed already, but descriptors on the active
// file are marked only when the VT really changes. A read of that file clears the mark. Needs
// lock_.
void SimConsole::show(int n) {
  const bool moved = displayed_ != n;
  displayed_ = n;
  switched_.notify_all();
  if (!moved) return;
  for (auto& [fd, f] : files_)
    if (f.kind == Kind::Active) f.notified = true;
  ready_.notify_all();
}

// Marks each vcsa and vcsu descriptor on VT n as having news, until its next read clears the mark.
// Call it after the change, with lock_ held.
void SimConsole::screenchanged(int n) {
  for (auto& [fd, f] : files_)
    if ((f.kind == Kind::Vcsa || f.kind == Kind::Vcsu) && f.vt == n) f.notified = true;
  ready_.notify_all();
}

// Descriptors flagged as the guardian's don't count as use. n indexes vts_ directly, without the
// range check of vt(), so the caller must pass a valid number.
bool SimConsole::inuse(int n) const {
  if (!vts_[n].allocated) return false;
  if (vts_[n].heldOpen) return true;
  for (const auto& [fd, f] : files_)
    if (f.kind == Kind::Tty && f.vt == n && !f.guardian) return true;
  return false;
}

int SimConsole::displayed() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return displayed_;
}

void SimConsole::setMode(int n, int mode) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  vt(n).mode = mode;
}

void SimConsole::setScreenSize(int n, int columns, int lines) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimVt& v = vt(n);
  v.columns = columns;
  v.lines = lines;
  resize(v);
  screenchanged(n);
}

void SimConsole::writeScreen(int n, const std::vector<std::string>& rows, int cursorCol,
                             int cursorRow, uint8_t attr) {
  // Replaces the whole screen. Rows that aren't given stay as resize() left them, blank with
  // attribute 0x07, while given rows are padded with spaces in attr. Extra rows and characters are
  // cut off.
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimVt& v = vt(n);
  resize(v);
  for (int r = 0; r < v.lines && r < static_cast<int>(rows.size()); ++r) {
    for (int col = 0; col < v.columns; ++col) {
      // On an 80-column screen, row 1 column 2 is cell 82, at byte 4 + 2 * 82 = 168.
      size_t at = 4 + 2 * static_cast<size_t>(r * v.columns + col);
      v.screen[at] = col < static_cast<int>(rows[r].size()) ? static_cast<uint8_t>(rows[r][col])
                                                            : static_cast<uint8_t>(' ');
      v.screen[at + 1] = attr;
      v.text[static_cast<size_t>(r * v.columns + col)] = v.screen[at];
    }
  }
  v.screen[2] = static_cast<uint8_t>(cursorCol);
  v.screen[3] = static_cast<uint8_t>(cursorRow);
  v.cursorColumn = cursorCol;
  v.cursorRow = cursorRow;
  screenchanged(n);
}

void SimConsole::writeUnicode(int n, int row, const std::u32string& chars,
                              const std::vector<uint8_t>& attrs) {
  // Rewrites one row and leaves the rest alone; a row off the screen is ignored. Cells past the
  // end of chars become spaces, and those past the end of attrs get 0x07.
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimVt& v = vt(n);
  if (row < 0 || row >= v.lines) return;
  for (int col = 0; col < v.columns; ++col) {
    const size_t cell = static_cast<size_t>(row * v.columns + col);
    const uint32_t c = col < static_cast<int>(chars.size()) ? chars[size_t(col)] : U' ';
    v.text[cell] = c;
    // The byte screen can hold just the low byte of a code point: U+00E9 becomes 0xE9 and U+2500
    // becomes 0x00. The text vector keeps the full value.
    v.screen[4 + 2 * cell] = static_cast<uint8_t>(c & 0xFF);
    v.screen[5 + 2 * cell] = col < static_cast<int>(attrs.size()) ? attrs[size_t(col)] : 0x07;
  }
  screenchanged(n);
}

void SimConsole::setCursor(int n, int column, int row) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  movecursor(vt(n), column, row);
  screenchanged(n);
}

void SimConsole::setCells(int n, int row, const std::vector<uint8_t>& cells) {
  // cells holds alternating character and attribute bytes from the start of the row. A list longer
  // than the row runs on into the rows below and stops at the end of the screen.
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimVt& v = vt(n);
  size_t at = 4 + 2 * static_cast<size_t>(row * v.columns);
  for (size_t i = 0; i < cells.size() && at + i < v.screen.size(); ++i) v.screen[at + i] = cells[i];
  // Steps over the attributes to keep text in line with the character bytes. With 80 columns, row
  // 1 starts at byte 164, so i = 2 gives cell (164 + 2 - 4) / 2 = 81.
  for (size_t i = 0; i < cells.size() && at + i < v.screen.size(); i += 2)
    v.text[(at + i - 4) / 2] = cells[i];
  screenchanged(n);
}

void SimConsole::typeKeys(int n, const std::string& bytes) {
  // No limit applies here, so the queue can grow past kInputBuffer, unlike with pushKeys().
  std::lock_guard<std::recursive_mutex> g(lock_);
  vt(n).typed += bytes;
  ready_.notify_all();
}

void SimConsole::pushKeys(int n, const std::string& bytes) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  pushlocked(vt(n), bytes);
}

void SimConsole::pushWhileInjecting(int n, const std::string& bytes, int perInjection) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  writer_ = Writer{n, bytes, perInjection};
}

void SimConsole::setStiCost(long long usec) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  stiCost_ = usec;
}

// Appends what fits in the input buffer and counts the rest as dropped: with 10 places left,
// pushing 15 bytes keeps the first 10 and adds 5 to dropped. Needs lock_.
void SimConsole::pushlocked(SimVt& v, const std::string& bytes) {
  // The min stops the unsigned subtraction from wrapping when typeKeys() has already overfilled
  // the queue.
  const size_t room = kInputBuffer - std::min(v.typed.size(), size_t{kInputBuffer});
  const size_t fits = std::min(room, bytes.size());
  v.typed.append(bytes, 0, fits);
  v.dropped += static_cast<int>(bytes.size() - fits);
  ready_.notify_all();
}

void SimConsole::holdInput(int n, bool held) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  vt(n).inputHeld = held;
  // Letting go counts everything injected so far as read.
  if (!held) vt(n).unread = 0;
}

void SimConsole::readInput(int n, int count) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimVt& v = vt(n);
  // Takes no more than readable() allows, so in canonical mode an unfinished line stays unread.
  v.unread -= std::min(count, readable(v));
}

void SimConsole::setAttrs(int n, const termios& t) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  vt(n).attrs = t;
}

// Unread bytes are the tail of injected, which must be at least that long. In canonical mode the
// scan runs from the newest byte back to the last line end and returns the count up to and
// including it. With "ab\ncd" all unread, n goes 5, 4, 3 and stops at the newline, so 3 bytes are
// readable.
int SimConsole::readable(const SimVt& v) {
  if (!(v.attrs.c_lflag & ICANON)) return v.unread;
  const tcflag_t in = v.attrs.c_iflag;
  for (int n = v.unread; n > 0; --n) {
    const char b = v.injected[v.injected.size() - static_cast<size_t>(v.unread - n) - 1];
    // The input flags decide what ends a line: INLCR turns a newline into a carriage return, so it
    // no longer counts, and a carriage return counts only if ICRNL translates it and IGNCR doesn't
    // discard it.
    if ((b == '\n' && !(in & INLCR)) || (b == '\r' && (in & ICRNL) && !(in & IGNCR))) return n;
  }
  return 0;
}

void SimConsole::setFont(int n, unsigned count, unsigned height, unsigned width,
                         const std::vector<uint8_t>& data) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimVt& v = vt(n);
  v.fontCount = count;
  v.fontHeight = height;
  v.fontWidth = width;
  v.font = data;
  // Pads short data with zeros and cuts long data, so the buffer always fits the dimensions just
  // set.
  v.font.resize(count * fontstride(width), 0);
}

void SimConsole::setScreenMap(int n, const uint16_t (&map)[256]) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // map is a reference to an array, so sizeof covers all 256 entries; with a pointer parameter it
  // would be the size of the pointer.
  std::memcpy(vt(n).screenMap, map, sizeof map);
}

void SimConsole::setUnimap(int n, const std::vector<unipair>& pairs) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  vt(n).unimap = pairs;
}

void SimConsole::setOwner(const std::string& path, uid_t owner) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  Kind k;
  int n;
  // Unknown paths and those not tied to a VT are ignored without an error.
  if (!parse(path, k, n) || n == 0) return;
  if (k == Kind::Tty) vt(n).ttyOwner = owner;
  if (k == Kind::Vcsa) vt(n).vcsaOwner = owner;
}

void SimConsole::setUserAccess(int n, bool allowed) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  vt(n).userAccess = allowed;
}

void SimConsole::hangUp(int n) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Called just for its range check.
  vt(n);
  // The mark sits on descriptors open at this moment, not on the VT, so a later open starts
  // afresh. Marked ones read as end of input, and writes and terminal calls on them fail with EIO.
  for (auto& [fd, f] : files_)
    if (f.kind == Kind::Tty && f.vt == n) f.hungUp = true;
  ready_.notify_all();
}

void SimConsole::setOpenQuery(int answer) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  openQuery_ = answer;
  // A separate flag tells whether an answer was set, which leaves every int free to be the answer.
  openQuerySet_ = true;
}

void SimConsole::clearOpenQuery() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  openQuerySet_ = false;
}

void SimConsole::setConsoleAnswers(bool console, bool tty0) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  consoleAnswers_ = console;
  tty0Answers_ = tty0;
}

void SimConsole::setKbMode(int n, int mode) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  vt(n).kbMode = mode;
}

void SimConsole::setNotifications(bool on) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  notifications_ = on;
}

void SimConsole::setPid(pid_t pid) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  pid_ = pid;
}

void SimConsole::setids(uid_t real, uid_t effective) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  realUid_ = real;
  startEuid_ = effective;
  serial_ = nextSerial++;  // every thread starts again from the new starting euid
}

void SimConsole::setThreadEuid(uid_t euid) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Brings the thread's serial up to date first. Without this, the next euidLocked() could find it
  // stale and put startEuid_ back over the value set here.
  euidLocked();
  threadIds.euid = euid;
}

// --- Faults.

void SimConsole::failOpen(const std::string& path, int err, int times) {
  failCall("open", path, err, times);
}

void SimConsole::failRequest(unsigned long req, int err, int times, const std::string& path) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  faults_.push_back(Fault{"ioctl", path, req, err, times, 0});
}

void SimConsole::failCall(const std::string& call, const std::string& path, int err, int times) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  faults_.push_back(Fault{call, path, 0, err, times, 0});
}

void SimConsole::shortRead(const std::string& path, size_t maxBytes, int times) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // err 0 marks this as a short transfer and not a failure, so transferFile() lowers the limit and
  // lets the read go on.
  faults_.push_back(Fault{"read", path, 0, 0, times, maxBytes});
}

void SimConsole::shortWrite(const std::string& path, size_t maxBytes, int times) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  faults_.push_back(Fault{"write", path, 0, 0, times, maxBytes});
}

void SimConsole::failPoll(const std::string& path, short revents, int times) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  pollFaults_.push_back(PollFault{path, revents, times});
}

void SimConsole::clearFaults() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  faults_.clear();
  pollFaults_.clear();
}

void SimConsole::setLoaderResult(int status, int err, const std::string& errorOutput) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  loaderStatus_ = status;
  loaderErr_ = err;
  loaderErrorOutput_ = errorOutput;
}

void SimConsole::setKeymapEntry(int table, int index, uint16_t value) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (table < 0 || table >= MAX_NR_KEYMAPS || index < 0 || index >= NR_KEYS) return;
  std::vector<uint16_t>& t = keymap_[table];
  // The first entry set creates the table, with K_HOLE for all the other keys. An index out of
  // range was already ignored above.
  if (t.empty()) t.assign(NR_KEYS, K_HOLE);
  t[static_cast<size_t>(index)] = value;
}

void SimConsole::setFuncString(int index, const std::string& text) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (text.empty())
    funcStrings_.erase(index);
  else
    funcStrings_[index] = text;
}

void SimConsole::setShiftState(int state) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  shiftState_ = state;
}

void SimConsole::clearKeymap() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  keymap_.clear();
}

void SimConsole::setHook(std::function<void(SimConsole&, const SimCall&)> hook) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  hook_ = std::move(hook);
}

void SimConsole::setReadHook(std::function<void(SimConsole&, const SimCall&)> hook) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  readHook_ = std::move(hook);
}

// --- Inspection.

SimVt SimConsole::vtState(int n) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return vt(n);
}

std::string SimConsole::screenText(int n, int row) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  const SimVt& v = vt(n);
  std::string s;
  if (row < 0 || row >= v.lines) return s;
  for (int col = 0; col < v.columns; ++col)
    s += static_cast<char>(v.screen[4 + 2 * static_cast<size_t>(row * v.columns + col)]);
  // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string
  // is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::vector<uint8_t> SimConsole::screenCells(int n, int row) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  const SimVt& v = vt(n);
  if (row < 0 || row >= v.lines) return {};
  auto from = v.screen.begin() + 4 + 2 * static_cast<long>(row * v.columns);
  return std::vector<uint8_t>(from, from + 2 * v.columns);
}

std::pair<int, int> SimConsole::cursor(int n) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // These are the positions as given, not the clamped header bytes, so they may lie off the
  // screen.
  return {vt(n).cursorColumn, vt(n).cursorRow};
}

std::string SimConsole::injected(int n) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return vt(n).injected;
}

std::string SimConsole::output(int n) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return vt(n).output;
}

int SimConsole::meta(int n) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return vt(n).meta;
}

int SimConsole::kbMode(int n) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return vt(n).kbMode;
}

pid_t SimConsole::pgrp(int n) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return vt(n).pgrp;
}

termios SimConsole::attrs(int n) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return vt(n).attrs;
}

std::vector<SimCall> SimConsole::calls() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return calls_;
}

std::vector<SimCall> SimConsole::calls(const std::string& name, unsigned long req) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  std::vector<SimCall> out;
  for (const SimCall& c : calls_)
    if (c.name == name && (req == 0 || c.request == req)) out.push_back(c);
  return out;
}

int SimConsole::count(const std::string& name, unsigned long req) const {
  return static_cast<int>(calls(name, req).size());
}

void SimConsole::clearCalls() {
  // The log and the loader runs go, but the counters for waits, sleeps and polls keep their
  // values.
  std::lock_guard<std::recursive_mutex> g(lock_);
  calls_.clear();
  loaderRuns_.clear();
}

std::vector<SimLoaderRun> SimConsole::loaderRuns() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return loaderRuns_;
}

std::vector<std::string> SimConsole::loadedKeymaps() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  std::vector<std::string> out;
  for (const SimLoaderRun& r : loaderRuns_) out.push_back(r.arg);
  return out;
}

int SimConsole::sleeps() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return sleeps_;
}

int SimConsole::waits() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return waits_;
}

int SimConsole::polls() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return polls_;
}

int SimConsole::watchers() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  int n = 0;
  for (const auto& [fd, f] : files_) n += f.watched ? 1 : 0;
  return n;
}

long long SimConsole::clockUsec() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return clock_;
}

void SimConsole::advanceClock(long long usec) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  elapse(usec);
}

long long SimConsole::watchedUsec() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return watchedUsec_;
}

// Moves the simulated clock. Needs lock_. The break makes watched time count once however many
// descriptors are watched: 500 microseconds with two of them add 500, not 1000.
void SimConsole::elapse(long long usec) {
  clock_ += usec;
  for (const auto& [fd, f] : files_)
    if (f.watched) {
      watchedUsec_ += usec;
      break;
    }
}

long long SimConsole::monotonicusec() {
  return clockUsec();
}

std::string SimConsole::lockText(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  auto it = lockFiles_.find(path);
  return it == lockFiles_.end() ? std::string() : it->second.text;
}

bool SimConsole::lockHeld(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  auto it = lockFiles_.find(path);
  // A holder of -1 means nobody has the lock; close() sets it back to that.
  return it != lockFiles_.end() && it->second.holder >= 0;
}

int SimConsole::openFds() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  int n = 0;
  // Descriptors flagged as the guardian's are left out of the count.
  for (const auto& [fd, f] : files_) n += f.guardian ? 0 : 1;
  return n;
}

bool SimConsole::isOpen(int fd) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return files_.count(fd) != 0;
}

std::string SimConsole::pathOf(int fd) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  auto it = files_.find(fd);
  return it == files_.end() ? std::string() : it->second.path;
}

// --- Device.

int SimConsole::open(const char* path, int flags) {
  // Checks run in a fixed order: unknown path (ENOENT), queued fault, permission (EACCES), then a
  // vcsa or vcsu device whose VT isn't allocated (ENXIO). A fault queued for a path that parse()
  // refuses is therefore never used up by open.
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("open", -1);
  c.path = path ? path : "";
  c.arg = flags;
  Kind kind;
  int n;
  int err = 0;
  size_t unused;
  if (!parse(c.path, kind, n)) {
    err = ENOENT;
  } else {
    c.vt = n;
    // Paths without a VT of their own count as owned by root. The two screen devices of a VT share
    // one owner.
    uid_t owner = kind == Kind::Tty                          ? vt(n).ttyOwner
                  : kind == Kind::Vcsa || kind == Kind::Vcsu ? vt(n).vcsaOwner
                                                             : 0;
    // An effective uid of 0 passes the permission test, and others must own the device. There are
    // two exceptions: the active file is open to all, and a tty also admits the real uid when
    // userAccess is set. So euid 1000 on a root-owned tty gets EACCES unless realUid_ is 1000 and
    // access was granted.
    if (takeFault("open", c.path, 0, err, unused)) {
      // err set by the fault
    } else if (c.euid != 0 && c.euid != owner && kind != Kind::Active &&
               !(kind == Kind::Tty && c.euid == realUid_ && vt(n).userAccess)) {
      err = EACCES;
    } else if ((kind == Kind::Vcsa || kind == Kind::Vcsu) && !vt(n).allocated) {
      err = ENXIO;
    }
  }
  if (err != 0) return settle(c, err, -1);
  // Opening a tty brings its VT into being, as in the kernel, after which its vcsa device can be
  // opened too.
  if (kind == Kind::Tty) vt(n).allocated = true;
  // Numbers count up instead of being reused, so a closed descriptor isn't mistaken for a newer
  // file.
  int fd = nextFd_++;
  files_[fd] = File{kind, n, c.path, 0, flags};
  c.fd = fd;
  return settle(c, 0, fd);
}

int SimConsole::close(int fd) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("close", fd);
  int err = 0;
  size_t unused;
  if (files_.count(fd) == 0) err = EBADF;
  auto lock = lockFiles_.find(c.path);
  // Only the descriptor that holds the lock releases it; closing another one on the same path
  // changes nothing.
  if (err == 0 && lock != lockFiles_.end() && lock->second.holder == fd) lock->second.holder = -1;
  if (err == 0 && takeFault("close", c.path, 0, err, unused)) files_.erase(fd);  // closed anyway
  if (err == 0) files_.erase(fd);
  return settle(c, err, 0);
}

ssize_t SimConsole::read(int fd, void* buf, size_t count) {
  // The read itself runs under the lock, while the hook runs after its release on a copy, so it
  // may change screens or replace itself.
  SimCall c;
  std::function<void(SimConsole&, const SimCall&)> after;
  ssize_t got;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    got = readlocked(fd, buf, count, c);
    after = readHook_;
    if (after) reserveroom();
  }
  if (after) {
    // The hook's own calls may change errno, and the caller still needs the value that belongs to
    // this read.
    const int err = errno;
    after(*this, c);
    errno = err;
  }
  return got;
}

// Does the read by kind of file, with lock_ held, and fills c for the hook. Lock, active, vcsa and
// vcsu files read from an offset that moves on; terminals, guardian notes and wake counters are
// used up by reading.
ssize_t SimConsole::readlocked(int fd, void* buf, size_t count, SimCall& c) {
  c = base("read", fd);
  c.arg = static_cast<long>(count);
  size_t limit = count;
  int err;
  File* file = transferFile(fd, "read", c.path, limit, err);
  ssize_t got = 0;
  if (file) {
    File& f = *file;
    if (f.kind == Kind::Tty && f.hungUp) {
      got = 0;  // the end of a hung-up terminal's input
    } else if (f.kind == Kind::Lock) {
      const std::string& t = lockFiles_[f.path].text;
      size_t at = static_cast<size_t>(f.offset);
      // Testing at first gives 0, the end of the file, for an offset at or past the end, and keeps
      // the unsigned subtraction from wrapping. The other offset-based kinds do the same.
      size_t k = at >= t.size() ? 0 : std::min(limit, t.size() - at);
      if (k) std::memcpy(buf, t.data() + at, k);
      f.offset += static_cast<off_t>(k);
      got = static_cast<ssize_t>(k);
    } else if (f.kind == Kind::Tty) {
      std::string& q = vt(f.vt).typed;
      size_t k = std::min(limit, q.size());
      // An empty queue never blocks: it gives EAGAIN, while a request for zero bytes succeeds with
      // 0.
      if (k == 0 && limit > 0) {
        err = EAGAIN;
      } else {
        std::memcpy(buf, q.data(), k);
        c.text.assign(q.data(), k);
        q.erase(0, k);
        got = static_cast<ssize_t>(k);
      }
    } else if (f.kind == Kind::Active) {
      char name[16];
      // The name is built from the VT displayed now. "tty3\n" is 5 bytes, so after a full read the
      // offset is 5 and the next read gives 0 until the caller seeks back.
      const int len = std::snprintf(name, sizeof name, "tty%d\n", displayed_);
      size_t at = static_cast<size_t>(f.offset);
      size_t k = at >= static_cast<size_t>(len) ? 0 : std::min(limit, len - at);
      if (k) std::memcpy(buf, name + at, k);
      f.offset += static_cast<off_t>(k);
      f.notified = false;
      got = static_cast<ssize_t>(k);
    } else if (f.kind == Kind::GuardNotes) {
      // Behaves like a pipe of one-byte notes: pending notes come out first, then EAGAIN while the
      // guardian lives, and end of file once it has ended.
      const int k = guardian_ ? std::min(static_cast<int>(limit), guardian_->notes) : 0;
      if (k > 0) {
        std::memset(buf, 'n', static_cast<size_t>(k));
        guardian_->notes -= k;
        got = k;
      } else if (!guardian_ || !guardian_->ended) {
        err = EAGAIN;
      }
    } else if (f.kind == Kind::Wake) {
      // Works like an eventfd: a read needs 8 bytes of room, returns the sum of the wakes and
      // resets it to zero.
      if (limit < 8) {
        err = EINVAL;
      } else if (f.wakes == 0) {
        err = EAGAIN;
      } else {
        std::memcpy(buf, &f.wakes, 8);
        f.wakes = 0;
        got = 8;
      }
    } else if (f.kind == Kind::Vcsa) {
      f.notified = false;  // re-armed as the read starts: a change from now on notifies
      const std::vector<uint8_t>& s = vt(f.vt).screen;
      size_t at = static_cast<size_t>(f.offset);
      size_t k = at >= s.size() ? 0 : std::min(limit, s.size() - at);
      if (k) std::memcpy(buf, s.data() + at, k);
      f.offset += static_cast<off_t>(k);
      got = static_cast<ssize_t>(k);
    } else if (f.kind == Kind::Vcsu) {
      f.notified = false;
      // Whole code points only, as the kernel asks.
      const std::vector<uint32_t>& t = vt(f.vt).text;
      if (!vt(f.vt).utf8) {
        err = ENODATA;
      } else if (f.offset % 4 != 0 || limit % 4 != 0) {
        err = EINVAL;
      } else {
        // Offsets are bytes and text is indexed by code point. Offset 320 is index 80, the start
        // of row 1 on 80 columns, and a limit of 40 yields up to 10 code points.
        size_t at = static_cast<size_t>(f.offset) / 4;
        size_t k = at >= t.size() ? 0 : std::min(limit / 4, t.size() - at);
        if (k) std::memcpy(buf, t.data() + at, 4 * k);
        f.offset += static_cast<off_t>(4 * k);
        got = static_cast<ssize_t>(4 * k);
      }
    } else {
      err = EINVAL;
    }
  }
  return settle(c, err, got);
}

ssize_t SimConsole::write(int fd, const void* buf, size_t count) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("write", fd);
  c.arg = static_cast<long>(count);
  size_t limit = count;
  int err;
  File* file = transferFile(fd, "write", c.path, limit, err);
  ssize_t put = 0;
  if (file) {
    File& f = *file;
    const uint8_t* b = static_cast<const uint8_t*>(buf);
    if (f.kind == Kind::Tty && f.hungUp) {
      err = EIO;
    } else if (f.kind == Kind::Lock) {
      std::string& t = lockFiles_[f.path].text;
      size_t at = static_cast<size_t>(f.offset);
      // Writing past the end fills the gap with zero bytes: 3 bytes at offset 2 of an empty file
      // make it 5 long. Text beyond the written range stays.
      if (t.size() < at + limit) t.resize(at + limit, '\0');
      t.replace(at, limit, reinterpret_cast<const char*>(b), limit);
      f.offset += static_cast<off_t>(limit);
      put = static_cast<ssize_t>(limit);
    } else if (f.kind == Kind::Tty) {
      // Output is stored as it comes and isn't drawn on the screen. Just two kinds of escape
      // sequence have an effect, cursor positioning and the UTF-8 switch below.
      vt(f.vt).output.append(reinterpret_cast<const char*>(b), limit);
      c.text.assign(reinterpret_cast<const char*>(b), limit);
      put = static_cast<ssize_t>(limit);
      int row = 0, column = 0;
      char end = 0;
      // Recognised only at the very start of a write. The sequence counts from 1 and puts the row
      // first, so "\033[5;10H" moves to column 9, row 4.
      if (std::sscanf(c.text.c_str(), "\033[%d;%d%c", &row, &column, &end) == 3 && end == 'H') {
        movecursor(vt(f.vt), column - 1, row - 1);
        screenchanged(f.vt);
      }
      // Follows each charset switch in turn, so the last one in the write wins. The bound on at
      // makes sure the deciding third character is there to look at.
      for (size_t at = c.text.find("\033%"); at != std::string::npos && at + 2 < c.text.size();
           at = c.text.find("\033%", at + 2)) {
        if (c.text[at + 2] == '@') vt(f.vt).utf8 = false;
        if (c.text[at + 2] == 'G') vt(f.vt).utf8 = true;
      }
    } else if (f.kind == Kind::Vcsu || f.kind == Kind::Active) {
      err = f.kind == Kind::Vcsu ? EOPNOTSUPP : EACCES;
    } else if (f.kind == Kind::GuardWriter) {
      // Each byte written is one note; its value isn't looked at.
      if (guardian_) guardian_->notes += static_cast<int>(limit);
      put = static_cast<ssize_t>(limit);
      ready_.notify_all();
    } else if (f.kind == Kind::Wake) {
      if (limit != 8) {
        err = EINVAL;
      } else {
        uint64_t add;
        // Copied by memcpy since the caller's buffer need not be aligned for a 64-bit integer.
        std::memcpy(&add, b, 8);
        f.wakes += add;
        put = 8;
        ready_.notify_all();
      }
    } else if (f.kind == Kind::Vcsa) {
      std::vector<uint8_t>& s = vt(f.vt).screen;
      size_t at = static_cast<size_t>(f.offset);
      if (at >= s.size() && limit > 0) {
        err = ENOSPC;
      } else {
        // A write that reaches past the end is cut short there. With limit 0 and an offset past
        // the end the subtraction wraps, but min still gives 0.
        size_t k = std::min(limit, s.size() - at);
        for (size_t i = 0; i < k; ++i) {
          size_t pos = at + i;
          // Skipped bytes still count as written: 4 bytes at offset 0 set the cursor and return 4.
          if (pos >= 2) s[pos] = b[i];  // lines and columns are the kernel's
        }
        SimVt& v = vt(f.vt);
        // A write that starts inside the header may have changed the cursor bytes, so the cursor
        // fields are taken from them again.
        if (at < 4 && k > 0) movecursor(v, s[2], s[3]);
        f.offset += static_cast<off_t>(k);
        put = static_cast<ssize_t>(k);
        if (k > 0) screenchanged(f.vt);
      }
    } else {
      // The remaining kinds accept the bytes and discard them.
      put = static_cast<ssize_t>(limit);
    }
  }
  return settle(c, err, put);
}

off_t SimConsole::seek(int fd, off_t offset, int whence) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("seek", fd);
  c.arg = static_cast<long>(offset);
  auto it = files_.find(fd);
  int err = 0;
  off_t at = 0;
  size_t unused;
  if (it == files_.end()) {
    err = EBADF;
  } else if (takeFault("seek", c.path, 0, err, unused)) {
  } else if (it->second.kind == Kind::Active || it->second.kind == Kind::Lock) {
    // These two kinds take absolute positions only.
    if (whence != SEEK_SET || offset < 0)
      err = EINVAL;
    else
      it->second.offset = at = offset;
  } else if (it->second.kind != Kind::Vcsa && it->second.kind != Kind::Vcsu) {
    err = ESPIPE;
  } else {
    // Sizes are in bytes: an 80 by 25 screen is 4004 for vcsa and 4 * 2000 = 8000 for vcsu.
    // SEEK_END with -2 on that vcsa lands on 4002, the last cell. Positions past the end are
    // allowed and read as end of file.
    const SimVt& v = vt(it->second.vt);
    off_t size =
        static_cast<off_t>(it->second.kind == Kind::Vcsa ? v.screen.size() : 4 * v.text.size());
    off_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? it->second.offset : size;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) err = EINVAL;
    at = from + offset;
    if (err == 0 && at < 0) err = EINVAL;
    if (err == 0) it->second.offset = at;
  }
  return settle(c, err, at);
}

// Counts one wait or sleep towards a delayed switch; pendingVt_ 0 means none is pending. With
// pendingWaits_ at 2, the first call leaves 1 and the second shows the VT. Needs lock_.
void SimConsole::passtime() {
  if (pendingVt_ != 0 && --pendingWaits_ <= 0) {
    show(pendingVt_);
    pendingVt_ = 0;
  }
}

// Waits without blocking: it records the call, runs the hook unlocked, and then checks once for
// input. If nothing is there, the simulated clock jumps by the full usec and the result is 0.
int SimConsole::waitreadable(int fd, long usec) {
  SimCall c;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    c = base("waitreadable", fd);
    c.arg = usec;
    ++waits_;
    record(c);
    passtime();
  }
  runhook(c);
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Looked up only now, because the hook may have typed keys, hung up the VT or closed this
  // descriptor.
  auto it = files_.find(fd);
  if (it == files_.end()) {
    errno = EBADF;
    return -1;
  }
  // A hung-up terminal counts as readable, since a read on it returns end of input at once.
  if (it->second.kind == Kind::Tty && (it->second.hungUp || !vt(it->second.vt).typed.empty()))
    return 1;
  if (it->second.kind == Kind::GuardNotes && guardian_ &&
      (guardian_->notes > 0 || guardian_->ended))
    return 1;
  elapse(usec);
  return 0;
}

int SimConsole::tcgetattr(int fd, termios* t) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("tcgetattr", fd);
  SimVt* v;
  int err = terminal(fd, "tcgetattr", c, v);
  // v is null after any failure, which leaves the caller's struct untouched.
  if (v) *t = v->attrs;
  return settle(c, err, 0);
}

int SimConsole::tcsetattr(int fd, int action, const termios* t) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("tcsetattr", fd);
  c.arg = action;
  SimVt* v;
  int err = terminal(fd, "tcsetattr", c, v);
  if (v) {
    v->attrs = *t;
    if (action == TCSAFLUSH) v->typed.clear();  // the kernel drops unread input
  }
  return settle(c, err, 0);
}

int SimConsole::tcsetpgrp(int fd, pid_t pgrp) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("tcsetpgrp", fd);
  c.arg = pgrp;
  SimVt* v;
  int err = terminal(fd, "tcsetpgrp", c, v);
  if (v) v->pgrp = pgrp;
  return settle(c, err, 0);
}

pid_t SimConsole::getpid() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return pid_;
}

void SimConsole::sleep(unsigned seconds) {
  // No real time passes. A pending switch is counted before the hook, so the hook sees its result,
  // while the clock moves after the hook.
  SimCall c;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    c = base("sleep", -1);
    c.arg = seconds;
    ++sleeps_;
    record(c);
    passtime();
  }
  runhook(c);
  std::lock_guard<std::recursive_mutex> g(lock_);
  // The LL constant makes the product 64-bit; 5000 seconds is already 5,000,000,000 microseconds,
  // too much for 32 bits.
  elapse(1000000LL * seconds);
}

int SimConsole::runloader(const char* path, const char* arg, uid_t uid, const char* const* env,
                          char* errorLine, size_t errorSize) {
  // Starts no program: it logs the request with its environment and returns the result set by
  // setLoaderResult(). A negative status stands for a failed start, so errno is set and the error
  // line is left empty.
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("runloader", -1);
  c.path = path ? path : "";
  c.text = arg ? arg : "";
  c.arg = static_cast<long>(uid);
  SimLoaderRun run{c.path, c.text, uid, c.euid, roomenv(env)};
  loaderRuns_.push_back(std::move(run));
  c.result = loaderStatus_;
  c.error = loaderStatus_ < 0 ? loaderErr_ : 0;
  record(c);
  // With errorSize 0 the buffer must not be touched, and errorSize - 1 below would wrap.
  if (errorSize != 0) {
    // Keeps the first line only, without carriage returns and cut to leave room for the
    // terminator: "bad\r\nmore" gives "bad", and "unknown" in a 5-byte buffer gives "unkn". Output
    // without a newline is taken whole.
    std::string first =
        loaderStatus_ < 0 ? "" : loaderErrorOutput_.substr(0, loaderErrorOutput_.find('\n'));
    first.erase(std::remove(first.begin(), first.end(), '\r'), first.end());
    first.resize(std::min(first.size(), errorSize - 1));
    std::memcpy(errorLine, first.c_str(), first.size() + 1);
  }
  if (loaderStatus_ < 0) errno = loaderErr_;
  return loaderStatus_;
}

int SimConsole::dropterminal() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("dropterminal", -1);
  // Noted before terminal_ is cleared, so the record shows which terminal was given up.
  c.vt = terminal_;
  terminal_ = 0;
  return settle(c, 0, 0);
}

long SimConsole::descriptorlimit() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("descriptorlimit", -1);
  c.arg = descriptorLimit_;
  record(c);
  return descriptorLimit_;
}

void SimConsole::setTerminal(int vt) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  terminal_ = vt;
}

void SimConsole::setDescriptorLimit(long limit) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  descriptorLimit_ = limit;
}

int SimConsole::terminal() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return terminal_;
}

uid_t SimConsole::getuid() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return realUid_;
}

uid_t SimConsole::geteuid() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return euidLocked();
}

int SimConsole::seteffective(uid_t euid) {
  // Changes the calling thread alone. base() has already refreshed this thread's serial through
  // euidLocked(), so the value stored below isn't replaced at the next call.
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("seteffective", -1);
  c.arg = static_cast<long>(euid);
  int err = 0;
  // Effective uid 0 may become anything, and others may move only to the real or the starting uid.
  // With real 1000 and start 0, a thread at 1000 can return to 0 but can't become 1001.
  if (c.euid != 0 && euid != realUid_ && euid != startEuid_) err = EPERM;
  // Threads made by startchild() are locked to the real uid, even where the rule above would let
  // them change.
  if (threadIds.locked && euid != realUid_) err = EPERM;
  if (err == 0) threadIds.euid = euid;
  return settle(c, err, 0);
}

int SimConsole::fdinfo(int fd, uid_t* owner, mode_t* mode) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("fdinfo", fd);
  auto it = files_.find(fd);
  int err = 0;
  if (it == files_.end()) {
    err = EBADF;
  } else {
    // A file of a kind not named below is reported as a root-owned character device with mode
    // 0600. For a bad descriptor the two outputs stay untouched.
    const File& f = it->second;
    *owner = 0;
    *mode = S_IFCHR | 0600;
    if (f.kind == Kind::Tty) {
      *owner = vt(f.vt).ttyOwner;
      *mode = S_IFCHR | 0620;
    } else if (f.kind == Kind::Vcsa || f.kind == Kind::Vcsu) {
      *owner = vt(f.vt).vcsaOwner;
    } else if (f.kind == Kind::Lock) {
      *owner = lockFiles_[f.path].owner;
      *mode = S_IFREG | lockFiles_[f.path].mode;
    }
  }
  return settle(c, err, 0);
}

int SimConsole::hungup(int fd) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("hungup", fd);
  auto it = files_.find(fd);
  if (it == files_.end()) return settle(c, EBADF, -1);
  // Asks the descriptor and not the VT, so one opened after a hang-up has its own answer.
  return settle(c, 0, it->second.hungUp ? 1 : 0);
}

pid_t SimConsole::startchild(int (*body)(int, void*), void* arg, int keep) {
  // A thread plays the child process, so it shares memory with the parent: whatever arg points to
  // must stay valid until the child is joined.
  std::lock_guard<std::recursive_mutex> g(lock_);
  SimCall c = base("startchild", keep);
  const pid_t pid = nextChild_++;
  // The child starts at the real uid and, being locked, can't regain the starting one.
  const ThreadIds ids{serial_, realUid_, true};
  auto child = std::make_unique<Child>();
  // The thread uses the plain pointer because ownership moves into children_ below; the Child
  // object itself stays where it is. As lock_ is held, the child's first console call that takes
  // it waits until this function is done.
  Child* raw = child.get();
  raw->thread = std::thread([raw, body, arg, keep, ids] {
    threadIds = ids;
    raw->status = body(keep, arg);
  });
  children_[pid] = std::move(child);
  return settle(c, 0, pid);
}

// Takes the child out of the map, so a second wait for the same pid gives ECHILD and the
// destructor won't join it again.
int SimConsole::waitchild(pid_t pid) {
  std::unique_ptr<Child> child;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    SimCall c = base("waitchild", -1);
    c.arg = pid;
    auto it = children_.find(pid);
    if (it == children_.end()) return settle(c, ECHILD, -1);
    child = std::move(it->second);
    children_.erase(it);
    record(c);
  }
  // Joined with the lock released, because the child may need it for its own console calls and
  // would otherwise never finish. The join also ensures that status has been written before it is
  // read.
  child->thread.join();
  return child->status;
}

}  // namespace vizo::dev
