// libFuzzer target over the line pipeline: every combination of settings (segments, the
// paragraph direction and the box rule's sides among them), random glyph maps, lines of 0 to
// 1100 bytes. Checks what must hold whatever the line holds; the sanitizers catch
// any access outside the line. Reordering must keep the line's characters, and the margin swap
// the cells between the margins.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "../unicode.h"
#include "vizo/constants.h"
#include "vizo/transform.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const int kCharsets[] = {0, 1, kCharsetIso88596, 5, kCharsetCp1256, kCharsetIsiri3342, -1, 1000};

// Per set, each byte's character: a byte and the byte of its mirror (BidiMirroring.txt, read
// on its own) are one character, which a right-to-left run may show either way.
struct Characters {
  uint8_t of[256];
  explicit Characters(const char* set) {
    const ucd::Decoding d = ucd::decoding(set);
    const std::map<uint32_t, uint32_t> mirrors = ucd::mirroring();
    check(!mirrors.empty());
    for (int b = 0; b < 256; ++b) of[b] = uint8_t(b);
    for (int b = 1; b < 256; ++b) {
      const uint8_t x = root(uint8_t(b)), y = root(ucd::mirroredbyte(d, mirrors, uint8_t(b)));
      if (x != y) of[std::max(x, y)] = std::min(x, y);
    }
    for (int b = 0; b < 256; ++b) of[b] = root(uint8_t(b));
  }
  uint8_t root(uint8_t b) const {
    while (of[b] != b) b = of[b];
    return b;
  }
};

// Every code but CP1256's and ISIRI 3342's reads as ISO-8859-6.
const Characters& characters(int charset) {
  static const Characters cp1256("CP1256"), isiri("ISIRI-3342"), iso("ISO-8859-6");
  return charset == kCharsetCp1256 ? cp1256 : charset == kCharsetIsiri3342 ? isiri : iso;
}

// The blanks of a margin: the "C" locale's white space, and byte 0.
bool isblank(uint8_t c) {
  return c == 0 || c == 0x20 || (c >= 0x09 && c <= 0x0D);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int loaded = initcharsets();
  check(loaded == 0);
  FuzzedDataProvider in(data, size);

  const uint8_t flags = in.ConsumeIntegral<uint8_t>();
  const bool bidi = flags & 1;
  const bool direction = flags & 2;
  const bool shaping = flags & 4;
  const int holdsCursor = (flags & 8) ? 1 : 0;
  const int segments = (flags & 16) ? 1 : 0;
  const int paragraph = (flags >> 5) & 3;  // 3: no such direction, read as finding its own
  const uint64_t boxSides = in.ConsumeIntegral<uint64_t>();
  const int charset = kCharsets[in.ConsumeIntegralInRange<size_t>(0, std::size(kCharsets) - 1)];
  const int cursorColumn = in.ConsumeIntegralInRange<int>(-2, 600);
  const int mappedStart = in.ConsumeIntegral<int16_t>();
  const int length = in.ConsumeIntegralInRange<int>(0, 1100);

  static GlyphMap map;
  std::memset(&map, 0, sizeof map);
  if (shaping) {
    const int entries = in.ConsumeIntegralInRange<int>(0, 256);
    for (int i = 0; i < entries; ++i) {
      const uint8_t code = in.ConsumeIntegral<uint8_t>();
      for (int k = 0; k < 4; ++k) map.entries[code][k] = in.ConsumeIntegral<uint8_t>();
    }
  }

  // Exactly length bytes, so that any access past the end is caught.
  std::unique_ptr<uint8_t[]> line(new uint8_t[size_t(length) + (length == 0)]);
  const std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();
  for (int i = 0; i < length; ++i) {
    line[size_t(i)] = bytes.empty() ? uint8_t(i * 37) : bytes[size_t(i) % bytes.size()];
  }
  const std::vector<uint8_t> before(line.get(), line.get() + length);

  // The static map, shared without an owner.
  LineSettings settings{
      bidi, charset, direction,
      shaping ? std::shared_ptr<const GlyphMap>(std::shared_ptr<void>(), &map) : nullptr};
  settings.segments = segments;
  settings.paragraph = paragraph;
  settings.boxSides = boxSides;
  LineCursor cursor{holdsCursor, cursorColumn, mappedStart};
  transformline(line.get(), length, settings, cursor);
  const std::vector<uint8_t> after(line.get(), line.get() + length);
  const int n = length / 2;

  // A trailing half cell is never touched.
  if (length % 2 == 1) check(after.back() == before.back());
  // The column changes only when a cursor line is reordered.
  if (!bidi || !holdsCursor) check(cursor.mappedColumn == mappedStart);

  if (bidi && length >= kMaxLineBytes) {
    // Refused by the reordering and the swap: only the shaping, which has no limit, may act.
    std::vector<uint8_t> expected = before;
    if (shaping) shapeline(expected.data(), length, map);
    check(after == expected);
    check(cursor.mappedColumn == mappedStart);
  } else if (bidi && holdsCursor && cursorColumn >= 0 && cursorColumn <= n) {
    check(cursor.mappedColumn >= -n - 1 && cursor.mappedColumn <= 2 * n + 1);
  }

  if (!shaping && bidi && !direction && length < kMaxLineBytes) {
    // Every way of reordering, segments too, keeps every character: as its byte or its mirror.
    const Characters& set = characters(charset);
    int count[256] = {};
    for (int i = 0; i < n; ++i) ++count[set.of[before[size_t(2 * i)]]];
    for (int i = 0; i < n; ++i) check(count[set.of[after[size_t(2 * i)]]]-- > 0);
  }
  // Below, the whole line as one paragraph that finds its own direction.
  if (!shaping && !segments && (paragraph == 0 || paragraph == 3)) {
    if (!bidi && !direction) check(after == before);
    if (!bidi && direction) {
      // The reversal is its own inverse.
      std::vector<uint8_t> back = after;
      reverseline(back.data(), length);
      check(back == before);
    }
    if (bidi && !direction) {
      // The reordering moves characters only: attributes stay in their columns.
      for (int i = 0; i < n; ++i) check(after[size_t(2 * i + 1)] == before[size_t(2 * i + 1)]);
    }

    if (bidi && direction && length < kMaxLineBytes) {
      // The margin swap moves the cells between the blank margins of the reordered line as
      // one block, in order and unchanged (byte 0 shows as a blank), with blanks around it.
      std::vector<uint8_t> reordered = before;
      cursor = LineCursor{holdsCursor, cursorColumn, mappedStart};
      reorderline(reordered.data(), length, charset, cursor);
      int first = 0, last = n - 1;
      while (first < n && isblank(reordered[size_t(2 * first)])) ++first;
      while (last >= first && isblank(reordered[size_t(2 * last)])) --last;
      if (first > last) last = first = n;  // all blank: nothing moves
      const int shift = first == n ? 0 : (n - 1 - last) - first;
      for (int i = 0; i < n; ++i) {
        const int from = i - shift;
        const uint8_t c = after[size_t(2 * i)];
        if (first == n || (from >= first && from <= last)) {
          const uint8_t was = reordered[size_t(2 * from)];
          check(c == (was == 0 ? 0x20 : was));
          check(after[size_t(2 * i + 1)] == reordered[size_t(2 * from + 1)]);
        } else {
          check(c == 0x20);
        }
      }
    }
  }
  return 0;
}
