#include "link_status.h"

#include "zavo.h"

namespace pelmo {

std::string LinkStatus::Port() const {
  return "com" + std::to_string(port_);
}

std::string LinkStatus::Opened(int32_t port) {
  port_ = port;
  state_ = ZAVO_STATE_OPEN;
  text_ = Port() + " 已打开";
  return text_;
}

std::string LinkStatus::OpenFailed(int32_t port, const std::string& reason) {
  port_ = port;
  state_ = ZAVO_STATE_CLOSED;
  text_ = Port() + " 打开失败";
  return reason.empty() ? text_ : text_ + ": " + reason;
}

std::string LinkStatus::Closed() {
  state_ = ZAVO_STATE_NONE;
  text_ = port_ == 0 ? std::string("串口已关闭") : Port() + " 已关闭";
  return text_;
}

std::optional<std::string> LinkStatus::Poll(int32_t state) {
  if (state == state_) return std::nullopt;
  const int32_t before = state_;
  state_ = state;
  // Until a port was chosen there is nothing to name.
  if (port_ == 0) return std::nullopt;
  switch (state) {
    case ZAVO_STATE_LOST:
      text_ = Port() + " 已断开，正在重连…";
      break;
    case ZAVO_STATE_OPEN:
      text_ = before == ZAVO_STATE_LOST ? Port() + " 已恢复" : Port() + " 已打开";
      break;
    case ZAVO_STATE_CLOSED:
    case ZAVO_STATE_NONE:
      // A failed open was said already; a port that closes by itself is
      // news.
      if (before == ZAVO_STATE_CLOSED || before == ZAVO_STATE_NONE) return std::nullopt;
      text_ = Port() + " 已关闭";
      break;
    default:
      return std::nullopt;
  }
  return text_;
}

}  // namespace pelmo
