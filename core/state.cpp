// The single instances of the records the subsystems share.
#include <mutex>

#include "vizo/records.h"

ConsoleTable consoleTable;
LiveSettings liveSettings;
char defaultKeymap[kNameSize];
MirrorState mirrorState;
LineCursor lineCursor;
std::mutex stateLock;
uint64_t settingsGeneration = 0;
