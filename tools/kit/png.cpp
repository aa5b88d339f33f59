// The smallest PNG writer the glyph pages need: one IDAT, no filters, zlib's deflate.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "render.h"

namespace kit {

namespace {

// Most significant byte first, as PNG stores its integers: 336 goes out as 00 00 01 50.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put32(out, uint32_t(data.size()));
  // Taken after the length is written, because a chunk's CRC covers its type and data but not its
  // length.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

}  // namespace

int writepng(const char* path, int width, int height, const std::vector<uint8_t>& px) {
  // The row copies below rely on px holding exactly width * height bytes.
  if (width <= 0 || height <= 0 || px.size() != size_t(width) * size_t(height)) return -1;
  std::vector<uint8_t> raw;
  raw.reserve(px.size() + size_t(height));
  for (int r = 0; r < height; ++r) {
    raw.push_back(0);  // filter: none
    const auto row = px.begin() + long(size_t(r) * size_t(width));
    raw.insert(raw.end(), row, row + width);
  }
  // On the way into compress2, packed is the room in idat, here zlib's worst case; on the way out
  // it is the size really used, which the resize cuts idat to.
  uLongf packed = compressBound(uLong(raw.size()));
  std::vector<uint8_t> idat(packed);
  if (compress2(idat.data(), &packed, raw.data(), uLong(raw.size()), 9) != Z_OK) return -1;
  idat.resize(packed);
  std::vector<uint8_t> ihdr;
  put32(ihdr, uint32_t(width));
  put32(ihdr, uint32_t(height));
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8-bit grey
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", idat);
  chunk(out, "IEND", {});
  FILE* f = std::fopen(path, "wb");
  if (!f) return -1;
  const size_t n = std::fwrite(out.data(), 1, out.size(), f);
  // fclose stands first so that the file is closed even after a short write, and so that an error
  // in flushing the last bytes also gives -1.
  return std::fclose(f) == 0 && n == out.size() ? 0 : -1;
}

}  // namespace kit
