// The single instances of the records the subsystems share.
#include "vizo/records.h"
#include "vizo/table.h"

ConsoleTable consoleTable;
MirrorState mirrorState;
LineCursor lineCursor;
