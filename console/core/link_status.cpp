/*
 * Turns what happens to the port into the short status text and the event lines for the monitor. A
 * click sets the port, the state and the text directly, while Poll compares the library's state
 * with the one last recorded and speaks only of a device lost or regained. Both paths write the
 * same recorded state, so a change a click has already told is not told again.
 */
#include "link_status.h"

#include "console_texts.h"
#include "zavo.h"

namespace pelmo {

std::string LinkStatus::Port() const {
  return ShownPortName(port_);
}

std::string LinkStatus::Opened(int32_t port) {
  port_ = port;
  state_ = ZAVO_STATE_OPEN;
  text_ = Port() + " 已打开";
  return text_;
}

std::vector<std::string> LinkStatus::OpenFailed(int32_t port, const std::string& reason) {
  std::vector<std::string> events;
  // The old port's name and state are read before port_ and state_ are overwritten below.
  const bool hadPort = port_ != 0 && (state_ == ZAVO_STATE_OPEN || state_ == ZAVO_STATE_LOST);
  const std::string old = Port();
  if (hadPort) events.push_back(old + " 已关闭");
  port_ = port;
  state_ = ZAVO_STATE_CLOSED;
  const std::string failed = Port() + " 打开失败";
  events.push_back(reason.empty() ? failed : failed + ": " + reason);
  text_ = !hadPort ? failed : old == Port() ? failed + "，原连接已关闭" : failed + "，" + old + " 已关闭";
  return events;
}

std::string LinkStatus::Closed() {
  state_ = ZAVO_STATE_NONE;
  text_ = port_ == 0 ? std::string("串口已关闭") : Port() + " 已关闭";
  return text_;
}

std::optional<std::string> LinkStatus::Poll(int32_t state) {
  if (state == state_) return std::nullopt;
  const int32_t before = state_;
  // Recorded even when nothing is said, so the next call compares with the newest state.
  state_ = state;
  // Opening and closing are the technician's clicks and were said then;
  // what the line does by itself is losing the device and getting it back.
  if (port_ == 0) return std::nullopt;
  if (state == ZAVO_STATE_LOST) {
    text_ = Port() + " 已断开，正在重连…";
  } else if (before != ZAVO_STATE_LOST) {
    return std::nullopt;
  } else if (state == ZAVO_STATE_OPEN) {
    text_ = Port() + " 已恢复";
  } else {
    text_ = Port() + " 已关闭";
  }
  return text_;
}

}  // namespace pelmo
