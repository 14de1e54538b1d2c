/*
 * Sets and reads a tty's mode and speed through the termios2 ioctls. ConfigureRawLine fetches the
 * current settings, changes them in memory and writes them back in one call, so bits it does not
 * name keep their state.
 */
#include "sim/line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <utility>

namespace kpsim {

bool ConfigureRawLine(int fd, long baud) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem control lines, and CREAD enables the receiver.
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (baud > 0) {
        // A standard rate goes in as its constant, so that tcgetattr users (stty) see it;
        // any other (14400) as BOTHER with the rate in c_ospeed / c_ispeed.
        static constexpr std::pair<long, unsigned> standard[] = {
            {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
            {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
            {230400, B230400}, {460800, B460800}, {921600, B921600},
        };
        // Stays BOTHER when no table entry matches, as for 14400.
        unsigned code = BOTHER;
        for (const auto& [rate, constant] : standard)
            if (rate == baud) code = constant;
        // Both rate fields, output and input, are cleared first; otherwise the new code would be
        // ORed into the old one.
        t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
        t.c_cflag |= code | (code << IBSHIFT);
        t.c_ospeed = t.c_ispeed = static_cast<speed_t>(baud);
    }
    return ioctl(fd, TCSETS2, &t) == 0;
}

long LineRate(int fd) {
    struct termios2 t {};
    if (fd < 0 || ioctl(fd, TCGETS2, &t) != 0) return -1;
    return static_cast<long>(t.c_ospeed);
}

} // namespace kpsim
