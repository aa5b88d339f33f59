// vizoctl kit's checks: a kit's words, its files and setfont, before anything is touched.
// No ORB here: the profile's reader, and its fuzzer, use them too.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kitplan.h"

namespace vizo::client {

#ifndef VIZO_KITDIR
#define VIZO_KITDIR "/usr/local/share/vizo/kits"
#endif

namespace {

const char* const kNames[] = {"cp1256", "iso8859-6", "isiri3342"};
const char* const kSizes[] = {"16", "14", "32x16", "28x16"};
// The UTF-8 kits: Debian's 512-glyph Arabic fonts (console-setup) with their Unicode
// tables, and the digits they lack, at every size of those fonts; and a kit per
// right-to-left language (utf-8-LANG-SIZE), with its letters in all their forms. Persian
// (fa) is the first.
const char* const kUnicodeSizes[] = {"16", "14", "8", "32x16", "28x16"};
const char* const kLanguages[] = {"fa", "ur", "ps", "prs", "ckb", "ug", "sd", "he"};

bool oneof(const char* word, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (std::strcmp(word, list[i]) == 0) return true;
  return false;
}

// A list's words after first (if given): as a sentence ("16, 14 or 8"), or as a usage line
// gives them ("16|14|8").
template <size_t N>
std::vector<std::string> words(const char* const (&list)[N], const char* first = nullptr) {
  std::vector<std::string> out;
  if (first != nullptr) out.push_back(first);
  out.insert(out.end(), list, list + N);
  return out;
}
std::string alternatives(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : "|") + w;
  return out;
}

int fail(std::string* why, int status, const std::string& text) {
  *why = text;
  return status;
}

bool readable(const std::string& path) {
  return access(path.c_str(), R_OK) == 0;
}

const char* setfontpath() {
  static const char* const candidates[] = {"/usr/bin/setfont", "/bin/setfont"};
  for (const char* p : candidates)
    if (access(p, X_OK) == 0) return p;
  return nullptr;
}

}  // namespace

const char* installedkits() {
  return VIZO_KITDIR;
}

std::string kitarguments() {
  return alternatives(words(kNames, "utf-8")) + " [--size " + alternatives(words(kUnicodeSizes)) +
         "] [--lang " + alternatives(words(kLanguages)) + "] [--dir DIR]";
}

int plankit(int argc, char** argv, const char* kitDir, KitPlan* plan, std::string* why, FILE* err) {
  *plan = KitPlan{};
  if (argc < 2) return fail(why, kExitUsage, "missing arguments");
  if (parsevt(argv[0], false, &plan->vt) != 0)
    return fail(why, kExitUsage, "'" + std::string(argv[0]) + "' is not a VT: give 1..63");
  const char* name = argv[1];
  plan->unicode = isutf8(name);
  if (!plan->unicode && !oneof(name, kNames, std::size(kNames)))
    return fail(why, kExitUsage,
                "'" + std::string(name) + "' is not a kit: give " +
                    sentence(words(kNames, "utf-8"), " or "));
  const char* size = "16";
  const char* lang = nullptr;
  int i = 2;
  // The size alone may follow the name, as a profile's `kit = utf-8 14` gives it.
  if (i < argc && argv[i][0] != '-') size = argv[i++];
  for (; i < argc; i += 2) {
    const char** slot = std::strcmp(argv[i], "--size") == 0   ? &size
                        : std::strcmp(argv[i], "--dir") == 0  ? &kitDir
                        : std::strcmp(argv[i], "--lang") == 0 ? &lang
                                                              : nullptr;
    if (slot == nullptr || i + 1 >= argc)
      return fail(why, kExitUsage, "unexpected '" + std::string(argv[i]) + "'");
    *slot = argv[i + 1];
  }
  std::vector<std::string> files;
  if (plan->unicode) {
    if (!oneof(size, kUnicodeSizes, std::size(kUnicodeSizes)))
      return fail(why, kExitUsage,
                  "'" + std::string(size) + "' is not a size of the utf-8 kit: give " +
                      sentence(words(kUnicodeSizes), " or "));
    if (lang == nullptr) lang = "fa";
    if (!oneof(lang, kLanguages, std::size(kLanguages)))
      return fail(why, kExitUsage,
                  "'" + std::string(lang) + "' is not a language of the utf-8 kits: give " +
                      sentence(words(kLanguages), " or "));
    const std::string which = std::strcmp(lang, "fa") == 0 ? "" : std::string(lang) + "-";
    plan->font = std::string(kitDir) + "/utf-8-" + which + size + ".psf";
    files = {plan->font};
  } else {
    if (lang != nullptr)
      return fail(
          why, kExitUsage,
          "'--lang " + std::string(lang) + "' is for the utf-8 kits: an 8-bit set has one kit");
    if (!oneof(size, kSizes, std::size(kSizes)))
      return fail(
          why, kExitUsage,
          "'" + std::string(size) + "' is not a kit size: give " + sentence(words(kSizes), " or "));
    const std::string prefix = std::string(kitDir) + "/" + name + "-" + size;
    plan->font = prefix + ".psf";
    plan->screenMap = prefix + ".trans";
    files = {plan->font, plan->screenMap, prefix + ".glyphs"};
  }
  for (const std::string& f : files)
    if (!readable(f))
      return fail(why, kExitFailed, "cannot read " + f + ": " + std::strerror(errno));
  // The glyph map is checked before the console is touched: all or nothing.
  if (!plan->unicode && parseglyphfile(files[2].c_str(), &plan->entries, err) != 0)
    return fail(why, kExitFailed,
                "the kit's glyph map " + files[2] + " is not usable; nothing sent");
  const char* setfont = setfontpath();
  if (setfont == nullptr)
    return fail(why, kExitFailed, "no setfont in /usr/bin or /bin (install kbd)");
  plan->setfont = setfont;
  return kExitOk;
}

}  // namespace vizo::client
