#include "tap_place.h"

#include <vector>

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

// The user a process runs as, as a SID copied out of its token; empty when
// the system does not say.
std::vector<unsigned char> UserOf(HANDLE process) {
  std::vector<unsigned char> sid;
  HANDLE token = nullptr;
  if (OpenProcessToken(process, TOKEN_QUERY, &token) == FALSE) return sid;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != FALSE) {
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    sid.resize(GetLengthSid(user));
    if (CopySid(static_cast<DWORD>(sid.size()), sid.data(), user) == FALSE) sid.clear();
  }
  CloseHandle(token);
  return sid;
}

// Why the process serving pipe is not this user's, empty when it is. Any
// program may make a pipe under the tap's name before the host does; only
// one that runs as this user is trusted to be the host.
std::string ServerFault(HANDLE pipe) {
  ULONG pid = 0;
  if (GetNamedPipeServerProcessId(pipe, &pid) == FALSE) {
    return "the system does not say which process serves it (system error " + std::to_string(GetLastError()) + ")";
  }
  const std::vector<unsigned char> ours = UserOf(GetCurrentProcess());
  HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (server == nullptr) return "its server, pid " + std::to_string(pid) + ", cannot be looked at";
  const std::vector<unsigned char> theirs = UserOf(server);
  CloseHandle(server);
  if (ours.empty() || theirs.empty() ||
      EqualSid(const_cast<unsigned char*>(ours.data()), const_cast<unsigned char*>(theirs.data())) == FALSE) {
    return "its server, pid " + std::to_string(pid) + ", runs as another user";
  }
  return {};
}

}  // namespace

std::string Folder() {
  return {};
}

std::string PrepareFolder() {
  // Pipes live in the system's own namespace; the first instance keeps the
  // name (tap_endpoint.cpp).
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
      error = "the tap of " + portName + " is not this user's to read: only the host's own user may attach";
    } else if (why == ERROR_FILE_NOT_FOUND) {
      error = "no host publishes " + portName + " at " + Address(portName) +
              " (start the host with ZAVO_TAP=1, with the port open)";
    } else {
      error = "cannot attach to " + Address(portName) + ": system error " + std::to_string(why);
    }
    return nullptr;
  }
  if (const std::string fault = ServerFault(pipe); !fault.empty()) {
    CloseHandle(pipe);
    error =
        "the tap of " + portName + " at " + Address(portName) + " is not its host's: " + fault + ", and was left alone";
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
