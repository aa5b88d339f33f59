// A UTF-8 console's font for one right-to-left language: the base font's other scripts and
// the language's letters, digits and signs rendered from the reference face.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cells.h"
#include "kit.h"

namespace kit {

namespace {

bool rtlscript(char32_t u) {
  return (u >= 0x0590 && u <= 0x08FF) || (u >= 0xFB1D && u <= 0xFDFF) ||
         (u >= 0xFE70 && u <= 0xFEFF);
}

const char* const kFormNames[] = {"isolated", "final", "initial", "medial"};

// The forms the mirror draws when a form is missing, nearest first: a letter's teeth and
// bowls are the same in its initial and medial forms, its tail in the final and isolated
// ones; the isolated form is the letter itself.
const std::vector<int>& nearest(int joins) {
  static const std::vector<int> chains[4] = {
      {0},
      {kJoinsRight, 0},
      {kJoinsLeft, kJoinsLeft | kJoinsRight, 0},
      {kJoinsLeft | kJoinsRight, kJoinsLeft, kJoinsRight, 0}};
  return chains[joins & 3];
}

// One glyph to place: what it draws and the names it takes.
struct Item {
  char32_t letter;  // the character (a letter, digit, sign or mark)
  int joins;        // its form, for letters
  enum Kind { kLetter, kDigit, kSign, kNumberSign, kMark, kKashida } kind;
};

}  // namespace

int buildlanguagekit(const Font& base, const Typeface& face, const Ucd& ucd, const Language& lang,
                     UnicodeKit& kit, std::string& err) {
  if (base.count <= 0 || !face.isopen()) {
    err = "no base font or no reference face";
    return -1;
  }
  kit = UnicodeKit{};
  Font& font = kit.font;
  font = base;
  const int gb = font.glyphBytes();
  std::vector<std::string>& report = kit.report;
  report.push_back("language: " + lang.code + " (" + lang.name + "), glyphs from " + face.path());

  // The base's right-to-left glyphs go: their positions take the language's.
  std::vector<int> freePos;
  for (int g = 0; g < font.count; ++g) {
    auto& names = font.unicode[size_t(g)];
    names.erase(std::remove_if(names.begin(), names.end(), rtlscript), names.end());
    if (names.empty()) {
      freePos.push_back(g);
      std::fill_n(font.bits.begin() + g * gb, gb, 0);
    }
  }

  const CellStyle letters = letterstyle(face, font.width, font.height, nullptr);
  DigitChoice digits;
  digits.style = letters;
  if (!lang.digits.empty()) {
    digits = choosedigits(face, base, lang.code);
    report.push_back("digits: " + describe(digits));
  }

  // What goes in, by priority: the language's letters as they stand alone, its digits and
  // signs, its letters' other forms (final, initial, medial), its marks; then the letters of
  // the other languages of its script, as room allows.
  std::vector<Item> items;
  auto addletters = [&](const std::vector<char32_t>& ls, bool others) {
    for (char32_t l : ls) items.push_back({l, 0, Item::kLetter});
    if (!others) {
      for (char32_t d : lang.digits) items.push_back({d, 0, Item::kDigit});
      for (char32_t s : lang.signs)
        items.push_back({s, 0,
                         s == 0x0640                  ? Item::kKashida
                         : s >= 0x066A && s <= 0x066C ? Item::kNumberSign
                                                      : Item::kSign});
    }
    for (int joins : {kJoinsRight, kJoinsLeft, kJoinsLeft | kJoinsRight})
      for (char32_t l : ls) {
        const std::vector<int> f = ucd.formsof(l);
        if (std::find(f.begin(), f.end(), joins) != f.end())
          items.push_back({l, joins, Item::kLetter});
      }
    if (!others)
      for (char32_t m : lang.marks) items.push_back({m, 0, Item::kMark});
  };
  const std::vector<char32_t> ownLetters = ownletters(lang);
  addletters(ownLetters, false);
  const size_t own = items.size();
  // The neighbours' alphabets before what their keyboards add.
  std::vector<char32_t> others;
  for (auto part : {&Language::letters, &Language::keyed})
    for (const Language& l : languages())
      if (l.hebrew == lang.hebrew && &l != &lang)
        for (char32_t c : l.*part)
          if (std::find(ownLetters.begin(), ownLetters.end(), c) == ownLetters.end() &&
              std::find(others.begin(), others.end(), c) == others.end())
            others.push_back(c);
  addletters(others, true);

  // The names of a glyph: a form's presentation code point where Unicode has one, else its
  // private one; the letter itself for its isolated form.
  auto namesof = [&](const Item& it) {
    std::vector<char32_t> n;
    if (it.kind != Item::kLetter || it.joins == 0) n.push_back(it.letter);
    auto p = ucd.forms.find({it.letter, it.joins});
    if (it.kind == Item::kLetter && p != ucd.forms.end())
      n.push_back(p->second);
    else if (it.kind == Item::kLetter && it.joins != 0 && it.letter >= kFirstFormLetter &&
             it.letter <= kLastFormLetter)
      n.push_back(privateform(it.letter, it.joins));
    return n;
  };
  auto render = [&](const Item& it, Rendition& r) -> Bitmap {
    r = Rendition{it.letter, -1, {}, {}};
    const int joins = it.kind == Item::kKashida ? 3 : it.joins;
    if (!face.shape(it.letter, joins, lang.code, r.shape)) return {};
    switch (it.kind) {
      case Item::kLetter:
      case Item::kKashida:
        return drawletter(face, r.shape, lang.hebrew ? 0 : joins, letters, &r.placement);
      case Item::kDigit:
      case Item::kNumberSign:
        return drawsign(face, r.shape, digits.style, &r.placement);
      default:
        return drawsign(face, r.shape, letters, &r.placement);
    }
  };

  std::map<Bitmap, int> placed;  // a rendered bitmap -> its position
  std::set<std::pair<char32_t, int>> held;
  size_t next = 0;
  int ownForms = 0, ownHeld = 0, othersHeld = 0;
  std::vector<std::string> leftOut;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    const bool mine = i < own;
    if (it.kind == Item::kLetter && mine) ++ownForms;
    Rendition r;
    const Bitmap b = render(it, r);
    if (b.empty()) {
      report.push_back("missing: " + hex(it.letter) + ": the reference face has no glyph for it");
      continue;
    }
    int g = -1;
    if (auto p = placed.find(b); p != placed.end()) {
      g = p->second;
    } else if (next < freePos.size()) {
      g = freePos[next++];
      std::copy(b.begin(), b.end(), font.bits.begin() + g * gb);
      placed.emplace(b, g);
      const std::vector<char32_t> n = namesof(it);
      r.code = n.front();
      r.position = g;
      kit.renditions.push_back(r);
    }
    if (g < 0) {
      if (it.kind == Item::kLetter && mine) {
        const std::vector<int>& chain = nearest(it.joins);
        int instead = 0;
        for (int f : chain)
          if (held.count({it.letter, f})) {
            instead = f;
            break;
          }
        leftOut.push_back("left out: " + std::string(kFormNames[it.joins]) + " form of " +
                          hex(it.letter) + ", drawn as its " + kFormNames[instead] + " form");
      } else if (mine) {
        leftOut.push_back("left out: " + hex(it.letter) + ", no position left");
      }
      continue;
    }
    for (char32_t u : namesof(it))
      if (font.find(u) < 0) font.unicode[size_t(g)].push_back(u);
    held.insert({it.letter, it.joins});
    if (it.kind == Item::kLetter) (mine ? ownHeld : othersHeld)++;
  }
  int othersForms = 0;
  for (size_t i = own; i < items.size(); ++i) othersForms += items[i].kind == Item::kLetter;
  char line[200];
  std::snprintf(line, sizeof line, "forms: %d of %d (letters %zu)", ownHeld, ownForms,
                ownLetters.size());
  report.push_back(line);
  std::snprintf(line, sizeof line, "drawn as a neighbour: %d", ownForms - ownHeld);
  report.push_back(line);
  std::snprintf(line, sizeof line, "other languages' letters: %d of %d forms", othersHeld,
                othersForms);
  report.push_back(line);
  std::snprintf(line, sizeof line, "positions: %zu free, %zu used", freePos.size(), next);
  report.push_back(line);
  report.insert(report.end(), leftOut.begin(), leftOut.end());
  return 0;
}

}  // namespace kit
