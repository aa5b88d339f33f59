// The mirror loop: wait for a registered console to be displayed, attach, tick, detach;
// the clean-up and the signals that lead to it.
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "device/device.h"
#include "vizo/constants.h"
#include "vizo/core.h"
#include "vizo/keyboard.h"
#include "vizo/label.h"
#include "vizo/layout.h"
#include "vizo/messages.h"
#include "vizo/mirror.h"

namespace vizo::mirror {

namespace {

// The signal handlers reach the table whose loop runs through the context in force
// (Context::looping); what setrawkeys changed on the own VT is the context's OwnVtModes,
// which the fault clean-up reads in a handler.

bool stopping(const MirrorState& ms) {
  return ms.stopRequested.load() != 0 || ms.pendingSignal.load() != 0;
}

// The stop signals only record themselves and wake the loop, which runs the clean-up in
// normal context (on the clock, it notices within a tick or a second).
void onstop(int sig) {
  ConsoleTable* table = context().looping.load();
  if (table == nullptr) return;
  table->mirrorstate().pendingSignal.store(sig);
  table->wakemirror();
}

void sethandler(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;  // no SA_RESTART: a signal must cut the loop's wait short
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void installsignals() {
  sethandler(SIGTERM, onstop, 0);
  sethandler(SIGHUP, onstop, 0);
  sethandler(SIGINT, onstop, 0);
  sethandler(SIGQUIT, onstop, 0);
  // A second fault inside the clean-up ends the process the default way.
  sethandler(SIGILL, onsignal, SA_RESETHAND | SA_NODEFER);
  sethandler(SIGSEGV, onsignal, SA_RESETHAND | SA_NODEFER);
  sethandler(SIGBUS, onsignal, SA_RESETHAND | SA_NODEFER);
}

// Puts the own VT's terminal modes and meta-bit mode back as setrawkeys found them. Only
// device calls, so the fault clean-up can use it too.
void restoreown(OwnVtModes& saved, int fd) {
  if (saved.saved == 0 || fd < 0) return;
  device().tcsetattr(fd, TCSANOW, &saved.attrs);
  device().seteffective(privuid());
  device().ioctl(fd, KDSKBMETA, reinterpret_cast<void*>(static_cast<intptr_t>(saved.meta)));
  if (saved.kbMode >= 0 && saved.kbModeChanged)
    device().ioctl(fd, KDSKBMODE, reinterpret_cast<void*>(static_cast<intptr_t>(saved.kbMode)));
  device().seteffective(realuid());
  // The kernel switches VTs on the own VT again: nothing left for the guardian to give back.
  if (GuardState* guard = context().guard.load()) guard->armed.store(0);
  saved.saved = 0;
  saved.kbMode = -1;
  saved.kbModeChanged = 0;
}

// The clean-up of a fault signal: only async-signal-safe calls, and no lock, since the
// interrupted code may hold any of them.
void faultcleanup() {
  Context& ctx = context();
  ConsoleTable* table = ctx.looping.load();
  if (table == nullptr) return;
  const MirrorState& ms = table->mirrorstate();
  int console = consolefd();
  if (console >= 0) {
    device().seteffective(privuid());
    vt_stat state{};
    int mode = KD_TEXT;
    if (device().ioctl(console, VT_GETSTATE, &state) == 0 &&
        device().ioctl(console, KDGETMODE, &mode) == 0 && mode == KD_TEXT &&
        static_cast<int>(state.v_active) == ms.ownVt) {
      int fd = ms.ownTty.load();
      void* vt = reinterpret_cast<void*>(static_cast<intptr_t>(ms.userVt));
      if (device().ioctl(fd >= 0 ? fd : console, VT_ACTIVATE, vt) != 0)
        sayoutsafe("Error VT_ACTIVATE");
    }
    device().seteffective(realuid());
  }
  sayoutsafe("Cleaning...\n");
  // A path's owners cannot be checked here (no allocation in a handler): only plain names.
  const char* name = table->defaultkeymapsignalsafe();
  if (loadablekeymap(name) && std::strchr(name, '/') == nullptr && !xkblayoutsignalsafe(name))
    device().runloader(kLoaderPath, name, realuid(), loaderenvironment(), nullptr, 0);
  restoreown(ctx.ownVt, ms.ownTty.load());
  sayoutsafe("Vizo is exited\n");
}

// Whether the invoking user may read and write the console's terminal: the daemon must
// not show or drive a console its user could not use without it.
bool mayattach(Mirror& m, int vt) {
  bool inRange = vt >= 1 && vt <= kMaxConsoles;
  if (mayuse(vt)) {
    if (inRange) m.refusalShown[vt] = false;
    return true;
  }
  const int err = errno;
  if (!inRange || !m.refusalShown[vt]) {
    if (err == EACCES || err == EPERM)
      sayerr("vizo: not mirroring VT %d: /dev/tty%d is not readable and writable by you\n", vt, vt);
    else
      sayerr("vizo: not mirroring VT %d: /dev/tty%d: %s\n", vt, vt, std::strerror(err));
    if (inRange) m.refusalShown[vt] = true;
  }
  return false;
}

// Opens the user console's two devices for an attach. A failure (out of descriptors, a
// console gone) skips this attach with one message until an open succeeds again.
bool openuser(Mirror& m, int vt) {
  char path[32];
  const int opened = m.user.open(vt, path);
  int err = errno;
  bool inRange = vt >= 1 && vt <= kMaxConsoles;
  if (opened == 0) {
    if (inRange) m.openFailureShown[vt] = false;
    return true;
  }
  if (!inRange || !m.openFailureShown[vt]) {
    sayout("Error opening %s: %s; VT %d is not mirrored until it opens\n", path, std::strerror(err),
           vt);
    if (inRange) m.openFailureShown[vt] = true;
  }
  return false;
}

// Keys typed on the own VT while it showed no console are no console's: an attach drops
// them, so that they never reach the console it attaches to.
void dropstalekeys(Mirror& m) {
  unsigned char buf[256];
  while (device().read(m.ownTty, buf, sizeof buf) > 0) {
  }
  m.keys.inputStart = 0;
  m.keys.inputEnd = 0;
}

// The console's user lost it while it was mirrored (a logout hung its terminal up, another
// login took it): the own VT shows nothing of it any more, and the display goes back to it,
// where the kernel, not the mirror, serves whoever logs in there.
void leavelost(Mirror& m, int vt) {
  sayerr("vizo: VT %d is no longer yours (its login ended or another began); the mirror left it\n",
         vt);
  Device& d = device();
  winsize size{};
  if (d.ioctl(m.ownTty, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    std::vector<uint8_t> blank(2 * static_cast<size_t>(size.ws_col) * size.ws_row);
    for (size_t i = 0; i < blank.size(); i += 2) {
      blank[i] = ' ';
      blank[i + 1] = 0x07;
    }
    if (d.seek(m.ownVcsa, 4, SEEK_SET) == 4) d.write(m.ownVcsa, blank.data(), blank.size());
  }
  forgetownscreen(m);
  m.keys.outputCount = 0;  // what waited for room there was for the session that ended
  if (getactive() == m.ownVt) activatevt(vt, m.ownTty);
}

// The default keymap, for the kernel: a layout of xkb-data holds only for the mirror's keys,
// so there is nothing to load for it.
void loaddefaultkeymap(ConsoleTable& table) {
  char name[kNameSize];
  table.defaultkeymap(name);
  if (xkblayout(name)) return;
  loadkeymap(table.keymaps(), name);
}

}  // namespace

void setrawkeys(OwnVtModes& saved, int fd) {
  termios t{};
  int got = device().tcgetattr(fd, &t);
  int meta = K_METABIT;
  if (got == 0 && device().ioctl(fd, KDGKBMETA, &meta) == 0) {
    saved.attrs = t;
    saved.meta = meta;
    saved.saved = 1;
  }
  int kbMode = -1;
  if (got == 0 && device().ioctl(fd, KDGKBMODE, &kbMode) == 0) saved.kbMode = kbMode;
  // What the guardian gives the own VT back if the daemon stops: the mode it had, unless that
  // is one in which the kernel switches no VT either.
  if (GuardState* guard = context().guard.load())
    guard->restoreMode.store(kbMode == K_XLATE || kbMode == K_UNICODE ? kbMode : K_UNICODE);
  t.c_iflag = 0;
  t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO);
  device().tcsetattr(fd, TCSAFLUSH, &t);
  raisepriv();
  if (device().ioctl(fd, KDSKBMETA, reinterpret_cast<void*>(static_cast<intptr_t>(K_METABIT))) != 0)
    sayout("Error setfd::KDSKBMETA: %s\n", std::strerror(errno));
  droppriv();
}

void cleanup(ConsoleTable& table) {
  const MirrorState& ms = table.mirrorstate();
  int active = getactive();
  if (active != -1 && active == ms.ownVt) {
    activatevt(table.uservt(), ms.ownTty.load());
  }
  sayout("Cleaning...\n");
  loaddefaultkeymap(table);
  restoreown(table.context().ownVt, ms.ownTty.load());
  sayout("Vizo is exited\n");
}

bool handlekey(Mirror& m, int timeoutUsec) {
  if (!takekeys(m.keys, m.ownTty, timeoutUsec)) return false;
  m.refreshNow = 1;
  m.cursorTracking = 1;
  return true;
}

void onsignal(int) {
  faultcleanup();
  _exit(1);
}

// Ticks of 20 ms that an attach waits for its switch to the own VT to land.
constexpr int kSwitchGraceTicks = 50;

namespace {

// Notified, the loop refreshes at most this often while changes come in bursts.
constexpr long long kRefreshSpacingUsec = 8000;
// How soon keys that found the user console's input full are sent again: soon at first,
// less often the longer its program takes none (a command running, a stopped program), so
// that a long wait costs at most about 60 wake-ups a second, and the keys go on at most a
// frame's time after the program reads again.
constexpr long long kKeyRoomUsec = 2000;
constexpr long long kKeyRoomMaxUsec = 16000;
// How long an attach waits for its switch to the own VT to land, notified.
constexpr long long kSwitchGraceUsec = 1000000;
// A key's refresh waits this long for the program's echo, so that one refresh shows both
// instead of the echo waiting out the spacing.
constexpr long long kEchoWaitUsec = 2000;
// What gives no notification is looked at once a second.
constexpr long kRetryUsec = 1000000;
// A screen that has changed for this long with no pause as long as kPauseUsec is a flood:
// the kernel calls every watching descriptor for each character written to any console,
// which made a flood half as slow again, so the watches close and the refreshes keep to
// the clock, every kFloodSpacingUsec (which brings a flood's end to the mirror within
// 20 ms). Closing a watch waits for the kernel's notifier list to settle (10 to 60 ms), so
// only a flood does it: a screen changed every 10 to 40 ms at random, or 60 times a second,
// stays watched.
constexpr long long kFloodAfterUsec = 100000;
constexpr long long kPauseUsec = 15000;
constexpr long long kFloodSpacingUsec = 12000;
// A refresh that finds the screen as it was does not end a flood: `yes`, a line rewritten
// in place or blank lines leave the same screen at every refresh. What a flood cannot fake
// is a pause: a probe, a watch of the user console opened for a moment, fires within
// microseconds while the writing goes on, and the flood has ended once it stays quiet for
// kPauseUsec. Each probe that fires costs the loop its close, so the next waits twice as
// long, from kProbeFirstUsec up to kProbeMaxUsec: a flood's end found that much later is
// still shown within the spacing, as the refreshes go on meanwhile.
constexpr long long kProbeFirstUsec = 100000;
constexpr long long kProbeMaxUsec = 800000;

// What the loop waits on and when it next has work: owned by mirrorloop. The signal
// handlers and the server thread see only the wake-up descriptor, through MirrorState.
struct LoopState {
  explicit LoopState(Mirror& mirror) : m(mirror) {}
  Mirror& m;
  int activeFile = kNotOpen;  // console switches
  int wakeFd = kNotOpen;
  bool notified = false;        // switches and wake-ups notified; else the clock as it was
  bool screenNotified = false;  // this attach's screen changes notified; else ticks
  bool refreshDue = false;
  long long keyRefreshAt = 0;  // when a handled key's refresh is due; 0: none
  bool refreshed = false;      // this attach has refreshed once
  long long lastRefresh = 0;   // device().monotonicusec() at the last refresh
  bool ownShown = false;       // the own VT was displayed since the attach
  // The run of changes the screen is in: since when, and the last one seen; and whether
  // it has lasted long enough to be refreshed on the clock, unwatched.
  long long busySince = 0;
  long long lastChange = 0;
  bool flooding = false;
  // The flood's probe (Mirror::floodProbe): since when it listens, and when the next may.
  long long probeSince = 0;
  long long nextProbe = 0;
  long long probeGap = kProbeFirstUsec;
  // How long after this turn keys waiting for room look for it again.
  long long keyRoomUsec = kKeyRoomUsec;
};

enum : unsigned {
  kWoken = 1,
  kSwitched = 2,
  kKey = 4,
  kScreen = 8,
  kFailed = 16,
  kForeign = 32,
  kWriting = 64,  // the flood's probe fired
  kGuard = 128,
};

// What the guardian says on its notes: that it gave the own VT's keyboard back to the
// kernel while the daemon was stopped (the keys set it again, if attached, so that the last
// word is theirs), or by their end that it ended: the daemon stops too, since unwatched it
// could leave the user on an own VT whose keys nobody reads.
void guardsaid(Mirror& m, bool attached) {
  Context& c = m.context;
  const int notes = c.guardNotes.load();
  if (notes == kNotOpen) return;
  char buf[16];
  bool noted = false;
  ssize_t n;
  while ((n = device().read(notes, buf, sizeof buf)) > 0) noted = true;
  if (noted && attached) keyboardrearm(m.keys, m.ownTty);
  if (n != 0) return;
  sayerr("vizo: the guardian ended; stopping\n");
  device().close(notes);
  c.guardNotes.store(kNotOpen);
  m.table.mirrorstate().stopStatus.store(1);
  m.table.requeststop();
}

// The same on the clock: a look at the notes without waiting.
void guardlook(Mirror& m, bool attached) {
  const int notes = m.context.guardNotes.load();
  if (notes != kNotOpen && device().waitreadable(notes, 0) == 1) guardsaid(m, attached);
}

// Reading the active file from its start re-arms its notification.
// It names the VT displayed then ("tty8"), which shows that the own VT was on display even
// when it is no longer by the time the loop looks.
bool rearmswitch(LoopState& l) {
  char name[16] = {};
  if (device().seek(l.activeFile, 0, SEEK_SET) != 0 ||
      device().read(l.activeFile, name, sizeof name - 1) <= 0)
    return false;
  int vt = 0;
  if (std::sscanf(name, "tty%d", &vt) == 1 && vt == l.m.ownVt) l.ownShown = true;
  return true;
}

// The notified loop, unless the device gives no notifications or VIZO_MIRROR_CLOCK asks
// for the clock (the benchmarks compare the two).
void openwaits(LoopState& l) {
  const char* clock = secure_getenv("VIZO_MIRROR_CLOCK");
  if (clock != nullptr && clock[0] != '\0' && std::strcmp(clock, "0") != 0) return;
  Device& d = device();
  l.wakeFd = d.openwakeup();
  if (l.wakeFd >= 0) l.activeFile = d.open(kActiveFile, O_RDONLY);
  if (l.wakeFd < 0 || l.activeFile < 0 || !rearmswitch(l)) {
    if (l.activeFile >= 0) d.close(l.activeFile);
    if (l.wakeFd >= 0) d.close(l.wakeFd);
    l.activeFile = kNotOpen;
    l.wakeFd = kNotOpen;
    return;
  }
  l.notified = true;
  l.m.table.mirrorstate().wakeFd.store(l.wakeFd);
}

void closewaits(LoopState& l) {
  l.m.table.mirrorstate().wakeFd.store(kNotOpen);
  if (l.activeFile >= 0) device().close(l.activeFile);
  if (l.wakeFd >= 0) device().close(l.wakeFd);
  l.activeFile = kNotOpen;
  l.wakeFd = kNotOpen;
  l.notified = false;
  l.screenNotified = false;
  l.flooding = false;
  l.m.closewatches();
}

// Whether fd notifies: the first poll also registers it for notification, so it comes
// before the read that takes the screen as it is.
bool notifies(int fd) {
  pollfd probe{fd, POLLPRI, 0};
  return device().poll(&probe, 1, 0) >= 0 && (probe.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

// Opens the descriptors that watch the user console's screen and the own VT's; whether the
// user console's notifies (else the attach keeps to ticks). The own VT's is a help only:
// without it, what others write there stays until the row changes. A flood's probe that
// stayed quiet watches the user console already: it is kept, as its close would wait.
bool openwatches(Mirror& m) {
  const int probe = m.floodProbe;
  m.floodProbe = kNotOpen;
  m.closewatches();
  raisepriv();
  char path[32];
  m.userWatch = probe != kNotOpen ? probe : trydevice(m.user.vt(), "/dev/vcsa%d", O_RDONLY, path);
  m.ownWatch = trydevice(m.ownVt, "/dev/vcsa%d", O_RDONLY, path);
  droppriv();
  if (m.ownWatch != kNotOpen && !notifies(m.ownWatch)) {
    device().close(m.ownWatch);
    m.ownWatch = kNotOpen;
  }
  if (m.userWatch != kNotOpen && notifies(m.userWatch)) return true;
  m.closewatches();
  return false;
}

// One wait of the notified loop: for the wake-up descriptor, a switch (switches), the own
// VT's keys (keys), the two screens (screen) and a flood's probe when one listens. What
// fired is re-armed before this returns, but for the screens, which the refresh re-arms, so
// that what comes after it notifies again. A descriptor in error, or a poll that fails,
// puts the loop back on the clock (kFailed): it must not spin.
unsigned waitevents(LoopState& l, bool switches, bool keys, bool screen, long timeoutUsec) {
  pollfd fds[8];
  unsigned n = 0;
  fds[n++] = pollfd{l.wakeFd, POLLIN, 0};
  const unsigned guard = n;
  const int notes = l.m.context.guardNotes.load();
  if (notes != kNotOpen) fds[n++] = pollfd{notes, POLLIN, 0};
  const unsigned active = n;
  if (switches) fds[n++] = pollfd{l.activeFile, POLLPRI, 0};
  const unsigned key = n;
  if (keys) fds[n++] = pollfd{l.m.ownTty, POLLIN, 0};
  // The user console's terminal, for its hang-up alone.
  const unsigned user = n;
  if (keys) fds[n++] = pollfd{l.m.user.tty(), 0, 0};
  const unsigned cells = n;
  const bool watched = screen && l.m.userWatch != kNotOpen;
  if (watched) fds[n++] = pollfd{l.m.userWatch, POLLPRI, 0};
  const unsigned own = n;
  const bool foreign = screen && l.m.ownWatch != kNotOpen;
  if (foreign) fds[n++] = pollfd{l.m.ownWatch, POLLPRI, 0};
  const unsigned probe = n;
  const bool probing = l.m.floodProbe != kNotOpen;
  if (probing) fds[n++] = pollfd{l.m.floodProbe, POLLPRI, 0};
  Device& d = device();
  const int ready = d.poll(fds, n, timeoutUsec);
  if (ready < 0) return errno == EINTR ? 0u : static_cast<unsigned>(kFailed);
  if (ready == 0) return 0;
  unsigned fired = 0;
  constexpr short kBroken = POLLERR | POLLHUP | POLLNVAL;
  if (fds[0].revents & kBroken) fired |= kFailed;
  if (fds[0].revents & POLLIN) {
    uint64_t count;
    d.read(l.wakeFd, &count, sizeof count);
    fired |= kWoken;
  }
  if (notes != kNotOpen && fds[guard].revents != 0) fired |= kGuard;
  if (switches && (fds[active].revents & POLLNVAL)) fired |= kFailed;
  if (switches && (fds[active].revents & (POLLPRI | POLLERR))) {
    if (!rearmswitch(l)) fired |= kFailed;
    fired |= kSwitched;
  }
  if (keys && (fds[key].revents & kBroken) && !(fds[key].revents & POLLIN)) fired |= kFailed;
  if (keys && (fds[key].revents & POLLIN)) fired |= kKey;
  if (keys && (fds[user].revents & kBroken)) fired |= kWoken;  // the attach checks it
  if (watched && (fds[cells].revents & kBroken)) fired |= kFailed;
  if (watched && (fds[cells].revents & POLLPRI)) fired |= kScreen;
  if (foreign && (fds[own].revents & kBroken)) fired |= kFailed;
  if (foreign && (fds[own].revents & POLLPRI)) fired |= kForeign;
  if (probing && (fds[probe].revents & kBroken)) fired |= kFailed;
  if (probing && (fds[probe].revents & POLLPRI)) fired |= kWriting;
  return fired;
}

// Waits for something to change while no console is mirrored: a switch or a wake-up, and
// with clock set also at most a second, for what notifies nothing. On the clock: a second.
void waitchange(LoopState& l, bool switches, bool clock) {
  if (!l.notified) {
    device().sleep(1);
    guardlook(l.m, false);
    return;
  }
  const unsigned fired = waitevents(l, switches, false, false, clock ? kRetryUsec : -1);
  if (fired & kGuard) guardsaid(l.m, false);
  if (fired & kFailed) closewaits(l);
}

// A change of the screen at now: the start of a run of changes after a pause, or one more
// of it; a run that has lasted long enough makes a flood, refreshed unwatched on the clock.
void screenchanged(LoopState& l, long long now) {
  if (l.busySince == 0 || now - l.lastChange >= kPauseUsec) l.busySince = now;
  l.lastChange = now;
  if (!l.flooding && now - l.busySince >= kFloodAfterUsec) {
    l.flooding = true;
    l.m.closewatches();
  }
}

// The flood is over: the watches open again, and the refresh that follows at once takes
// the screens as they are from then on.
void floodended(LoopState& l) {
  l.flooding = false;
  l.busySince = 0;
  l.refreshDue = true;
  if (!openwatches(l.m)) l.screenNotified = false;
}

// A refresh found the flood's screen as it was: a probe listens whether the writing goes on.
// Its first poll registers it with the kernel, which counts as a change already made, and
// the read after it re-arms it, so that only what is written from then on fires it. A probe
// that cannot listen leaves the screen to tell, as it says the flood has ended.
void startprobe(LoopState& l) {
  Mirror& m = l.m;
  raisepriv();
  char path[32];
  m.floodProbe = trydevice(m.user.vt(), "/dev/vcsa%d", O_RDONLY, path);
  droppriv();
  uint8_t header[4];
  if (m.floodProbe == kNotOpen || !notifies(m.floodProbe) ||
      device().readat(m.floodProbe, header, sizeof header, 0) < 0) {
    floodended(l);
    return;
  }
  l.probeSince = device().monotonicusec();
}

// The probe fired: the flood goes on, and the probe closes, as it costs every character
// written while it is open.
void floodgoeson(LoopState& l, long long now) {
  device().close(l.m.floodProbe);
  l.m.floodProbe = kNotOpen;
  l.nextProbe = now + l.probeGap;
  l.probeGap = std::min(2 * l.probeGap, kProbeMaxUsec);
}

// A font or map change that a client told of, for the console mirrored now: the own VT
// takes them again, and every row is drawn anew with them.
bool fontchange(Mirror& m) {
  const uint64_t changed = m.table.mirrorstate().fontsChanged.exchange(0);
  const int vt = m.user.vt();
  if (vt < 1 || vt > kMaxVt || (changed & (uint64_t{1} << vt)) == 0) return false;
  retransferfont(*m.fonts, m.user.tty(), m.ownTty);
  buildownfont(*m.fonts, m.ownTty);
  forgetownscreen(m);
  forgetrows(m);
  return true;
}

void refreshnow(LoopState& l) {
  Mirror& m = l.m;
  Device& d = device();
  m.refreshNow = 0;
  l.refreshDue = false;
  l.keyRefreshAt = 0;
  l.refreshed = true;
  l.lastRefresh = d.monotonicusec();
  // Read through the watch, which re-arms it.
  const int userScreen = m.userWatch != kNotOpen ? m.userWatch : m.user.vcsa();
  const RefreshResult r = refreshscreen(m, m.ownVcsa, userScreen);
  const long long now = d.monotonicusec();
  if (r.changed) screenchanged(l, now);
  // What the mirror just wrote (the cursor at least) is no foreign change: the own VT is
  // looked at again, which re-arms its watch, and what another writer slipped in meanwhile
  // is put right at the next refresh.
  // A flood, unwatched, rewrites its rows anyway; the look after it finds what is left.
  if (!l.flooding && checkownscreen(m, m.ownWatch != kNotOpen ? m.ownWatch : m.ownVcsa))
    l.refreshDue = true;
  if (l.flooding && !r.changed && m.floodProbe == kNotOpen &&
      now - l.lastChange >= kFloodSpacingUsec && now >= l.nextProbe)
    startprobe(l);
}

// One turn of the notified attached loop: the refresh when one is due and the last is far
// enough back, then the wait for what comes next.
void notifiedturn(LoopState& l, long long graceEnd) {
  Device& d = device();
  Mirror& m = l.m;
  if (fontchange(m)) l.refreshDue = true;
  // A hot key's label goes at the first refresh after its time.
  const long long labelEnd = m.label.expiry();
  if (labelEnd != 0 && d.monotonicusec() >= labelEnd) l.refreshDue = true;
  long long now = d.monotonicusec();
  if (l.keyRefreshAt != 0 && now >= l.keyRefreshAt) {
    l.refreshDue = true;
    l.keyRefreshAt = 0;
  }
  // A probe that stayed quiet ends the flood.
  const bool probing = m.floodProbe != kNotOpen;
  if (probing && now - l.probeSince >= kPauseUsec) floodended(l);
  // A flood is refreshed on the clock, changed or not, but while its probe listens.
  if (l.flooding && !probing && now - l.lastRefresh >= kFloodSpacingUsec) l.refreshDue = true;
  const bool due = l.refreshDue || m.refreshNow != 0;
  if (due && (!l.refreshed || now - l.lastRefresh >= kRefreshSpacingUsec)) {
    refreshnow(l);
    now = d.monotonicusec();
  }
  const long long probeEnd = m.floodProbe != kNotOpen ? l.probeSince + kPauseUsec : 0;
  const bool waiting = l.refreshDue || m.refreshNow != 0 || (l.flooding && probeEnd == 0);
  long long timeout = -1;
  if (waiting) {
    const long long spacing = l.flooding ? kFloodSpacingUsec : kRefreshSpacingUsec;
    timeout = std::max(0LL, l.lastRefresh + spacing - now);
  }
  // The times still to come; one that has passed is already a refresh due.
  for (long long end : {graceEnd, m.label.expiry(), l.keyRefreshAt, probeEnd}) {
    if (end <= now) continue;
    timeout = timeout < 0 ? end - now : std::min(timeout, end - now);
  }
  // Keys waiting for room in the user console are sent again soon. The own VT is watched
  // meanwhile as long as the keyboard takes its keys; once it does not, the own VT keeps
  // them, and is not polled: it would stay ready.
  const bool keysWait = keyswaiting(m.keys);
  if (keysWait) timeout = timeout < 0 ? l.keyRoomUsec : std::min(timeout, l.keyRoomUsec);
  // While a refresh waits for its turn, the screens are not polled: they would stay ready.
  const unsigned fired =
      waitevents(l, true, roomforkeys(m.keys), !waiting, static_cast<long>(timeout));
  if (fired & kFailed) closewaits(l);
  if ((fired & kWriting) && m.floodProbe != kNotOpen) floodgoeson(l, d.monotonicusec());
  if (fired & kGuard) guardsaid(m, true);
  if (fired & kWoken) {
    l.refreshDue = true;
    keyboardcheck(m.keys, m.ownTty);  // a client's keymaps: the layout set before the keys
  }
  if (fired & kScreen) {
    l.refreshDue = true;
    screenchanged(l, d.monotonicusec());
  }
  // Someone else wrote on the own VT: what differs from the mirror goes at the refresh.
  if ((fired & kForeign) && m.ownWatch != kNotOpen && checkownscreen(m, m.ownWatch))
    l.refreshDue = true;
  if ((fired & kKey) || keysWait) {
    const bool moved = handlekey(m, 0);
    l.keyRoomUsec = moved ? kKeyRoomUsec : std::min(2 * l.keyRoomUsec, kKeyRoomMaxUsec);
    // The key asks for a refresh (refreshNow): a moment later, with its echo.
    if (m.refreshNow != 0 && l.keyRefreshAt == 0)
      l.keyRefreshAt = d.monotonicusec() + kEchoWaitUsec;
    m.refreshNow = 0;
  }
}

// The own VT's devices would not open: the daemon cannot work, but ends as on a stop.
int ownfailure(Mirror& m) {
  cleanup(m.table);
  m.closeown();
  return -1;
}

// What the loop does with the own VT open; 0 when it stopped.
int run(Mirror& m);

}  // namespace

int mirrorloop(ConsoleTable& table, int ownVt) {
  Mirror m(table, ownVt);
  MirrorState& ms = table.mirrorstate();
  m.context.looping.store(&table);
  installsignals();
  table.setownvt(ownVt);  // the clean-up of a failed start needs it too
  ms.ownVt = ownVt;

  raisepriv();
  m.ownTty = opendevice(ownVt, "/dev/tty%d", O_RDWR | O_NONBLOCK);
  if (m.ownTty != kNotOpen) {
    ms.ownTty.store(m.ownTty);
    setswitchdevice(m.ownTty);
    m.ownVcsa = opendevice(ownVt, "/dev/vcsa%d", O_RDWR);
  }
  droppriv();
  const int result = m.ownVcsa == kNotOpen ? ownfailure(m) : run(m);
  m.context.looping.store(nullptr);
  return result;
}

namespace {

int run(Mirror& m) {
  ConsoleTable& table = m.table;
  MirrorState& ms = table.mirrorstate();
  const int ownVt = m.ownVt;
  setrawkeys(m.context.ownVt, m.ownTty);
  device().tcsetpgrp(m.ownTty, device().getpid());
  m.tickCount = 0;
  LoopState l(m);
  openwaits(l);

  bool wasAttached = false;
  int emptyAttaches = 0;  // attaches in a row that never saw the own VT displayed
  bool openFailed = false;
  while (!stopping(ms)) {
    // A slow switch gets one immediate second attach; a lasting refusal, or a console that
    // would not open, is then retried once a poll, so that it cannot spin.
    if (emptyAttaches >= 2 || openFailed) {
      openFailed = false;
      waitchange(l, false, true);
      if (stopping(ms)) break;
    }
    // Wait for a registered console: notified of switches and of changes to the table, or
    // polling once a second. A refused console and a display in graphics mode change
    // without notice: with them on display the notified wait looks once a second too.
    int vt = getactive();
    bool found;
    while (!(found = vt != -1 && table.registered(vt) && mayattach(m, vt))) {
      if (stopping(ms)) break;
      if (wasAttached) {
        wasAttached = false;
        loaddefaultkeymap(table);
      }
      waitchange(l, true, vt == -1 || table.registered(vt));
      vt = getactive();
    }
    if (!found) break;  // stopped while waiting

    // Attach.
    table.setuservt(vt);
    ms.userVt = vt;
    if (!openuser(m, vt)) {
      m.user.close();
      openFailed = true;
      table.setmirrored(0);
      continue;
    }
    dropstalekeys(m);
    table.keymaps().kernelkeymapchanged();  // it may have changed while the mirror was away
    applysettings(table, vt, m.user.tty());
    keyboardattach(m.keys, m.ownTty);
    ms.fontsChanged.store(0);  // the transfer takes the font as it is now
    const bool switching = transferfont(*m.fonts, m.user.tty(), m.ownTty, ownVt) == 0;
    buildownfont(*m.fonts, m.ownTty);
    forgetownscreen(m);  // the own VT may show anything now: the first refresh writes it all
    wasAttached = true;

    // Ticks, while the own VT is displayed and there is something to mirror. The switch
    // lands a moment after its request: until it has, for at most a second of ticks, the
    // console being attached counts as displayed. Detaching at once would leave the user
    // on an own VT that nothing refreshes any more.
    ++emptyAttaches;
    // Notified, the grace is a deadline; on the clock, ticks.
    l.screenNotified = l.notified && openwatches(m);
    l.flooding = false;
    l.busySince = 0;
    l.nextProbe = 0;
    l.probeGap = kProbeFirstUsec;
    l.refreshDue = true;
    l.refreshed = false;
    int switchTicks = switching ? kSwitchGraceTicks : 0;
    long long graceEnd =
        switching && l.screenNotified ? device().monotonicusec() + kSwitchGraceUsec : 0;
    l.ownShown = false;
    // Shown: the display is on the own VT, which is this daemon's alone (its claim), since
    // this attach switched there or the user did; and the console is still its user's.
    auto showing = [&] {
      if (!m.user.held()) return false;
      int active = getactive();
      // An attach whose own VT was displayed, however briefly, saw its switch land.
      if (l.ownShown) emptyAttaches = 0;
      if (active == ownVt) {
        emptyAttaches = 0;
        switchTicks = 0;
        graceEnd = 0;
        return true;
      }
      // Moved on to another console: whether or not the own VT was seen, the switch was
      // not refused.
      if (active != vt) {
        emptyAttaches = 0;
        return false;
      }
      if (l.screenNotified) return graceEnd != 0 && device().monotonicusec() < graceEnd;
      return switchTicks-- > 0;
    };
    while (table.count() != 0 && showing() && !stopping(ms)) {
      if (l.screenNotified) {
        notifiedturn(l, graceEnd);
      } else {
        int old = m.tickCount++;
        if (fontchange(m)) m.refreshNow = 1;
        if (old % kRefreshEvery == 0 || m.refreshNow) {
          m.refreshNow = 0;
          refreshscreen(m);
          // What others wrote on the own VT goes at the next tick.
          if (checkownscreen(m, m.ownVcsa)) m.refreshNow = 1;
        }
        handlekey(m, kKeyWaitUsec);
        guardlook(m, true);
      }
      droppriv();
    }
    m.closewatches();
    if (m.user.lost()) {
      leavelost(m, vt);
      openFailed = true;  // looked at again after a wait, not at once
    } else if (!stopping(ms)) {
      handlekey(m, 0);  // keys typed while it showed this console are this console's
    }
    keyboarddetach(m.keys, m.ownTty);
    m.user.close();
    table.setmirrored(0);
  }

  cleanup(table);
  closewaits(l);
  m.closeown();
  return 0;
}

}  // namespace

}  // namespace vizo::mirror
