// A device that hands every call to the simulated console and keeps a copy of what the
// font and map requests were given, which the call record does not show.
#pragma once

#include <linux/kd.h>

#include <vector>

#include "sim/simconsole.h"

using namespace vizo;
using namespace vizo::dev;

// One request as the caller made it, paired with what the simulated console returned. SpyDevice
// fills a record in two steps: the arguments before the call is forwarded, the result after it.
// Fields that a request has no use for stay zero or empty, so a reader must check the request, and
// for KDFONTOP the op, before relying on them.
struct SpiedRequest {
  unsigned long request = 0;
  unsigned count = 0;         // characters, or pairs
  unsigned height = 0;        // font height
  unsigned width = 0;         // font operation width
  unsigned op = 0;            // font operation
  std::vector<uint8_t> data;  // the first 64 bytes of font data, or the screen map's bytes
  int result = 0;
};

class SpyDevice : public Device {
 public:
  // Holds a reference only, so the console must outlive the spy. Calls made through either act on
  // the same simulated state.
  explicit SpyDevice(SimConsole& s) : sim(s) {}
  SimConsole& sim;
  std::vector<SpiedRequest> seen;

  int open(const char* p, int f) override { return sim.open(p, f); }
  int close(int fd) override { return sim.close(fd); }
  ssize_t read(int fd, void* b, size_t n) override { return sim.read(fd, b, n); }
  ssize_t write(int fd, const void* b, size_t n) override { return sim.write(fd, b, n); }
  off_t seek(int fd, off_t o, int w) override { return sim.seek(fd, o, w); }
  int waitreadable(int fd, long u) override { return sim.waitreadable(fd, u); }
  int tcgetattr(int fd, termios* t) override { return sim.tcgetattr(fd, t); }
  int tcsetattr(int fd, int a, const termios* t) override { return sim.tcsetattr(fd, a, t); }
  int tcsetpgrp(int fd, pid_t p) override { return sim.tcsetpgrp(fd, p); }
  pid_t getpid() override { return sim.getpid(); }
  void sleep(unsigned s) override { sim.sleep(s); }
  long long monotonicusec() override { return sim.monotonicusec(); }
  int runloader(const char* p, const char* a, uid_t u, const char* const* e, char* l,
                size_t n) override {
    return sim.runloader(p, a, u, e, l, n);
  }
  uid_t getuid() override { return sim.getuid(); }
  uid_t geteuid() override { return sim.geteuid(); }
  int seteffective(uid_t e) override { return sim.seteffective(e); }
  int accessible(const char* p) override { return sim.accessible(p); }
  int resolvepath(const char* p, char* o, size_t n) override { return sim.resolvepath(p, o, n); }
  int fileinfo(const char* p, uid_t* u, mode_t* m) override { return sim.fileinfo(p, u, m); }
  ssize_t readfile(const char* p, void* b, size_t n) override { return sim.readfile(p, b, n); }
  int poll(pollfd* f, unsigned n, long u) override { return sim.poll(f, n, u); }
  int openwakeup() override { return sim.openwakeup(); }
  void wakeup(int fd) override { sim.wakeup(fd); }
  int fdinfo(int fd, uid_t* u, mode_t* m) override { return sim.fdinfo(fd, u, m); }
  int hungup(int fd) override { return sim.hungup(fd); }

  // Forwards each request, but records only the font and map ones, failed calls included. The font
  // and map requests need a valid arg, since capture reads through it without a null check.
  int ioctl(int fd, unsigned long req, void* arg) override {
    SpiedRequest s;
    s.request = req;
    // What the caller passes in, captured before the request can change it.
    capture(s, req, arg);
    s.result = sim.ioctl(fd, req, arg);
    // Growing the list may allocate and change errno, so the value the console left is kept here
    // and put back for the caller.
    const int err = errno;
    // GIO_UNISCRNMAP is recorded too, though capture copies nothing for it: its record shows only
    // that it was made and what it returned.
    if (req == GIO_FONTX || req == PIO_FONTX || req == KDFONTOP || req == GIO_UNIMAP ||
        req == PIO_UNIMAP || req == PIO_UNISCRNMAP || req == GIO_UNISCRNMAP) {
      seen.push_back(s);
    }
    errno = err;
    return s.result;
  }

  // Returns copies in the order the calls finished, so the result stays valid while later requests
  // extend the list.
  std::vector<SpiedRequest> of(unsigned long req) const {
    std::vector<SpiedRequest> out;
    for (const SpiedRequest& s : seen)
      if (s.request == req) out.push_back(s);
    return out;
  }

 private:
  // Casts arg only after the request is matched, because other requests may pass a plain number in
  // the pointer.
  static void capture(SpiedRequest& s, unsigned long req, void* arg) {
    if (req == GIO_FONTX || req == PIO_FONTX) {
      const auto* d = static_cast<const consolefontdesc*>(arg);
      // For GIO_FONTX this is the count the caller asked with, not the one the console writes
      // back.
      s.count = d->charcount;
      s.height = d->charheight;
      // A read's buffer holds nothing of interest yet, so only a set is copied. The buffer must
      // have at least 64 bytes: two glyphs at 32 bytes each.
      if (req == PIO_FONTX && d->chardata)
        s.data.assign(reinterpret_cast<const uint8_t*>(d->chardata),
                      reinterpret_cast<const uint8_t*>(d->chardata) + 64);
    } else if (req == KDFONTOP) {
      const auto* op = static_cast<const console_font_op*>(arg);
      s.op = op->op;
      s.count = op->charcount;
      s.height = op->height;
      s.width = op->width;
      // Other operations leave data empty. At width 8 a glyph takes 32 bytes, so 64 bytes cover
      // glyphs 0 and 1.
      if (op->op == KD_FONT_OP_SET && op->data) s.data.assign(op->data, op->data + 64);
    } else if (req == GIO_UNIMAP || req == PIO_UNIMAP) {
      // For GIO_UNIMAP this is the room the caller offers, read before the console can replace it
      // with the number of pairs it has.
      s.count = static_cast<const unimapdesc*>(arg)->entry_ct;
    } else if (req == PIO_UNISCRNMAP) {
      const auto* m = static_cast<const uint8_t*>(arg);
      // The map has one 16-bit value for each of E_TABSZ (256) characters, so 512 bytes are kept,
      // in the machine's byte order.
      s.data.assign(m, m + 2 * E_TABSZ);
    }
  }
};
