#pragma once
// The commands: each builds its requests from the plans, sends them through
// the line and decodes the replies as the window does.
#include "interrupt.h"
#include "options.h"

namespace kpcli {

// Runs the command; returns the exit status.
int Run(const Options& options, Interrupt& interrupt);

} // namespace kpcli
