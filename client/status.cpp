// vizoctl status: the daemon's report as aligned text or as JSON.
#include <pwd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vizo/settings.h"
#include "vizo/utf8.h"
#include "vizoctl.h"

namespace vizo::client {

namespace {

// Turns the daemon's report into what vizoctl status prints: aligned text from table or one line
// of JSON from json, as formatstatus chooses. Both walk the name and value pairs in the daemon's
// order, so a name unknown here still appears. They share the lookups find, username and
// keymappair, and both fold a console's three keymap fields into one place. find returns a pointer
// into the report, or null for a missing name, so its result lives no longer than the report.
const std::string* find(const StatusFields& fields, const char* name) {
  for (const auto& [key, value] : fields)
    if (key == name) return &value;
  return nullptr;
}

std::string username(const std::string& uid) {
  char* end = nullptr;
  unsigned long n = std::strtoul(uid.c_str(), &end, 10);
  // strtoul stops at the first character that is no digit, so 12x is turned away by *end; an empty
  // string leaves *end at zero too and needs its own test.
  if (uid.empty() || *end != '\0') return "";
  passwd* pw = getpwuid(static_cast<uid_t>(n));
  return pw != nullptr ? pw->pw_name : "";
}

bool isnumber(const std::string& s) {
  // At most nine digits, so that std::stoul in numberornull cannot overflow and throw.
  return !s.empty() && s.size() < 10 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A name the daemon sent that this client does not know: shown as it is.
std::string label(const std::string& name) {
  std::string out = name;
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

std::string heading(const std::string& name) {
  std::string out = name;
  // The cast is needed because toupper is undefined for a negative char, which a byte above 127
  // can be.
  for (char& c : out)
    c = c == '_' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool iskeymapfield(const std::string& name) {
  return name == "keymap0" || name == "keymap1" || name == "active_keymap";
}

// A console's keymap pair, "" for a name the daemon did not send, and the one in force.
struct KeymapPair {
  std::string names[2];
  int active;
};

KeymapPair keymappair(const StatusFields& fields) {
  const std::string* a = find(fields, "keymap0");
  const std::string* b = find(fields, "keymap1");
  const std::string* active = find(fields, "active_keymap");
  // Only "1" selects the second keymap; a missing or other value counts as 0, which keeps the
  // index within names.
  return {{a != nullptr ? *a : "", b != nullptr ? *b : ""},
          active != nullptr && *active == "1" ? 1 : 0};
}

std::string keymaps(const StatusFields& fields) {
  KeymapPair pair = keymappair(fields);
  std::string* names = pair.names;
  if (names[0].empty() && names[1].empty()) return "-";
  for (int i = 0; i < 2; ++i)
    if (names[i].empty()) names[i] = "-";
  // Marked after the gaps are filled, so an empty active name still shows: us and ar with active 1
  // give "us [ar]", an empty first name with active 0 gives "[-] ar".
  names[pair.active] = "[" + names[pair.active] + "]";
  return names[0] + " " + names[1];
}

std::string table(const StatusReport& report) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& [name, value] : report.daemon) {
    if (name == "uid") {
      std::string user = username(value);
      lines.emplace_back("user", user.empty() ? "uid " + value : user + " (uid " + value + ")");
    } else if (name == "own_vt") {
      lines.emplace_back("own VT", value.empty() ? "not open yet" : value);
    } else if (name == "mirroring") {
      lines.emplace_back("mirroring", value.empty() ? "nothing" : "VT " + value);
    } else if (name == "default_keymap") {
      lines.emplace_back("default keymap", value.empty() ? "none" : value);
    } else {
      lines.emplace_back(label(name), value.empty() ? "-" : value);
    }
  }
  if (report.consoles.empty()) lines.emplace_back("consoles", "none registered");
  size_t width = 0;
  for (const auto& l : lines) width = std::max(width, l.first.size());
  std::string out;
  // Values start two blanks after the longest name: with default keymap (14) the longest, user
  // gets 14 + 2 - 4 = 12 blanks.
  for (const auto& [key, value] : lines)
    out += key + std::string(width + 2 - key.size(), ' ') + value + "\n";
  if (report.consoles.empty()) return out;

  // Columns: VT, then every setting in the order the daemon sends them, the keymap pair
  // as one column where its first name stands.
  std::vector<std::string> columns;
  // Collected over all consoles, since one may lack a setting that another has; its cell then
  // shows "-".
  for (const StatusConsole& c : report.consoles)
    for (const auto& field : c.settings) {
      std::string name = iskeymapfield(field.first) ? "keymaps" : field.first;
      if (std::find(columns.begin(), columns.end(), name) == columns.end()) columns.push_back(name);
    }
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> head = {"VT"};
  for (const std::string& c : columns) head.push_back(heading(c));
  // The heading is a row like the others, so the widths below allow for it as well.
  rows.push_back(head);
  for (const StatusConsole& c : report.consoles) {
    std::vector<std::string> row = {std::to_string(c.vt)};
    for (const std::string& name : columns) {
      if (name == "keymaps") {
        row.push_back(keymaps(c.settings));
        continue;
      }
      const std::string* v = find(c.settings, name.c_str());
      row.push_back(v == nullptr || v->empty() ? "-" : *v);
    }
    rows.push_back(row);
  }
  std::vector<size_t> widths(head.size(), 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  out += "\n";
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // The last cell is not padded, so lines carry no trailing blanks.
      if (i + 1 < row.size()) line += std::string(widths[i] + 2 - row[i].size(), ' ');
    }
    out += line + "\n";
  }
  return out;
}

using Json = nlohmann::ordered_json;  // the keys in the daemon's order

// Keymap names are bytes: valid UTF-8 goes as it is, any other byte as its Latin-1
// character, so that the JSON is valid whatever a name holds.
Json text(const std::string& s) {
  return utf8::latin1fallback(s);
}

Json numberornull(const std::string& v) {
  return isnumber(v) ? Json(std::stoul(v)) : Json(nullptr);
}

Json stringornull(const std::string& v) {
  return v.empty() ? Json(nullptr) : text(v);
}

// A setting's value: true or false for an on/off setting vizoctl knows, else its word.
Json settingjson(const std::string& name, const std::string& value) {
  const SettingRow* row = findsetting(name.c_str());
  // A setting vizoctl does not know stays a string, even when its value is "on".
  if (row != nullptr && onoffsetting(*row)) return value == "on";
  return text(value);
}

std::string json(const StatusReport& report) {
  Json out = Json::object();
  const std::string* uid = find(report.daemon, "uid");
  out["user"] = stringornull(uid != nullptr ? username(*uid) : "");
  for (const auto& [name, value] : report.daemon) {
    if (name == "uid" || name == "own_vt" || name == "mirroring")
      out[name] = numberornull(value);
    else
      out[name] = stringornull(value);
  }
  // Set before the loop so that a report without consoles still gives an empty array instead of no
  // key.
  out["consoles"] = Json::array();
  for (const StatusConsole& c : report.consoles) {
    Json console = {{"vt", c.vt}};
    for (const auto& [name, value] : c.settings) {
      if (!iskeymapfield(name)) {
        console[name] = settingjson(name, value);
      } else if (!console.contains("keymaps")) {
        const KeymapPair pair = keymappair(c.settings);
        console["keymaps"] = {text(pair.names[0]), text(pair.names[1])};
        console["active_keymap"] = pair.active;
      }
    }
    out["consoles"].push_back(std::move(console));
  }
  // dump throws on a string that is not valid UTF-8, so values from the daemon must pass through
  // text first. Without an indent argument it writes a single line.
  return out.dump() + "\n";
}

}  // namespace

std::string formatstatus(const StatusReport& report, bool asJson) {
  return asJson ? json(report) : table(report);
}

}  // namespace vizo::client
