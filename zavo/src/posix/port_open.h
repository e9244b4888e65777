// Opening a tty as the serial component does: the one routine the
// component opens with (for the host and after the device went away), the
// port probe of "zavo ports" and Pelmo's tooltip asks with and the
// terminal tool's listener opens with, and the line's fixed settings.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

#include "fdio.h"
#include "port_info.h"
#include "uucp_lock.h"

namespace zavo::posix {

// Raw 9600 8N1: no translation of any byte in either direction, NUL and
// break bytes kept, no echo, no signals, no XON/XOFF, no RTS/CTS.
termios LineSettings(const termios& original);

// Bytes handed to the tty and not yet sent; 0 where the device cannot
// tell (a pseudo-terminal passes them on at once).
std::size_t TtyOutput(int fd);

// What an opening is for. Every mode refuses a tty another program holds
// before it changes anything: a live process's UUCP lock file, another
// open's flock, or the kernel's exclusive mode (TIOCEXCL, which a
// privileged process would otherwise pass unnoticed).
// - kLine: the component takes the tty: the flock, the lock files,
//   TIOCEXCL, the line settings, DTR and RTS raised, both directions
//   emptied.
// - kProbe: only whether it would: a tty that is not held, asked and let
//   go at once, its settings left alone, no lock file written.
// - kListen: the listener of "zavo sniff" takes it read only: the flock,
//   the lock files, TIOCEXCL and the line settings, the modem lines and
//   what the tty already received left as they are. A tty whose lock
//   file or flock shows it held is not even opened.
enum class OpenMode { kLine, kProbe, kListen };

// An open tty, the settings it had before and the lock files written for
// it.
struct TtyHold {
  UniqueFd fd;
  termios saved{};
  UucpLock lock;
};

// Opens path, honouring and writing lock files in lockFolder. On failure
// returns false with the cause and the system's error code (EWOULDBLOCK
// for a lock file's or a flock's holder, EBUSY for the exclusive mode). A
// probe's hold is already let go when it returns true.
bool OpenTty(const std::string& path, OpenMode mode, const std::string& lockFolder, TtyHold& hold,
             PortAvailability& cause, int& error);

// Gives a tty back: output still pending is discarded first (restoring
// the settings with output pending can garble it, and close(2) would wait
// for it), then its earlier settings return, the holds are let go and the
// lock files removed.
void ReleaseTty(TtyHold& hold);

// The process holding the device, for the words about a held port: the
// flock owners the kernel lists, then a live process's lock file in
// lockFolder, then any process with the node open. 0 when none is seen
// (processes of other users are invisible without privilege).
int HolderOf(const std::string& device, const std::string& lockFolder);

// The process holding a flock on the device, as the kernel lists them; 0
// when none.
int FlockHolder(const std::string& device);

// A process's program name; empty when the system does not tell.
std::string ProgramOf(int pid);

}  // namespace zavo::posix
