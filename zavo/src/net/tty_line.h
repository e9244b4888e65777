// A tty that a program of the system opens itself (the simulator's device
// and pseudo-terminal, the terminal tool's replay port): set to the serial
// component's own line settings, so that every end of the line is set
// alike, and written without hanging on a line nobody reads. Answered by
// the POSIX backend's zavo_ports; on Windows a program sets its port's DCB
// itself.
#pragma once

#include <string_view>

namespace zavo {

// Sets the open tty fd to raw 9600 8N1, as the serial component sets its
// port: no translation of any byte either way, no echo, no signals, no
// XON/XOFF, no RTS/CTS, a read that returns with the first byte. False,
// errno telling why, when the tty's settings cannot be read or set.
bool SetTtyLine(int fd);

enum class TtyWrite {
  kDone,
  kFailed,   // the write failed; errno tells why
  kStalled,  // the tty took no more within the patience (no one reads the other end)
};

// Hands all of bytes to the non-blocking tty fd. While its buffer is full
// it waits for room, 50 ms at a time, up to patienceMs in all, then gives
// up rather than hang.
TtyWrite WriteToTty(int fd, std::string_view bytes, int patienceMs);

}  // namespace zavo
