// Lays a charset font out: text glyphs at their own bytes, contextual forms at the
// positions text never produces, and the plan for when those positions run short.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cells.h"
#include "kit.h"

namespace kit {

namespace {

// What the source fonts lack, from the reference face: digits and the signs of numbers at
// the digits' size, other characters and letter forms at the letters' (joining the source
// font's letters on its own joining rows).
struct Rendered {
  const Typeface& face;
  DigitChoice digits;
  CellStyle letters;
  Rendered(const Typeface& f, const Font& base)
      : face(f),
        digits(choosedigits(f, base, "fa")),
        letters(letterstyle(f, base.width, base.height, &base)) {}
  // Each rendering fills r for the glyph page.
  Bitmap text(char32_t u, Rendition& r) const {
    r = Rendition{u, -1, {}, {}};
    if (!face.shape(u, 0, "fa", r.shape) || !r.shape.inked()) return {};
    return drawsign(face, r.shape, numberchar(u) ? digits.style : letters, &r.placement);
  }
  Bitmap form(char32_t letter, char32_t code, int joins, Rendition& r) const {
    r = Rendition{code, -1, {}, {}};
    if (!face.shape(letter, joins, "fa", r.shape) || !r.shape.inked()) return {};
    return drawletter(face, r.shape, joins, letters, &r.placement);
  }
};

struct Letter {
  char32_t code;
  char type;  // 'D' joins both sides, 'R' its right (preceding) side only, 'C' join-causing
  char32_t isolated, final, initial, medial;
};

constexpr Letter kLetters[] = {
#include "letters.inc"
};

// Characters a set may give up to free their byte for forms, least missed first, each
// drawn instead by an ASCII look-alike that the set keeps.
struct GiveUp {
  char32_t code;
  char32_t lookalike;
};
constexpr GiveUp kGiveUps[] = {
    {0x02C6, '^'}, {0x2021, '+'},  {0x2020, '+'},  {0x2030, '%'}, {0x0192, 'f'}, {0x0152, 'O'},
    {0x0153, 'o'}, {0x2122, 'T'},  {0x2039, '<'},  {0x201A, ','}, {0x201E, '"'}, {0x00EE, 'i'},
    {0x00EF, 'i'}, {0x00F4, 'o'},  {0x00FB, 'u'},  {0x00F9, 'u'}, {0x00FC, 'u'}, {0x00E2, 'a'},
    {0x00EA, 'e'}, {0x00EB, 'e'},  {0x00E7, 'c'},  {0x00E0, 'a'}, {0x00E8, 'e'}, {0x00E9, 'e'},
    {0x2022, '*'}, {0x2018, '\''}, {0x2019, '\''}, {0x201C, '"'}, {0x201D, '"'}, {0x2013, '-'},
    {0x2014, '-'}, {0x2026, '.'},  {0x20AC, 'E'},
};

// Characters a font may lack, drawn by a glyph of the same meaning.
struct StandIn {
  char32_t code, by;
};
constexpr StandIn kStandIns[] = {
    {0x06F0, 0x0660}, {0x06F1, 0x0661}, {0x06F2, 0x0662}, {0x06F3, 0x0663}, {0x06F4, 0x0664},
    {0x06F5, 0x0665}, {0x06F6, 0x0666}, {0x06F7, 0x0667}, {0x06F8, 0x0668}, {0x06F9, 0x0669},
    {0x06F0, '0'},    {0x06F1, '1'},    {0x06F2, '2'},    {0x06F3, '3'},    {0x06F4, '4'},
    {0x06F5, '5'},    {0x06F6, '6'},    {0x06F7, '7'},    {0x06F8, '8'},    {0x06F9, '9'},
    {0x066C, ','},    {0x066B, ','},    {0x066A, '%'},
};

// Persian letters, whose forms are never shared away. Where a set has no Persian yeh or
// keheh, the Arabic letter standing in for it is kept whole as well.
constexpr char32_t kPersian[] = {0x067E, 0x0686, 0x0698, 0x06AF, 0x06A9, 0x06CC};

// Forms that differ by at most this many pixels of an 8x16 cell (in proportion for other
// sizes) share a glyph before any character of the set is given up: the difference cannot
// be seen at console size.
constexpr int kAlikePixels = 2;

// The console takes this byte as CSI outside UTF-8 mode, so it never prints.
constexpr int kCsiByte = 0x9B;

// The kernel drops these when it writes a character, in every mode: their bytes go to the
// font directly (U+F000 + position), so each stays in its cell for the mirror to see.
bool zerowidth(char32_t u) {
  return u >= 0x200B && u <= 0x200F;
}
constexpr char32_t kDirectToFont = 0xF000;

bool control(char32_t u) {
  return u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0);
}
bool arabicscript(char32_t u) {
  return (u >= 0x0600 && u <= 0x06FF) || presentationform(u);
}

// Glyph source: Arabic-script code points from the Arabic font cut to the base's height,
// everything else from the base.
struct Source {
  const Font& base;
  const Font& arabic;
  int offset = 0;  // first row of the Arabic font that is kept

  Bitmap cut(int g) const {
    Bitmap b(size_t(base.glyphBytes()), 0);
    const uint8_t* src = arabic.glyph(g);
    for (int r = 0; r < base.height; ++r) {
      int sr = r + offset;
      if (sr < 0 || sr >= arabic.height) continue;
      std::copy_n(src + sr * arabic.rowBytes, base.rowBytes, b.data() + r * base.rowBytes);
    }
    return b;
  }
  // The glyph of u, and the code points its source glyph stands for; empty if none.
  Bitmap get(char32_t u, const std::vector<char32_t>** names = nullptr) const {
    int g = arabicscript(u) ? arabic.find(u) : -1;
    if (g >= 0) {
      if (names) *names = &arabic.unicode[g];
      return cut(g);
    }
    g = base.find(u);
    if (g >= 0) {
      if (names) *names = &base.unicode[g];
      return Bitmap(base.glyph(g), base.glyph(g) + base.glyphBytes());
    }
    g = arabic.find(u);
    if (g >= 0) {
      if (names) *names = &arabic.unicode[g];
      return cut(g);
    }
    return {};
  }
};

// Keeps the rows of a taller Arabic font where the least ink is lost.
int choosecut(const Font& base, const Font& arabic, int& lostInk) {
  int best = 0, bestLost = -1;
  for (int off = 0; off <= arabic.height - base.height; ++off) {
    int lost = 0;
    for (int g = 0; g < arabic.count; ++g) {
      bool wanted = false;
      for (char32_t u : arabic.unicode[g]) wanted = wanted || arabicscript(u);
      if (!wanted) continue;
      for (int r = 0; r < arabic.height; ++r)
        if (r < off || r >= off + base.height)
          for (int i = 0; i < arabic.rowBytes; ++i)
            lost += __builtin_popcount(arabic.glyph(g)[r * arabic.rowBytes + i]);
    }
    if (bestLost < 0 || lost < bestLost) best = off, bestLost = lost;
  }
  lostInk = bestLost < 0 ? 0 : bestLost;
  return best;
}

// A form glyph that needs a position of its own, and the forms it draws.
struct Use {
  size_t entry;
  int form;
  char32_t code;  // presentation code point
};
struct Needed {
  Bitmap bits;
  std::vector<Use> uses;
  bool kept = false;  // draws a Persian letter
  std::set<char32_t> letters;
  bool host = false;  // other forms were moved onto it
  int sharedTo = -1;  // index of the needed glyph it now uses, or -2 for a text glyph
  int position = -1;
};

}  // namespace

std::string hex(char32_t u) {
  char b[16];
  std::snprintf(b, sizeof b, "U+%04X", unsigned(u));
  return b;
}

std::string pos(int p) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%02X", p);
  return b;
}

int pixeldiff(const uint8_t* a, const uint8_t* b, int bytes) {
  int d = 0;
  for (int i = 0; i < bytes; ++i) d += __builtin_popcount(unsigned(a[i] ^ b[i]));
  return d;
}

bool presentationform(char32_t u) {
  return (u >= 0xFB50 && u <= 0xFDFF) || (u >= 0xFE70 && u <= 0xFEFF);
}

const char* formname(int form) {
  static const char* const names[] = {"isolated", "initial", "medial", "final"};
  return form >= 0 && form < 4 ? names[form] : "?";
}

bool presentationcodes(char32_t letter, std::array<char32_t, 4>& codes) {
  for (const Letter& l : kLetters)
    if (l.code == letter && l.type != 'C') {
      codes = {l.isolated, l.type == 'D' ? l.initial : 0, l.type == 'D' ? l.medial : 0, l.final};
      return true;
    }
  return false;
}

int buildkit(const Font& base, const Font& arabic, const Charset& cs, const Typeface& reference,
             Kit& kit, std::string& err) {
  if (base.width != arabic.width || base.height <= 0 || arabic.height <= 0) {
    err = "the base and the Arabic font differ in width";
    return -1;
  }
  if (!reference.isopen()) {
    err = "no reference face to render the missing glyphs from";
    return -1;
  }
  kit = Kit{};
  kit.charset = cs.name;
  std::vector<std::string>& report = kit.report;
  Source src{base, arabic};
  if (arabic.height > base.height) {
    int lost = 0;
    src.offset = choosecut(base, arabic, lost);
    char line[160];
    std::snprintf(line, sizeof line,
                  "cut: Arabic glyphs come from a %d-line font, rows %d to %d kept, %d pixels lost",
                  arabic.height, src.offset, src.offset + base.height - 1, lost);
    report.push_back(line);
  } else if (arabic.height < base.height) {
    src.offset = arabic.height - base.height;  // bottom-aligned, blank rows above
  }

  const int gb = base.glyphBytes();
  Font& font = kit.font;
  font.width = base.width;
  font.height = base.height;
  font.rowBytes = base.rowBytes;
  font.count = 256;
  font.bits.assign(size_t(256) * gb, 0);
  font.unicode.assign(256, {});
  std::set<char32_t> named;  // every code point the table gives a position
  auto name = [&](int p, char32_t u) {
    if (named.insert(u).second) font.unicode[p].push_back(u);
  };
  auto setglyph = [&](int p, const Bitmap& b) {
    if (!b.empty()) std::copy(b.begin(), b.end(), font.bits.begin() + p * gb);
  };

  // Text positions: every printable character at the first byte that has it.
  std::map<char32_t, int> textPos;
  std::array<bool, 256> text{};
  for (int b = 0; b < 256; ++b) {
    kit.screenMap[b] = cs.defined[b] ? cs.code[b] : 0;
    if (cs.defined[b] && zerowidth(cs.code[b])) kit.screenMap[b] = kDirectToFont + char32_t(b);
    if (!cs.defined[b] || control(cs.code[b])) continue;
    if (b == kCsiByte) {
      report.push_back("unprintable: " + hex(cs.code[b]) + " at " + pos(b) +
                       ": the console takes this byte as CSI");
      continue;
    }
    if (textPos.count(cs.code[b])) continue;
    textPos[cs.code[b]] = b;
    text[b] = true;
  }
  const Rendered rendered(reference, base);
  report.push_back("digits: " + describe(rendered.digits));
  std::vector<Bitmap> textGlyph(256);
  for (auto [u, p] : textPos) {
    textGlyph[p] = src.get(u);
    if (textGlyph[p].empty() && zerowidth(u)) {
      report.push_back("blank: " + hex(u) + " at " + pos(p) +
                       ": has no width, drawn blank and kept in its cell (" +
                       hex(kDirectToFont + char32_t(p)) + ")");
      continue;
    }
    if (textGlyph[p].empty()) {
      Rendition r;
      textGlyph[p] = rendered.text(u, r);
      if (!textGlyph[p].empty()) {
        r.position = p;
        kit.renditions.push_back(r);
        report.push_back("rendered: " + hex(u) + " at " + pos(p));
        continue;
      }
    }
    for (const StandIn& s : kStandIns)
      if (textGlyph[p].empty() && s.code == u) {
        textGlyph[p] = src.get(s.by);
        if (!textGlyph[p].empty())
          report.push_back("stand-in: " + hex(u) + " at " + pos(p) + " drawn by the glyph of " +
                           hex(s.by));
      }
    if (textGlyph[p].empty()) {
      ++kit.budget.missing;
      report.push_back("missing: " + hex(u) + " at " + pos(p) +
                       ": no glyph in the source font, the position stays blank");
    }
  }

  // Which letters the set has, and which of them stand for Persian ones.
  std::set<char32_t> kept(std::begin(kPersian), std::end(kPersian));
  if (!textPos.count(0x06CC)) kept.insert(0x064A);
  if (!textPos.count(0x06A9)) kept.insert(0x0643);

  // The forms each letter needs, by glyph: an Arabic text glyph that draws it already (no
  // other kind: those may be given up below), or a glyph that needs a position of its own.
  std::vector<Needed> needed;
  auto findtext = [&](const Bitmap& b, int prefer) {
    if (prefer >= 0 && textGlyph[prefer] == b) return prefer;
    for (auto [u, p] : textPos)
      if (arabicscript(u) && textGlyph[p] == b) return p;
    return -1;
  };
  struct Pending {
    size_t entry;
    int form;
    char32_t code;
  };
  std::vector<Pending> missingForms;
  for (const Letter& l : kLetters) {
    auto it = textPos.find(l.code);
    if (it == textPos.end()) continue;
    int p = it->second;
    GlyphEntry e;
    e.code = p;
    e.letter = l.code;
    e.forms[kIsolated] = uint8_t(p);
    kit.entries.push_back(e);
    size_t ei = kit.entries.size() - 1;
    if (l.type == 'C') {  // the join-causing tatweel is the same glyph in every form
      kit.entries[ei].forms = {uint8_t(p), uint8_t(p), uint8_t(p), uint8_t(p)};
      continue;
    }
    const char32_t codes[4] = {l.isolated, l.type == 'D' ? l.initial : 0,
                               l.type == 'D' ? l.medial : 0, l.final};
    for (int f = kIsolated; f <= kFinal; ++f) {
      if (!codes[f]) continue;
      Bitmap b = src.get(codes[f]);
      if (b.empty()) {
        missingForms.push_back({ei, f, codes[f]});
        continue;
      }
      int t = findtext(b, p);
      if (t >= 0) {
        kit.entries[ei].forms[f] = uint8_t(t);
        continue;
      }
      auto n =
          std::find_if(needed.begin(), needed.end(), [&](const Needed& x) { return x.bits == b; });
      if (n == needed.end()) {
        needed.push_back(Needed{});
        needed.back().bits = b;
        n = needed.end() - 1;
      }
      n->uses.push_back({ei, f, codes[f]});
      n->letters.insert(l.code);
      n->kept = n->kept || kept.count(l.code) != 0;
    }
  }
  // ZWJ joins both its neighbours.
  if (auto it = textPos.find(0x200D); it != textPos.end()) {
    uint8_t p = uint8_t(it->second);
    GlyphEntry e;
    e.code = p;
    e.letter = 0x200D;
    e.forms = {p, p, p, p};
    kit.entries.push_back(e);
  }

  // Free positions: what text never produces; position 0 cannot be named in a glyph map.
  std::vector<int> freePos;
  for (int p = 1; p < 0x20; ++p)
    if (!text[p]) freePos.push_back(p);
  for (int p = 0x7F; p < 256; ++p)
    if (!text[p]) freePos.push_back(p);
  for (int p = 0x20; p < 0x7F; ++p)
    if (!text[p]) freePos.push_back(p);
  kit.budget.formsNeeded = int(needed.size());
  kit.budget.positionsFree = int(freePos.size());

  auto standing = [&]() {
    int n = 0;
    for (const Needed& x : needed) n += x.sharedTo == -1;
    return n;
  };
  // Moves the closest look-alike form glyph onto another glyph; false if none within limit.
  auto shareone = [&](int limit) {
    int bestFrom = -1, bestTo = -1, bestText = -1, bestDiff = limit + 1;
    for (size_t i = 0; i < needed.size(); ++i) {
      const Needed& a = needed[i];
      if (a.sharedTo != -1 || a.kept || a.host) continue;
      for (size_t j = 0; j < needed.size(); ++j) {
        if (i == j || needed[j].sharedTo != -1) continue;
        if (!std::any_of(a.letters.begin(), a.letters.end(),
                         [&](char32_t u) { return needed[j].letters.count(u) != 0; }))
          continue;
        int d = pixeldiff(a.bits.data(), needed[j].bits.data(), gb);
        if (d < bestDiff) bestDiff = d, bestFrom = int(i), bestTo = int(j), bestText = -1;
      }
      for (auto [u, p] : textPos) {
        if (!a.letters.count(u) || textGlyph[p].empty()) continue;
        int d = pixeldiff(a.bits.data(), textGlyph[p].data(), gb);
        if (d < bestDiff) bestDiff = d, bestFrom = int(i), bestTo = -1, bestText = p;
      }
    }
    if (bestFrom < 0) return false;
    Needed& a = needed[size_t(bestFrom)];
    std::string by;
    if (bestTo >= 0) {
      Needed& h = needed[size_t(bestTo)];
      const Use& hu = h.uses.front();
      by = std::string(formname(hu.form)) + " form of " + hex(kit.entries[hu.entry].letter) + " (" +
           hex(hu.code) + ")";
      a.sharedTo = bestTo;
      h.host = true;
    } else {
      by = "the glyph of " + hex(cs.code[bestText]) + " at " + pos(bestText);
      a.sharedTo = -2;
      for (const Use& x : a.uses) kit.entries[x.entry].forms[x.form] = uint8_t(bestText);
      for (const Use& x : a.uses) name(bestText, x.code);
    }
    for (const Use& x : a.uses) {
      report.push_back("shared: " + std::string(formname(x.form)) + " form of " +
                       hex(kit.entries[x.entry].letter) + " (" + hex(x.code) + ") drawn by " + by +
                       ", " + std::to_string(bestDiff) + " pixels differ");
    }
    ++kit.budget.shared;
    return true;
  };

  // Plan: look-alikes first, then characters of the set, then the closest remaining forms.
  const int alikeLimit = std::max(kAlikePixels, kAlikePixels * base.width * base.height / 128);
  while (standing() > int(freePos.size()) && shareone(alikeLimit)) {
  }
  for (const GiveUp& g : kGiveUps) {
    if (standing() <= int(freePos.size())) break;
    auto it = textPos.find(g.code);
    auto alike = textPos.find(g.lookalike);
    if (it == textPos.end() || alike == textPos.end()) continue;
    int p = it->second;
    report.push_back("given up: " + hex(g.code) + " at " + pos(p) + " drawn by '" +
                     char(g.lookalike) + "' at " + pos(alike->second));
    text[p] = false;
    textGlyph[p].clear();
    textPos.erase(it);
    freePos.push_back(p);
    name(alike->second, g.code);
    ++kit.budget.givenUp;
  }
  while (standing() > int(freePos.size()) && shareone(gb * 8)) {
  }

  // Positions: Persian letters first, then in letter order; what is left over stays out.
  std::vector<size_t> order;
  for (size_t i = 0; i < needed.size(); ++i)
    if (needed[i].sharedTo == -1 && needed[i].kept) order.push_back(i);
  for (size_t i = 0; i < needed.size(); ++i)
    if (needed[i].sharedTo == -1 && !needed[i].kept) order.push_back(i);
  size_t next = 0;
  for (size_t i : order) {
    Needed& n = needed[i];
    if (next >= freePos.size()) {
      for (const Use& x : n.uses) missingForms.push_back({x.entry, x.form, x.code});
      ++kit.budget.unplaced;
      continue;
    }
    n.position = freePos[next++];
    setglyph(n.position, n.bits);
  }
  for (Needed& n : needed) {
    int p = n.position;
    if (n.sharedTo >= 0) p = needed[size_t(n.sharedTo)].position;
    if (p < 0) continue;  // unplaced, or drawn by a text glyph
    for (const Use& x : n.uses) kit.entries[x.entry].forms[x.form] = uint8_t(p);
  }

  // Text glyphs and their names, then the forms' names.
  for (auto [u, p] : textPos) {
    setglyph(p, textGlyph[p]);
    name(p, u);
  }
  if (auto q = textPos.find('?'); q != textPos.end()) name(q->second, 0xFFFD);
  if (!textPos.count(0x06CC))
    if (auto y = textPos.find(0x064A); y != textPos.end()) name(y->second, 0x06CC);
  if (!textPos.count(0x06A9))
    if (auto k = textPos.find(0x0643); k != textPos.end()) name(k->second, 0x06A9);
  for (Needed& n : needed) {
    int p = n.position;
    if (n.sharedTo >= 0) p = needed[size_t(n.sharedTo)].position;
    if (p >= 0)
      for (const Use& x : n.uses) name(p, x.code);
  }
  // Forms drawn by a text glyph as they are.
  for (const Letter& l : kLetters) {
    auto it = std::find_if(kit.entries.begin(), kit.entries.end(),
                           [&](const GlyphEntry& e) { return e.letter == l.code; });
    if (it == kit.entries.end() || l.type == 'C') continue;
    const char32_t codes[4] = {l.isolated, l.initial, l.medial, l.final};
    for (int f = kIsolated; f <= kFinal; ++f)
      if (codes[f] && it->forms[f] && text[it->forms[f]] && !named.count(codes[f]) &&
          src.get(codes[f]) == textGlyph[it->forms[f]])
        name(it->forms[f], codes[f]);
  }

  // Forms the source fonts lack, rendered while positions are left; they never cost a
  // character of the set.
  for (auto m = missingForms.begin(); m != missingForms.end() && next < freePos.size();) {
    const int joins = m->form == kFinal ? 1 : m->form == kInitial ? 2 : m->form == kMedial ? 3 : 0;
    Rendition r;
    Bitmap b = src.get(m->code).empty()
                   ? rendered.form(kit.entries[m->entry].letter, m->code, joins, r)
                   : Bitmap{};
    if (b.empty()) {
      ++m;
      continue;
    }
    const int p = freePos[next++];
    r.position = p;
    kit.renditions.push_back(r);
    setglyph(p, b);
    kit.entries[m->entry].forms[m->form] = uint8_t(p);
    name(p, m->code);
    report.push_back("rendered: " + std::string(formname(m->form)) + " form of " +
                     hex(kit.entries[m->entry].letter) + " (" + hex(m->code) + ") at " + pos(p));
    m = missingForms.erase(m);
  }

  // Forms with no glyph, or no position: the nearest form the letter has, so that its
  // neighbours still join it.
  std::set<std::pair<size_t, int>> standIn;
  for (const Pending& m : missingForms) standIn.insert({m.entry, m.form});
  auto ownglyph = [&](size_t entry, int form) {
    return kit.entries[entry].forms[form] && !standIn.count({entry, form});
  };
  for (int form : {kIsolated, kFinal, kInitial, kMedial}) {
    for (const Pending& m : missingForms) {
      if (m.form != form) continue;
      GlyphEntry& e = kit.entries[m.entry];
      if (form == kIsolated) e.forms[form] = uint8_t(e.code);
      if (form == kFinal || form == kInitial) e.forms[form] = e.forms[kIsolated];
      if (form == kMedial)
        e.forms[form] = ownglyph(m.entry, kInitial) ? e.forms[kInitial] : e.forms[kFinal];
      name(e.forms[form], m.code);
    }
  }
  for (const Pending& m : missingForms) {
    const GlyphEntry& e = kit.entries[m.entry];
    bool noGlyph = src.get(m.code).empty();
    if (noGlyph) ++kit.budget.missing;
    report.push_back(std::string(noGlyph ? "missing: " : "unplaced: ") + formname(m.form) +
                     " form of " + hex(e.letter) + " (" + hex(m.code) +
                     "): " + (noGlyph ? "no glyph in the source font" : "no free position") +
                     ", drawn by " + pos(e.forms[m.form]));
  }

  // Positions nothing claimed show their byte's character, unnamed: text never puts it there.
  for (int p : freePos)
    if (std::all_of(font.bits.begin() + p * gb, font.bits.begin() + (p + 1) * gb,
                    [](uint8_t v) { return v == 0; }) &&
        cs.defined[p] && !control(cs.code[p]) && textGlyph[p].empty()) {
      bool used = false;
      for (const Needed& n : needed) used = used || n.position == p;
      if (!used) setglyph(p, src.get(cs.code[p]));
    }

  // Whatever else the source glyphs stand for, where the table does not name it yet.
  for (int p = 0; p < 256; ++p) {
    std::vector<char32_t> own = font.unicode[p];
    for (char32_t u : own) {
      const std::vector<char32_t>* names = nullptr;
      Bitmap b = src.get(u, &names);
      if (!names || b != Bitmap(font.bits.begin() + p * gb, font.bits.begin() + (p + 1) * gb))
        continue;
      for (char32_t v : *names)
        if (!control(v)) name(p, v);
    }
  }
  return 0;
}

}  // namespace kit
