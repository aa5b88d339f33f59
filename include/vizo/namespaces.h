// One namespace per folder of the daemon, each seeing the layers below it: the layering
// that scripts/check-layers checks in the include graph, said once in code. The headers
// every layer shares (protocol.h, constants.h, messages.h) are in vizo itself.
#pragma once

namespace vizo::dev {}        // namespace vizo::dev
namespace vizo::transform {}  // namespace vizo::transform
namespace vizo::core {        // core/: privileges, VT primitives, the console table
using namespace vizo::dev;
using namespace vizo::transform;
}  // namespace vizo::core
namespace vizo::keyboard {  // keyboard/: the keys typed on the own VT
using namespace vizo::core;
}  // namespace vizo::keyboard
namespace vizo::remote {  // remote/: the channel, the remote control's process, the monitor
using namespace vizo::core;
}  // namespace vizo::remote
namespace vizo::mirror {  // mirror/: the mirror, its loop and refresh
using namespace vizo::keyboard;
}  // namespace vizo::mirror
namespace vizo::daemon {  // daemon/: start-up
using namespace vizo::mirror;
}  // namespace vizo::daemon
namespace vizo::client {  // client/: vizoctl
using namespace vizo::dev;
}  // namespace vizo::client
