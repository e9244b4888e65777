#include "console_texts.h"

#include "int_conversion.h"

namespace pelmo {

std::string CallerEventLine(int32_t callerNo, int32_t kind, int32_t value3) {
  const std::string caller = IntToStr(callerNo);
  const std::string value = IntToStr(value3);
  const auto address = [&](std::string_view what) { return "地址:" + caller + std::string(what) + value + "号"; };
  switch (kind) {
    case kEventRequeue:
      return address("重排");
    case kEventWaiting:
      return address("等候");
    case kEventCall:
      return address("呼叫");
    case kEventRecall:
      return address("重呼");
    case kEventFunction:
      return address("功能");
    case kEventEvaluation:
      return "评价器:" + caller + "号" + "评价结果是：" + value;
    default:
      return "地址:" + caller + "不详";
  }
}

std::array<std::string, kPortCount> PortList() {
  std::array<std::string, kPortCount> ports;
  for (int i = 0; i < kPortCount; ++i) ports[static_cast<std::size_t>(i)] = "com" + std::to_string(i + 1);
  return ports;
}

std::string ProgramTitle(std::string_view executablePath) {
  const std::size_t slash = executablePath.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
  name = name.substr(0, name.find('.'));
  std::string title(name);
  for (std::size_t i = 1; i < title.size(); ++i) {
    if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
  }
  return title;
}

}  // namespace pelmo
