// The remote steps of vizoctl, each call sequence written once: the single commands, a
// profile and a kit all build their calls from these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "connection.h"
#include "vizo/namespaces.h"
#include "vizo/settings.h"
#include "vizoctl.h"

namespace vizo::client {

using Calls = std::vector<Call>;

void addcall(int vt, Calls* calls);
void removecall(int vt, Calls* calls);
// Reordering on or off in charset, then whether the console is read as UTF-8 or as an
// 8-bit set: the two always go together.
void bidicalls(int vt, int on, int charset, bool unicode, Calls* calls);
// A setting of the word kind set to value: through its own operation where it has one
// (direction, segments, unicode), else through setSetting, by name and word. A daemon that
// knows no such setting fails the call with a message that says so.
void settingcall(int vt, Setting setting, int32_t value, Calls* calls);
// Shaping on with an empty glyph map, or off.
void glyphscall(int vt, int on, Calls* calls);
void glyphcall(int vt, const GlyphEntry& entry, Calls* calls);
// Shaping on, then every entry of the map.
void glyphmapcalls(int vt, const std::vector<GlyphEntry>& entries, Calls* calls);
void keymapscall(int vt, const std::string& map0, const std::string& map1, Calls* calls);
void defaultkeymapcall(const std::string& name, Calls* calls);
// The console's font or maps have changed: a mirror of it takes them again.
void fontchangedcall(int vt, Calls* calls);

}  // namespace vizo::client
