// vizoctl convert: UTF-8 text into a console's 8-bit set, with the fallbacks the keyboard
// uses (Persian yeh as Arabic yeh, keheh as kaf, Persian digits as the set's digits). What
// the set cannot hold is written as '?' and said on standard error, once per character.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vizo/transform.h"
#include "vizo/utf8.h"
#include "vizoctl.h"

namespace vizo::client {

namespace {

constexpr size_t kChunk = 65536;
constexpr int kReportedKinds = 20;  // characters named one by one; the rest are counted

struct Converter {
  int charset;
  const char* setName;
  FILE* out;
  FILE* err;
  std::string outBuf;
  std::set<uint32_t> reported;
  long replaced = 0;  // characters the set lacks
  long invalid = 0;   // bytes that are no UTF-8
  bool writeFailed = false;

  void put(char c) {
    outBuf.push_back(c);
    if (outBuf.size() >= kChunk) flush();
  }
  void flush() {
    if (!writeFailed && !outBuf.empty() &&
        std::fwrite(outBuf.data(), 1, outBuf.size(), out) != outBuf.size())
      writeFailed = true;
    outBuf.clear();
  }
  // A character the set cannot hold (or a broken sequence, codePoint utf8::kInvalid).
  void replace(const char* file, long line, uint32_t codePoint, const uint8_t* bytes, int n) {
    put('?');
    ++(codePoint == utf8::kInvalid ? invalid : replaced);
    if (!reported.insert(codePoint).second || int(reported.size()) > kReportedKinds) return;
    if (codePoint == utf8::kInvalid) {
      std::fprintf(err, "vizoctl convert: %s:%ld: invalid UTF-8 (byte 0x%02X); written as '?'\n",
                   file, line, bytes[0]);
      return;
    }
    std::fprintf(err, "vizoctl convert: %s:%ld: '%.*s' (U+%04X) is not in %s; written as '?'\n",
                 file, line, n, reinterpret_cast<const char*>(bytes), unsigned(codePoint), setName);
  }
};

// Converts one stream; a sequence cut by the end of a read waits for the next.
void convertstream(Converter& cv, FILE* in, const char* name) {
  std::vector<uint8_t> buf(kChunk + 4);
  size_t held = 0;  // bytes of an unfinished sequence at the front of buf
  long line = 1;
  bool atEnd = false;
  while (!atEnd) {
    const size_t got = std::fread(buf.data() + held, 1, kChunk, in);
    atEnd = got == 0;
    const size_t end = held + got;
    size_t i = 0;
    while (i < end) {
      const uint8_t b = buf[i];
      if (b < 0x80) {
        cv.put(char(b));
        line += b == '\n';
        ++i;
        continue;
      }
      const utf8::Decoded d = utf8::decode(buf.data() + i, end - i);
      if (d.length == 0 && !atEnd) break;  // the rest comes with the next read
      // A broken sequence costs one byte; the bytes after it are read again.
      const uint32_t c = d.length == 0 ? utf8::kInvalid : d.codePoint;
      const int used = d.length == 0 ? 1 : d.length;
      const int byte = c == utf8::kInvalid ? -1 : transform::tocharset(cv.charset, c);
      if (byte >= 0)
        cv.put(char(byte));
      else
        cv.replace(name, line, c, buf.data() + i, used);
      i += size_t(used);
    }
    held = end - i;
    std::memmove(buf.data(), buf.data() + i, held);
  }
}

}  // namespace

int convertfiles(int charset, const char* setName, int count, char** paths, FILE* out, FILE* err) {
  transform::initcharsets();
  if (transform::charsetbyteof(charset, 0x0627) < 0) {  // alef: every one of the sets has it
    std::fprintf(err, "vizoctl convert: this system's iconv has no %s\n", setName);
    return kExitFailed;
  }
  Converter cv{charset, setName, out, err, {}, {}, 0, false};
  int status = kExitOk;
  char dash[] = "-";
  char* standardInput[] = {dash};
  if (count == 0) {
    count = 1;
    paths = standardInput;
  }
  for (int i = 0; i < count && !cv.writeFailed; ++i) {
    const bool isStdin = std::strcmp(paths[i], "-") == 0;
    FILE* in = isStdin ? stdin : std::fopen(paths[i], "rb");
    if (in == nullptr) {
      std::fprintf(err, "vizoctl convert: %s: %s\n", paths[i], std::strerror(errno));
      status = kExitFailed;
      continue;
    }
    convertstream(cv, in, isStdin ? "(standard input)" : paths[i]);
    if (std::ferror(in)) {
      std::fprintf(err, "vizoctl convert: %s: read error\n", paths[i]);
      status = kExitFailed;
    }
    if (!isStdin) std::fclose(in);
  }
  cv.flush();
  if (cv.writeFailed || std::fflush(out) != 0) {
    if (errno != EPIPE)
      std::fprintf(err, "vizoctl convert: write error: %s\n", std::strerror(errno));
    return kExitFailed;
  }
  if (cv.replaced > 0)
    std::fprintf(err, "vizoctl convert: %ld character%s not in %s, written as '?'\n", cv.replaced,
                 cv.replaced == 1 ? "" : "s", setName);
  if (cv.invalid > 0)
    std::fprintf(err, "vizoctl convert: %ld byte%s of invalid UTF-8, written as '?'\n", cv.invalid,
                 cv.invalid == 1 ? "" : "s");
  if (cv.replaced > 0 || cv.invalid > 0) status = kExitFailed;
  return status;
}

}  // namespace vizo::client
