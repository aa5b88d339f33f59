// Unicode's joining types and presentation forms, read from Debian's unicode-data.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit.h"
#include "render.h"

namespace kit {

namespace {

// The fields of each data line of a UCD file, split at ';' and trimmed, comments cut.
template <typename F>
int eachline(const std::string& path, F f, std::string& err) {
  std::ifstream in(path);
  if (!in) {
    err = "cannot read " + path + " (install unicode-data)";
    return -1;
  }
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    // An empty field between two semicolons is kept as an empty string, so the callers can count
    // on field numbers; an empty one after the last semicolon is not produced.
    while (std::getline(ss, field, ';')) {
      const size_t a = field.find_first_not_of(" \t"), b = field.find_last_not_of(" \t");
      fields.push_back(a == std::string::npos ? "" : field.substr(a, b - a + 1));
    }
    if (fields.size() >= 2 && !fields[0].empty()) f(fields);
  }
  return 0;
}

}  // namespace

// The forms come as kJoins* bits in ascending order, isolated first. A letter missing from the
// table counts as 'U', and a type other than D, R or L gets the isolated form alone.
std::vector<int> Ucd::formsof(char32_t letter) const {
  auto it = joining.find(letter);
  const char t = it == joining.end() ? 'U' : it->second;
  if (t == 'D') return {0, kJoinsRight, kJoinsLeft, kJoinsRight | kJoinsLeft};
  if (t == 'R') return {0, kJoinsRight};
  if (t == 'L') return {0, kJoinsLeft};
  return {0};
}

int loaducd(const char* dir, Ucd& ucd, std::string& err) {
  // Cleared before reading, so nothing from an earlier load survives; if the second file cannot be
  // read, the joining types from the first remain in ucd beside the error.
  ucd = Ucd{};
  const std::string root(dir);
  if (eachline(
          root + "/ArabicShaping.txt",
          [&](const std::vector<std::string>& f) {
            // Field 0 is the code in hex and field 2 the joining type: "0628; BEH; D; BEH" stores
            // 'D' under 0x0628.
            if (f.size() >= 3 && !f[2].empty())
              ucd.joining[char32_t(std::stoul(f[0], nullptr, 16))] = f[2][0];
          },
          err) != 0)
    return -1;
  // Tags are compared whole, so other decompositions, such as <compat>, add no form.
  static const std::pair<const char*, int> kTags[] = {{"<isolated>", 0},
                                                      {"<final>", kJoinsRight},
                                                      {"<initial>", kJoinsLeft},
                                                      {"<medial>", kJoinsRight | kJoinsLeft}};
  return eachline(
      root + "/UnicodeData.txt",
      [&](const std::vector<std::string>& f) {
        if (f.size() < 6) return;
        std::stringstream d(f[5]);
        std::string tag, base, more;
        // Field 5 is the decomposition. For FE91 it is "<initial> 0628", which files 0xFE91 under
        // 0x0628 with kJoinsLeft; a second letter after the base makes the last read succeed, and
        // the line is passed over.
        if (!(d >> tag >> base) || (d >> more)) return;  // one letter, not a ligature
        for (const auto& [name, joins] : kTags)
          if (tag == name)
            ucd.forms.emplace(std::make_pair(char32_t(std::stoul(base, nullptr, 16)), joins),
                              char32_t(std::stoul(f[0], nullptr, 16)));
      },
      err);
}

}  // namespace kit
