// libFuzzer target over vizoctl's file readers: glyph-map files, profiles (with a glyph map
// beside them) and reference files. Whatever a file holds, a reader ends within its limits,
// and what it accepts is what vizoctl may send; the sanitizers catch any access outside.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "client/bounded.h"
#include "client/reference.h"
#include "client/vizoctl.h"

using namespace vizo;
using namespace vizo::client;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A folder of this process for the files, made once in $VIZO_FUZZ_DIR (or /tmp).
const std::string& folder() {
  static const std::string path = [] {
    const char* base = std::getenv("VIZO_FUZZ_DIR");
    std::string name = std::string(base != nullptr ? base : "/tmp") + "/vizo-fuzz-XXXXXX";
    check(mkdtemp(name.data()) != nullptr);
    return name;
  }();
  return path;
}

void put(const std::string& path, const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    check(n > 0);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

bool validentry(const GlyphEntry& e) {
  for (int v : {e.code, e.isolated, e.initial, e.medial, e.final})
    if (v < 0 || v > 255) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = std::fopen("/dev/null", "w");
  if (size == 0) return 0;
  const int which = data[0] % 3;
  ++data;
  --size;
  const std::string input = folder() + "/input";
  if (which == 0) {
    put(input, data, size);
    std::vector<GlyphEntry> entries;
    int bad = parseglyphfile(input.c_str(), &entries, sink);
    check(bad >= -1);
    check(entries.size() <= kGlyphMapLimits.maxLines);
    for (const GlyphEntry& e : entries) check(validentry(e));
  } else if (which == 1) {
    // The profile, and after a NUL the glyph map "map" that it may name.
    size_t split = 0;
    while (split < size && data[split] != 0) ++split;
    put(input, data, split);
    put(folder() + "/map", data + (split < size ? split + 1 : size),
        split < size ? size - split - 1 : 0);
    Profile p;
    int errors = parseprofile(input.c_str(), &p, sink);
    check(errors >= -1);
    if (errors == 0) {
      std::set<int> seen;
      check(p.defaultKeymap.size() <= kMaxName);
      for (const ConsoleProfile& c : p.consoles) {
        check(c.vt == kUserConsole || (c.vt >= 1 && c.vt <= kMaxVt));
        check(seen.insert(c.vt).second);  // a repeat is an error
        // Each value one of its setting's words, or none given.
        for (const SettingRow& row : kSettings) {
          const int32_t v = c.value(row.id);
          check(v == -1 || settingvalid(row, v));
        }
        check(c.keymaps[0].size() <= kMaxName && c.keymaps[1].size() <= kMaxName);
        for (const GlyphEntry& e : c.glyphMap) check(validentry(e));
      }
    }
  } else {
    put(input, data, size);
    std::string text;
    int status = readreference(input.c_str(), getuid(), &text, sink);
    check(status == 0 || status == kExitFailed);
    if (status == 0) {
      check(referenceform(text));
      check(text.size() <= kMaxReferenceBytes);
    }
  }
  return 0;
}
