// The vizo daemon.
#include <cstdio>
#include <cstdlib>

#include "vizo/core.h"
#include "vizo/remote.h"

int main(int argc, char** argv) {
  int status = vizomain(argc, argv, startserver);
  // The server thread is never joined: end without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(status);
}
