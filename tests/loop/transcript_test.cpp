// Golden call transcripts: what the daemon asks of the console, in order and with the id
// each call runs under, and what it prints, for an attach, a detach, a stop and a font
// transfer. The transcripts are checked in (transcripts/NAME.txt); a change shows as a diff
// of readable lines. Regenerate them only for an intended change:
//   VIZO_REGENERATE_TRANSCRIPTS=1 build/tests/loop/loop_tests --gtest_filter='Transcript*'
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "fixture.h"
#include "transcript.h"
#include "vizo/mirror.h"

using namespace vizo;
using namespace vizo::mirror;

namespace {

class Transcript : public SpineTest {
 protected:
  // Runs action at the n-th sleep or tick (the key wait of one tick) from the start; a run
  // that never ends is stopped after many waits.
  void at(const std::string& kind, int n, std::function<void()> action) {
    actions.push_back({kind, n, std::move(action)});
    sim.setHook([this](SimConsole&, const SimCall& c) {
      const std::string seenKind = c.name == "sleep"       ? "sleep"
                                   : c.arg == kKeyWaitUsec ? "tick"
                                                           : "";
      if (seenKind.empty()) return;
      const int seen = seenKind == "sleep" ? ++sleeps : ++ticks;
      for (const Action& a : actions)
        if (a.kind == seenKind && a.n == seen) a.action();
      if (sleeps + ticks > 10000) table.requeststop();
    });
  }

  // The record of run as text, with what it printed after it.
  std::string record(const std::function<void()>& run) {
    sim.clearCalls();
    Capture cap;
    run();
    const std::string out = cap.out();
    const std::string err = cap.err();
    std::string text = transcript::text(sim.calls());
    std::istringstream outLines(out), errLines(err);
    for (std::string l; std::getline(outLines, l);)
      text += "stdout: " + transcript::escaped(l) + "\n";
    for (std::string l; std::getline(errLines, l);)
      text += "stderr: " + transcript::escaped(l) + "\n";
    return text;
  }

  // Compares with the checked-in transcript, or writes it when asked to.
  void check(const std::string& name, const std::string& text) {
    const std::string path = std::string(VIZO_TRANSCRIPTS) + "/" + name + ".txt";
    if (std::getenv("VIZO_REGENERATE_TRANSCRIPTS") != nullptr) {
      std::ofstream(path) << text;
      return;
    }
    std::ifstream in(path);
    ASSERT_TRUE(in) << path << " missing";
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << name << ": the record differs from " << path
                                  << " (regenerate only for an intended change)";
  }

  // A registered user console 2 with its keymaps, a default keymap and a screen.
  void register2() {
    table.setdefaultkeymap("us");
    table.add(2);
    setkeyboards(table, 2, "ir", "fa");
    sim.writeScreen(2, {"hello"}, 5, 0);
  }

  struct Action {
    std::string kind;
    int n;
    std::function<void()> action;
  };
  std::vector<Action> actions;
  int sleeps = 0;
  int ticks = 0;
};

// Waiting, with nothing registered shown, and a stop: nothing is switched.
TEST_F(Transcript, Stop) {
  table.setdefaultkeymap("us");
  at("sleep", 2, [&] { table.requeststop(); });
  check("stop", record([&] { mirrorloop(table, 8); }));
}

// The user switches to a registered console: attach, two ticks, and a stop while attached,
// which switches back to it.
TEST_F(Transcript, Attach) {
  register2();
  at("sleep", 1, [this] { sim.display(2); });
  at("tick", 2, [&] { table.requeststop(); });
  check("attach", record([&] { mirrorloop(table, 8); }));
}

// The user leaves the mirrored console for an unregistered one: detach, then waiting again.
TEST_F(Transcript, Detach) {
  register2();
  at("sleep", 1, [this] { sim.display(2); });
  at("tick", 1, [this] { sim.display(1); });
  at("sleep", 3, [&] { table.requeststop(); });
  check("detach", record([&] { mirrorloop(table, 8); }));
}

// The font and maps of the user console copied to the own VT, which is shown in between.
TEST_F(Transcript, FontTransfer) {
  sim.allocate(8);
  sim.display(2);
  std::vector<uint8_t> font(256 * 32);
  for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<uint8_t>(i * 7);
  sim.setFont(2, 256, 16, 8, font);
  sim.setUnimap(2, {{0x0627, 0xC7}, {0x0628, 0xC8}});
  const int userTty = openraised("/dev/tty2");
  const int ownTty = openraised("/dev/tty8", O_RDWR | O_NONBLOCK);
  Mirror mirror(table, 8);
  check("font-transfer", record([&] { transferfont(*mirror.fonts, userTty, ownTty, 8); }));
}

}  // namespace
