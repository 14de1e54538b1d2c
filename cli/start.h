#pragma once
// The start that kp7316-cli and kp7316-serve share: the command line parsed,
// --help, --version and a usage failure answered.
#include "options.h"

#include <optional>

namespace kpcli {

// The options of the command to run; or nothing, with *status the exit
// status, when the arguments asked for help or the version (printed) or did
// not parse (told). `program` names the program in the version line.
std::optional<Options> StartCommandLine(const char* program, int* status);

} // namespace kpcli
