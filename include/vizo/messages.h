// Where the daemon's messages go: its status lines and the fixed texts ("Vizo is loaded ",
// "Cleaning...") to standard output, its "vizo: " errors to standard error, or both to a
// sink that a test swaps in to read them. The safe form is for the fault clean-up, which
// runs in a signal handler.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "vizo/context.h"
#include "vizo/namespaces.h"
#include "vizo/utf8.h"

namespace vizo {

enum class Stream { Out, Err };

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void write(Stream stream, const char* text, size_t length) = 0;
  // From a signal handler: no allocation, no lock the interrupted code may hold.
  virtual void writesafe(Stream stream, const char* text, size_t length) = 0;
};

// The sink in use is the context's; none: the standard streams (stdio, and write(2) for the
// safe form).
// Makes sink the one messages go to (nullptr: the standard streams); returns the one before.
inline MessageSink* setmessagesink(MessageSink* sink) {
  return context().sink.exchange(sink);
}

inline void vsay(Stream stream, const char* format, va_list args) {
  MessageSink* sink = context().sink.load();
  if (sink == nullptr) {
    std::vfprintf(stream == Stream::Out ? stdout : stderr, format, args);
    return;
  }
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (n <= 0) return;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  sink->write(stream, text.data(), static_cast<size_t>(n));
}

// printf for standard output.
[[gnu::format(printf, 1, 2)]] inline void sayout(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsay(Stream::Out, format, args);
  va_end(args);
}

// printf for standard error.
[[gnu::format(printf, 1, 2)]] inline void sayerr(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsay(Stream::Err, format, args);
  va_end(args);
}

// Text for standard output, async-signal-safe.
inline void sayoutsafe(const char* text) {
  const size_t length = std::strlen(text);
  MessageSink* sink = context().sink.load();
  if (sink != nullptr) {
    sink->writesafe(Stream::Out, text, length);
    return;
  }
  ssize_t r = ::write(STDOUT_FILENO, text, length);
  (void)r;
}

// A name as a message shows it: a file name, keymap name, option or variable that came from
// outside, with everything escaped that could end the log's line or drive the terminal it
// is read on (\n, \t, \r, \\, \xHH for the other control characters, DEL, the C1
// controls and bytes that are no UTF-8). Letters of any script stay as they are.
inline std::string printablename(const char* name, size_t length) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length);
  const auto* b = reinterpret_cast<const unsigned char*>(name);
  size_t i = 0;
  auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  while (i < length) {
    const unsigned char c = b[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      escape(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // One whole UTF-8 sequence of a character past the C1 controls, or an escaped byte.
      const utf8::Decoded d = utf8::decode(b + i, length - i);
      if (d.length > 1 && d.codePoint >= 0xa0) {
        out.append(name + i, size_t(d.length));
        i += size_t(d.length);
        continue;
      }
      escape(c);
    }
    ++i;
  }
  return out;
}
inline std::string printablename(const char* name) {
  return name == nullptr ? std::string() : printablename(name, std::strlen(name));
}
inline std::string printablename(const std::string& name) {
  return printablename(name.data(), name.size());
}

// A sink that keeps what it is given, one text a stream; for tests.
class KeptMessages : public MessageSink {
 public:
  void write(Stream stream, const char* text, size_t length) override {
    std::lock_guard<std::mutex> hold(lock_);
    (stream == Stream::Out ? out_ : err_).append(text, length);
  }
  void writesafe(Stream stream, const char* text, size_t length) override {
    write(stream, text, length);
  }
  std::string out() const {
    std::lock_guard<std::mutex> hold(lock_);
    return out_;
  }
  std::string err() const {
    std::lock_guard<std::mutex> hold(lock_);
    return err_;
  }

 private:
  mutable std::mutex lock_;
  std::string out_;
  std::string err_;
};

// For tests: keepmessages() swaps in a sink that keeps every message from then on;
// keptout() and kepterr() give what it kept on each stream, and put the sink before back.
inline KeptMessages*& keptmessages() {
  static KeptMessages* kept = nullptr;
  return kept;
}
inline MessageSink*& sinkbeforekeeping() {
  static MessageSink* before = nullptr;
  return before;
}
inline void keepmessages() {
  KeptMessages*& kept = keptmessages();
  if (kept != nullptr && context().sink.load() == kept) setmessagesink(sinkbeforekeeping());
  delete kept;
  kept = new KeptMessages;
  sinkbeforekeeping() = setmessagesink(kept);
}
inline std::string keptstream(Stream stream) {
  KeptMessages* kept = keptmessages();
  if (kept == nullptr) return "";
  if (context().sink.load() == kept) setmessagesink(sinkbeforekeeping());
  return stream == Stream::Out ? kept->out() : kept->err();
}
inline std::string keptout() {
  return keptstream(Stream::Out);
}
inline std::string kepterr() {
  return keptstream(Stream::Err);
}

}  // namespace vizo
