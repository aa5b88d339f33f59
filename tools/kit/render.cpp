// FreeType and HarfBuzz behind Typeface, and the step from coverage to console ink.
#include "render.h"

// FreeType's headers by their file names (not its FT_*_H macros), so that every include
// names a file the layer check can follow.
#include <freetype/freetype.h>
#include <freetype/ftbbox.h>
#include <freetype/ftbitmap.h>
#include <freetype/ftoutln.h>
#include <ft2build.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kit {

namespace {

constexpr char32_t kZwj = 0x200D;

// Font units, unscaled and unhinted: the cell's own scale is applied to the outline, and a
// hinter's grid would be the wrong one for it.
constexpr FT_Int32 kLoad = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

}  // namespace

struct Typeface::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  hb_blob_t* blob = nullptr;
  hb_face_t* hbFace = nullptr;
  hb_font_t* font = nullptr;
  std::string path;

  ~Impl() {
    if (font) hb_font_destroy(font);
    if (hbFace) hb_face_destroy(hbFace);
    if (blob) hb_blob_destroy(blob);
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  // The outline of glyph g in font units, or nullptr.
  FT_Outline* load(unsigned g) const {
    if (FT_Load_Glyph(face, g, kLoad) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
      return nullptr;
    return &face->glyph->outline;
  }
  // The outline of glyph g in 26.6 pixels at ppem, fitted to the pixel grid by FreeType's
  // light autohinting, or nullptr.
  FT_Outline* hinted(unsigned g, double ppem) const {
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(ppem * 64)), 72, 72) != 0) return nullptr;
    const FT_Int32 flags = FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT | FT_LOAD_FORCE_AUTOHINT;
    if (FT_Load_Glyph(face, g, flags) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
      return nullptr;
    return &face->glyph->outline;
  }
};

Typeface::Typeface() : impl_(std::make_unique<Impl>()) {}
Typeface::~Typeface() = default;

int Typeface::open(const char* path, std::string& err) {
  impl_ = std::make_unique<Impl>();
  Impl& m = *impl_;
  m.path = path;
  if (FT_Init_FreeType(&m.library) != 0 || FT_New_Face(m.library, path, 0, &m.face) != 0 ||
      !FT_IS_SCALABLE(m.face)) {
    err = std::string("cannot open the scalable font ") + path;
    impl_ = std::make_unique<Impl>();
    return -1;
  }
  // HarfBuzz reads the same file, so its glyph numbers are FreeType's; unscaled, its
  // positions are font units.
  m.blob = hb_blob_create_from_file(path);
  m.hbFace = hb_face_create(m.blob, 0);
  m.font = hb_font_create(m.hbFace);
  return 0;
}

bool Typeface::isopen() const {
  return impl_->face != nullptr;
}

const std::string& Typeface::path() const {
  return impl_->path;
}

bool Typeface::shape(char32_t u, int joins, const std::string& lang, Shape& out) const {
  const Impl& m = *impl_;
  out = Shape{};
  hb_codepoint_t nominal = 0;
  if (!m.font || !hb_font_get_nominal_glyph(m.font, u, &nominal)) return false;
  // A joiner on each side the letter joins: the shaper then picks the form, as in a word.
  std::vector<uint32_t> text;
  if (joins & kJoinsRight) text.push_back(kZwj);
  const unsigned at = unsigned(text.size());
  text.push_back(u);
  if (joins & kJoinsLeft) text.push_back(kZwj);
  hb_buffer_t* buf = hb_buffer_create();
  hb_buffer_add_utf32(buf, text.data(), int(text.size()), 0, int(text.size()));
  hb_buffer_guess_segment_properties(buf);
  if (!lang.empty()) hb_buffer_set_language(buf, hb_language_from_string(lang.c_str(), -1));
  hb_shape(m.font, buf, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
  // Visual order, left to right: the pen at the character's first glyph is its origin.
  int pen = 0, origin = 0;
  bool first = true;
  for (unsigned i = 0; i < n; ++i) {
    if (info[i].cluster == at) {
      if (first) origin = pen, first = false;
      out.pieces.push_back({info[i].codepoint, pen - origin + pos[i].x_offset, pos[i].y_offset});
      out.advance += pos[i].x_advance;
    }
    pen += pos[i].x_advance;
  }
  hb_buffer_destroy(buf);
  bool any = false;
  for (const Shape::Piece& p : out.pieces) {
    FT_Outline* o = m.load(p.glyph);
    if (!o || o->n_points == 0) continue;
    FT_BBox box;
    FT_Outline_Get_BBox(o, &box);
    const int x0 = int(box.xMin) + p.dx, x1 = int(box.xMax) + p.dx;
    const int y0 = int(box.yMin) + p.dy, y1 = int(box.yMax) + p.dy;
    if (!any) {
      out.xMin = x0, out.xMax = x1, out.yMin = y0, out.yMax = y1;
    } else {
      out.xMin = std::min(out.xMin, x0), out.xMax = std::max(out.xMax, x1);
      out.yMin = std::min(out.yMin, y0), out.yMax = std::max(out.yMax, y1);
    }
    any = true;
  }
  return !out.pieces.empty();
}

std::vector<uint8_t> Typeface::coverage(const Shape& s, const Placement& p, int width, int height,
                                        double embolden) const {
  const Impl& m = *impl_;
  std::vector<uint8_t> out(size_t(width * height), 0), piece(out.size());
  for (const Shape::Piece& pc : s.pieces) {
    FT_Outline* src =
        p.hinting ? m.hinted(pc.glyph, p.sy * m.face->units_per_EM) : m.load(pc.glyph);
    if (!src || src->n_points == 0) continue;
    FT_Outline o;
    if (FT_Outline_New(m.library, FT_UInt(src->n_points), src->n_contours, &o) != 0) continue;
    FT_Outline_Copy(src, &o);
    if (p.hinting) {
      // Hinted at the vertical scale: only a narrowing is left to do.
      FT_Matrix narrow{FT_Fixed(std::lround(p.sx / p.sy * 65536)), 0, 0, 0x10000};
      FT_Outline_Transform(&o, &narrow);
      FT_Outline_Translate(&o, FT_Pos(std::lround(pc.dx * p.sx * 64)),
                           FT_Pos(std::lround(pc.dy * p.sy * 64)));
    } else {
      FT_Outline_Translate(&o, pc.dx, pc.dy);
      // Font units to 26.6 pixels, y up from the cell's bottom edge.
      FT_Matrix scale{FT_Fixed(std::lround(p.sx * 64 * 65536)), 0, 0,
                      FT_Fixed(std::lround(p.sy * 64 * 65536))};
      FT_Outline_Transform(&o, &scale);
    }
    FT_Outline_Translate(&o, FT_Pos(std::lround(p.x * 64)),
                         FT_Pos(std::lround((height - p.baseline) * 64)));
    if (embolden > 0) {
      const FT_Pos e = FT_Pos(std::lround(embolden * 64));
      FT_Outline_EmboldenXY(&o, e, e);
      FT_Outline_Translate(&o, -e / 2, -e / 2);  // grown on every side, not up and right
    }
    std::fill(piece.begin(), piece.end(), 0);
    FT_Bitmap bm;
    FT_Bitmap_Init(&bm);
    bm.rows = unsigned(height);
    bm.width = unsigned(width);
    bm.pitch = width;
    bm.buffer = piece.data();
    bm.num_grays = 256;
    bm.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Outline_Get_Bitmap(m.library, &o, &bm);
    FT_Outline_Done(m.library, &o);
    for (size_t i = 0; i < out.size(); ++i) out[i] = std::max(out[i], piece[i]);
  }
  return out;
}

std::vector<uint8_t> inkof(const std::vector<uint8_t>& cov, int width, int height,
                           double threshold) {
  const int rowBytes = (width + 7) / 8;
  std::vector<uint8_t> bits(size_t(rowBytes * height), 0);
  const int cut = std::clamp(int(std::lround(threshold * 255)), 1, 255);
  std::vector<bool> ink(cov.size());
  for (size_t i = 0; i < cov.size(); ++i) ink[i] = cov[i] >= cut;
  // Blobs of faint coverage (8-connected) with no ink: their most covered pixel.
  constexpr int kFaint = 24;
  std::vector<int> blob(cov.size(), -1);
  for (int start = 0; start < width * height; ++start) {
    if (cov[size_t(start)] < kFaint || blob[size_t(start)] >= 0) continue;
    std::vector<int> todo{start};
    blob[size_t(start)] = start;
    bool inked = false;
    int best = start;
    while (!todo.empty()) {
      const int i = todo.back();
      todo.pop_back();
      inked = inked || ink[size_t(i)];
      if (cov[size_t(i)] > cov[size_t(best)]) best = i;
      const int r = i / width, c = i % width;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          const int rr = r + dr, cc = c + dc;
          if (rr < 0 || rr >= height || cc < 0 || cc >= width) continue;
          const int j = rr * width + cc;
          if (cov[size_t(j)] >= kFaint && blob[size_t(j)] < 0) {
            blob[size_t(j)] = start;
            todo.push_back(j);
          }
        }
    }
    if (!inked) ink[size_t(best)] = true;
  }
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      if (ink[size_t(r * width + c)])
        bits[size_t(r * rowBytes + c / 8)] |= uint8_t(0x80 >> (c % 8));
  return bits;
}

}  // namespace kit
