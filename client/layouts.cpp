// vizoctl layouts: what xkb-data has, as libxkbregistry reads its rules (evdev), with no
// daemon. Each layout and variant a line, in the form the daemon takes: "name" or
// "name(variant)", then its description.
#include <xkbcommon/xkbregistry.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "vizoctl.h"

namespace vizo::client {

namespace {

// tolower is undefined for negative arguments, so each char goes through unsigned char: a
// description's bytes above 0x7F would otherwise be negative where char is signed.
std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Entry {
  std::string layout, variant, description;
  std::string name() const { return variant.empty() ? layout : layout + "(" + variant + ")"; }
};

}  // namespace

int listlayouts(const char* xkbDir, const char* word, FILE* out, FILE* err) {
  // Without the default includes, the path appended next is the sole place searched, so the list
  // shows what xkbDir holds and nothing from the user's own folders.
  rxkb_context* context = rxkb_context_new(RXKB_CONTEXT_NO_DEFAULT_INCLUDES);
  if (context == nullptr || !rxkb_context_include_path_append(context, xkbDir) ||
      !rxkb_context_parse(context, "evdev")) {
    std::fprintf(err, "vizoctl layouts: no layouts of xkb-data in %s (Debian package xkb-data)\n",
                 xkbDir);
    // The condition also gets here when no context could be made, hence the check before the
    // release.
    if (context != nullptr) rxkb_context_unref(context);
    return kExitFailed;
  }
  const std::string wanted = word != nullptr ? lowered(word) : "";
  std::vector<Entry> entries;
  for (rxkb_layout* l = rxkb_layout_first(context); l != nullptr; l = rxkb_layout_next(l)) {
    const char* variant = rxkb_layout_get_variant(l);
    const char* description = rxkb_layout_get_description(l);
    // The entry copies the strings because the library's pointers do not outlive the context,
    // released before the sort. A std::string must not be built from null, so an absent variant or
    // description becomes "".
    Entry e{rxkb_layout_get_name(l), variant != nullptr ? variant : "",
            description != nullptr ? description : ""};
    // A word matches anywhere in the name or the description, whatever its ASCII case; with no
    // word, or an empty one, nothing is filtered out.
    if (!wanted.empty() && lowered(e.name()).find(wanted) == std::string::npos &&
        lowered(e.description).find(wanted) == std::string::npos)
      continue;
    entries.push_back(std::move(e));
  }
  rxkb_context_unref(context);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // An empty variant sorts first, so a plain layout stands ahead of its variants.
    return a.layout != b.layout ? a.layout < b.layout : a.variant < b.variant;
  });
  for (const Entry& e : entries)
    std::fprintf(out, "%-24s %s\n", e.name().c_str(), e.description.c_str());
  if (entries.empty() && !wanted.empty()) {
    std::fprintf(err, "vizoctl layouts: no layout of xkb-data matches '%s'\n", word);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace vizo::client
