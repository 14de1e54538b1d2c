#pragma once
// Line settings of an open tty, read straight from the kernel.
#include <string>

namespace kptest {

long LineBaud(int fd);         // -1 when it cannot be read
std::string LineFrame(int fd); // e.g. "8N1"

} // namespace kptest
