/*
 * Hands the arguments to vizoctl() and returns its exit status.
 */
#include "vizoctl.h"

using namespace vizo::client;

int main(int argc, char** argv) {
  return vizoctl(argc, argv);
}
