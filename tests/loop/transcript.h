// The simulated console's record as text a reviewer can read: one call a line with the
// effective id it ran under, repeated runs of lines folded into one block with a count.
// The golden transcripts in tests/loop/transcripts/ are kept in this form.
#pragma once

#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device/device.h"
#include "sim/simconsole.h"

using namespace vizo;
using namespace vizo::dev;

namespace transcript {

inline std::string requestname(unsigned long request) {
  static const struct {
    unsigned long request;
    const char* name;
  } names[] = {
      {VT_OPENQRY, "VT_OPENQRY"},
      {VT_GETSTATE, "VT_GETSTATE"},
      {VT_ACTIVATE, "VT_ACTIVATE"},
      {VT_WAITACTIVE, "VT_WAITACTIVE"},
      {KDGETMODE, "KDGETMODE"},
      {KDSETMODE, "KDSETMODE"},
      {KDGKBMETA, "KDGKBMETA"},
      {KDSKBMETA, "KDSKBMETA"},
      {KDGKBMODE, "KDGKBMODE"},
      {KDSKBMODE, "KDSKBMODE"},
      {KDGKBENT, "KDGKBENT"},
      {GIO_FONTX, "GIO_FONTX"},
      {PIO_FONTX, "PIO_FONTX"},
      {KDFONTOP, "KDFONTOP"},
      {GIO_UNISCRNMAP, "GIO_UNISCRNMAP"},
      {PIO_UNISCRNMAP, "PIO_UNISCRNMAP"},
      {GIO_UNIMAP, "GIO_UNIMAP"},
      {PIO_UNIMAP, "PIO_UNIMAP"},
      {PIO_UNIMAPCLR, "PIO_UNIMAPCLR"},
      {TIOCSTI, "TIOCSTI"},
      {TIOCGWINSZ, "TIOCGWINSZ"},
      {TIOCSWINSZ, "TIOCSWINSZ"},
      {VT_GETHIFONTMASK, "VT_GETHIFONTMASK"},
      {kVtGetConsizeCsrpos, "VT_GETCONSIZECSRPOS"},
  };
  for (const auto& n : names)
    if (n.request == request) return n.name;
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%lx", request);
  return hex;
}

// Bytes outside printable ASCII as \xNN.
inline std::string escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

inline std::string openflags(long flags) {
  std::string s = (flags & O_ACCMODE) == O_RDONLY   ? "r"
                  : (flags & O_ACCMODE) == O_WRONLY ? "w"
                                                    : "rw";
  if (flags & O_NONBLOCK) s += ",nonblock";
  if (flags & O_NOCTTY) s += ",noctty";
  return s;
}

// One call as a line: who (root or the user's id), the call, its device and arguments, and
// its result; a failure with its errno's name.
inline std::string line(const SimCall& c) {
  // A change of id shows as the id it changes to.
  if (c.name == "seteffective") {
    std::string s = c.arg == 0 ? "seteffective root" : "seteffective " + std::to_string(c.arg);
    if (c.result < 0) s += std::string(" = -1 ") + strerrorname_np(c.error);
    return s;
  }
  std::string s = c.euid == 0 ? "root " : std::to_string(c.euid) + " ";
  s += c.name;
  if (!c.path.empty()) s += " " + c.path;
  const std::string& n = c.name;
  if (n == "open") {
    s += " " + openflags(c.arg);
  } else if (n == "ioctl") {
    s += " " + requestname(c.request);
    if (c.arg != 0 || c.request == VT_ACTIVATE || c.request == KDSETMODE || c.request == KDSKBMETA)
      s += " " + std::to_string(c.arg);
    if (!c.text.empty()) s += " \"" + escaped(c.text) + "\"";
  } else if (n == "write" && !c.text.empty()) {
    s += " \"" + escaped(c.text) + "\"";
  } else if (n == "runloader") {
    s += " \"" + escaped(c.text) + "\" as " + std::to_string(c.arg);
  } else if (n == "read" || n == "write" || n == "seek" || n == "waitreadable" || n == "sleep" ||
             n == "tcsetattr" || n == "tcsetpgrp" || n == "seteffective") {
    s += " " + std::to_string(c.arg);
  }
  if (n == "close") {
    if (c.result < 0) s += " = -1";
  } else {
    s += " = " + std::to_string(c.result);
  }
  if (c.result < 0 && c.error != 0) s += std::string(" ") + strerrorname_np(c.error);
  return s;
}

// The calls as lines, every run of two or more repeats of a block of up to eight lines
// written once, indented, under "N times:".
inline std::string text(const std::vector<SimCall>& calls) {
  std::vector<std::string> lines;
  for (const SimCall& c : calls) lines.push_back(line(c));
  std::string out;
  size_t i = 0;
  while (i < lines.size()) {
    size_t bestLength = 1, bestRepeats = 1;
    for (size_t k = 1; k <= 8 && i + 2 * k <= lines.size(); ++k) {
      size_t repeats = 1;
      while (i + (repeats + 1) * k <= lines.size()) {
        bool same = true;
        for (size_t j = 0; j < k && same; ++j) same = lines[i + j] == lines[i + repeats * k + j];
        if (!same) break;
        ++repeats;
      }
      if (repeats > 1 && repeats * k > bestRepeats * bestLength) {
        bestLength = k;
        bestRepeats = repeats;
      }
    }
    if (bestRepeats == 1) {
      out += lines[i++] + "\n";
      continue;
    }
    out += std::to_string(bestRepeats) + " times:\n";
    for (size_t j = 0; j < bestLength; ++j) out += "  " + lines[i + j] + "\n";
    i += bestRepeats * bestLength;
  }
  return out;
}

}  // namespace transcript
