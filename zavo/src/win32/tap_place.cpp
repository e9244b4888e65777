#include "tap_place.h"

#include "win32.h"

namespace zavo::tap {
namespace {

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

class PipeClient final : public Client {
 public:
  PipeClient(HANDLE pipe, HANDLE event) : pipe_(pipe), event_(event) {}
  ~PipeClient() override {
    if (reading_) {
      CancelIoEx(pipe_, &overlapped_);
      DWORD ignored = 0;
      GetOverlappedResult(pipe_, &overlapped_, &ignored, TRUE);
    }
    CloseHandle(event_);
    CloseHandle(pipe_);
  }
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  bool Read(Bytes& out, int ms) override {
    if (!reading_) {
      overlapped_ = OVERLAPPED{};
      overlapped_.hEvent = event_;
      if (ReadFile(pipe_, buffer_, sizeof buffer_, nullptr, &overlapped_) == FALSE &&
          GetLastError() != ERROR_IO_PENDING) {
        return false;
      }
      reading_ = true;
    }
    if (WaitForSingleObject(event_, static_cast<DWORD>(ms < 0 ? 0 : ms)) != WAIT_OBJECT_0) return true;
    reading_ = false;
    DWORD got = 0;
    if (GetOverlappedResult(pipe_, &overlapped_, &got, FALSE) == FALSE) return GetLastError() == ERROR_MORE_DATA;
    out.append(buffer_, got);
    return true;
  }

 private:
  HANDLE pipe_;
  HANDLE event_;
  OVERLAPPED overlapped_{};
  bool reading_ = false;
  char buffer_[16384];
};

}  // namespace

std::string Folder() {
  return {};
}

std::string Address(const std::string& portName) {
  return "\\\\.\\pipe\\zavo-" + portName + "-tap";
}

bool Published(const std::string& portName) {
  // Waits at most a millisecond (0 would mean the pipe's default wait): a
  // pipe that does not exist says so at once, one whose instance is taken
  // runs into the time-out and is there all the same.
  if (WaitNamedPipeW(Wide(Address(portName)).c_str(), 1) != FALSE) return true;
  return GetLastError() == ERROR_SEM_TIMEOUT;
}

std::unique_ptr<Client> Client::Connect(const std::string& portName, std::string& error) {
  const std::wstring name = Wide(Address(portName));
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 3; ++attempt) {
    pipe = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) break;
    WaitNamedPipeW(name.c_str(), 1000);
  }
  if (pipe == INVALID_HANDLE_VALUE) {
    const DWORD why = GetLastError();
    if (why == ERROR_ACCESS_DENIED) {
      error = "the tap of " + portName +
              " is not this user's to read: only the host's own user and the "
              "administrators may attach";
    } else if (why == ERROR_FILE_NOT_FOUND) {
      error = "no host publishes " + portName + " at " + Address(portName) +
              " (start the host with ZAVO_TAP=1, with the port open)";
    } else {
      error = "cannot attach to " + Address(portName) + ": system error " + std::to_string(why);
    }
    return nullptr;
  }
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    CloseHandle(pipe);
    error = "cannot attach to " + Address(portName) + ": no event";
    return nullptr;
  }
  return std::make_unique<PipeClient>(pipe, event);
}

}  // namespace zavo::tap
