// vizoctl kit: sets a console up from an installed console kit in one step. The console
// gets the kit's font and screen map through kbd's setfont, then the escape sequence that
// puts the loaded map in use; the daemon gets the kit's glyph map. The UTF-8 kit is a font
// alone, with its Unicode table, and the console stays in UTF-8.
#include "kitsetup.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calls.h"
#include "device/device.h"

namespace vizo::client {

#ifndef VIZO_KITDIR
#define VIZO_KITDIR "/usr/local/share/vizo/kits"
#endif

namespace {

// Runs argv[0] (an absolute path) with argv and no shell; the child's exit status, 128 + n
// for a signal, or -1 when it could not run.
int runprogram(const char* const* argv) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

KitRunner runner = runprogram;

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

int kitusage(const char* fmt, const char* word) {
  std::fprintf(stderr, "vizoctl kit: ");
  std::fprintf(stderr, fmt, word);
  std::fprintf(stderr, "\nTry 'vizoctl kit --help'.\n");
  return kExitUsage;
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

void setkitrunner(KitRunner r) {
  runner = r ? r : runprogram;
}

namespace {

int runsetfont(const char* const* argv) {
  int status = runner(argv);
  if (status == 0) return 0;
  if (status < 0)
    std::fprintf(stderr, "vizoctl kit: cannot run %s: %s\n", argv[0], std::strerror(errno));
  else
    std::fprintf(stderr, "vizoctl kit: %s failed with status %d\n", argv[0], status);
  return kExitFailed;
}

int writeconsole(const char* tty, const char* bytes, const char* what) {
  const size_t n = std::strlen(bytes);
  int fd = device().open(tty, O_WRONLY | O_NOCTTY);
  if (fd < 0 || device().write(fd, bytes, n) != static_cast<ssize_t>(n)) {
    std::fprintf(stderr, "vizoctl kit: cannot %s on %s: %s\n", what, tty, std::strerror(errno));
    if (fd >= 0) device().close(fd);
    return kExitFailed;
  }
  device().close(fd);
  return 0;
}

// A console that stays in UTF-8: the UTF-8 kit's font of the size, for the language, then
// ESC % G.
int unicodekit(const char* tty, const char* size, const char* lang, const char* kitDir) {
  if (!oneof(size, kUnicodeSizes, std::size(kUnicodeSizes)))
    return kitusage("'%s' is not a size of the utf-8 kit: give 16, 14, 8, 32x16 or 28x16", size);
  if (!oneof(lang, kLanguages, std::size(kLanguages)))
    return kitusage(
        "'%s' is not a language of the utf-8 kits: give fa, ur, ps, prs, ckb, ug, sd or he", lang);
  const std::string which = std::strcmp(lang, "fa") == 0 ? "" : std::string(lang) + "-";
  const std::string font = std::string(kitDir) + "/utf-8-" + which + size + ".psf";
  if (!readable(font)) {
    std::fprintf(stderr, "vizoctl kit: cannot read %s: %s\n", font.c_str(), std::strerror(errno));
    return kExitFailed;
  }
  const char* setfont = setfontpath();
  if (!setfont) {
    std::fprintf(stderr, "vizoctl kit: no setfont in /usr/bin or /bin (install kbd)\n");
    return kExitFailed;
  }
  // The font brings its own Unicode table, which setfont loads with it.
  const char* const setfontArgv[] = {setfont, "-C", tty, font.c_str(), nullptr};
  if (runsetfont(setfontArgv) != 0) return kExitFailed;
  return writeconsole(tty, "\033%G", "switch UTF-8 on");
}

}  // namespace

int kitsetup(int argc, char** argv, const char* kitDir, std::vector<GlyphEntry>* entries) {
  if (argc < 2) return kitusage("missing arguments%s", "");
  int vt = 0;
  if (parsevt(argv[0], false, &vt) != 0) return kitusage("'%s' is not a VT: give 1..63", argv[0]);
  const char* name = argv[1];
  const bool unicode = isutf8(name);
  if (!unicode && !oneof(name, kNames, std::size(kNames)))
    return kitusage("'%s' is not a kit: give utf-8, cp1256, iso8859-6 or isiri3342", name);
  const char* size = "16";
  const char* dir = nullptr;
  const char* lang = nullptr;
  for (int i = 2; i < argc; i += 2) {
    const char** slot = std::strcmp(argv[i], "--size") == 0   ? &size
                        : std::strcmp(argv[i], "--dir") == 0  ? &dir
                        : std::strcmp(argv[i], "--lang") == 0 ? &lang
                                                              : nullptr;
    if (!slot || i + 1 >= argc) return kitusage("unexpected '%s'", argv[i]);
    *slot = argv[i + 1];
  }
  entries->clear();
  if (dir) kitDir = dir;
  if (unicode) {
    char tty[32];
    std::snprintf(tty, sizeof tty, "/dev/tty%d", vt);
    return unicodekit(tty, size, lang ? lang : "fa", kitDir);
  }
  if (lang) return kitusage("'--lang %s' is for the utf-8 kits: an 8-bit set has one kit", lang);
  if (!oneof(size, kSizes, std::size(kSizes)))
    return kitusage("'%s' is not a kit size: give 16, 14, 32x16 or 28x16", size);
  const std::string prefix = std::string(kitDir) + "/" + name + "-" + size;
  const std::string font = prefix + ".psf", map = prefix + ".trans", glyphs = prefix + ".glyphs";
  for (const std::string* f : {&font, &map, &glyphs}) {
    if (!readable(*f)) {
      std::fprintf(stderr, "vizoctl kit: cannot read %s: %s\n", f->c_str(), std::strerror(errno));
      return kExitFailed;
    }
  }
  // Check the glyph map before the console is touched: all or nothing.
  int bad = parseglyphfile(glyphs.c_str(), entries, stderr);
  if (bad != 0) {
    if (bad > 0) std::fprintf(stderr, "vizoctl: %s: nothing sent\n", glyphs.c_str());
    return kExitFailed;
  }
  const char* setfont = setfontpath();
  if (!setfont) {
    std::fprintf(stderr, "vizoctl kit: no setfont in /usr/bin or /bin (install kbd)\n");
    return kExitFailed;
  }
  char tty[32];
  std::snprintf(tty, sizeof tty, "/dev/tty%d", vt);
  const char* const setfontArgv[] = {setfont, "-C", tty, font.c_str(), "-m", map.c_str(), nullptr};
  if (runsetfont(setfontArgv) != 0) return kExitFailed;
  // The loaded screen map is the console's user map: ESC % @ leaves UTF-8 mode, in which
  // the map is not used, and ESC ( K makes the map the G0 set.
  return writeconsole(tty, "\033%@\033(K", "select the screen map");
}

int buildkitcalls(int argc, char** argv, std::vector<Call>* calls) {
  std::vector<GlyphEntry> entries;
  int status = kitsetup(argc, argv, VIZO_KITDIR, &entries);
  if (status != 0) return status;
  int vt = 0;
  parsevt(argv[0], false, &vt);
  // A Unicode console is shaped from its font's own forms: the 8-bit glyph map goes.
  if (isutf8(argv[1]))
    glyphscall(vt, 0, calls);
  else
    glyphmapcalls(vt, entries, calls);
  // Last, so that a mirror of the console takes the new font with its glyph map in place.
  fontchangedcall(vt, calls);
  return 0;
}

}  // namespace vizo::client
