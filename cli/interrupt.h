#pragma once
// Ctrl-C and the other stop signals end a command cleanly.
#include "link/process/stopsignals.h"

namespace kpcli {

using Interrupt = kp::StopSignals;

} // namespace kpcli
