// The scalable faces the kits render from, as the build names them.
#pragma once

#include <string>

#include "tools/kit/render.h"

inline const kit::Typeface& referenceface(const char* path = VIZO_ARABIC_FACE) {
  static kit::Typeface arabic, hebrew;
  kit::Typeface& f = std::string(path) == VIZO_HEBREW_FACE ? hebrew : arabic;
  if (!f.isopen()) {
    std::string err;
    f.open(path, err);
  }
  return f;
}
