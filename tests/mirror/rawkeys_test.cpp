// Raw mode tests.
#include "rawfixture.h"
