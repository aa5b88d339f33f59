// The one message of the line stages, below all of them: a line too wide for their storage.
#include "vizo/constants.h"
#include "vizo/messages.h"
#include "vizo/transform.h"

namespace vizo::transform {

void reporttoowide() {
  sayout("screen too wide, please report this to %s\n", kContactAddress);
}

}  // namespace vizo::transform
