// Letters in their joining forms: Unicode's presentation forms as FriBidi shapes them, and
// back to their letters; beyond them, the mark a line gives a letter that FriBidi leaves
// unshaped, and the glyph a font has for each form, the nearest form standing in for one it
// lacks.
#include <fribidi.h>

#include <algorithm>
#include <mutex>

#include "internal.h"
#include "vizo/unicode.h"

namespace vizo::transform {

namespace {

constexpr uint32_t kFirstForm = 0xFB50;  // Arabic Presentation Forms-A ...
constexpr uint32_t kLastForm = 0xFEFC;   // ... to the end of Forms-B's letters
constexpr uint32_t kLam = 0x0644;
constexpr uint32_t kFirstLamAlef = 0xFEF5, kLastLamAlef = 0xFEFC;

uint32_t presentation[kFormLetters][4];
// Read backwards: each presentation form's letter (lam for a lam-alef ligature), 0 for none,
// and its form, -1 for none (the ligatures too).
uint16_t baseOf[kLastForm - kFirstForm + 1];
int8_t formOf[kLastForm - kFirstForm + 1];
std::once_flag presentationOnce;

// FriBidi's shaping of every letter in every form, from its own table, and the same read
// backwards.
void buildpresentation() {
  std::fill_n(formOf, kLastForm - kFirstForm + 1, int8_t{-1});
  for (int i = 0; i < kFormLetters; ++i) {
    const uint32_t c = kFirstFormLetter + uint32_t(i);
    const FriBidiJoiningType type = fribidi_get_joining_type(c);
    const auto shapes = static_cast<FriBidiArabicProp>(type & FRIBIDI_MASK_ARAB_SHAPES);
    for (int form = 0; form < 4; ++form) {
      FriBidiChar shaped = c;
      FriBidiArabicProp prop = static_cast<FriBidiArabicProp>(shapes | form);
      FriBidiLevel level = 1;
      fribidi_shape_arabic(FRIBIDI_FLAG_SHAPE_ARAB_PRES, &level, 1, &prop, &shaped);
      if (shaped != c && shaped >= kFirstForm && shaped <= kLastForm) {
        presentation[i][form] = shaped;
        baseOf[shaped - kFirstForm] = uint16_t(c);
        formOf[shaped - kFirstForm] = int8_t(form);
      }
    }
  }
  // No letter shapes into a ligature by itself: they are lam's, in no form of its own.
  for (uint32_t c = kFirstLamAlef; c <= kLastLamAlef; ++c) baseOf[c - kFirstForm] = kLam;
}

// The forms that stand in for a missing one, nearest first.
constexpr int kNearest[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 3, 0, 0}, {3, 2, 1, 0}};

}  // namespace

uint32_t presentationform(uint32_t letter, int form) {
  std::call_once(presentationOnce, buildpresentation);
  if (letter < kFirstFormLetter || letter >= kFirstFormLetter + kFormLetters) return 0;
  return presentation[letter - kFirstFormLetter][form & 3];
}

uint32_t presentationbase(uint32_t c) {
  if (c >= kShapedLetters && c < kShapedLetters + 4 * kFormLetters)
    return kFirstFormLetter + (c - kShapedLetters) / 4;
  std::call_once(presentationOnce, buildpresentation);
  return c >= kFirstForm && c <= kLastForm ? baseOf[c - kFirstForm] : 0;
}

int presentationjoins(uint32_t c) {
  std::call_once(presentationOnce, buildpresentation);
  return c >= kFirstForm && c <= kLastForm ? formOf[c - kFirstForm] : -1;
}

void markforms(uint32_t* chars, const FriBidiArabicProp* joining, int n) {
  for (int i = 0; i < n; ++i) {
    const uint32_t c = chars[i];
    const int form = FRIBIDI_JOIN_SHAPE(joining[i]);
    if (form != 0 && c >= kFirstFormLetter && c < kFirstFormLetter + kFormLetters)
      chars[i] = kShapedLetters + 4 * (c - kFirstFormLetter) + uint32_t(form);
  }
}

void buildformglyphs(FontGlyphs& font, bool resolved) {
  if (resolved) {
    // A letter the font lacks altogether: every form as the letter is drawn.
    for (int i = 0; i < kFormLetters; ++i)
      for (int form = 0; form < 4; ++form)
        if (font.form[i][form] == kNoGlyph) font.form[i][form] = font.glyph[kFirstFormLetter + i];
    return;
  }
  for (int i = 0; i < kFormLetters; ++i) {
    const uint32_t c = kFirstFormLetter + uint32_t(i);
    // The isolated form is the letter's own glyph where the font has no isolated one.
    uint16_t own[4];
    for (int form = 0; form < 4; ++form) {
      const uint32_t p = presentationform(c, form);
      own[form] = p ? font.glyph[p] : kNoGlyph;
      if (own[form] == kNoGlyph)
        own[form] = font.glyph[form ? kPrivateForms + 4 * uint32_t(i) + form : c];
    }
    for (int form = 0; form < 4; ++form) {
      uint16_t g = kNoGlyph;
      for (int k = 0; k < 4 && g == kNoGlyph; ++k) g = own[kNearest[form][k]];
      font.form[i][form] = g;
    }
  }
}

}  // namespace vizo::transform
