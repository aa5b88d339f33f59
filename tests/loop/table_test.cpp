// The console table and the settings operations.
#include <linux/vt.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using TableTest = SpineTest;

// add answers with the slot it filled, so VT 1 lands in slot 0 and VT 63 in slot 62. That makes
// the return value usable as an index for record and vtat.
TEST_F(TableTest, RegistersUpToSixtyThreeConsoles) {
  for (int vt = 1; vt <= 63; ++vt) ASSERT_EQ(table.add(vt), vt - 1);
  // The two refusals have their own codes: -2 for a full table, -1 for a number already
  // registered. VT 5 still gets -1 while the table is full, so the duplicate check has to come
  // before the check for room.
  EXPECT_EQ(table.add(64), -2);
  EXPECT_EQ(table.add(5), -1);
  EXPECT_EQ(table.count(), 63);
  EXPECT_FALSE(table.registered(64));
  EXPECT_TRUE(table.registered(63));
  EXPECT_EQ(table.index(63), 62);
  EXPECT_EQ(table.index(1), 0);
}

TEST_F(TableTest, MinusOneIsAnOrdinaryNumberForAddAndRemove) {
  // Removing a number that is not registered returns -1 and must leave the display alone, hence no
  // VT_ACTIVATE.
  EXPECT_EQ(removeconsole(table, -1), -1);
  EXPECT_EQ(sim.count("ioctl", VT_ACTIVATE), 0);
  // For the setters -1 stands for the user console. add, registered and removeconsole must not
  // translate it that way, or this entry could never be found and removed again.
  EXPECT_EQ(table.add(-1), 0);
  EXPECT_TRUE(table.registered(-1));
  Capture cap;
  // A successful removal returns how many consoles are left. Here that is 0, which differs from
  // the -1 of a failed one.
  EXPECT_EQ(removeconsole(table, -1), 0);
  EXPECT_EQ(cap.out(), "");  // no terminal of VT -1 for the user: no switch is tried
  EXPECT_EQ(cap.err(), "vizo: not showing VT -1: /dev/tty-1: No such file or directory\n");
  EXPECT_EQ(sim.count("ioctl", VT_ACTIVATE), 0);
}

// Slots stay dense and keep the order of registration: removing VT 3 from slot 2 moves VT 4 to
// slot 2 and VT 5 to slot 3. Everything a record holds has to move with its VT number, or a
// console would take on its neighbour's settings.
TEST_F(TableTest, RemovalShiftsLaterSlotsWithSettingsAndMaps) {
  for (int vt = 1; vt <= 5; ++vt) table.add(vt);
  for (int vt = 1; vt <= 5; ++vt) {
    // Each field gets a value derived from the VT number, so a field left behind by the shift
    // shows up. VT 4, for example, must still have direction 40, bidi 4 and charset 104 in its new
    // slot.
    table.setdirection(vt, vt * 10);
    table.setbidi(vt, vt, vt + 100);
    setkeyboards(table, vt, ("a" + std::to_string(vt)).c_str(), ("b" + std::to_string(vt)).c_str());
  }
  table.enableglyphs(4, 1);
  table.setglyphforms(4, 65, 1, 2, 3, 4);
  // Slot 3 is VT 4 here. Holding the pointer lets the test tell a moved map from a copied one
  // after the removal.
  const std::shared_ptr<const GlyphMap> map4 = table.record(3).glyphMap;

  EXPECT_EQ(removeconsole(table, 3), 4);
  EXPECT_EQ(sim.displayed(), 3);  // the display goes to the removed console
  const int order[] = {1, 2, 4, 5};
  for (int i = 0; i < 4; ++i) {
    const ConsoleRecord& r = table.record(i);
    int vt = order[i];
    EXPECT_EQ(table.vtat(i), vt);
    EXPECT_EQ(r.direction, vt * 10);
    EXPECT_EQ(r.bidi, vt);
    EXPECT_EQ(r.charset, vt + 100);
    EXPECT_STREQ(r.keymaps[0], ("a" + std::to_string(vt)).c_str());
    EXPECT_STREQ(r.keymaps[1], ("b" + std::to_string(vt)).c_str());
  }
  EXPECT_EQ(table.record(2).glyphMap, map4);
  // Forms given as 1, 2, 3, 4 are stored as 1, 4, 3, 2, so index 1 holds the fourth argument.
  EXPECT_EQ(map4->entries[65][1], 4);
  // Slot 3 now belongs to VT 5, which never had glyphs enabled. The shift must overwrite the old
  // pointer with null too, not just copy maps that exist.
  EXPECT_EQ(table.record(3).glyphMap, nullptr);
}

TEST_F(TableTest, RemovalGoesOnWhenTheSwitchIsRefused) {
  table.add(2);
  // A refused switch is only reported, on standard output. The removal still completes and returns
  // the 0 consoles left.
  sim.failRequest(VT_ACTIVATE, EIO);
  Capture cap;
  EXPECT_EQ(removeconsole(table, 2), 0);
  EXPECT_EQ(cap.out(), "Error VT_ACTIVATE");
  // The switch runs with raised privileges, so the failing path must also drop back to the user's
  // id.
  EXPECT_EQ(sim.geteuid(), kUser);
}

// The setters resolve -1 to the current user VT and then look that number up like any other. With
// user VT 3 and only VT 2 registered, the lookup finds nothing and slot 0 keeps its initial
// values.
TEST_F(TableTest, MinusOneTargetsTheUserConsole) {
  struct Case {
    int userVt;
    int registered;
    bool hits;
  } cases[] = {
      {0, 0, true},   // before the first attach: the console registered as 0
      {0, 2, false},  // ... and nothing when there is none
      {2, 2, true},
      {3, 2, false},  // the user console is not registered
  };
  for (const Case& c : cases) {
    // A new table for each case puts the one registered console in slot 0, which is the record
    // read below.
    freshtable();
    table.add(c.registered);
    table.setuservt(c.userVt);
    table.setdirection(-1, 1);
    table.setbidi(-1, 1, 6);
    table.enableglyphs(-1, 1);
    setkeyboards(table, -1, "us", "ir");
    const ConsoleRecord& r = table.record(0);
    SCOPED_TRACE(c.userVt);
    EXPECT_EQ(r.direction, c.hits ? 1 : 0);
    EXPECT_EQ(r.charset, c.hits ? 6 : 0);
    EXPECT_EQ(r.glyphMap != nullptr, c.hits);
    EXPECT_STREQ(r.keymaps[1], c.hits ? "ir" : "");
    EXPECT_EQ(table.snapshot().direction, 1);  // the user console's direction was 0 or 1
    // On a miss the live copy must stay untouched as well, so it still shows its starting charset
    // and not the 6 passed to setbidi.
    EXPECT_EQ(table.snapshot().charset, c.hits ? 6 : kCharsetIso88596);
    // On a hit the live copy shares the record's map object; the comparison is of pointers, not of
    // contents.
    EXPECT_EQ(table.snapshot().glyphMap, c.hits ? r.glyphMap : nullptr);
  }
}

TEST_F(TableTest, SettersChangeLiveSettingsOnlyForTheUserConsole) {
  table.add(2);
  table.add(3);
  table.setuservt(2);
  // VT 3 is registered but is not the user console, so these calls change only its record. The
  // live copy keeps direction 1 and bidi 0 until the same calls name VT 2.
  table.setdirection(3, 0);
  table.setbidi(3, 1, 7);
  EXPECT_EQ(table.snapshot().direction, 1);
  EXPECT_EQ(table.snapshot().bidi, 0);
  table.setdirection(2, 0);
  table.setbidi(2, 1, 7);
  EXPECT_EQ(table.snapshot().direction, 0);
  EXPECT_EQ(table.snapshot().bidi, 1);
  EXPECT_EQ(table.snapshot().charset, 7);
}

// Every setter of the user console's settings, and the hot keys' toggles: the record
// changes, the live copy the mirror reads changes with it (a new generation), and the mirror
// loop is woken, whichever thread made the change.
TEST_F(TableTest, EverySetterChangesRecordAndLiveCopyAndWakesTheLoop) {
  struct Case {
    const char* name;
    std::function<void(ConsoleTable&)> set;
    std::function<bool(const ConsoleRecord&)> recorded;
    std::function<bool(const LineSettings&, const ConsoleRecord&)> live;
  } cases[] = {
      {"setdirection", [](ConsoleTable& t) { t.setdirection(-1, 0); },
       [](const ConsoleRecord& r) { return r.direction == 0; },
       [](const LineSettings& l, const ConsoleRecord&) { return l.direction == 0; }},
      {"setbidi", [](ConsoleTable& t) { t.setbidi(2, 1, kCharsetIsiri3342); },
       [](const ConsoleRecord& r) { return r.bidi == 1 && r.charset == kCharsetIsiri3342; },
       [](const LineSettings& l, const ConsoleRecord&) {
         return l.bidi == 1 && l.charset == kCharsetIsiri3342;
       }},
      {"enableglyphs", [](ConsoleTable& t) { t.enableglyphs(-1, 1); },
       [](const ConsoleRecord& r) { return r.glyphMap != nullptr; },
       [](const LineSettings& l, const ConsoleRecord& r) { return l.glyphMap == r.glyphMap; }},
      {"setglyphforms", [](ConsoleTable& t) { t.setglyphforms(-1, 0xC7, 1, 2, 3, 4); },
       [](const ConsoleRecord& r) { return r.glyphMap->entries[0xC7][0] == 1; },
       [](const LineSettings& l, const ConsoleRecord& r) { return l.glyphMap == r.glyphMap; }},
      {"setunicode", [](ConsoleTable& t) { t.setunicode(2, 1); },
       [](const ConsoleRecord& r) { return r.unicode == 1; },
       [](const LineSettings& l, const ConsoleRecord&) { return l.unicode == 1; }},
      {"setsegments", [](ConsoleTable& t) { t.setsegments(-1, 0); },
       [](const ConsoleRecord& r) { return r.segments == 0; },
       [](const LineSettings& l, const ConsoleRecord&) { return l.segments == 0; }},
      {"toggledirection", [](ConsoleTable& t) { EXPECT_EQ(t.toggledirection(), 0); },
       [](const ConsoleRecord& r) { return r.direction == 0; },
       [](const LineSettings& l, const ConsoleRecord&) { return l.direction == 0; }},
      {"setsetting", [](ConsoleTable& t) { t.setsetting(-1, Setting::Paragraph, 2); },
       [](const ConsoleRecord& r) { return r.paragraph == 2; },
       [](const LineSettings& l, const ConsoleRecord&) { return l.paragraph == 2; }},
      {"toggleparagraph", [](ConsoleTable& t) { EXPECT_EQ(t.toggleparagraph(), 1); },
       [](const ConsoleRecord& r) { return r.paragraph == 1; },
       [](const LineSettings& l, const ConsoleRecord&) { return l.paragraph == 1; }},
      {"togglebidi", [](ConsoleTable& t) { EXPECT_EQ(t.togglebidi(), 1); },
       [](const ConsoleRecord& r) { return r.bidi == 1 && r.charset == kCharsetCp1256; },
       [](const LineSettings& l, const ConsoleRecord&) {
         return l.bidi == 1 && l.charset == kCharsetCp1256;
       }},
  };
  sim.setNotifications(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshtable();
    ASSERT_EQ(table.add(2), 0);
    table.setuservt(2);
    table.setdirection(2, 1);
    table.setbidi(2, 0, kCharsetCp1256);
    table.enableglyphs(2, 1);
    table.setglyphforms(2, 0xC7, 9, 9, 9, 9);
    char load[kNameSize];
    bool unicode = false;
    ASSERT_TRUE(table.makelive(2, load, &unicode));
    const uint64_t generation = table.snapshot().generation;
    const int wake = sim.openwakeup();
    table.mirrorstate().wakeFd = wake;
    sim.clearCalls();
    c.set(table);
    const ConsoleRecord r = table.record(0);
    const LineSettings live = table.snapshot();
    EXPECT_TRUE(c.recorded(r));
    EXPECT_TRUE(c.live(live, r));
    EXPECT_GT(live.generation, generation);
    const std::vector<SimCall> wakes = sim.calls("wakeup");
    ASSERT_EQ(wakes.size(), 1u);
    EXPECT_EQ(wakes[0].fd, wake);
    EXPECT_EQ(wakes[0].result, 0);
    table.mirrorstate().wakeFd = kNotOpen;
    sim.close(wake);
  }
}

// Each setting of the word kind, driven by its row alone: a new console starts at the row's
// value, every word's value reaches the record, the live copy of the user console, the
// status copy and, at an attach, the live settings again; the toggle steps through the
// words in their order and back to the first (the paragraph: auto, ltr, rtl, auto).
TEST_F(TableTest, EveryWordSettingFollowsItsRow) {
  table.add(2);
  table.add(3);
  table.setuservt(2);
  char load[kNameSize];
  bool unicode = false;
  for (const SettingRow& row : kSettings) {
    if (row.kind != SettingKind::Word) continue;
    SCOPED_TRACE(row.name);
    const SettingField f = settingfield(row.id);
    EXPECT_EQ(table.record(0).*f.record, row.initial);
    ASSERT_TRUE(table.makelive(2, load, &unicode));
    EXPECT_EQ(table.snapshot().*f.live, row.initial);
    for (int i = 0; i < wordcount(row); ++i) {
      const int32_t value = row.words[i].value;
      table.setsetting(-1, row.id, value);
      table.setsetting(3, row.id, row.initial);
      EXPECT_EQ(table.record(0).*f.record, value);
      EXPECT_EQ(table.snapshot().*f.live, value);
      DaemonStatus status;
      table.status(&status, 0);
      EXPECT_EQ(status.consoles[0].value(row.id), value);
      EXPECT_EQ(status.consoles[1].value(row.id), row.initial);
      const int32_t next = row.words[(i + 1) % wordcount(row)].value;
      EXPECT_EQ(table.togglesetting(row.id), next);
      EXPECT_EQ(table.record(0).*f.record, next);
      EXPECT_EQ(table.snapshot().*f.live, next);
      ASSERT_TRUE(table.makelive(3, load, &unicode));  // another console's value goes live
      EXPECT_EQ(table.snapshot().*f.live, row.initial);
      ASSERT_TRUE(table.makelive(2, load, &unicode));
      EXPECT_EQ(table.snapshot().*f.live, next);
    }
  }
  // The paragraph's words in their order, from a console that has just been set to auto.
  table.setsetting(2, Setting::Paragraph, 0);
  EXPECT_EQ(table.toggleparagraph(), 1);
  EXPECT_EQ(table.toggleparagraph(), 2);
  EXPECT_EQ(table.toggleparagraph(), 0);
  // Not settings of the word kind, and no user console: nothing changes.
  table.setsetting(2, Setting::Keymaps, 1);
  EXPECT_EQ(table.togglesetting(Setting::Glyphs), -1);
  table.setuservt(9);
  EXPECT_EQ(table.toggleparagraph(), -1);
  EXPECT_EQ(table.record(0).paragraph, 0);
}

// The toggles read and write under one hold: two threads flipping the same setting an even
// number of times in all leave it as it was, in the record and the live copy alike.
TEST_F(TableTest, TogglesLoseNoFlipToAnotherThread) {
  table.add(2);
  table.setuservt(2);
  char load[kNameSize];
  bool unicode = false;
  ASSERT_TRUE(table.makelive(2, load, &unicode));
  // Two threads of 20000 flips make 40000 per setting, which brings it back to 0. A single lost
  // flip would leave 39999 and end at 1.
  constexpr int kFlips = 20000;
  auto flip = [&] {
    for (int i = 0; i < kFlips; ++i) {
      table.togglebidi();
      table.toggledirection();
    }
  };
  std::thread other(flip);
  // This thread flips while the other one runs. The join comes before the reads, so the checks see
  // the final state.
  flip();
  other.join();
  EXPECT_EQ(table.record(0).bidi, 0);
  EXPECT_EQ(table.record(0).direction, 0);
  EXPECT_EQ(table.snapshot().bidi, 0);
  EXPECT_EQ(table.snapshot().direction, 0);
}

TEST_F(TableTest, KeymapNamesOfFiveHundredCharactersAreRefusedWhole) {
  // 499 characters is the longest name accepted; with its terminating zero it takes 500 bytes.
  const std::string ok(499, 'k');
  const std::string tooLong(500, 'k');
  table.add(2);
  table.setuservt(2);
  // Both names are checked before either is stored. A good name next to one that is too long or
  // null is dropped with it, so a record never holds half of a requested pair.
  setkeyboards(table, 2, ok.c_str(), tooLong.c_str());
  setkeyboards(table, 2, tooLong.c_str(), "ir");
  setkeyboards(table, 2, nullptr, "ir");
  EXPECT_STREQ(table.record(0).keymaps[0], "");
  EXPECT_STREQ(table.record(0).keymaps[1], "");
  EXPECT_TRUE(sim.loaderRuns().empty());
  setkeyboards(table, 2, ok.c_str(), "ir");
  EXPECT_EQ(table.record(0).keymaps[0], ok);
  // VT 2 is the user console and its active keymap is 0, so the first name is loaded at once. The
  // refused calls before it ran no loader.
  ASSERT_EQ(sim.loadedKeymaps(), std::vector<std::string>{ok});

  table.setdefaultkeymap("fa");
  // A refused default leaves the earlier one in place, so "fa" outlasts both the long name and the
  // null.
  table.setdefaultkeymap(tooLong.c_str());
  table.setdefaultkeymap(nullptr);
  EXPECT_STREQ(table.defaultkeymapsignalsafe(), "fa");
  table.setdefaultkeymap(ok.c_str());
  EXPECT_EQ(std::string(table.defaultkeymapsignalsafe()), ok);
}

TEST_F(TableTest, SetKeyboardsLoadsAtOnceOnlyForTheUserConsole) {
  table.add(2);
  table.add(3);
  table.setuservt(2);
  char toggled[kNameSize];
  table.togglekeymap(toggled);  // VT 2 to its keymap 1
  // VT 3 is not the user console: its names are stored for later, and loading them now would
  // change the keyboard under the user.
  setkeyboards(table, 3, "us", "ir");
  EXPECT_TRUE(sim.loaderRuns().empty());
  setkeyboards(table, 2, "us", "ir");
  ASSERT_EQ(sim.loaderRuns().size(), 1u);
  EXPECT_EQ(sim.loaderRuns()[0].path, "/bin/loadkeys");
  // The active keymap is number 1, so the second name of the pair is the one loaded. Setting new
  // names does not reset that choice, as the last check shows.
  EXPECT_EQ(sim.loaderRuns()[0].arg, "ir");
  // Both the real and the effective id must be the user's; with only the effective id lowered, the
  // loader could take root back.
  EXPECT_EQ(sim.loaderRuns()[0].uid, kUser);
  EXPECT_EQ(sim.loaderRuns()[0].euid, kUser);
  EXPECT_EQ(table.record(0).activeKeymap, 1);
}

// A failed loader is reported with its status and the first line it wrote, once per
// name: the keymap hot key would otherwise repeat it on every toggle.
TEST_F(TableTest, LoaderRunsOnlyLoadableNamesAndReportsFailureOncePerName) {
  const std::string hint = "; the layouts Vizo applies itself need none: vizoctl layouts\n";
  struct Case {
    const char* name;
    int status;
    int err;
    const char* said;
    bool runs;
    std::string message;
  } cases[] = {
      {"us", 0, 0, "", true, ""},
      {"", 0, 0, "", false, ""},
      {nullptr, 0, 0, "", false, ""},
      {"-u", 0, 0, "", false, ""},  // would be read as an option
      {"ir", 1, ENOTTY, "", true, "vizo: loadkeys ir failed (status 1)" + hint},
      {"ir", 1, 0, "", true, ""},  // said once already
      {"fa", 1, 0, "Keymap 0: Permission denied\nKeymap 1: Permission denied\nloadkeys: failed\n",
       true,
       "vizo: loadkeys fa failed (status 1): Keymap 0: Permission denied; loading a keymap "
       "needs root on this kernel" +
           hint},
      {"de", 1, 0, "Couldn't get a file descriptor referring to the console.\n", true,
       "vizo: loadkeys de failed (status 1): Couldn't get a file descriptor referring to the "
       "console.; loading a keymap needs root on this kernel" +
           hint},
      {"bad", 1, 0, "syntax error, unexpected ERROR\r\n", true,
       "vizo: loadkeys bad failed (status 1): syntax error, unexpected ERROR" + hint},
      {"x", -1, EACCES, "", true,
       "vizo: loadkeys x failed: cannot run /bin/loadkeys: Permission denied" + hint},
      {"fa", 0, 0, "", true, ""},  // a success forgets the failure ...
      {"fa", 1, 0, "Keymap 0: Permission denied", true,
       "vizo: loadkeys fa failed (status 1): Keymap 0: Permission denied; loading a keymap "
       "needs root on this kernel" +
           hint},  // ... so the next one is said again
  };
  for (const Case& c : cases) {
    sim.clearCalls();
    sim.setLoaderResult(c.status, c.err, c.said);
    errno = ENOTTY;  // left over from an earlier call: never the reported cause
    Capture cap;
    loadkeymap(table.keymaps(), c.name);
    EXPECT_EQ(sim.loaderRuns().size(), c.runs ? 1u : 0u) << (c.name ? c.name : "null");
    EXPECT_EQ(cap.err(), c.message) << (c.name ? c.name : "null");
  }
}

// A keymap name with a '/' is a file: loaded only when it and every folder above it are
// the user's or root's and nobody else may change them, and then by its resolved path.
TEST_F(TableTest, KeymapFilesOnlyOfTheUserOrRoot) {
  // A third id, neither the user's nor root's, for the files and folders that must be refused.
  constexpr uid_t kOther = 2000;
  sim.setFile("/home/a", kUser, S_IFDIR | 0755);
  sim.setFile("/home/a/us.map", kUser, S_IFREG | 0644);
  sim.setFile("/usr/share/keymaps/fa.map", 0, S_IFREG | 0644);
  sim.setFile("/home/b", kOther, S_IFDIR | 0755);
  sim.setFile("/home/b/evil.map", kOther, S_IFREG | 0644);
  sim.setFile("/home/b/mine.map", kUser, S_IFREG | 0644);
  // The folder belongs to root, but mode 0775 lets its group write, so someone else could swap the
  // file inside it. Ownership alone is not enough.
  sim.setFile("/srv/km", 0, S_IFDIR | 0775);
  sim.setFile("/srv/km/us.map", 0, S_IFREG | 0644);
  sim.setFile("/home/a/open.map", kUser, S_IFREG | 0666);
  sim.setFile("/tmp", 0, S_IFDIR | 01777);
  sim.setFile("/tmp/us.map", kUser, S_IFREG | 0600);
  // The link sits in the user's own folder but leads to another user's file. The checks follow it,
  // so the refusal names /home/b/evil.map and not the link.
  sim.setLink("/home/a/evil", "/home/b/evil.map");
  sim.setLink("/home/a/fa", "/usr/share/keymaps/fa.map");
  // The message names the first path that fails, starting from the file and going up. For evil.map
  // both the file and /home/b belong to user 2000, and the file is named; for mine.map the file
  // passes, so the folder is.
  struct Case {
    const char* name;
    const char* loaded;  // nullptr: refused
    const char* message;
  } cases[] = {
      {"us", "us", ""},
      {"/home/a/us.map", "/home/a/us.map", ""},
      {"/usr/share/keymaps/fa.map", "/usr/share/keymaps/fa.map", ""},
      {"/tmp/us.map", "/tmp/us.map", ""},  // a sticky folder
      {"/home/a/fa", "/usr/share/keymaps/fa.map", ""},
      {"/home/b/evil.map", nullptr,
       "vizo: not loading keymap /home/b/evil.map: /home/b/evil.map: it belongs to user 2000, "
       "not to you or root\n"},
      {"/home/b/mine.map", nullptr,
       "vizo: not loading keymap /home/b/mine.map: /home/b: it belongs to user 2000, not to you "
       "or root\n"},
      {"/home/a/evil", nullptr,
       "vizo: not loading keymap /home/a/evil: /home/b/evil.map: it belongs to user 2000, not to "
       "you or root\n"},
      {"/srv/km/us.map", nullptr,
       "vizo: not loading keymap /srv/km/us.map: /srv/km: others may change it\n"},
      {"/home/a/open.map", nullptr,
       "vizo: not loading keymap /home/a/open.map: /home/a/open.map: others may change it\n"},
      {"/nowhere/us.map", nullptr,
       "vizo: not loading keymap /nowhere/us.map: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    sim.clearCalls();
    Capture cap;
    loadkeymap(table.keymaps(), c.name);
    // A refused name must start no loader, so the expected list stays empty.
    std::vector<std::string> want;
    if (c.loaded != nullptr) want.push_back(c.loaded);
    EXPECT_EQ(sim.loadedKeymaps(), want) << c.name;
    EXPECT_EQ(cap.err(), c.message) << c.name;
  }
}

// The switch of a removal runs with the privileges raised: only to a console that the
// user may use. The console is removed all the same.
TEST_F(TableTest, RemovalShowsOnlyAConsoleTheUserMayUse) {
  table.add(12);
  table.add(3);
  sim.setUserAccess(12, false);
  Capture cap;
  // The return value is the one console left, the same as after a removal that did switch. The
  // display stays on VT 1, and only the second removal moves it.
  EXPECT_EQ(removeconsole(table, 12), 1);
  EXPECT_EQ(sim.count("ioctl", VT_ACTIVATE), 0);
  EXPECT_EQ(sim.displayed(), 1);
  EXPECT_EQ(removeconsole(table, 3), 0);
  EXPECT_EQ(sim.displayed(), 3);
  EXPECT_EQ(cap.err(), "vizo: not showing VT 12: /dev/tty12: Permission denied\n");
  EXPECT_EQ(table.count(), 0);
}

TEST_F(TableTest, GlyphMapStoresFormsInEntryOrderAndLowBits) {
  table.add(2);
  table.setglyphforms(2, 65, 1, 2, 3, 4);  // glyph processing off: ignored
  table.enableglyphs(2, 1);
  const std::shared_ptr<const GlyphMap> empty = table.record(0).glyphMap;
  ASSERT_NE(empty, nullptr);
  table.setglyphforms(2, 65, 1, 2, 3, 4);
  table.setglyphforms(2, 66, 300, -1, 0, 255);
  // Codes outside 0 to 255 are ignored, not cut to their low byte. Cut down, 256 would land on
  // entry 0 and -1 on entry 255, which is why those two are checked below.
  table.setglyphforms(2, 256, 9, 9, 9, 9);
  table.setglyphforms(2, -1, 9, 9, 9, 9);
  // Each entry replaces the map with a changed copy: the one taken before stays as it was.
  const std::shared_ptr<const GlyphMap> map = table.record(0).glyphMap;
  ASSERT_NE(map, nullptr);
  EXPECT_NE(map, empty);
  for (int code : {65, 66}) EXPECT_EQ(empty->entries[code][1], 0) << code;
  // The last three arguments are stored in reverse: 1, 2, 3, 4 becomes 1, 4, 3, 2. Form values,
  // unlike codes, keep their low eight bits, so 300, -1, 0, 255 becomes 44, 255, 0, 255 in that
  // order.
  const uint8_t want65[4] = {1, 4, 3, 2};
  const uint8_t want66[4] = {44, 255, 0, 255};
  EXPECT_EQ(std::memcmp(map->entries[65], want65, 4), 0);
  EXPECT_EQ(std::memcmp(map->entries[66], want66, 4), 0);
  for (int code : {0, 255}) EXPECT_EQ(map->entries[code][0], 0) << code;

  table.enableglyphs(2, 1);  // switching on again starts from an empty map
  ASSERT_NE(table.record(0).glyphMap, nullptr);
  EXPECT_EQ(table.record(0).glyphMap->entries[65][0], 0);
  // The map taken earlier keeps its entries after the record moved to an empty one, so a reader
  // still holding it is not disturbed.
  EXPECT_EQ(map->entries[65][0], 1);
  table.enableglyphs(2, 0);
  EXPECT_EQ(table.record(0).glyphMap, nullptr);
  // Setting forms while glyphs are off must not create a map, because a non-null map is what marks
  // glyph processing as on.
  table.setglyphforms(2, 65, 1, 2, 3, 4);
  EXPECT_EQ(table.record(0).glyphMap, nullptr);
}

// The record and the live settings share ownership of the map. Removing the console drops only the
// record's share, so the mirror can go on using the map without a dangling pointer.
TEST_F(TableTest, RemovedUserConsoleMapStaysValidUntilLiveSettingsMoveOn) {
  table.add(2);
  table.add(3);
  table.setuservt(2);
  table.enableglyphs(2, 1);
  table.setglyphforms(2, 65, 7, 7, 7, 7);
  const std::shared_ptr<const GlyphMap> live = table.snapshot().glyphMap;
  ASSERT_NE(live, nullptr);
  removeconsole(table, 2);
  EXPECT_EQ(table.snapshot().glyphMap, live);  // still shading with it until the next attach
  EXPECT_EQ(live->entries[65][0], 7);
  // VT 3 has no glyph map, so attaching it replaces the live pointer with null and ends the live
  // settings' hold on the old map.
  applysettings(table, 3, openraised("/dev/tty3"));
  EXPECT_EQ(table.snapshot().glyphMap, nullptr);
}

// Attaching a registered console copies its record to the live settings and loads its active
// keymap. For an unregistered one no keymap is loaded and the live settings show bidi 0, direction
// 1 and no map.
TEST_F(TableTest, ApplySettingsCopiesRecordLoadsKeymapAndLeavesUtf8) {
  struct Case {
    bool registered;
    std::vector<std::string> loads;
  } cases[] = {{true, {"ir"}}, {false, {}}};
  for (const Case& c : cases) {
    freshtable();
    sim.clearCalls();
    if (c.registered) {
      table.add(2);
      table.setuservt(2);
      table.setdirection(2, 0);
      table.setbidi(2, 1, 6);
      table.enableglyphs(2, 1);
      setkeyboards(table, 2, "us", "ir");
      char toggled[kNameSize];
      table.togglekeymap(toggled);  // VT 2 to its keymap 1
      // The setters above have already updated the live copy. Replacing it here makes the checks
      // below depend on applysettings copying the record.
      table.setlive(linesettings(0, 1));
      // setkeyboards loaded "us" during the preparation; clearing the record leaves only the load
      // made by the attach, "ir" from keymap 1.
      sim.clearCalls();
    }
    applysettings(table, 2, openraised("/dev/tty2"));
    EXPECT_EQ(sim.loadedKeymaps(), c.loads);
    // ESC % @ takes the terminal out of UTF-8 mode. It must be the last thing written to the
    // user's terminal, so that no later sequence switches the mode again.
    EXPECT_EQ(sim.output(2).substr(sim.output(2).size() - 3), "\x1b%@");
    EXPECT_EQ(table.snapshot().bidi, c.registered ? 1 : 0);
    EXPECT_EQ(table.snapshot().direction, c.registered ? 0 : 1);
    EXPECT_EQ(table.snapshot().glyphMap != nullptr, c.registered);
  }
}

TEST_F(TableTest, TerminateOnlyRequestsTheStop) {
  // The request only sets an atomic flag and makes no device call. The mirror loop sees the flag
  // and does the stopping itself, so a caller need not know what is attached.
  table.requeststop();
  EXPECT_EQ(table.mirrorstate().stopRequested.load(), 1);
  EXPECT_TRUE(sim.calls().empty());
}

}  // namespace
