// The own VT's keys as key codes (its keyboard in K_MEDIUMRAW): the layout of xkb-data in
// force gives each key's character whatever keymap the kernel has, and the keys do what the
// kernel does in its other modes and no longer does in this one: switch VTs as the kernel's
// keymap says, and send the function, editing and keypad keys' strings.
//
// The kernel gives key codes only to the VT displayed, so a key typed elsewhere never gets
// here, and one typed here never reaches another VT. A switch that a key asks for is the
// keys' to make: what was typed before it goes first, and what follows it (typed after it,
// before the switch landed) goes nowhere.
#include <linux/kd.h>
#include <linux/keyboard.h>
#include <linux/tiocl.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <cstring>

#include "device/device.h"
#include "internal.h"
#include "vizo/constants.h"
#include "vizo/core.h"
#include "vizo/table.h"

namespace vizo::keyboard {

namespace {

// A switch that has not landed after this long was refused: the keys go on.
constexpr long long kSwitchWaitUsec = 1000000;

// The next key's code and whether it is a release, from the bytes read ahead: codes below
// 128 in one byte (the release in its high bit); others as 0 (with the release bit), then
// the code's high and low 7 bits, each with the high bit set. The bytes it took; code 0 for
// bytes that are no key.
int nextcode(Keyboard& k, int fd, int* code, bool* up) {
  const unsigned char b = k.input[k.inputStart];
  *up = (b & 0x80) != 0;
  *code = b & 0x7f;
  if (*code != 0) return 1;
  if (!have(k, fd, 3)) return 1;
  const unsigned char high = k.input[k.inputStart + 1];
  const unsigned char low = k.input[k.inputStart + 2];
  if (!(high & 0x80) || !(low & 0x80)) return 1;
  *code = (high & 0x7f) << 7 | (low & 0x7f);
  return 3;
}

// The kernel's own count of the modifier keys held (its shift_down), from their entries in
// the plain table, as the kernel finds them when it recounts.
void trackshift(RawKeys& r, int fd, int code, bool up) {
  const unsigned entry = kernelentry(fd, 0, code);
  if (KTYP(entry) != KT_SHIFT) return;
  unsigned bit = KVAL(entry);
  if (bit == KVAL(K_CAPSSHIFT)) bit = KG_SHIFT;
  if (bit >= sizeof r.shiftDown) return;
  if (up) {
    if (r.shiftDown[bit] > 0) --r.shiftDown[bit];
  } else if (r.shiftDown[bit] < 255) {
    ++r.shiftDown[bit];
  }
  if (r.shiftDown[bit] != 0)
    r.shiftState |= 1 << bit;
  else
    r.shiftState &= ~(1 << bit);
}

// The allocated VT next to the own VT, as the kernel's Decr_Console and Incr_Console count.
int neighbour(int own, int step) {
  for (int vt = own + step; vt != own; vt += step) {
    if (vt < 1) vt = kMaxVt;
    if (vt > kMaxVt) vt = 1;
    if (vt == own) break;
    if (vtallocated(vt)) return vt;
  }
  return -1;
}

// A console key of the kernel's keymap (Console_N, Decr_Console, Incr_Console,
// Last_Console): the switch the kernel would make. Whether the entry was one.
bool switchkey(Keyboard& k, int fd, unsigned entry) {
  const unsigned type = KTYP(entry);
  const unsigned value = KVAL(entry);
  const int own = k.table.mirrorstate().ownVt.load();
  int target;
  if (type == KT_CONS) {
    target = static_cast<int>(value) + 1;
    if (!vtallocated(target)) return true;  // the kernel switches only to an allocated VT
  } else if (type == KT_SPEC && value == KVAL(K_DECRCONSOLE)) {
    target = neighbour(own, -1);
  } else if (type == KT_SPEC && value == KVAL(K_INCRCONSOLE)) {
    target = neighbour(own, 1);
  } else if (type == KT_SPEC && value == KVAL(K_CONS)) {  // Last_Console
    target = k.user.vt();                                 // the console shown before the own VT
  } else {
    return false;
  }
  if (target < 1 || target == own) return true;
  flush(k, fd);
  RawKeys& r = k.rawKeys;
  r.switching = true;
  r.switchedAt = device().monotonicusec();
  activatevt(target, fd);
  return true;
}

// The lock lights as the layout's state has them, on the own VT: the kernel lights them no
// more in this mode, and the next attach starts from them.
void showleds(Keyboard& k, int fd) {
  RawKeys& r = k.rawKeys;
  const int leds = xkbleds(k);
  if (r.leds < 0 || (r.leds & 7) == leds) return;
  const int flags = leds | (r.leds & 0x70);
  PrivilegeBracket bracket;
  if (device().ioctl(fd, KDSKBLED, reinterpret_cast<void*>(static_cast<intptr_t>(flags))) == 0)
    r.leds = flags;
}

void keydown(Keyboard& k, int fd, int code, bool repeat) {
  RawKeys& r = k.rawKeys;
  if (repeat && !xkbrepeats(k, code)) return;
  const int shift = r.shiftState;
  if (!repeat) r.down[code] = true;
  const XkbKey key = xkbdown(k, code, repeat);
  if (!repeat) showleds(k, fd);  // a lock goes on as its key goes down
  if (r.switching) return;
  // Alt+Ctrl with the hot key, as the layout or the kernel's keymap holds Alt and Ctrl.
  const bool ctrlalt = xkbctrlalt(k) || ((shift & (1 << KG_CTRL)) && (shift & (1 << KG_ALT)));
  if (ctrlalt) {
    if (const HotKey* h = hotkeybycode(code)) {
      if (!repeat) presshotkey(k, fd, *h);
      return;
    }
  }
  const unsigned entry = kernelentry(fd, shift, code);
  if (switchkey(k, fd, entry)) return;
  if (key.function) {
    if (kernelkey(k, fd, entry, key.numLock)) return;
    // A key the kernel's keymap leaves empty: its control character, if it has one.
    if (key.cp == 0 || (key.cp >= 0x20 && key.cp != 0x7f)) return;
    if (key.alt)
      forwardalt(k, fd, key.cp);
    else
      forwardbyte(k, static_cast<int>(key.cp));
    return;
  }
  if (key.cp == 0) return;
  if (key.alt)
    forwardalt(k, fd, key.cp);
  else
    forwardchar(k, fd, key.cp);
}

void rawkey(Keyboard& k, int fd, int code, bool up) {
  if (code <= 0 || code >= kKeyCodes) return;
  RawKeys& r = k.rawKeys;
  const bool repeat = !up && r.down[code];
  if (!repeat) trackshift(r, fd, code, up);  // the kernel counts no repeat
  if (!up) return keydown(k, fd, code, repeat);
  // A key let go that went down before the keys began is no key of theirs.
  if (!r.down[code]) return;
  r.down[code] = false;
  xkbup(k, code);
  showleds(k, fd);  // a lock that was on goes off as its key comes up
}

}  // namespace

void resetraw(Keyboard& k, int fd) {
  RawKeys& r = k.rawKeys;
  std::memset(r.down, 0, sizeof r.down);
  std::memset(r.shiftDown, 0, sizeof r.shiftDown);
  r.switching = false;
  // The modifiers held as the keys begin (Alt still down from the switch here): the kernel
  // counts them, and their release comes here.
  char state = TIOCL_GETSHIFTSTATE;
  {
    PrivilegeBracket bracket;
    r.shiftState =
        device().ioctl(fd, TIOCLINUX, &state) == 0 ? static_cast<unsigned char>(state) : 0;
  }
  for (unsigned bit = 0; bit < sizeof r.shiftDown; ++bit)
    if (r.shiftState & (1 << bit)) r.shiftDown[bit] = 1;
  xkbreset(k, fd);
}

void restate(Keyboard& k, int fd) {
  xkbreset(k, fd);
  for (int code = 1; code < kKeyCodes; ++code)
    if (k.rawKeys.down[code]) xkbdown(k, code, false);
}

void decoderaw(Keyboard& k, int fd) {
  RawKeys& r = k.rawKeys;
  if (r.switching && device().monotonicusec() - r.switchedAt >= kSwitchWaitUsec)
    r.switching = false;
  while (k.raw && available(k) > 0 && kOutputSize - k.outputCount >= kRawKeyOutputMax) {
    int code;
    bool up;
    k.inputStart += nextcode(k, fd, &code, &up);
    rawkey(k, fd, code, up);
  }
}

}  // namespace vizo::keyboard
