// The monitor's view of a line that a running host holds: Pelmo attaches to
// the host's tap (a host started with ZAVO_TAP=1 publishes its port's line
// trace) and shows the records as if they were its own, read only. Nothing
// goes the other way: the tap takes nothing from a client, and the console
// leaves the port alone while attached.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console_texts.h"
#include "monitor_model.h"
#include "tap_place.h"
#include "tap_wire.h"

namespace pelmo {

// A port whose host publishes its tap.
struct AttachCandidate {
  int32_t port = 0;
  std::string name;  // "com3", as the console's port list names it
};

// Port number n as the library names it, in its tap and its captures: "COM3".
std::string LibraryPortName(int32_t port);

class HostAttachment {
 public:
  // How the tap is reached; tests put a fake in the system's place.
  struct Tap {
    std::function<bool(const std::string& portName)> published;
    std::function<std::unique_ptr<zavo::tap::Client>(const std::string& portName, std::string& error)> connect;
  };
  // The system's taps.
  static Tap SystemTap();

  explicit HostAttachment(Tap tap = SystemTap());

  // The ports 1..kLibraryPorts whose host publishes a tap now.
  [[nodiscard]] std::vector<AttachCandidate> Candidates() const;

  // Whether port's host publishes its tap now.
  [[nodiscard]] bool Publishes(int32_t port) const;

  // Connects to port's tap; the host's greeting follows and Poll() takes it.
  // Any earlier attachment ends first. Empty on success, else why not, in
  // the console's words with the system's reason.
  std::string Attach(int32_t port);
  // Ends the attachment (nothing when none); the monitor gets a line saying so.
  void Detach(MonitorModel& model, double localTime);

  // What Poll() saw.
  enum class Change {
    kNone,
    kGreeted,  // the host welcomed this console: the records follow
    kEnded,    // the host closed the port, ended, or let this watcher go
    kFailed,   // refused, or not a tap: Failure() says why
  };
  // Takes what the host sent, without waiting, into model.
  Change Poll(MonitorModel& model, double localTime);

  // The port while attached (from Attach() until it ends), none otherwise.
  [[nodiscard]] std::optional<int32_t> Port() const { return port_; }
  // After kGreeted: the host's device and library version.
  [[nodiscard]] bool Greeted() const { return greeted_; }
  [[nodiscard]] const std::string& Device() const { return device_; }
  [[nodiscard]] const std::string& HostVersion() const { return version_; }
  [[nodiscard]] const std::string& Failure() const { return failure_; }

 private:
  void End();
  // Who saw the host's line, for its capture: the host's library.
  std::string SeenBy() const;

  Tap tap_;
  std::unique_ptr<zavo::tap::Client> client_;
  zavo::tap::Reader reader_;
  std::optional<int32_t> port_;
  bool greeted_ = false;
  std::string device_;
  std::string version_;
  std::string failure_;
};

}  // namespace pelmo
