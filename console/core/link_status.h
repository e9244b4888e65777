// The short status text beside 关闭串口 and the link events of the monitor:
// what the technician's last click did to the port, and what became of the
// line since, as the library's link state shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelmo {

class LinkStatus {
 public:
  // Each returns the event to show in the monitor; the status text follows.
  std::string Opened(int32_t port);
  // The library closes the open port before it tries another, so a failed
  // switch also ends the old port: then that is an event of its own, first.
  std::vector<std::string> OpenFailed(int32_t port, const std::string& reason);
  std::string Closed();
  // The library's link state (ZAVO_STATE_*), polled on the window's timer.
  // Returns an event when it differs from what was last seen.
  std::optional<std::string> Poll(int32_t state);

  const std::string& Text() const { return text_; }

 private:
  std::string Port() const;

  int32_t port_ = 0;
  int32_t state_ = 0;  // ZAVO_STATE_NONE until the first click
  std::string text_;
};

}  // namespace pelmo
