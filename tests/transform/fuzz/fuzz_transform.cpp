// libFuzzer target over the line pipeline: every combination of settings, random glyph maps,
// lines of 0 to 1100 bytes. Checks what must hold whatever the line holds; the sanitizers catch
// any access outside the line.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "vizo/records.h"
#include "vizo/transform.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const int kCharsets[] = {0, 1, kCharsetIso88596, 5, kCharsetCp1256, kCharsetIsiri3342, -1, 1000};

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

  liveSettings = LiveSettings{bidi, charset, direction, shaping ? &map : nullptr};
  lineCursor = LineCursor{holdsCursor, cursorColumn, mappedStart};
  transformline(line.get(), length);
  const std::vector<uint8_t> after(line.get(), line.get() + length);
  const int n = length / 2;

  // A trailing half cell is never touched.
  if (length % 2 == 1) check(after.back() == before.back());
  // The column changes only when a cursor line is reordered.
  if (!bidi || !holdsCursor) check(lineCursor.mappedColumn == mappedStart);

  if (bidi && length >= kMaxLineBytes) {
    // Refused by the reordering and the swap: only the shaping, which has no limit, may act.
    std::vector<uint8_t> expected = before;
    if (shaping) shapeline(expected.data(), length);
    check(after == expected);
    check(lineCursor.mappedColumn == mappedStart);
  } else if (bidi && holdsCursor && cursorColumn >= 0 && cursorColumn <= n) {
    check(lineCursor.mappedColumn >= -n - 1 && lineCursor.mappedColumn <= 2 * n + 1);
  }

  if (!shaping) {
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
  }
  return 0;
}
