/*
 * Builds the one log line for a caller event, choosing the Chinese wording by the event's kind.
 */
#include "event_line.h"

#include <string_view>

#include "zavo.h"

namespace zavo::words {

std::string CallerEventLine(std::int32_t callerNo, std::int32_t kind, std::int32_t value3) {
  // Decimal with a leading '-' when negative, no grouping.
  const std::string caller = std::to_string(callerNo);
  const std::string value = std::to_string(value3);
  const auto address = [&](std::string_view what) { return "地址:" + caller + std::string(what) + value + "号"; };
  switch (kind) {
    case kEventRequeue:
      return address("重排");
    case kEventWaiting:
      return address("等候");
    case ZAVO_KIND_CALL:
      return address("呼叫");
    case ZAVO_KIND_RECALL:
      return address("重呼");
    case kEventFunction:
      return address("功能");
    // Evaluations have their own layout: caller 2 with value 3 gives "评价器:2号评价结果是：3".
    case kEventEvaluation:
      return "评价器:" + caller + "号" + "评价结果是：" + value;
    // Other kinds leave the value out: caller 7, kind 0 gives "地址:7不详".
    default:
      return "地址:" + caller + "不详";
  }
}

}  // namespace zavo::words
