// A mirror whose own VT gives key codes: the machine's xkb-data, a guardian's state in the
// context, and the kernel's keymap and function keys' strings that console-setup gives `us`
// (from keymodel.py, which reads ckbcomp's output and xkb-data, never Vizo's code).
#pragma once

// gtest's <sys/wait.h> before the kernel's headers, which define P_ALL and the like.
#include "fixture.h"
// clang-format off
#include <linux/input-event-codes.h>
#include <linux/kd.h>
#include <linux/keyboard.h>
// clang-format on

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "vizo/utf8.h"

struct ModelKey {
  std::string layout;
  int code;
  std::string held;  // the modifiers' qemu names joined by '+', "-" for none
  uint32_t want;
};

struct ModelPress {
  std::string name;
  int code;
  std::string text;
};

struct KeyModel {
  std::vector<std::tuple<int, int, uint16_t>> entries;  // table, code, KDGKBENT value
  std::vector<std::pair<int, std::string>> strings;     // function key strings
  std::vector<ModelKey> keys;
  std::vector<ModelPress> presses;
};

inline std::string unhex(const std::string& hex) {
  std::string s;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    s.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return s;
}

inline const KeyModel& keymodel() {
  static const KeyModel m = [] {
    KeyModel out;
    std::ifstream in(VIZO_KEY_MODEL);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream w(line);
      std::string kind;
      w >> kind;
      if (kind == "entry") {
        int table, code;
        std::string value;
        w >> table >> code >> value;
        out.entries.emplace_back(table, code,
                                 static_cast<uint16_t>(std::stoul(value, nullptr, 16)));
      } else if (kind == "string") {
        int index;
        std::string hex;
        w >> index >> hex;
        out.strings.emplace_back(index, unhex(hex));
      } else if (kind == "key") {
        ModelKey k;
        std::string want;
        w >> k.layout >> k.code >> k.held >> want;
        k.want = static_cast<uint32_t>(std::stoul(want, nullptr, 16));
        out.keys.push_back(k);
      } else if (kind == "press") {
        ModelPress p;
        std::string hex;
        w >> p.name >> p.code >> hex;
        p.text = unhex(hex);
        out.presses.push_back(p);
      }
    }
    return out;
  }();
  return m;
}

inline std::string hostfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bytes the own VT's raw mode gives for a key going down (or up).
inline std::string keybytes(int code, bool up) {
  const char release = up ? '\x80' : '\0';
  if (code < 128) return std::string(1, static_cast<char>(code | release));
  return std::string{release, static_cast<char>(code >> 7 | 0x80),
                     static_cast<char>((code & 0x7f) | 0x80)};
}

class RawKeysTest : public MirrorTest {
 protected:
  GuardState guard;

  void SetUp() override {
    MirrorTest::SetUp();
    ASSERT_FALSE(keymodel().keys.empty()) << "no model in " VIZO_KEY_MODEL;
    setxkbdir(VIZO_XKBDIR);
    const std::string list = std::string(VIZO_XKBDIR) + "/rules/evdev.lst";
    sim.setData(list, hostfile(list));
    ownContext.context.guard = &guard;
    sim.clearKeymap();
    for (const auto& [map, code, value] : keymodel().entries) sim.setKeymapEntry(map, code, value);
    for (int i = 0; i < 256; ++i) sim.setFuncString(i, "");
    for (const auto& [index, text] : keymodel().strings) sim.setFuncString(index, text);
    attachuser(0, 0);
    table.setunicode(kUserVt, 1);
  }

  void TearDown() override {
    ownContext.context.guard = nullptr;
    MirrorTest::TearDown();
  }

  // The console's pair, the first in force, taken up as an attach does.
  void uselayouts(const std::string& first, const std::string& second = "us") {
    setkeyboards(table, kUserVt, first.c_str(), second.c_str());
    keyboardattach(m().keys, m().ownTty);
  }

  // The keys as the own VT gives them: held goes down in its order, then key down and up,
  // then held comes up in the other order.
  static std::string chord(int key, const std::vector<int>& held = {}) {
    std::string bytes;
    for (int h : held) bytes += keybytes(h, false);
    bytes += keybytes(key, false) + keybytes(key, true);
    for (auto h = held.rbegin(); h != held.rend(); ++h) bytes += keybytes(*h, true);
    return bytes;
  }
  // The chord pressed: what reached the user console meanwhile.
  std::string press(int key, const std::vector<int>& held = {}) { return typed(chord(key, held)); }
  std::string typed(const std::string& bytes) {
    const size_t before = sim.injected(kUserVt).size();
    sim.typeKeys(kOwnVt, bytes);
    handlekey(m(), 0);
    return sim.injected(kUserVt).substr(before);
  }
};

// The keys a model's level takes, by their qemu names: Shift (the left one), the right Alt.
inline std::vector<int> heldkeys(const std::string& held) {
  std::vector<int> out;
  if (held.find("shift") != std::string::npos) out.push_back(KEY_LEFTSHIFT);
  if (held.find("alt_r") != std::string::npos) out.push_back(KEY_RIGHTALT);
  return out;
}
