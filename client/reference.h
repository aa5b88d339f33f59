// Finding and reading the daemon's reference file without trusting another user's.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vizo/namespaces.h"
#include "vizo/protocol.h"

namespace vizo::client {

inline constexpr size_t kMaxReferenceBytes = 4096;

// Where the daemon of user uid has its socket: $XDG_RUNTIME_DIR/vizo when runtimeDir is a
// private folder of that user, then its own folders in tmp (/tmp/vizo-UID-XXXXXX, made with
// mkdtemp), real folders of uid that nobody else may enter, the newest first.
std::vector<std::string> socketfolders(uid_t uid, const char* runtimeDir,
                                       const char* tmp = kTempFolder);

// Where the daemon of user uid publishes its reference, the private copies first:
// $XDG_RUNTIME_DIR when runtimeDir is a private folder of that user, the daemon's own
// folders in tmp, then the shared file.
std::vector<std::string> referencecandidates(uid_t uid, const char* runtimeDir,
                                             const char* tmp = kTempFolder);

// Whether runtimeDir is a folder (not a symbolic link) that belongs to uid and that
// nobody else may enter: where the daemon puts its socket and a private copy.
bool privateruntimedir(const char* runtimeDir, uid_t uid);

// Whether text has the form of a stringified reference: "IOR:" and pairs of hex digits.
bool referenceform(const std::string& text);

// Reads the reference file at path for user uid into *text. It must be a regular file,
// not a symbolic link, of uid or root, that nobody else may write, at most
// kMaxReferenceBytes, in reference form.
// Returns 0, or an exit status of vizoctl.h after saying why on err; ENOENT is returned
// as kExitNoReference without a message, for the caller to word.
int readreference(const char* path, uid_t uid, std::string* text, FILE* err);

}  // namespace vizo::client
