// What the daemon and vizoctl agree on: the VT range, the charset codes, the keymap-name
// limit, where the reference is published, and the hot keys.
#pragma once

#include <cstddef>
#include "vizo/namespaces.h"

namespace vizo {

// Consoles are VTs 1 to 63; the daemon's own is never below 8.
inline constexpr int kMaxVt = 63;
inline constexpr int kMinOwnVt = 8;
// What the remote operations take for the console the mirror shows.
inline constexpr int kUserConsole = -1;

// Character-set codes, in FriBidi's numbering. Any other value reads as ISO-8859-6.
inline constexpr int kCharsetIso88596 = 3;
inline constexpr int kCharsetCp1256 = 6;
inline constexpr int kCharsetIsiri3342 = 7;
inline constexpr int kCharsetDefault = kCharsetIso88596;  // a console without a set charset

// Keymap names: at most 499 bytes; the daemon ignores a longer one.
inline constexpr int kNameSize = 500;  // with the NUL
inline constexpr size_t kMaxName = kNameSize - 1;

// The reference: the shared file, and the private copy's name in $XDG_RUNTIME_DIR and in
// the folder of the daemon's socket: $XDG_RUNTIME_DIR/vizo, or where that is not private, a
// folder of kTempFolder named kPrivateFolderPrefix, the uid, "-" and six characters that
// mkdtemp chose, so that nobody else can make it first.
inline constexpr const char* kReferenceFile = "/tmp/.vizo.ior";
inline constexpr const char* kPrivateReferenceName = "vizo.ior";
inline constexpr const char* kTempFolder = "/tmp";
inline constexpr const char* kPrivateFolderPrefix = "vizo-";

// Hot keys, as they arrive in meta-bit mode (Alt + Ctrl+B, Ctrl+F, Ctrl+G, Ctrl+H, Ctrl+P).
inline constexpr int kKeyBidi = 130;
inline constexpr int kKeyDirection = 134;
inline constexpr int kKeyTyping = 135;
inline constexpr int kKeyKeymap = 136;
inline constexpr int kKeyParagraph = 144;

}  // namespace vizo
