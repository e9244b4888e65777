#include "replay_port.h"

#include <windows.h>

#include "port_info.h"

namespace zavo::cli {
namespace {

class Win32ReplayPort final : public ReplayPort {
 public:
  Win32ReplayPort(HANDLE port, const DCB& saved) : port_(port), saved_(saved) {}
  ~Win32ReplayPort() override {
    FlushFileBuffers(port_);
    SetCommState(port_, &saved_);
    CloseHandle(port_);
  }
  Win32ReplayPort(const Win32ReplayPort&) = delete;
  Win32ReplayPort& operator=(const Win32ReplayPort&) = delete;

  bool Read(std::string& out, int ms) override {
    // Returns as soon as a byte has come, or after ms with none.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = ms > 0 ? static_cast<DWORD>(ms) : 1;
    timeouts.WriteTotalTimeoutConstant = 2000;
    if (SetCommTimeouts(port_, &timeouts) == FALSE) return false;
    char buffer[4096];
    DWORD got = 0;
    if (ReadFile(port_, buffer, sizeof buffer, &got, nullptr) == FALSE) return false;
    out.append(buffer, got);
    return true;
  }

  bool Write(std::string_view bytes, std::string& error) override {
    DWORD written = 0;
    if (WriteFile(port_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) == FALSE ||
        written != bytes.size()) {
      error = "the port does not take the bytes";
      return false;
    }
    return true;
  }

 private:
  HANDLE port_;
  DCB saved_;
};

}  // namespace

std::unique_ptr<ReplayPort> ReplayPort::Open(const std::string& name, const std::string& device, std::string& error) {
  // Exclusive by the system's own rule for serial ports (no sharing).
  const HANDLE port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const int code = static_cast<int>(GetLastError());
    error = OpenFailureDetail(name, device, AvailabilityForError(code), code).detail;
    return nullptr;
  }
  DCB saved{};
  saved.DCBlength = sizeof saved;
  if (GetCommState(port, &saved) == FALSE) {
    const int code = static_cast<int>(GetLastError());
    error = OpenFailureDetail(name, device, PortAvailability::kNotSerial, code).detail;
    CloseHandle(port);
    return nullptr;
  }
  DCB line = saved;
  line.BaudRate = CBR_9600;
  line.ByteSize = 8;
  line.Parity = NOPARITY;
  line.StopBits = ONESTOPBIT;
  line.fBinary = TRUE;
  line.fParity = FALSE;
  line.fOutxCtsFlow = FALSE;
  line.fOutxDsrFlow = FALSE;
  line.fDtrControl = DTR_CONTROL_ENABLE;
  line.fRtsControl = RTS_CONTROL_ENABLE;
  line.fOutX = FALSE;
  line.fInX = FALSE;
  if (SetCommState(port, &line) == FALSE) {
    error = name + " (" + device + "): it cannot be set to 9600 8N1";
    CloseHandle(port);
    return nullptr;
  }
  return std::make_unique<Win32ReplayPort>(port, saved);
}

}  // namespace zavo::cli
