#include "vizoctl.h"

int main(int argc, char** argv) {
  return vizoctl(argc, argv);
}
