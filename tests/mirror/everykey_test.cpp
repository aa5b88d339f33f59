// Every key a person presses at a shell, in every shipped layout, over the four-level
// keymap that console-setup gives the kernel for `us`: what reaches the user console. The
// keymap, the function keys' strings and what each layout gives come from keymodel.py,
// which reads ckbcomp's output and xkb-data, never Vizo's layouts or code.
// gtest's <sys/wait.h> before the kernel's headers, which define P_ALL and the like.
#include "fixture.h"
// clang-format off
#include <linux/kd.h>
#include <linux/keyboard.h>
// clang-format on

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace vizo;
using namespace vizo::core;

namespace {

struct KeyCase {
  std::string layout;
  int code, level;
  uint32_t typed, want;
};

struct Model {
  std::vector<std::tuple<int, int, uint16_t>> entries;  // table, code, KDGKBENT value
  std::vector<std::pair<int, std::string>> strings;     // function key strings
  std::vector<KeyCase> keys;
  std::vector<std::pair<std::string, std::string>> presses;  // name, string
};

std::string unhex(const std::string& hex) {
  std::string s;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    s.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return s;
}

const Model& model() {
  static const Model m = [] {
    Model out;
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
        KeyCase k;
        std::string typed, want;
        w >> k.layout >> k.code >> k.level >> typed >> want;
        k.typed = static_cast<uint32_t>(std::stoul(typed, nullptr, 16));
        k.want = static_cast<uint32_t>(std::stoul(want, nullptr, 16));
        out.keys.push_back(k);
      } else if (kind == "press") {
        std::string name, hex;
        w >> name >> hex;
        out.presses.emplace_back(name, unhex(hex));
      }
    }
    return out;
  }();
  return m;
}

std::string utf8(uint32_t cp) {
  unsigned char out[4];
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(encodechar(cp, 0, 1, out)));
}

// The modifiers held for a level, as the kernel's shift state gives them.
int shiftstate(int level) {
  return (level & 1 ? 1 << KG_SHIFT : 0) | (level & 2 ? 1 << KG_ALTGR : 0);
}

class EveryKeyTest : public MirrorTest {
 protected:
  void SetUp() override {
    MirrorTest::SetUp();
    ASSERT_FALSE(model().keys.empty()) << "no model in " VIZO_KEY_MODEL;
    for (const char* name : {"ir", "ara", "us"}) {
      std::ifstream in(std::string(VIZO_BUILT_LAYOUTS "/") + name + ".layout");
      std::stringstream s;
      s << in.rdbuf();
      sim.setData(std::string(kTestLayouts) + "/" + name + ".layout", s.str());
    }
    sim.clearKeymap();
    for (const auto& [level, code, value] : model().entries) sim.setKeymapEntry(level, code, value);
    for (int i = 0; i < 256; ++i) sim.setFuncString(i, "");
    for (const auto& [index, text] : model().strings) sim.setFuncString(index, text);
    attachuser(0, 0);
  }

  // What the keys reach the user console as.
  std::string typed(const std::string& keys, int shift = 0) {
    sim.setShiftState(shift);
    const size_t before = sim.injected(kUserVt).size();
    sim.typeKeys(kOwnVt, keys);
    handlekey(m(), 0);
    return sim.injected(kUserVt).substr(before);
  }
  void uselayout(const std::string& name) { setkeyboards(table, kUserVt, name.c_str(), "us"); }
};

TEST_F(EveryKeyTest, EveryLevelOfEveryLayoutTypesWhatXkbDataGives) {
  table.setunicode(kUserVt, 1);
  std::string layout;
  int checked = 0;
  for (const KeyCase& k : model().keys) {
    if (k.layout != layout) uselayout(layout = k.layout);
    EXPECT_EQ(typed(utf8(k.typed), shiftstate(k.level)), utf8(k.want))
        << k.layout << " key " << k.code << " level " << k.level << " (the kernel typed U+"
        << std::hex << k.typed << ")";
    ++checked;
  }
  EXPECT_GT(checked, 300);
}

// The editing and function keys reach the console as the kernel queued them, in every
// layout, set and typing mode; so do the controls (Backspace takes the right-to-left
// typing mode's cursor step, as a printable byte does).
TEST_F(EveryKeyTest, EditingAndFunctionKeysPassUnchanged) {
  const std::vector<std::pair<std::string, std::string>>& keys = model().presses;
  ASSERT_GE(keys.size(), 20u);
  std::vector<std::pair<std::string, std::string>> withControls = keys;
  for (const auto& control : {std::pair<std::string, std::string>{"Backspace", "\x7f"},
                              {"Tab", "\t"},
                              {"Enter", "\r"},
                              {"Escape", "\x1b"}})
    withControls.push_back(control);
  const std::pair<int, int> sets[] = {
      {kCharsetCp1256, 0}, {kCharsetIso88596, 0}, {kCharsetIsiri3342, 0}, {kCharsetCp1256, 1}};
  for (const char* layout : {"ir", "ara", "us"}) {
    uselayout(layout);
    for (auto [charset, unicode] : sets) {
      table.setbidi(kUserVt, 0, charset);
      table.setunicode(kUserVt, unicode);
      for (int rtl : {0, 1}) {
        m().keys.typing.rtlTyping = rtl;
        for (const auto& [name, text] : rtl ? keys : withControls)
          EXPECT_EQ(typed(text), text)
              << name << " in " << layout << ", set " << charset << (unicode ? " as UTF-8" : "")
              << (rtl ? ", RTL typing" : "");
      }
    }
  }
}

}  // namespace
