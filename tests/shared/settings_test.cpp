// The table of settings: its words both ways, the values other numbers read as, the steps of
// a toggle.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vizo/settings.h"

using namespace vizo;

namespace {

TEST(Settings, WordsAndValuesBothWays) {
  const struct {
    Setting setting;
    const char* word;
    int32_t value;
  } cases[] = {
      {Setting::Direction, "rtl", 1},    {Setting::Direction, "LTR", 0},
      {Setting::Bidi, "On", 1},          {Setting::Segments, "off", 0},
      {Setting::Paragraph, "auto", 0},   {Setting::Paragraph, "rtl", 2},
      {Setting::Charset, "CP1256", 6},   {Setting::Charset, "isiri3342", 7},
      {Setting::Paragraph, "right", -1}, {Setting::Charset, "utf-8", -1},
      {Setting::Keymaps, "us", -1},      {Setting::Bidi, "", -1},
  };
  for (const auto& c : cases) {
    const SettingRow& row = settingrow(c.setting);
    SCOPED_TRACE(std::string(row.name) + " " + c.word);
    EXPECT_EQ(settingvalue(row, c.word), c.value);
    EXPECT_EQ(settingvalid(row, c.value), c.value >= 0);
  }
  EXPECT_EQ(findsetting("paragraph"), &settingrow(Setting::Paragraph));
  EXPECT_EQ(findsetting("Paragraph"), nullptr);  // names are exact, words any case
  EXPECT_EQ(findsetting("tabs"), nullptr);
}

// A value that is none of the words reads as the row says: any non-zero direction as rtl,
// any charset code but CP1256's and ISIRI 3342's as iso8859-6, as the operations always took
// them; a toggle goes on from there.
TEST(Settings, OtherValuesReadAsTheRowSays) {
  const struct {
    Setting setting;
    int32_t value;
    const char* word;
    int32_t next;
  } cases[] = {
      {Setting::Direction, 0, "ltr", 1},     {Setting::Direction, 5, "rtl", 0},
      {Setting::Direction, -1, "rtl", 0},    {Setting::Bidi, 2, "on", 0},
      {Setting::Charset, 0, "iso8859-6", 7}, {Setting::Charset, 99, "iso8859-6", 7},
      {Setting::Charset, 7, "isiri3342", 6}, {Setting::Paragraph, 0, "auto", 1},
      {Setting::Paragraph, 1, "ltr", 2},     {Setting::Paragraph, 2, "rtl", 0},
      {Setting::Segments, 1, "on", 0},
  };
  for (const auto& c : cases) {
    const SettingRow& row = settingrow(c.setting);
    SCOPED_TRACE(std::string(row.name) + " " + std::to_string(c.value));
    EXPECT_STREQ(settingword(row, c.value), c.word);
    EXPECT_EQ(nextsetting(row, c.value), c.next);
  }
}

// What vizoctl's commands, the profile and status rely on: names unique, a new console's
// value one of the words, JSON's booleans the on/off settings.
TEST(Settings, EveryRowIsUsable) {
  std::set<std::string> names;
  for (const SettingRow& row : kSettings) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second);
    EXPECT_NE(row.help, nullptr);
    if (row.kind != SettingKind::Keymaps) {
      EXPECT_GE(wordcount(row), 2);
    }
    if (row.kind == SettingKind::Word && row.id != Setting::Charset) {
      EXPECT_TRUE(settingvalid(row, row.initial));
    }
    EXPECT_TRUE(settingvalid(row, row.otherwise) || row.kind == SettingKind::Keymaps);
  }
  for (Setting s : {Setting::Bidi, Setting::Glyphs, Setting::Segments, Setting::Unicode})
    EXPECT_TRUE(onoffsetting(settingrow(s))) << settingrow(s).name;
  for (Setting s : {Setting::Direction, Setting::Charset, Setting::Paragraph, Setting::Keymaps})
    EXPECT_FALSE(onoffsetting(settingrow(s))) << settingrow(s).name;
}

}  // namespace
