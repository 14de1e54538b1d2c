// termios2 carries any baud rate, including the non-standard ones (14400);
// its header clashes with <termios.h>, so this file keeps to it alone.
#include "harness/lineinfo.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace kptest {

long LineBaud(int fd) {
    struct termios2 t {};
    if (fd < 0 || ioctl(fd, TCGETS2, &t) != 0) return -1;
    return static_cast<long>(t.c_ospeed);
}

std::string LineFrame(int fd) {
    struct termios2 t {};
    if (fd < 0 || ioctl(fd, TCGETS2, &t) != 0) return "?";
    std::string s;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        s += '5';
        break;
    case CS6:
        s += '6';
        break;
    case CS7:
        s += '7';
        break;
    default:
        s += '8';
        break;
    }
    s += (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 'O' : 'E') : 'N';
    s += (t.c_cflag & CSTOPB) ? '2' : '1';
    return s;
}

} // namespace kptest
