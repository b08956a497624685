// Line settings of a terminal device through the kernel's termios2
// interface, which carries any baud rate (BOTHER).  Kept apart from every
// other unit: <asm/termbits.h> and glibc's <termios.h> cannot share a file.
#pragma once

#include <cstdint>

namespace termios_line
{

enum class TParity { None, Odd, Even, Mark, Space };

struct TLine {
    uint32_t Baud = 9600;
    int DataBits = 8; // 5..8
    TParity Parity = TParity::None;
    bool TwoStopBits = false; // one and a half on a five-bit line
    bool RtsCts = false;
    bool OutX = false; // obey XON/XOFF from the peer
    bool InX = false;  // send XON/XOFF to the peer
    uint8_t XonChar = 0x11;
    uint8_t XoffChar = 0x13;
};

// Puts the device in raw mode with the given line settings.  0 on success,
// else the errno of the failed call.
int Apply(int fd, const TLine &line);

// Reads the device's current line settings back.  0 on success, else errno.
int Query(int fd, TLine &line);

} // namespace termios_line
