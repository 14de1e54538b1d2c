#pragma once
// The commands: each builds its requests from the plans, sends them through
// the line and decodes the replies as the window does.
#include "interrupt.h"
#include "options.h"

namespace kpcli {

// Runs the command; returns the exit status. Not serve: see ExecServe.
int Run(const Options& options, Interrupt& interrupt);

// serve runs in a program of its own, kp7316-serve beside this one, so that
// the libraries of its outputs (Qt HTTP Server, libmosquitto and the TLS
// behind it) load only for serve: replaces this process with it, argv
// unchanged. Returns (status 2) only when it cannot be run, having said why.
int ExecServe(char** argv);

} // namespace kpcli
