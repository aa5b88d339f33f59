// vizoctl layouts: what xkb-data has, listed without a daemon, in the form the daemon takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/remote/harness.h"

namespace {

// The line of a name, "" when it is not listed.
std::string lineof(const std::string& out, const std::string& name) {
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    // On a last line without a line end, end is npos; the length is then too large and substr
    // stops at the end of the text.
    const std::string line = out.substr(at, end - at);
    // The space after the name keeps "ir" from matching the line of "ir(pes_keypad)".
    if (line.rfind(name + " ", 0) == 0) return line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

TEST(VizoctlLayouts, ListsEveryLayoutAndVariantOfXkbDataWithItsDescription) {
  // The reference path does not exist, so a listing that needed the daemon would fail here.
  RunResult r = runprogram({VIZOCTL, "--ior", "/nonexistent/ior", "layouts", "--dir", XKBDIR});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The right-to-left languages' layouts, each with what xkb-data calls it.
  const std::pair<const char*, const char*> wanted[] = {
      {"ir", "Persian"},         {"ir(pes_keypad)", "Persian (with Persian keypad)"},
      {"ara", "Arabic"},         {"us", "English (US)"},
      {"il", "Hebrew"},          {"pk", "Urdu (Pakistan)"},
      {"pk(snd)", "Sindhi"},     {"af(ps)", "Pashto"},
      {"iq(ku_ara)", "Kurdish"}, {"ir(ku_ara)", "Kurdish"},
      {"cn(ug)", "Uyghur"},
  };
  for (const auto& [name, description] : wanted) {
    // An unlisted name gives an empty line, in which no description is found, so this checks
    // presence too.
    const std::string line = lineof(r.out, name);
    EXPECT_NE(line.find(description), std::string::npos) << name << ": '" << line << "'";
  }
  // Sorted by layout, the layout itself before its variants.
  EXPECT_LT(r.out.find("\nir "), r.out.find("\nir(pes_keypad) "));
  // The line end before each name ties the match to the start of a line.
  EXPECT_LT(r.out.find("\nil "), r.out.find("\nir "));
}

TEST(VizoctlLayouts, AWordPicksByNameOrDescription) {
  RunResult r = runprogram({VIZOCTL, "layouts", "PERSIAN", "--dir", XKBDIR});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(lineof(r.out, "ir"), "");
  EXPECT_NE(lineof(r.out, "ir(pes_keypad)"), "");
  EXPECT_EQ(lineof(r.out, "us"), "");
  // The word is plain text, not a pattern: "pk(" is part of "pk(snd)" but not of "pk".
  r = runprogram({VIZOCTL, "layouts", "pk(", "--dir", XKBDIR});
  EXPECT_NE(lineof(r.out, "pk(snd)"), "");
  EXPECT_EQ(lineof(r.out, "pk"), "");
  // No match is a failure with a message, not an empty list with status 0.
  r = runprogram({VIZOCTL, "layouts", "klingon", "--dir", XKBDIR});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vizoctl layouts: no layout of xkb-data matches 'klingon'\n");
}

TEST(VizoctlLayouts, MissingXkbDataAndWrongWords) {
  RunResult r = runprogram({VIZOCTL, "layouts", "--dir", "/nonexistent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vizoctl layouts: no layouts of xkb-data in /nonexistent"),
            std::string::npos)
      << r.err;
  // Two words, an unknown option, and an option without its value.
  for (std::vector<std::string> words :
       {std::vector<std::string>{"a", "b"}, {"--size", "x"}, {"--dir"}}) {
    // After this the case's own first word is words[2], which names the case below.
    words.insert(words.begin(), {VIZOCTL, "layouts"});
    r = runprogram(words);
    EXPECT_EQ(r.status, 2) << words[2];
    // Only the start is compared, so more text may follow the usage line.
    EXPECT_EQ(r.err.rfind("vizoctl layouts: expected [WORD] [--dir DIR]\n", 0), 0u) << r.err;
  }
}

}  // namespace
