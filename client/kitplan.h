// vizoctl kit's checks, shared by the command and the profile's `kit` key: nothing here
// touches a console or the daemon.
#pragma once

#include <cstdio>
#include <string>

#include "vizo/namespaces.h"
#include "vizoctl.h"

namespace vizo::client {

// The checks of `kit VT NAME [SIZE] [--size SIZE] [--dir DIR]` against the kits in kitDir
// (DIR instead, when given), touching nothing. An exit status of vizoctl.h: for a usage
// error or a missing file, why says what is wrong (without "vizoctl kit: "); the errors of
// a glyph map go to err as FILE:LINE lines.
int plankit(int argc, char** argv, const char* kitDir, KitPlan* plan, std::string* why, FILE* err);

// Where `vizoctl kit` finds the installed kits.
const char* installedkits();
// What `vizoctl kit VT` takes after VT, as its usage line gives it: the kits' names, sizes,
// languages and --dir.
std::string kitarguments();

}  // namespace vizo::client
