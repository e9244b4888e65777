#include "port_open.h"

#include "line_rules.h"

namespace zavo::win32 {
namespace {

constexpr DWORD kBufferSize = 4096;

}  // namespace

void ApplyLineSettings(DCB& dcb) {
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = CBR_9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = 1;
  dcb.fParity = 0;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fTXContinueOnXoff = 0;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fErrorChar = 0;
  dcb.ErrorChar = 0;
  dcb.fNull = 0;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = 0;
  dcb.XonLim = 500;
  dcb.XoffLim = 500;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
}

COMMTIMEOUTS LineTimeouts() {
  COMMTIMEOUTS timeouts{};
  // A burst ends after the line's silence: the read returns then.
  timeouts.ReadIntervalTimeout = static_cast<DWORD>(kBurstSilenceNs / 1'000'000);
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  return timeouts;
}

bool DeviceWentAway(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:         // usbser and most adapter drivers once the device is gone
    case ERROR_BAD_COMMAND:           // the device no longer answers its driver
    case ERROR_DEVICE_REMOVED:        // the plug-and-play manager took the device away
    case ERROR_DEVICE_NOT_CONNECTED:  // the same from other drivers
    case ERROR_OPERATION_ABORTED:     // the driver cancelled pending I/O as the device left
    case ERROR_GEN_FAILURE:           // a hub reset under the adapter
    case ERROR_NOT_READY:             // writes on a line whose far end has gone (also Wine)
    case ERROR_BROKEN_PIPE:           // reads on a line whose far end has gone (also Wine)
      return true;
    default:
      return false;
  }
}

HANDLE OpenConfigured(const std::string& device, OpenMode mode, OpenFailure& failure) {
  const HANDLE port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    failure = {kMsgErrorOpening, AvailabilityForError(static_cast<int>(error)), error};
    return INVALID_HANDLE_VALUE;
  }
  if (mode == OpenMode::kProbe) {
    // A probe leaves the port's settings as they are: it only asks.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(port, &dcb) == FALSE) {
      const DWORD error = GetLastError();
      failure = {kMsgErrorOpening, PortAvailability::kNotSerial, error};
      CloseHandle(port);
      return INVALID_HANDLE_VALUE;
    }
    return port;
  }
  if (SetupComm(port, kBufferSize, kBufferSize) == FALSE) {
    const DWORD error = GetLastError();
    failure = {kMsgCommBuffer, AvailabilityForError(static_cast<int>(error)), error};
    CloseHandle(port);
    return INVALID_HANDLE_VALUE;
  }
  if (mode == OpenMode::kHost) PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  GetCommState(port, &dcb);
  ApplyLineSettings(dcb);
  COMMTIMEOUTS timeouts = LineTimeouts();
  if (SetCommState(port, &dcb) == FALSE || SetCommTimeouts(port, &timeouts) == FALSE) {
    const DWORD error = GetLastError();
    failure = {kMsgErrorOpening, PortAvailability::kNotSerial, error};
    CloseHandle(port);
    return INVALID_HANDLE_VALUE;
  }
  return port;
}

}  // namespace zavo::win32
