// The reordering and paragraph hot keys, and the label every hot key leaves on the mirror for a
// second: what it says, where it goes, when it goes away, and that it never reaches the user
// console.
#include <sys/ioctl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "vizo/transform.h"

using namespace vizo;
using namespace vizo::transform;

namespace {

constexpr uint8_t kLabelAttr = 0x70;  // black on light grey, on a 256-glyph font

class HotKeyTest : public MirrorTest {
 protected:
  void SetUp() override {
    MirrorTest::SetUp();
    attachfont();
  }

  // The user console's font and maps on the own VT, as an attach leaves them.
  void attachfont() {
    transferfont(*m().fonts, m().user.tty(), m().ownTty, kOwnVt);
    buildownfont(*m().fonts, m().ownTty);
    sim.clearCalls();
  }

  void press(int key) {
    sim.typeKeys(kOwnVt, bytes({key}));
    handlekey(m(), 0);
  }

  void refresh() { refreshscreen(m()); }

  // The label on row 0 of the own VT: its first column and its text, blanks included;
  // {-1, ""} when no cell carries its attribute.
  std::pair<int, std::string> label() const {
    const std::vector<uint8_t> cells = sim.screenCells(kOwnVt, 0);
    int first = -1;
    std::string text;
    for (size_t i = 0; i + 1 < cells.size(); i += 2) {
      if (cells[i + 1] != kLabelAttr) continue;
      if (first < 0) first = static_cast<int>(i / 2);
      text.push_back(static_cast<char>(cells[i]));
    }
    return {first, text};
  }

  int bidiofuser() const { return table.record(table.index(kUserVt)).bidi; }
};

TEST_F(HotKeyTest, BidiKeyTogglesLiveAndRecordAndKeepsTheCharset) {
  attachuser(1, 0, kCharsetCp1256);
  struct Step {
    int before;
    int after;
  };
  for (Step s : {Step{1, 0}, Step{0, 1}, Step{5, 0}}) {
    table.setbidi(-1, s.before, kCharsetCp1256);
    m().refreshNow = 0;
    m().cursorTracking = 0;
    press(kKeyBidi);
    EXPECT_EQ(table.snapshot().bidi, s.after) << s.before;
    EXPECT_EQ(bidiofuser(), s.after) << s.before;
    EXPECT_EQ(table.snapshot().charset, kCharsetCp1256);
    EXPECT_EQ(table.record(table.index(kUserVt)).charset, kCharsetCp1256);
    EXPECT_EQ(m().refreshNow, 1);
    EXPECT_EQ(m().cursorTracking, 1);
  }
  EXPECT_EQ(sim.injected(kUserVt), "");
  EXPECT_EQ(sim.count("ioctl", TIOCSTI), 0);
}

TEST_F(HotKeyTest, BidiKeyOnAnUnregisteredConsoleChangesNothingAndShowsNoLabel) {
  table.setlive(linesettings(1, 1));
  press(kKeyBidi);
  EXPECT_EQ(table.snapshot().bidi, 1);
  refresh();
  EXPECT_EQ(label().first, -1);
  EXPECT_EQ(sim.injected(kUserVt), "");
}

// A Persian line, reordered; the key turns the reordering off for the next refresh and on
// again, and nothing of it reaches the user console.
TEST_F(HotKeyTest, BidiKeyTakesEffectAtTheNextRefreshAndReachesNothing) {
  ASSERT_EQ(initcharsets(), 0);
  attachuser(1, 0, kCharsetCp1256);
  sim.writeScreen(kUserVt, {"\xC7\xC8\xCA \xD3\xE1\xC7\xE3", "$ ls"}, 4, 1);
  const SimVt userBefore = sim.vtState(kUserVt);
  refresh();
  const std::vector<uint8_t> reordered = sim.screenCells(kOwnVt, 0);
  ASSERT_NE(reordered, sim.screenCells(kUserVt, 0));

  press(kKeyBidi);
  sim.advanceClock(kLabelUsec);
  refresh();
  EXPECT_EQ(sim.screenCells(kOwnVt, 0), sim.screenCells(kUserVt, 0));  // logical order, as stored

  press(kKeyBidi);
  sim.advanceClock(kLabelUsec);
  refresh();
  EXPECT_EQ(sim.screenCells(kOwnVt, 0), reordered);

  const SimVt userAfter = sim.vtState(kUserVt);
  EXPECT_EQ(userAfter.screen, userBefore.screen);
  EXPECT_EQ(userAfter.injected, "");
  EXPECT_EQ(userAfter.output, "");
}

// The paragraph key steps auto, ltr, rtl and round again, each from the next refresh: a
// Persian line and a prompt in the natural view, each at its own side, then both at the
// left, then both at the right, then each at its own side again.
TEST_F(HotKeyTest, ParagraphKeyLaysEveryLineOutOneWayFromTheNextRefresh) {
  ASSERT_EQ(initcharsets(), 0);
  attachuser(1, 0, kCharsetCp1256);
  const std::string salam = "\xD3\xE1\xC7\xE3";  // salam, stored first letter first
  const std::string shown = "\xE3\xC7\xE1\xD3";  // read from the right
  const std::string pad(76, ' ');
  sim.writeScreen(kUserVt, {salam, "$ ls"}, 4, 1);
  const SimVt userBefore = sim.vtState(kUserVt);
  const struct {
    const char* label;
    std::string persian, prompt;
  } steps[] = {
      {nullptr, pad + shown, "$ ls"},
      {"paragraph LTR", shown, "$ ls"},
      {"paragraph RTL", pad + shown, pad + "ls $"},
      {"paragraph auto", pad + shown, "$ ls"},
  };
  for (const auto& step : steps) {
    if (step.label != nullptr) {
      press(kKeyParagraph);
      refresh();
      EXPECT_EQ(label().second, std::string(" ") + step.label + " ");
      sim.advanceClock(kLabelUsec);
    }
    refresh();
    const char* name = step.label ? step.label : "before";
    EXPECT_EQ(sim.screenText(kOwnVt, 0), step.persian) << name;  // trailing blanks removed
    EXPECT_EQ(sim.screenText(kOwnVt, 1), step.prompt) << name;
  }
  const SimVt userAfter = sim.vtState(kUserVt);
  EXPECT_EQ(userAfter.screen, userBefore.screen);
  EXPECT_EQ(userAfter.injected, "");
  EXPECT_EQ(userAfter.output, "");
}

TEST_F(HotKeyTest, LabelShowsForItsTimeInTheTopRightCornerOfTheOwnVtOnly) {
  attachuser(0, 0);
  sim.writeScreen(kUserVt, {"first line of the console", "second"}, 0, 1);
  const SimVt userBefore = sim.vtState(kUserVt);
  press(kKeyBidi);
  refresh();
  EXPECT_EQ(label(), std::make_pair(80 - 9, std::string(" bidi on ")));
  EXPECT_EQ(sim.screenText(kOwnVt, 0).substr(0, 25), "first line of the console");

  sim.advanceClock(kLabelUsec - 1);
  refresh();
  EXPECT_EQ(label().second, " bidi on ");

  // The first refresh after its time shows the line alone again.
  sim.advanceClock(1);
  refresh();
  EXPECT_EQ(sim.screenCells(kOwnVt, 0), sim.screenCells(kUserVt, 0));
  EXPECT_EQ(sim.vtState(kUserVt).screen, userBefore.screen);
  EXPECT_EQ(sim.output(kUserVt), "");
  EXPECT_EQ(sim.injected(kUserVt), "");
}

TEST_F(HotKeyTest, EachHotKeySaysWhatItChanged) {
  const std::string longPath = "/usr/share/keymaps/i386/qwerty/a-rather-long-name.map";
  const struct {
    const char* name;
    std::function<void()> before;
    int key;
    std::string text;
  } cases[] = {
      {"bidi off", [&] { table.setbidi(-1, 1, kCharsetCp1256); }, kKeyBidi, "bidi off"},
      {"bidi on", [&] { table.setbidi(-1, 0, kCharsetCp1256); }, kKeyBidi, "bidi on"},
      {"to RTL", [&] { table.setdirection(-1, 0); }, kKeyDirection, "RTL"},
      {"to LTR", [&] { table.setdirection(-1, 1); }, kKeyDirection, "LTR"},
      {"paragraph to ltr", [] {}, kKeyParagraph, "paragraph LTR"},
      {"paragraph to rtl", [] {}, kKeyParagraph, "paragraph RTL"},
      {"paragraph to auto", [] {}, kKeyParagraph, "paragraph auto"},
      // With the reordering on the cursor step would store every word backwards.
      {"typing with bidi on", [&] { m().keys.typing.rtlTyping = 0; }, kKeyTyping,
       "RTL typing needs bidi off"},
      {"typing on",
       [&] {
         m().keys.typing.rtlTyping = 0;
         table.setbidi(-1, 0, kCharsetCp1256);
       },
       kKeyTyping, "RTL typing"},
      {"typing off", [&] { m().keys.typing.rtlTyping = 1; }, kKeyTyping, "typing"},
      {"keymap", [&] { setkeyboards(table, -1, "us", "ir"); }, kKeyKeymap, "ir"},
      {"keymap back", [] {}, kKeyKeymap, "us"},
      {"unnamed keymap", [&] { setkeyboards(table, -1, "", ""); }, kKeyKeymap, "keymap 2"},
      // The end of a long name, where the map's own name is.
      {"long keymap", [&] { setkeyboards(table, -1, longPath.c_str(), "us"); }, kKeyKeymap,
       longPath.substr(longPath.size() - kLabelMaxText)},
  };
  attachuser(0, 0);
  for (const auto& c : cases) {
    c.before();
    press(c.key);
    refresh();
    EXPECT_EQ(label().second, " " + c.text + " ") << c.name;
    sim.advanceClock(kLabelUsec);
  }
  // A newer label replaces the one still showing.
  press(kKeyTyping);
  press(kKeyBidi);
  refresh();
  EXPECT_EQ(label().second, " bidi on ");
}

// Where the own VT's cursor will be after the refresh decides the corner: the label never
// hides its cell.
TEST_F(HotKeyTest, LabelMovesToTheOtherCornerWhenTheCursorIsUnderIt) {
  const struct {
    const char* name;
    int direction;
    int columns;
    int cursorColumn;  // on the user console
    int cursorRow;
    int labelAt;  // first column of " LTR " or " RTL ", -1 for none
  } cases[] = {
      {"cursor elsewhere", 0, 80, 10, 3, 75},
      {"cursor on row 0 clear of it", 0, 80, 74, 0, 75},
      {"cursor under it", 0, 80, 75, 0, 0},
      {"cursor in the last column", 0, 80, 79, 0, 0},
      // Mirrored: the user's column 2 is the own VT's column 77.
      {"mirrored cursor under it", 1, 80, 2, 0, 0},
      {"mirrored cursor at the left", 1, 80, 79, 0, 75},
      // A screen the label fills holds no corner free of the cursor.
      {"no free corner", 0, 5, 0, 0, -1},
      {"narrow but free", 0, 9, 8, 0, 0},
  };
  attachuser(0, 0);
  for (const auto& c : cases) {
    m().label = Label{};
    table.setdirection(-1, 1 - c.direction);  // what the key turns into c.direction
    sim.setScreenSize(kUserVt, c.columns, 25);
    sim.setScreenSize(kOwnVt, c.columns, 25);
    forgetownscreen(m());  // the own VT was cleared behind the mirror's back
    sim.writeScreen(kUserVt, {"x"}, c.cursorColumn, c.cursorRow);
    press(kKeyDirection);
    refresh();
    EXPECT_EQ(label().first, c.labelAt) << c.name;
    if (c.labelAt < 0) continue;
    EXPECT_EQ(label().second.size(), 5u) << c.name;
    const int ownCursor = sim.cursor(kOwnVt).first;
    if (c.cursorRow == 0) {
      EXPECT_TRUE(ownCursor < c.labelAt || ownCursor >= c.labelAt + 5) << c.name;
    }
  }
}

TEST_F(HotKeyTest, LabelLettersAreTheFontsGlyphs) {
  attachuser(0, 0);
  sim.setUnimap(kUserVt, {{'R', 0xD2}, {'T', 0x154}});  // T past a 256-glyph font: its own code
  attachfont();
  press(kKeyDirection);
  refresh();
  EXPECT_EQ(label().second, bytes({' ', 0xD2, 'T', 'L', ' '}));
}

TEST_F(HotKeyTest, LabelOnA512GlyphFontTakesItsAttributeAsTheKernelKeepsIt) {
  attachuser(0, 0);
  sim.setFont(kUserVt, 512, 16, 8, std::vector<uint8_t>(512 * 32, 0));
  sim.setUnimap(kUserVt, {{'R', 0x152}});
  attachfont();
  sim.writeScreen(kUserVt, {"x"}, 0, 3);
  press(kKeyDirection);
  refresh();
  const std::vector<uint8_t> cells = sim.screenCells(kOwnVt, 0);
  // On a framebuffer the colours sit one bit up (black on light grey is 0xE0), and the
  // lowest bit is the glyph's ninth.
  const std::vector<uint8_t> want = {' ', 0xE0, 0x52, 0xE1, 'T', 0xE0, 'L', 0xE0, ' ', 0xE0};
  EXPECT_EQ(std::vector<uint8_t>(cells.begin() + 150, cells.end()), want);
}

}  // namespace
