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

}  // namespace

void setkitrunner(KitRunner r) {
  runner = r ? r : runprogram;
}

int loadkit(const KitPlan& plan) {
  char tty[32];
  std::snprintf(tty, sizeof tty, "/dev/tty%d", plan.vt);
  if (plan.unicode) {
    // The font brings its own Unicode table, which setfont loads with it.
    const char* const argv[] = {plan.setfont.c_str(), "-C", tty, plan.font.c_str(), nullptr};
    if (runsetfont(argv) != 0) return kExitFailed;
    return writeconsole(tty, "\033%G", "switch UTF-8 on");
  }
  const char* const argv[] = {plan.setfont.c_str(),   "-C",   tty, plan.font.c_str(), "-m",
                              plan.screenMap.c_str(), nullptr};
  if (runsetfont(argv) != 0) return kExitFailed;
  // The loaded screen map is the console's user map: ESC % @ leaves UTF-8 mode, in which
  // the map is not used, and ESC ( K makes the map the G0 set.
  return writeconsole(tty, "\033%@\033(K", "select the screen map");
}

void kitcalls(const KitPlan& plan, std::vector<Call>* calls) {
  // A Unicode console is shaped from its font's own forms: the 8-bit glyph map goes.
  if (plan.unicode)
    glyphscall(plan.vt, 0, calls);
  else
    glyphmapcalls(plan.vt, plan.entries, calls);
  fontchangedcall(plan.vt, calls);
}

namespace {

// plankit, its failure said as vizoctl kit says it.
int plansaying(int argc, char** argv, const char* kitDir, KitPlan* plan) {
  std::string why;
  const int status = plankit(argc, argv, kitDir, plan, &why, stderr);
  if (status == kExitUsage)
    std::fprintf(stderr, "vizoctl kit: %s\nTry 'vizoctl kit --help'.\n", why.c_str());
  else if (status != kExitOk)
    std::fprintf(stderr, "vizoctl kit: %s\n", why.c_str());
  return status;
}

}  // namespace

int kitsetup(int argc, char** argv, const char* kitDir, std::vector<GlyphEntry>* entries) {
  KitPlan plan;
  const int status = plansaying(argc, argv, kitDir, &plan);
  entries->clear();
  if (status != kExitOk) return status;
  *entries = plan.entries;
  return loadkit(plan);
}

int buildkitcalls(int argc, char** argv, std::vector<Call>* calls) {
  KitPlan plan;
  int status = plansaying(argc, argv, installedkits(), &plan);
  if (status == kExitOk) status = loadkit(plan);
  if (status != kExitOk) return status;
  kitcalls(plan, calls);
  return 0;
}

}  // namespace vizo::client
