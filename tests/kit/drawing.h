// A kit's font as the mirror draws with it: the drawing table its Unicode table gives.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/kit/kit.h"
#include "vizo/unicode.h"

// hiMask: the attribute bit the console gives glyphs above 255 (0 for a 256-glyph font).
inline void drawingtable(const kit::Font& f, vizo::transform::FontGlyphs& glyphs, uint16_t hiMask) {
  std::vector<unipair> pairs;  // the kernel's (linux/kd.h)
  for (int g = 0; g < f.count; ++g)
    for (char32_t u : f.unicode[size_t(g)])
      if (u <= 0xFFFF) pairs.push_back({uint16_t(u), uint16_t(g)});
  vizo::transform::buildfontglyphs(glyphs, pairs.data(), int(pairs.size()), unsigned(f.count),
                                   hiMask);
}
