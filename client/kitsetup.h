// vizoctl kit: a console set up from an installed console kit, at once or, from a profile,
// checked first and loaded among the profile's calls.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "connection.h"
#include "kitplan.h"
#include "vizo/namespaces.h"
#include "vizoctl.h"

namespace vizo::client {

// Runs a program: argv[0] is its absolute path. Its exit status, or -1 if it did not run.
using KitRunner = int (*)(const char* const* argv);
void setkitrunner(KitRunner runner);  // nullptr restores fork and exec

// The console side of a planned kit: the kit's font (and screen map) with setfont, then the
// escape sequence that puts them in use; each failure said on stderr. An exit status.
int loadkit(const KitPlan& plan);

// The daemon's side: the kit's glyph map (none for the UTF-8 kit), then that the console's
// font changed, so that a mirror of it takes the new font with the map in place.
void kitcalls(const KitPlan& plan, std::vector<Call>* calls);

// plankit, then loadkit, each failure said on stderr; entries gets the kit's glyph map.
int kitsetup(int argc, char** argv, const char* kitDir, std::vector<GlyphEntry>* entries);

// The vizoctl command: kitsetup from the installed kits, then the daemon's calls.
int buildkitcalls(int argc, char** argv, std::vector<Call>* calls);

}  // namespace vizo::client
