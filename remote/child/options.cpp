// The option policy of the remote control's process: what of its command line and
// environment reaches the ORB. A set-user-id daemon run by an ordinary user takes nothing
// from its command line but omniORB's trace options, and no ORB setting from its
// environment or a configuration file: its configuration is the daemon's alone. Run by
// root (or not set-user-id), it takes an endpoint and warns.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "child.h"
#include "vizo/core.h"
#include "vizo/messages.h"

namespace vizo::remote {

// A set-user-id run by an ordinary user: the ORB's reach is not the user's to choose.
bool restricted() {
  return realuid() != 0 && realuid() != privuid();
}

namespace {

// omniORB's options that only trace: what they write goes to the user's terminal or to a
// file the child, with the user's ids alone, may write. value: what the option's value
// must be ("0|1", "level", "file").
struct TraceOption {
  const char* name;
  const char* value;
};
constexpr TraceOption kTraceOptions[] = {
    {"-ORBtraceLevel", "level"},     {"-ORBtraceExceptions", "0|1"},
    {"-ORBtraceInvocations", "0|1"}, {"-ORBtraceInvocationReturns", "0|1"},
    {"-ORBtraceThreadId", "0|1"},    {"-ORBtraceTime", "0|1"},
    {"-ORBtraceFile", "file"},
};

bool tracevalue(const char* kind, const char* value) {
  if (value == nullptr || value[0] == '\0') return false;
  if (std::strcmp(kind, "file") == 0) return true;
  if (std::strcmp(kind, "0|1") == 0)
    return std::strcmp(value, "0") == 0 || std::strcmp(value, "1") == 0;
  char* end = nullptr;
  const long level = std::strtol(value, &end, 10);
  return *end == '\0' && level >= 0 && level <= 99;
}

}  // namespace

void allowonly(RemoteChild& c, const char* socket) {
  int kept = 1;
  for (int i = 1; i < c.argc; ++i) {
    const char* arg = c.argv[i];
    const char* value = i + 1 < c.argc ? c.argv[i + 1] : nullptr;
    const TraceOption* trace = nullptr;
    for (const TraceOption& t : kTraceOptions)
      if (arg != nullptr && std::strcmp(arg, t.name) == 0) trace = &t;
    if (trace != nullptr && tracevalue(trace->value, value)) {
      c.argv[kept++] = c.argv[i];
      c.argv[kept++] = c.argv[++i];
      continue;
    }
    const bool paired = arg != nullptr && std::strncmp(arg, "-ORB", 4) == 0 && value != nullptr &&
                        std::strncmp(value, "-ORB", 4) != 0;
    sayerr(
        "vizo: refusing %s%s%s: run set-user-id by a user, the daemon takes only omniORB's "
        "trace options and listens only on its private socket %s\n",
        printablename(arg).c_str(), paired ? " " : "", printablename(paired ? value : "").c_str(),
        printablename(socket).c_str());
    if (paired) ++i;
  }
  c.argv[kept] = nullptr;
  c.argc = kept;
  // The ORB also reads ORBname=value variables and the file that OMNIORB_CONFIG names.
  for (bool again = true; again;) {
    again = false;
    for (char** e = environ; *e != nullptr; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq == nullptr) continue;
      std::string name(*e, static_cast<size_t>(eq - *e));
      if (name.rfind("ORB", 0) != 0 && name.rfind("OMNIORB", 0) != 0) continue;
      sayerr(
          "vizo: ignoring %s from the environment: run set-user-id by a user, the daemon "
          "takes its ORB settings from nobody\n",
          printablename(name).c_str());
      unsetenv(name.c_str());
      again = true;  // environ has changed under us
      break;
    }
  }
  setenv("OMNIORB_CONFIG", "/dev/null", 1);
}

namespace {

bool islistenoption(const char* arg) {
  return std::strcmp(arg, "-ORBendPoint") == 0 || std::strcmp(arg, "-ORBendPointNoPublish") == 0;
}

// giop:unix:..., or giop:tcp:/giop:ssl: with a loopback host.
bool islocalendpoint(const char* uri) {
  if (std::strncmp(uri, "giop:unix:", 10) == 0) return true;
  const char* host = nullptr;
  if (std::strncmp(uri, "giop:tcp:", 9) == 0 || std::strncmp(uri, "giop:ssl:", 9) == 0)
    host = uri + 9;
  if (host == nullptr) return false;
  if (std::strncmp(host, "127.", 4) == 0) return true;
  if (std::strncmp(host, "localhost:", 10) == 0) return true;
  if (std::strncmp(host, "[::1]:", 6) == 0) return true;
  return false;
}

}  // namespace

bool userendpoints(const RemoteChild& c) {
  bool found = false;
  for (int i = 1; i + 1 < c.argc; ++i) {
    if (c.argv[i] == nullptr || !islistenoption(c.argv[i])) continue;
    found = true;
    const char* uri = c.argv[i + 1];
    if (uri == nullptr || std::strncmp(uri, "giop:unix:", 10) == 0) continue;
    if (!islocalendpoint(uri))
      sayerr("vizo: remote control listens on %s, which other hosts may reach\n",
             printablename(uri).c_str());
    else
      sayerr(
          "vizo: remote control listens on %s, which every local user may reach: any "
          "of them can stop the daemon, change its consoles and have it load keymaps\n",
          printablename(uri).c_str());
  }
  return found;
}

}  // namespace vizo::remote
