// vizoctl status: the daemon's report as aligned text or as JSON.
#include <pwd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "vizoctl.h"

namespace vizo::client {

namespace {

// A null result means the daemon did not send the field, while a pointer to an empty string means
// it sent it empty. The first of duplicate names wins, and the pointer is good only while fields
// stands unchanged.
const std::string* find(const StatusFields& fields, const char* name) {
  for (const auto& [key, value] : fields)
    if (key == name) return &value;
  return nullptr;
}

// Gives "" for an empty or non-numeric uid and for one without an account, so callers need only
// one test for "no name".
std::string username(const std::string& uid) {
  char* end = nullptr;
  unsigned long n = std::strtoul(uid.c_str(), &end, 10);
  if (uid.empty() || *end != '\0') return "";
  passwd* pw = getpwuid(static_cast<uid_t>(n));
  return pw != nullptr ? pw->pw_name : "";
}

// At most nine digits pass, so the largest value is 999999999 and std::stoul in numberornull
// cannot throw for range.
bool isnumber(const std::string& s) {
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
  // The cast to unsigned char matters because std::toupper is undefined for a negative char, which
  // a byte from 0x80 up may be.
  for (char& c : out)
    c = c == '_' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool iskeymapfield(const std::string& name) {
  return name == "keymap0" || name == "keymap1" || name == "active_keymap";
}

// The active name stands in brackets: "us" and "" with active_keymap "1" give "us [-]". Without
// either name the cell is a single "-".
std::string keymaps(const StatusFields& fields) {
  const std::string* a = find(fields, "keymap0");
  const std::string* b = find(fields, "keymap1");
  const std::string* active = find(fields, "active_keymap");
  std::string names[2] = {a != nullptr ? *a : "", b != nullptr ? *b : ""};
  if (names[0].empty() && names[1].empty()) return "-";
  // Anything but "1", a missing field included, marks the first keymap.
  int on = active != nullptr && *active == "1" ? 1 : 0;
  for (std::string& n : names)
    if (n.empty()) n = "-";
  names[on] = "[" + names[on] + "]";
  return names[0] + " " + names[1];
}

std::string text(const StatusReport& report) {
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
  // Added before the width is measured, so that this line is aligned with the others.
  if (report.consoles.empty()) lines.emplace_back("consoles", "none registered");
  size_t width = 0;
  for (const auto& l : lines) width = std::max(width, l.first.size());
  std::string out;
  // width is the longest key, so the subtraction cannot wrap below zero. With a longest key of 14
  // bytes, "user" gets 12 blanks and its value starts at column 16, counting from 0.
  for (const auto& [key, value] : lines)
    out += key + std::string(width + 2 - key.size(), ' ') + value + "\n";
  if (report.consoles.empty()) return out;

  // Columns: VT, then every setting in the order the daemon sends them, the keymap pair
  // as one column where its first name stands.
  std::vector<std::string> columns;
  // Consoles may send different settings: the columns are the union of them all, in order of first
  // appearance, and a console without one shows "-" there.
  for (const StatusConsole& c : report.consoles)
    for (const auto& field : c.settings) {
      std::string name = iskeymapfield(field.first) ? "keymaps" : field.first;
      if (std::find(columns.begin(), columns.end(), name) == columns.end()) columns.push_back(name);
    }
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> head = {"VT"};
  for (const std::string& c : columns) head.push_back(heading(c));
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
  // Every row, the heading included, has one cell for VT and one for each column, so i stays
  // within widths.
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  out += "\n";
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // The last cell is not padded, which keeps blanks off the line ends.
      if (i + 1 < row.size()) line += std::string(widths[i] + 2 - row[i].size(), ' ');
    }
    out += line + "\n";
  }
  return out;
}

std::string quote(const std::string& s) {
  std::string out = "\"";
  // Taken as unsigned char, bytes from 0x80 up compare as 128 to 255; a signed char would be
  // negative and fall into the control character branch.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c >= 0x80) {
      // Keymap names are bytes; JSON is UTF-8, so each byte stands for its Latin-1 character.
      out += static_cast<char>(0xC0 | (c >> 6));
      // For example 0xE9 becomes 0xC3 0xA9: its top two bits go into the first byte, its low six
      // into the second.
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string numberornull(const std::string& v) {
  // The round trip through a number drops leading zeros, which JSON does not allow: "007" becomes
  // 7.
  return isnumber(v) ? std::to_string(std::stoul(v)) : "null";
}

std::string stringornull(const std::string& v) {
  return v.empty() ? "null" : quote(v);
}

std::string json(const StatusReport& report) {
  std::string out = "{";
  const std::string* uid = find(report.daemon, "uid");
  std::string user = uid != nullptr ? username(*uid) : "";
  // Written first and unconditionally, so that each later member can begin with a comma.
  out += "\"user\": " + stringornull(user);
  for (const auto& [name, value] : report.daemon) {
    out += ", " + quote(name) + ": ";
    if (name == "uid" || name == "own_vt" || name == "mirroring")
      out += numberornull(value);
    else
      out += stringornull(value);
  }
  out += ", \"consoles\": [";
  for (size_t i = 0; i < report.consoles.size(); ++i) {
    const StatusConsole& c = report.consoles[i];
    out += i == 0 ? "" : ", ";
    out += "{\"vt\": " + std::to_string(c.vt);
    // Starts afresh for each console. The first keymap field met writes both names and the active
    // index, and the others are skipped, so no JSON key is written twice.
    bool keymapsDone = false;
    for (const auto& [name, value] : c.settings) {
      if (iskeymapfield(name)) {
        if (keymapsDone) continue;
        keymapsDone = true;
        const std::string* a = find(c.settings, "keymap0");
        const std::string* b = find(c.settings, "keymap1");
        const std::string* active = find(c.settings, "active_keymap");
        // A missing name becomes "", so the array has two elements whichever fields came.
        out += ", \"keymaps\": [" + quote(a != nullptr ? *a : "") + ", " +
               quote(b != nullptr ? *b : "") +
               "], \"active_keymap\": " + (active != nullptr && *active == "1" ? "1" : "0");
        continue;
      }
      out += ", " + quote(name) + ": ";
      // These settings become JSON booleans, and any value other than "on" counts as false.
      if (name == "bidi" || name == "glyphs" || name == "segments")
        out += value == "on" ? "true" : "false";
      else
        out += quote(value);
    }
    out += "}";
  }
  return out + "]}\n";
}

}  // namespace

std::string formatstatus(const StatusReport& report, bool asJson) {
  return asJson ? json(report) : text(report);
}

}  // namespace vizo::client
