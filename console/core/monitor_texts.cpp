/*
 * Fills {port} and {device} in one pass over the pattern, so a mark inside an inserted value is
 * copied as it stands, not expanded.
 */
#include "monitor_texts.h"

namespace pelmo {

std::string FillIn(std::string_view pattern, std::string_view port, std::string_view device) {
  std::string text;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern.compare(i, 6, "{port}") == 0) {
      text += port;
      i += 6;
    } else if (pattern.compare(i, 8, "{device}") == 0) {
      text += device;
      i += 8;
    } else {
      text += pattern[i++];
    }
  }
  return text;
}

}  // namespace pelmo
