// The monitor's own words: the direction marks of its rows. A frame's
// meaning, the time stamps and the bytes come from the shared words.
#ifndef PELMO_MONITOR_TEXTS_H
#define PELMO_MONITOR_TEXTS_H

#include <string_view>

namespace pelmo {

inline constexpr std::string_view kDirectionWrite = "发";
inline constexpr std::string_view kDirectionRefused = "发(未发出)";
inline constexpr std::string_view kDirectionDelivery = "收";
inline constexpr std::string_view kDirectionEvent = "事件";

}  // namespace pelmo

#endif  // PELMO_MONITOR_TEXTS_H
