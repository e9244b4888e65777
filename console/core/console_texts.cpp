#include "console_texts.h"

namespace pelmo {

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
