/*
 * Translates a TLine to and from the kernel's termios2 block using the TCGETS2 and TCSETS2 ioctls.
 * Apply reads the current block, switches it to raw mode, rewrites every line field from the TLine
 * and writes it back. Query decodes the same fields in the opposite direction.
 */
#include "termios_line.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>

// <sys/ioctl.h> would drag in glibc's terminal types beside the kernel's.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace termios_line
{

int Apply(int fd, const TLine &line)
{
    termios2 t{};
    // Reading first keeps every field this code does not touch.
    if (ioctl(fd, TCGETS2, &t) != 0) return errno;

    // Raw: every byte passes unchanged in both directions.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // VMIN 1 with VTIME 0 makes a read wait for at least one byte, with no inter-byte timer.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;

    // With BOTHER, the rate is given as a plain number in c_ispeed and c_ospeed, so rates such as
    // 250000 work too. CLOCAL ignores the modem control lines and CREAD enables the receiver.
    t.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= BOTHER | CREAD | CLOCAL;
    t.c_ispeed = t.c_ospeed = line.Baud;

    switch (line.DataBits) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    // Any data-bit count other than 5, 6 or 7 becomes 8.
    default:
        t.c_cflag |= CS8;
        break;
    }
    switch (line.Parity) {
    case TParity::None:
        break;
    case TParity::Odd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case TParity::Even:
        t.c_cflag |= PARENB;
        break;
    case TParity::Mark:
        // CMSPAR makes parity sticky: with PARODD the parity bit is always 1 (mark), and without
        // it always 0 (space).
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case TParity::Space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    }
    // INPCK, cleared above, turns input parity checking back on only when a parity is in use.
    if (line.Parity != TParity::None) t.c_iflag |= INPCK;
    if (line.TwoStopBits) t.c_cflag |= CSTOPB;
    if (line.RtsCts) t.c_cflag |= CRTSCTS;
    if (line.OutX) t.c_iflag |= IXON;
    if (line.InX) t.c_iflag |= IXOFF;
    // The XON and XOFF characters are stored even when neither software flow direction is enabled.
    t.c_cc[VSTART] = line.XonChar;
    t.c_cc[VSTOP] = line.XoffChar;

    if (ioctl(fd, TCSETS2, &t) != 0) return errno;
    return 0;
}

int Query(int fd, TLine &line)
{
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return errno;
    // Only the output speed is read back; Apply sets both speeds to the same value.
    line.Baud = t.c_ospeed;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        line.DataBits = 5;
        break;
    case CS6:
        line.DataBits = 6;
        break;
    case CS7:
        line.DataBits = 7;
        break;
    default:
        line.DataBits = 8;
        break;
    }
    // This decodes the parity bits exactly as the switch in Apply sets them.
    if (!(t.c_cflag & PARENB))
        line.Parity = TParity::None;
    else if (t.c_cflag & CMSPAR)
        line.Parity = (t.c_cflag & PARODD) ? TParity::Mark : TParity::Space;
    else
        line.Parity = (t.c_cflag & PARODD) ? TParity::Odd : TParity::Even;
    line.TwoStopBits = (t.c_cflag & CSTOPB) != 0;
    line.RtsCts = (t.c_cflag & CRTSCTS) != 0;
    line.OutX = (t.c_iflag & IXON) != 0;
    line.InX = (t.c_iflag & IXOFF) != 0;
    line.XonChar = t.c_cc[VSTART];
    line.XoffChar = t.c_cc[VSTOP];
    return 0;
}

} // namespace termios_line
