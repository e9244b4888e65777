// Opening a tty as the serial component does: the one routine the
// component opens with (for the host and after the device went away) and
// the port probe of "zavo ports" and Pelmo's tooltip asks with, and the
// line's fixed settings.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

#include "fdio.h"
#include "port_info.h"

namespace zavo::posix {

// Raw 9600 8N1: no translation of any byte in either direction, NUL and
// break bytes kept, no echo, no signals, no XON/XOFF, no RTS/CTS.
termios LineSettings(const termios& original);

// Bytes handed to the tty and not yet sent; 0 where the device cannot
// tell (a pseudo-terminal passes them on at once).
std::size_t TtyOutput(int fd);

// What an opening is for.
// - kLine: the component takes the tty: the lock, TIOCEXCL, the line
//   settings, DTR and RTS raised, both directions emptied.
// - kProbe: only whether it would: a tty that is not held, asked and let
//   go at once, its settings left alone.
enum class OpenMode { kLine, kProbe };

// An open tty and the settings it had before.
struct TtyHold {
  UniqueFd fd;
  termios saved{};
};

// Opens path. On failure returns false with the cause and the system's
// error code. A probe's hold is already let go when it returns true.
bool OpenTty(const std::string& path, OpenMode mode, TtyHold& hold, PortAvailability& cause, int& error);

// Gives a line's tty back: output still pending is discarded first
// (restoring the settings with output pending can garble it, and close(2)
// would wait for it), then its earlier settings return and both holds are
// let go.
void ReleaseTty(TtyHold& hold);

}  // namespace zavo::posix
