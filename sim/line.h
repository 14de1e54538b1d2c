#pragma once
// Serial line set-up, kept apart: the kernel's termios2 (any baud rate) and
// <termios.h> cannot share a file.

namespace kpsim {

// Raw 8N1, no flow control, reads return at the first byte; at `baud` unless
// it is 0 (then the rate is left as it is). False with errno set on failure.
bool ConfigureRawLine(int fd, long baud);

// The rate a tty is set to (its output speed), or -1 when it cannot be read.
long LineRate(int fd);

} // namespace kpsim
