// The vizo daemon.
#include <cstdio>
#include <cstdlib>

#include "vizo/context.h"
#include "vizo/core.h"
#include "vizo/daemon.h"
#include "vizo/messages.h"
#include "vizo/remote.h"
#include "vizo/table.h"
#include "vizo/transform.h"

using namespace vizo::daemon;
using namespace vizo::remote;

int main(int argc, char** argv) {
  // The process's context and its table: never destroyed, since the server thread holds them
  // until the process ends.
  static vizo::Context context;
  vizo::usecontext(&context);
  static ConsoleTable table(context);
  // The character-set tables are built once, before any line; without them every line
  // would come out in logical order, so say so rather than mirror wrongly in silence.
  if (initcharsets() != 0)
    vizo::sayerr("vizo: the CP1256, ISO-8859-6 or ISIRI-3342 conversion is missing\n");
  int status = vizomain(table, argc, argv, startserver);
  // The server thread is never joined: end without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(status);
}
