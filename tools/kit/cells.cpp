// Letters, digits and signs of a scalable font laid into console cells.
#include "cells.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "kit.h"

namespace kit {

namespace {

constexpr char32_t kTatweel = 0x0640;

struct Grid {
  int width, height, rowBytes;
  Bitmap& bits;
  bool at(int r, int c) const { return bits[size_t(r * rowBytes + c / 8)] & (0x80 >> (c % 8)); }
  void set(int r, int c) { bits[size_t(r * rowBytes + c / 8)] |= uint8_t(0x80 >> (c % 8)); }
};

// The rows and columns a glyph has ink in; false when it has none.
bool inkbox(const Grid& g, int& top, int& bottom, int& left, int& right) {
  top = g.height, bottom = -1, left = g.width, right = -1;
  for (int r = 0; r < g.height; ++r)
    for (int c = 0; c < g.width; ++c)
      if (g.at(r, c)) {
        top = std::min(top, r), bottom = std::max(bottom, r);
        left = std::min(left, c), right = std::max(right, c);
      }
  return bottom >= 0;
}

// The vertical scale at which s stays inside the cell, the baseline where the style puts it.
double fitheight(const Shape& s, const CellStyle& st) {
  double sy = st.scale;
  if (s.yMax > 0 && st.baseline - s.yMax * sy < 0) sy = st.baseline / s.yMax;
  if (s.yMin < 0 && st.baseline - s.yMin * sy > st.height)
    sy = std::min(sy, (st.height - st.baseline) / -s.yMin);
  return sy;
}

// s scaled to the cell (narrowed to avail columns when wide) and centred in [from, from +
// avail).
Placement place(const Shape& s, const CellStyle& st, int from, int avail) {
  Placement p;
  p.sy = fitheight(s, st);
  p.sx = p.sy * st.aspect;
  const int span = s.xMax - s.xMin;
  if (span > 0 && span * p.sx > avail) p.sx = avail / double(span);
  p.baseline = st.baseline;
  p.hinting = st.hinting;
  p.x = from + (avail - span * p.sx) / 2 - s.xMin * p.sx;
  return p;
}

Bitmap drawn(const Typeface& face, const Shape& s, const Placement& p, const CellStyle& st) {
  return inkof(face.coverage(s, p, st.width, st.height, st.embolden), st.width, st.height,
               st.threshold);
}

}  // namespace

CellStyle letterstyle(const Typeface& face, int width, int height, const Font* base) {
  CellStyle st;
  st.width = width;
  st.height = height;
  Shape top, deep;
  const bool arabic = face.shape(0x0627, 0, "", top);
  if (arabic) {
    face.shape(0x0631, 0, "", deep);
  } else {
    face.shape(0x05DC, 0, "", top);   // lamed
    face.shape(0x05DA, 0, "", deep);  // final kaf
  }
  const int ascent = std::max(top.yMax, 1), descent = std::min(deep.yMin, 0);
  // One blank row above the tallest letter where the cell has rows to spare, so that a
  // line's letters never touch the line above.
  const int margin = height >= 14 ? 1 : 0;
  st.scale = (height - margin) / double(ascent - descent);
  st.baseline = margin + ascent * st.scale;
  // Thin strokes of the small sizes would break up at half coverage.
  st.threshold = height >= 28 ? 0.5 : 0.4;
  st.embolden = height >= 28 ? 0.6 : 0.25;
  if (!arabic) return st;

  Shape kashida;
  face.shape(kTatweel, kJoinsLeft | kJoinsRight, "", kashida);
  const double middle = (kashida.yMin + kashida.yMax) / 2.0;
  const int g = base ? base->find(kTatweel) : -1;
  if (g >= 0) {
    // The font's own joining rows, and the face's stroke centred on them.
    for (int r = 0; r < base->height; ++r)
      if (base->glyph(g)[r * base->rowBytes] & 0x80) st.joinRows.push_back(r);
  }
  if (!st.joinRows.empty()) {
    const double centre = (st.joinRows.front() + st.joinRows.back() + 1) / 2.0;
    st.baseline = centre + middle * st.scale;
  } else {
    const double centre = st.baseline - middle * st.scale;
    const double thick = std::max(1.0, (kashida.yMax - kashida.yMin) * st.scale + st.embolden);
    for (int r = int(std::floor(centre - thick / 2 + 0.5)); r < int(centre + thick / 2 + 0.5); ++r)
      if (r >= 0 && r < height) st.joinRows.push_back(r);
    if (st.joinRows.empty()) st.joinRows.push_back(std::clamp(int(centre), 0, height - 1));
  }
  return st;
}

namespace {

const char32_t kZeros[] = {0x06F0, 0x0660};

// Digits and signs: the face's digits as tall as base's European digits, on their baseline;
// choosedigits tries the thresholds, emboldenings and hinting.
CellStyle digitstyle(const Typeface& face, const Font& base) {
  CellStyle st;
  st.width = base.width;
  st.height = base.height;
  int top = base.height, bottom = -1;
  for (char32_t c = '0'; c <= '9'; ++c) {
    const int g = base.find(c);
    for (int r = 0; g >= 0 && r < base.height; ++r)
      for (int i = 0; i < base.rowBytes; ++i)
        if (base.glyph(g)[r * base.rowBytes + i])
          top = std::min(top, r), bottom = std::max(bottom, r);
  }
  if (bottom < 0) top = 1, bottom = base.height * 3 / 4;
  int tallest = 1;
  for (char32_t zero : kZeros)
    for (char32_t d = 0; d < 10; ++d) {
      Shape s;
      if (face.shape(zero + d, 0, "", s)) tallest = std::max(tallest, s.yMax);
    }
  st.scale = (bottom + 1 - top) / double(tallest);
  st.baseline = bottom + 1;
  return st;
}

}  // namespace

Bitmap drawletter(const Typeface& face, const Shape& s, int joins, const CellStyle& st,
                  Placement* used) {
  Bitmap bits(size_t((st.width + 7) / 8 * st.height), 0);
  if (!s.inked()) return bits;
  const int from = (joins & kJoinsLeft) ? 0 : st.gap;
  const Placement p = place(s, st, from, st.width - from);
  if (used) *used = p;
  bits = drawn(face, s, p, st);
  Grid g{st.width, st.height, (st.width + 7) / 8, bits};
  int top, bottom, left, right;
  if (!inkbox(g, top, bottom, left, right)) return bits;
  // The joining stroke carried to each edge the letter joins, on the joining rows: from the
  // edge inwards until it meets the letter's ink, never past the letter's first column.
  for (int r : st.joinRows) {
    if (joins & kJoinsLeft)
      for (int c = 0; c <= left && !g.at(r, c); ++c) g.set(r, c);
    if (joins & kJoinsRight)
      for (int c = st.width - 1; c >= right && !g.at(r, c); --c) g.set(r, c);
  }
  return bits;
}

Bitmap drawsign(const Typeface& face, const Shape& s, const CellStyle& st, Placement* used) {
  if (!s.inked()) return Bitmap(size_t((st.width + 7) / 8 * st.height), 0);
  const Placement p = place(s, st, 0, st.width - st.gap);
  if (used) *used = p;
  return drawn(face, s, p, st);
}

int glyphdistance(const Bitmap& a, const Bitmap& b, int width, int height) {
  const int rowBytes = (width + 7) / 8;
  auto at = [&](const Bitmap& x, int r, int c) {
    return r >= 0 && r < height && c >= 0 && c < width &&
           (x[size_t(r * rowBytes + c / 8)] & (0x80 >> (c % 8)));
  };
  int best = -1;
  for (int dr = -1; dr <= 1; ++dr)
    for (int dc = -1; dc <= 1; ++dc) {
      int d = 0;
      for (int r = -1; r <= height; ++r)
        for (int c = -1; c <= width; ++c) d += at(a, r, c) != at(b, r + dr, c + dc);
      if (best < 0 || d < best) best = d;
    }
  return best;
}

namespace {

// The face's digits of each set of kZeros in a language's style, shaped once for every
// rendering tried.
struct Digit {
  Shape shape;
  bool shaped = false;  // false: the face lacks it
};
using Digits = std::array<std::array<Digit, 10>, std::size(kZeros)>;

// The closest pair of each set of ten, over both sets.
void measure(const Typeface& face, const Digits& digits, DigitChoice& c) {
  c.distance = -1;
  const int gb = (c.style.width + 7) / 8 * c.style.height;
  for (size_t set = 0; set < digits.size(); ++set) {
    const char32_t zero = kZeros[set];
    Bitmap b[10];
    for (int d = 0; d < 10; ++d) {
      if (digits[set][size_t(d)].shaped)
        b[d] = drawsign(face, digits[set][size_t(d)].shape, c.style);
      if (b[d].empty()) b[d].assign(size_t(gb), 0);  // a digit the face lacks: blank
    }
    for (int i = 0; i < 10; ++i)
      for (int j = i + 1; j < 10; ++j) {
        const int d = glyphdistance(b[i], b[j], c.style.width, c.style.height);
        const int px = pixeldiff(b[i].data(), b[j].data(), gb);
        if (c.distance < 0 || d < c.distance || (d == c.distance && px < c.pixels))
          c.distance = d, c.pixels = px, c.closeA = zero + char32_t(i),
          c.closeB = zero + char32_t(j);
      }
  }
}

}  // namespace

DigitChoice choosedigits(const Typeface& face, const Font& base, const std::string& lang) {
  const CellStyle plain = digitstyle(face, base);
  // No taller than the cell: the tallest digit's top stays on the first row.
  Digits digits;
  double tallest = 0;
  for (size_t set = 0; set < digits.size(); ++set)
    for (size_t d = 0; d < 10; ++d) {
      Digit& digit = digits[set][d];
      digit.shaped = face.shape(kZeros[set] + char32_t(d), 0, lang, digit.shape);
      if (digit.shaped) tallest = std::max(tallest, double(digit.shape.yMax));
    }
  const double most = tallest > 0 ? plain.baseline / (tallest * plain.scale) : 1;
  DigitChoice best;
  for (double grow : {1.0, 1.1, 1.2})
    for (double threshold : {0.3, 0.4, 0.5, 0.6})
      for (double embolden : {0.0, 0.25, 0.5})
        for (int hinting : {0, 1}) {
          DigitChoice c;
          c.style = plain;
          c.style.scale = plain.scale * std::min(grow, most);
          c.style.threshold = threshold;
          c.style.embolden = embolden * plain.width / 8;
          c.style.hinting = hinting;
          c.rows = tallest * c.style.scale;
          measure(face, digits, c);
          if (c.distance > best.distance || (c.distance == best.distance && c.pixels > best.pixels))
            best = c;
        }
  return best;
}

std::string describe(const DigitChoice& c) {
  char line[200];
  std::snprintf(line, sizeof line,
                "%.1f rows tall, threshold %.1f, emboldened %.2f px, %s: closest %s and %s, %d "
                "apart (%d pixels differ)",
                c.rows, c.style.threshold, c.style.embolden,
                c.style.hinting ? "hinted" : "unhinted", hex(c.closeA).c_str(),
                hex(c.closeB).c_str(), c.distance, c.pixels);
  return line;
}

}  // namespace kit
