// vizoctl kit: a console set up from an installed console kit.
#pragma once

#include <vector>

#include "connection.h"
#include "vizo/namespaces.h"
#include "vizoctl.h"

namespace vizo::client {

// Runs a program: argv[0] is its absolute path. Its exit status, or -1 if it did not run.
using KitRunner = int (*)(const char* const* argv);
void setkitrunner(KitRunner runner);  // nullptr restores fork and exec

// The checks and the console side of `kit VT NAME [--size SIZE] [--dir DIR]`: loads the
// kit's font and screen map on VT with setfont and selects the map; fills entries with the
// kit's glyph map. An exit status of vizoctl.h; nothing is changed unless all files are
// there and the glyph map is correct.
int kitsetup(int argc, char** argv, const char* kitDir, std::vector<GlyphEntry>* entries);

// The vizoctl command: kitsetup from the installed kits, then the glyph-map calls.
int buildkitcalls(int argc, char** argv, std::vector<Call>* calls);

}  // namespace vizo::client
