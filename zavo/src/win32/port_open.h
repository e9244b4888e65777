// Opening a COM port: the one routine the serial component opens with (for
// the host and after the device went away) and the port probe of "zavo
// ports" and Pelmo's tooltip asks with, and the line's fixed settings.
#pragma once

#include <string>

#include "port_info.h"
#include "seams.h"
#include "win32.h"

namespace zavo::win32 {

// The system's text for an error, without the line break it ends with, in
// the user's language as the rest of the system's messages on that machine.
std::string SystemText(DWORD error);
// The system's own words for an error, without the line break; empty when
// it has none.
std::string SystemMessage(DWORD error);

// Fixed line settings: 9600 baud, 8 data bits, no parity, 1 stop bit, no
// flow control, DTR and RTS raised, NUL bytes kept.
void ApplyLineSettings(DCB& dcb);
// A burst ends after 100 ms of silence; reads and writes have no total
// time-out.
COMMTIMEOUTS LineTimeouts();

// True when a read or write that failed with this error means the device
// itself went away, so the port is to be released and opened again. Other
// write failures leave the port open and the writer refusing until the port
// is opened again.
bool DeviceWentAway(DWORD error);

// Why an opening failed: the component's message, the cause and the
// system's error.
struct OpenFailure {
  const char* message = kMsgErrorOpening;
  PortAvailability cause = PortAvailability::kFailed;
  DWORD error = 0;
};

// What an opening is for.
// - kHost: the host's openCom. The line settings are applied and the input
//   is emptied.
// - kReconnect: a try after the device went away. The same settings, but
//   the input is kept: what arrived since the device came back is a
//   keypad's call. The output is never emptied: what it holds is the tail
//   of the previous opening, which the host was told is sent (some drivers,
//   Wine's among them, flush the device's own output for PURGE_TXCLEAR).
// - kProbe: only whether it opens as the component opens it and is a
//   serial port; its settings are left alone.
enum class OpenMode { kHost, kReconnect, kProbe };

// Opens device for overlapped I/O, exclusively; INVALID_HANDLE_VALUE and
// the failure when that did not work.
HANDLE OpenConfigured(const std::string& device, OpenMode mode, OpenFailure& failure);

}  // namespace zavo::win32
