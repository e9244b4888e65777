// The monitor's words: a frame's meaning in Chinese, the direction marks, the
// time stamps and the hexadecimal bytes.
#ifndef PELMO_MONITOR_TEXTS_H
#define PELMO_MONITOR_TEXTS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol.h"

namespace pelmo {

// The meaning of one byte string, short and in the same words the window's
// captions use: "呼叫器1 显示: 等待05 号码0123", "呼叫器1 重呼", "评价器2 请评价",
// "呼叫器1 应答", with " 校验错", " 结束符错" or " 多余字节 3" after it when
// the bytes say so, and "非报文" for bytes that are no frame at all.
std::string DescribeInChinese(const zavo::protocol::Description& description);

inline constexpr std::string_view kDirectionWrite = "发";
inline constexpr std::string_view kDirectionRefused = "发(未发出)";
inline constexpr std::string_view kDirectionDelivery = "收";
inline constexpr std::string_view kDirectionEvent = "事件";

// Bytes as uppercase pairs with a space between them: "FF 68 02".
std::string HexBytes(std::string_view bytes);

// A local time in days since 1899-12-30 (the library's form), to the
// millisecond: "05:57:35.123" and "2026-12-22 05:57:35.123".
std::string TimeOfDay(double localTime);
std::string DateAndTime(double localTime);

// The current local time in the library's form, for the console's own
// events.
double LocalTimeNow();

}  // namespace pelmo

#endif  // PELMO_MONITOR_TEXTS_H
