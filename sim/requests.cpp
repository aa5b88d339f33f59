// The simulated console's requests (ioctl), by family: the VTs and their switching, the
// keyboard, the font and maps, the terminal.
#include <linux/keyboard.h>
#include <linux/tiocl.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "internal.h"
#include "sim/simconsole.h"

namespace vizo::dev {

namespace {

bool needspriv(unsigned long req) {
  switch (req) {
    case VT_ACTIVATE:
    case KDSETMODE:
    case KDSKBMETA:
    case KDSKBMODE:
    case KDSKBLED:
    case PIO_FONTX:
    case PIO_UNISCRNMAP:
    case PIO_UNIMAP:
    case PIO_UNIMAPCLR:
    case TIOCSTI:
    case TIOCLINUX:  // the caller's controlling terminal is never the one it asks
      return true;
    default:
      return false;
  }
}

// What CAP_SYS_TTY_CONFIG grants of the privileged requests: the guardian's.
bool ttyconfig(unsigned long req) {
  return req == VT_ACTIVATE || req == KDSETMODE || req == KDSKBMODE || req == KDSKBMETA ||
         req == KDSKBLED;
}

}  // namespace

// The refusals every request shares (a file that takes none, a hung-up terminal, a console
// that answers none, an injected fault, privileges), then the family that knows it.
int SimConsole::request(File& f, unsigned long req, void* arg, SimCall& c) {
  if (f.kind == Kind::Vcsa || f.kind == Kind::Vcsu || f.kind == Kind::Active ||
      f.kind == Kind::Wake || f.kind == Kind::Lock || f.kind == Kind::GuardNotes ||
      f.kind == Kind::GuardWriter)
    return ENOTTY;
  if (f.hungUp) return EIO;
  if (f.kind == Kind::Console && !consoleAnswers_) return ENOTTY;
  if (f.kind == Kind::Tty0 && !tty0Answers_) return ENOTTY;
  int err = 0;
  size_t unused;
  if (takeFault("ioctl", f.path, req, err, unused)) return err;
  if (needspriv(req) && c.euid != 0 && !(threadIds.ttyConfig && ttyconfig(req))) return EPERM;
  const int n = vtOf(f);
  SimVt& v = vt(n);
  for (auto family : {&SimConsole::vtRequest, &SimConsole::keyboardRequest,
                      &SimConsole::fontRequest, &SimConsole::terminalRequest}) {
    err = (this->*family)(req, arg, n, v, c);
    if (err != kNotMine) return err;
  }
  return ENOTTY;
}

// The VTs: which is free, shown and allocated, the switch and its wait, text or graphics.
int SimConsole::vtRequest(unsigned long req, void* arg, int /*n*/, SimVt& v, SimCall& c) {
  const long value = static_cast<long>(reinterpret_cast<intptr_t>(arg));
  switch (req) {
    case VT_OPENQRY: {
      int answer = -1;
      if (openQuerySet_) {
        answer = openQuery_;
      } else {
        for (int n = 1; n <= kMaxVt && answer < 0; ++n)
          if (!inuse(n)) answer = n;
      }
      *static_cast<int*>(arg) = answer;
      return 0;
    }
    case VT_GETSTATE: {
      vt_stat* s = static_cast<vt_stat*>(arg);
      s->v_active = static_cast<unsigned short>(displayed_);
      s->v_signal = 0;
      // The VTs in use, as the kernel counts them: those whose terminal someone holds open
      // (an allocated VT that nobody holds is not among them).
      unsigned short mask = 1;
      for (int n = 1; n < 16; ++n)
        if (inuse(n)) mask = static_cast<unsigned short>(mask | (1u << n));
      s->v_state = mask;
      return 0;
    }
    case VT_ACTIVATE:
      c.arg = value;
      if (value < 1 || value > kMaxVt) return ENXIO;
      vts_[value].allocated = true;
      if (switchDelay_ > 0) {
        pendingVt_ = static_cast<int>(value);
        pendingWaits_ = switchDelay_;
      } else {
        show(static_cast<int>(value));
      }
      return 0;
    case VT_DISALLOCATE: {
      c.arg = value;
      if (value < 0 || value > kMaxVt) return ENXIO;
      auto freeable = [&](int n) { return !inuse(n) && n != displayed_; };
      if (value == 0) {
        for (int n = 2; n <= kMaxVt; ++n)
          if (freeable(n)) vts_[n].allocated = false;
        return 0;
      }
      // The kernel takes a VT that is not allocated for the one with the selection while
      // no selection was ever made, and refuses it too.
      if (!vts_[value].allocated || !freeable(static_cast<int>(value))) return EBUSY;
      if (value != 1) vts_[value].allocated = false;
      return 0;
    }
    case VT_WAITACTIVE:
      c.arg = value;
      if (value < 1 || value > kMaxVt) return ENXIO;
      return 0;  // the wait itself follows in ioctl, with the request settled

    case KDGETMODE:
      *static_cast<int*>(arg) = v.mode;
      return 0;
    case KDSETMODE:
      c.arg = value;
      if (value != KD_TEXT && value != KD_GRAPHICS) return EINVAL;
      v.mode = static_cast<int>(value);
      return 0;
    default:
      return kNotMine;
  }
}

// The keyboard: meta and keyboard modes, the keymap's entries, the function keys' strings,
// the shift state.
int SimConsole::keyboardRequest(unsigned long req, void* arg, int /*n*/, SimVt& v, SimCall& c) {
  const long value = static_cast<long>(reinterpret_cast<intptr_t>(arg));
  switch (req) {
    case KDGKBMETA:
      *static_cast<int*>(arg) = v.meta;
      return 0;
    case KDSKBMETA:
      c.arg = value;
      if (value != K_METABIT && value != K_ESCPREFIX) return EINVAL;
      v.meta = static_cast<int>(value);
      return 0;
    case KDGKBMODE:
      *static_cast<int*>(arg) = v.kbMode;
      return 0;
    case KDGKBLED:
      *static_cast<char*>(arg) = static_cast<char>(v.ledFlags);
      return 0;
    case KDSKBLED:
      c.arg = value;
      if (value & ~0x77L) return EINVAL;
      v.ledFlags = static_cast<int>(value);
      return 0;
    case KDSKBMODE:
      c.arg = value;
      if (value < K_RAW || value > K_OFF) return EINVAL;
      v.kbMode = static_cast<int>(value);
      v.typed.clear();  // the kernel flushes the terminal's unread input
      return 0;
    case KDGKBENT: {
      kbentry* e = static_cast<kbentry*>(arg);
      c.arg = e->kb_table * 1000L + e->kb_index;
      auto t = keymap_.find(e->kb_table);
      if (t == keymap_.end()) {
        e->kb_value = e->kb_index == 0 ? K_NOSUCHMAP : K_HOLE;
        return 0;
      }
      uint16_t entry = t->second[e->kb_index];
      // Unicode entries lie above the kernel's key types.
      if (v.kbMode != K_UNICODE && KTYP(entry) > KT_BRL) entry = K_HOLE;
      e->kb_value = entry;
      return 0;
    }
    case KDGKBSENT: {
      kbsentry* e = static_cast<kbsentry*>(arg);
      c.arg = e->kb_func;
      auto s = funcStrings_.find(e->kb_func);
      const std::string text = s == funcStrings_.end() ? "" : s->second;
      const size_t n = std::min(text.size(), sizeof e->kb_string - 1);
      std::memcpy(e->kb_string, text.data(), n);
      e->kb_string[n] = '\0';
      return 0;
    }
    case TIOCLINUX: {
      char* sub = static_cast<char*>(arg);
      c.arg = *sub;
      if (*sub != TIOCL_GETSHIFTSTATE) return EINVAL;
      *sub = static_cast<char>(shiftState_);
      return 0;
    }
    default:
      return kNotMine;
  }
}

// The font, the screen map and the Unicode map.
int SimConsole::fontRequest(unsigned long req, void* arg, int n, SimVt& v, SimCall& c) {
  switch (req) {
    case GIO_FONTX: {
      consolefontdesc* d = static_cast<consolefontdesc*>(arg);
      // This older descriptor has no width field and means 32 bytes per character, so a wider font
      // can't be passed through it. KDFONTOP can return those.
      if (v.fontWidth > 8) return EINVAL;
      // A null buffer asks for the count and height alone. With a buffer, room for 256 characters
      // and a font of 512 gives ENOMEM and leaves the descriptor as it was.
      if (d->chardata != nullptr) {
        if (d->charcount < v.fontCount) return ENOMEM;
        std::memcpy(d->chardata, v.font.data(), v.fontCount * 32u);
      }
      d->charcount = static_cast<unsigned short>(v.fontCount);
      d->charheight = static_cast<unsigned short>(v.fontHeight);
      return 0;
    }
    case PIO_FONTX: {
      const consolefontdesc* d = static_cast<const consolefontdesc*>(arg);
      if (d->chardata == nullptr || d->charcount < 1 || d->charcount > 512 || d->charheight < 1 ||
          d->charheight > 32)
        return EINVAL;
      v.fontCount = d->charcount;
      v.fontHeight = d->charheight;
      v.fontWidth = 8;
      // Every character takes 32 bytes whatever its height, so 256 characters are 8192 bytes even
      // at height 16. The caller's buffer must hold that much.
      v.font.assign(reinterpret_cast<const uint8_t*>(d->chardata),
                    reinterpret_cast<const uint8_t*>(d->chardata) + d->charcount * 32u);
      return 0;
    }
    case KDFONTOP: {
      console_font_op* op = static_cast<console_font_op*>(arg);
      c.arg = op->op;
      if (op->op == KD_FONT_OP_GET) {
        // As with GIO_FONTX, null data is a size query. Otherwise all three dimensions must fit
        // before anything is copied, and the data is laid out by the font's own width, not the
        // caller's: a 16-wide font takes 64 bytes per character.
        if (op->data != nullptr) {
          if (op->charcount < v.fontCount || op->width < v.fontWidth || op->height < v.fontHeight)
            return ENOSPC;
          std::memcpy(op->data, v.font.data(), v.fontCount * fontstride(v.fontWidth));
        }
        op->charcount = v.fontCount;
        op->width = v.fontWidth;
        op->height = v.fontHeight;
        return 0;
      }
      if (op->op == KD_FONT_OP_SET) {
        // Reading and setting share one request number, so needspriv can't tell them apart and the
        // check for setting sits here.
        if (c.euid != 0) return EPERM;
        if (op->data == nullptr || op->charcount < 1 || op->charcount > 512 || op->width < 1 ||
            op->width > 32 || op->height < 1 || op->height > 32)
          return EINVAL;
        v.fontCount = op->charcount;
        v.fontWidth = op->width;
        v.fontHeight = op->height;
        // The stride rounds the width up to whole bytes: width 9 needs 2 bytes per row, hence 64
        // per character. The limits checked above cap the copy at 512 * 128 = 65536 bytes.
        v.font.assign(op->data, op->data + op->charcount * fontstride(op->width));
        return 0;
      }
      return ENOSYS;
    }
    case GIO_UNISCRNMAP:
      std::memcpy(arg, v.screenMap, sizeof v.screenMap);
      return 0;
    case PIO_UNISCRNMAP:
      std::memcpy(v.screenMap, arg, sizeof v.screenMap);
      return 0;
    case GIO_UNIMAP: {
      // Without privileges the map can be read only for the VT on display.
      if (c.euid != 0 && n != displayed_) return EPERM;
      unimapdesc* d = static_cast<unimapdesc*>(arg);
      size_t real = v.unimap.size();
      size_t room = d->entry_ct;
      // Copies what fits, then reports the full size. With room for 100 and 300 entries held, the
      // caller gets 100 entries, entry_ct 300 and ENOMEM, and can ask again with enough room.
      if (d->entries != nullptr) std::copy_n(v.unimap.begin(), std::min(room, real), d->entries);
      d->entry_ct = static_cast<unsigned short>(real);
      return real > room ? ENOMEM : 0;
    }
    case PIO_UNIMAP: {
      const unimapdesc* d = static_cast<const unimapdesc*>(arg);
      if (d->entry_ct > 0 && d->entries == nullptr) return EFAULT;
      // The pairs are merged into the present map: a known Unicode value gets its new font
      // position, a new one is appended. To replace the map outright, PIO_UNIMAPCLR has to come
      // first.
      for (unsigned i = 0; i < d->entry_ct; ++i) {
        const unipair& p = d->entries[i];
        auto same = std::find_if(v.unimap.begin(), v.unimap.end(),
                                 [&](const unipair& q) { return q.unicode == p.unicode; });
        if (same != v.unimap.end())
          *same = p;
        else
          v.unimap.push_back(p);
      }
      return 0;
    }
    case PIO_UNIMAPCLR:
      v.unimap.clear();
      return 0;
    // A font of more than 256 characters needs a ninth bit to number them, and 0x100 is that bit;
    // smaller fonts answer 0.
    case VT_GETHIFONTMASK:
      *static_cast<unsigned short*>(arg) = v.fontCount > 256 ? 0x100 : 0;
      return 0;
    default:
      return kNotMine;
  }
}

// The terminal: injection (TIOCSTI), its input count and process group, the size and cursor.
int SimConsole::terminalRequest(unsigned long req, void* arg, int n, SimVt& v, SimCall& c) {
  switch (req) {
    case TIOCSTI: {
      char b = *static_cast<const char*>(arg);
      c.text.assign(1, b);
      elapse(stiCost_);
      // A full input buffer drops the byte, and the request still succeeds; in canonical
      // mode with no complete line it takes the byte over the line's last one.
      if (v.inputHeld && v.unread >= kInputBuffer) {
        ++v.dropped;
        if ((v.attrs.c_lflag & ICANON) && readable(v) == 0) v.injected.back() = b;
        return 0;
      }
      v.injected += b;
      if (v.inputHeld) ++v.unread;
      if (!writer_.bytes.empty() && &vt(writer_.vt) != &v) {
        const size_t take = std::min(writer_.bytes.size(), size_t(writer_.perInjection));
        pushlocked(vt(writer_.vt), writer_.bytes.substr(0, take));
        writer_.bytes.erase(0, take);
      }
      return 0;
    }
    case TIOCINQ:
      *static_cast<int*>(arg) = readable(v);
      return 0;
    case TIOCGPGRP:
      *static_cast<pid_t*>(arg) = v.pgrp;
      return 0;
    case TIOCGWINSZ: {
      winsize* w = static_cast<winsize*>(arg);
      *w = winsize{};
      w->ws_row = static_cast<unsigned short>(v.lines);
      w->ws_col = static_cast<unsigned short>(v.columns);
      return 0;
    }
    case TIOCSWINSZ: {
      const winsize* w = static_cast<const winsize*>(arg);
      if (w->ws_col < 1 || w->ws_row < 1) return EINVAL;
      if (w->ws_col != v.columns || w->ws_row != v.lines) {
        v.columns = w->ws_col;
        v.lines = w->ws_row;
        resize(v);
        screenchanged(n);
      }
      return 0;
    }
    case kVtGetConsizeCsrpos: {
      VtConsizeCsrpos* p = static_cast<VtConsizeCsrpos*>(arg);
      p->con_rows = static_cast<uint16_t>(v.lines);
      p->con_cols = static_cast<uint16_t>(v.columns);
      p->csr_row = static_cast<uint16_t>(v.cursorRow);
      p->csr_col = static_cast<uint16_t>(v.cursorColumn);
      return 0;
    }
    default:
      return kNotMine;
  }
}

// The lock is held across the lookup and the family's work, so the File reference stays valid
// there. Refusals come back as errno values and settle turns them into the call's outcome.
int SimConsole::ioctl(int fd, unsigned long req, void* arg) {
  std::unique_lock<std::recursive_mutex> g(lock_);
  SimCall c = base("ioctl", fd);
  c.request = req;
  auto it = files_.find(fd);
  int err = it == files_.end() ? EBADF : request(it->second, req, arg, c);
  // The wait starts only once request() has accepted the VT number, so a refused call returns
  // without blocking.
  if (err == 0 && req == VT_WAITACTIVE) err = waitactive(g, static_cast<int>(c.arg));
  return settle(c, err, 0);
}

// Must be entered with g locked; the timed wait releases it so that another thread can make the
// switch. The loop tests displayed_ after every wake-up, because the switch may have gone to a
// different VT.
int SimConsole::waitactive(std::unique_lock<std::recursive_mutex>& g, int n) {
  const auto giveUp = std::chrono::steady_clock::now() + waitBound_;
  while (displayed_ != n) {
    if (pendingVt_ != 0) {
      passtime();  // a slow switch lands while the caller waits
      continue;
    }
    // displayed_ is tested again after a timeout, so a switch that lands right at the deadline
    // still counts as success. Otherwise the bounded wait ends as EINTR, like an interrupted call.
    if (switched_.wait_until(g, giveUp) == std::cv_status::timeout && displayed_ != n) return EINTR;
  }
  return 0;
}

}  // namespace vizo::dev
