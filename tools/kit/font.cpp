// PSF1 and PSF2 console fonts with their Unicode tables.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit.h"
#include "vizo/utf8.h"

namespace kit {

// Scans the glyphs in position order, so when two glyphs name u the lower position wins. Needs one
// list in unicode per glyph, which readfont sets up even for a font without a table.
int Font::find(char32_t u) const {
  for (int g = 0; g < count; ++g)
    for (char32_t v : unicode[g])
      if (v == u) return g;
  return -1;
}

namespace {

// Appends the whole file to data. On a read error the bytes read so far stay in data, so only the
// result tells whether it is complete.
int readall(const char* path, std::vector<uint8_t>& data) {
  gzFile f = gzopen(path, "rb");  // reads plain files as they are
  if (!f) return -1;
  uint8_t buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
  gzclose(f);
  // The loop ends with n at 0 for the end of the data or negative for a read error, hence the test
  // after closing.
  return n < 0 ? -1 : 0;
}

// Puts the bytes together one by one, so neither the host's byte order nor p's alignment matters:
// 78 56 34 12 gives 0x12345678.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// The font is reset once the file has been read and then filled step by step, so after a failure
// it may hold a header without glyphs; use it only on 0.
int readfont(const char* path, Font& font, std::string& err) {
  std::vector<uint8_t> d;
  if (readall(path, d) != 0) {
    err = std::string("cannot read ") + path;
    return -1;
  }
  font = Font{};
  size_t table = 0;
  bool hasTable = false, psf2 = false;
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    font.count = (d[2] & 1) ? 512 : 256;
    font.height = d[3];
    font.width = 8;
    font.rowBytes = 1;
    hasTable = (d[2] & 6) != 0;
    // With 256 glyphs of 16 rows the table starts at 4 + 256 * 16 = 4100.
    table = 4 + size_t(font.count) * font.height;
  } else if (d.size() >= 32 && le32(d.data()) == 0x864AB572) {
    uint32_t header = le32(&d[8]), flags = le32(&d[12]);
    font.count = int(le32(&d[16]));
    font.height = int(le32(&d[24]));
    font.width = int(le32(&d[28]));
    // Rows are padded to whole bytes: a width of 12 takes 2.
    font.rowBytes = (font.width + 7) / 8;
    if (le32(&d[20]) != uint32_t(font.glyphBytes()) || font.count <= 0 || font.count > 65536) {
      err = std::string(path) + ": bad PSF2 header";
      return -1;
    }
    hasTable = (flags & 1) != 0;
    psf2 = true;
    table = header + size_t(font.count) * font.glyphBytes();
    d.erase(d.begin(), d.begin() + header);
    table -= header;
  } else {
    err = std::string(path) + ": not a PSF font";
    return -1;
  }
  if (font.height <= 0 || table > d.size()) {
    err = std::string(path) + ": truncated font";
    return -1;
  }
  // The PSF2 header has been cut off d by now, while the four bytes of a PSF1 header are still
  // there; table counts from the same start as d in both cases.
  size_t glyphStart = psf2 ? 0 : 4;
  font.bits.assign(d.begin() + glyphStart, d.begin() + table);
  font.unicode.assign(font.count, {});
  if (!hasTable) return 0;
  // Each glyph's entry: single code points, then sequences (each led by the sequence mark),
  // then the end mark. Sequences draw several code points in one cell; they are skipped.
  const uint8_t* p = d.data() + table;
  const uint8_t* end = d.data() + d.size();
  for (int g = 0; g < font.count && p < end; ++g) {
    // Once set, this holds until the glyph's end mark, as no single code point follows a sequence.
    bool sequence = false;
    while (p < end) {
      char32_t u;
      if (psf2) {
        if (*p == 0xFF) {
          ++p;
          break;
        }
        if (*p == 0xFE) {
          ++p;
          sequence = true;
          continue;
        }
        // A broken sequence costs its first byte and stands for nothing.
        const vizo::utf8::Decoded seq = vizo::utf8::decode(p, size_t(end - p));
        u = seq.length > 0 ? seq.codePoint : vizo::utf8::kInvalid;
        p += seq.length > 0 ? seq.length : end - p;
      } else {
        // A lone last byte makes no 16-bit unit; moving p to end stops both loops.
        if (p + 1 >= end) {
          p = end;
          break;
        }
        u = char32_t(p[0] | p[1] << 8);
        p += 2;
        if (u == 0xFFFF) break;
        if (u == 0xFFFE) {
          sequence = true;
          continue;
        }
      }
      if (!sequence && u != vizo::utf8::kInvalid) font.unicode[g].push_back(u);
    }
  }
  return 0;
}

int writefont(const char* path, const Font& font) {
  std::vector<uint8_t> out;
  auto put32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  put32(0x864AB572);
  put32(0);   // version
  put32(32);  // header size
  put32(1);   // has a Unicode table
  put32(uint32_t(font.count));
  put32(uint32_t(font.glyphBytes()));
  put32(uint32_t(font.height));
  put32(uint32_t(font.width));
  out.insert(out.end(), font.bits.begin(), font.bits.end());
  // A glyph without names still gets its end mark, because readfont tells the glyphs apart by
  // counting these marks.
  for (int g = 0; g < font.count; ++g) {
    for (char32_t u : font.unicode[g]) vizo::utf8::append(out, u);
    out.push_back(0xFF);
  }
  FILE* f = std::fopen(path, "wb");
  if (!f) return -1;
  size_t n = std::fwrite(out.data(), 1, out.size(), f);
  // Closing comes first in the test so that the file is closed even after a short write, and an
  // error in flushing the last bytes counts as a failure.
  return (std::fclose(f) == 0 && n == out.size()) ? 0 : -1;
}

}  // namespace kit
