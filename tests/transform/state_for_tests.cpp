// The shared records, for test programs built without the daemon core.
#include <mutex>

#include "vizo/records.h"

ConsoleTable consoleTable{};
LiveSettings liveSettings;
char defaultKeymap[kNameSize] = {};
MirrorState mirrorState;
LineCursor lineCursor;
std::mutex stateLock;
