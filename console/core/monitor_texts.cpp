#include "monitor_texts.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "codec.h"

namespace pelmo {
namespace {

using zavo::protocol::Description;
using zavo::protocol::FrameKind;

// Who a frame is for or from, as the technician numbers the devices.
std::string Subject(const Description& d) {
  if (d.caller) return "呼叫器" + std::to_string(*d.caller);
  if (d.evaluator) return "评价器" + std::to_string(*d.evaluator);
  return "地址" + std::to_string(d.address);
}

std::string Body(const Description& d) {
  const std::string who = Subject(d);
  switch (d.kind) {
    case FrameKind::kNotFrame:
      return "非报文";
    case FrameKind::kTruncated:
      return "不完整报文";
    case FrameKind::kDisplay:
      return who + " 显示: 等待" + d.waiting + " 号码" + d.number;
    case FrameKind::kClearNumber:
      return who + " 清除号码: 等待" + d.waiting;
    case FrameKind::kSound:
      return who + " 响铃";
    case FrameKind::kAck:
      return who + " 应答";
    case FrameKind::kCallConfirm:
      return who + " 呼叫确认";
    case FrameKind::kEvaluatePrompt:
      return who + " 请评价";
    case FrameKind::kWelcomePrompt:
      return who + " 欢迎光临";
    case FrameKind::kLinePrompt:
      return who + " 1米线";
    case FrameKind::kKeypadRecall:
      return who + " 重呼";
    case FrameKind::kKeypadCall:
      return who + " 呼叫";
    case FrameKind::kKeypadKey:
      return who + " 按键 代码" + std::to_string(d.code);
    case FrameKind::kUnknown:
      if (d.evaluator && d.value) return who + " 评价结果 " + std::to_string(*d.value);
      return "未知报文 " + who + " 命令" + zavo::HexPair(d.command);
  }
  return "非报文";
}

// Days since 1970-01-01 of a civil date, proleptic Gregorian.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// The library's day 0 is 1899-12-30, 25569 days before 1970-01-01.
constexpr int64_t kUnixEpochDay = 25569;
constexpr int64_t kMsPerDay = 86400000;

struct Split {
  int64_t day;  // days since 1899-12-30
  int64_t msOfDay;
};

Split SplitTime(double localTime) {
  const auto ms = static_cast<int64_t>(std::llround(localTime * static_cast<double>(kMsPerDay)));
  int64_t day = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  if (rest < 0) {
    rest += kMsPerDay;
    --day;
  }
  return {day, rest};
}

std::string Clock(int64_t msOfDay) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", static_cast<int>(msOfDay / 3600000),
                static_cast<int>(msOfDay / 60000 % 60), static_cast<int>(msOfDay / 1000 % 60),
                static_cast<int>(msOfDay % 1000));
  return text;
}

}  // namespace

std::string DescribeInChinese(const Description& d) {
  std::string text = Body(d);
  if (d.kind == FrameKind::kNotFrame || d.kind == FrameKind::kTruncated) return text;
  if (!d.checkOk) text += " 校验错";
  if (!d.endOk) text += " 结束符错";
  if (d.trailing > 0) text += " 多余字节 " + std::to_string(d.trailing);
  return text;
}

std::string HexBytes(std::string_view bytes) {
  return zavo::HexPairs(bytes);
}

std::string TimeOfDay(double localTime) {
  return Clock(SplitTime(localTime).msOfDay);
}

std::string DateAndTime(double localTime) {
  const Split split = SplitTime(localTime);
  const Civil date = CivilFromDays(split.day - kUnixEpochDay);
  char text[24];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u ", static_cast<long long>(date.year), date.month, date.day);
  return text + Clock(split.msOfDay);
}

double LocalTimeNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // The console's one thread is the only caller, so the shared result of
  // localtime is safe here.
  const std::tm* local = std::localtime(&seconds);
  if (local == nullptr) return 0;
  const int64_t day = DaysFromCivil(local->tm_year + 1900, static_cast<unsigned>(local->tm_mon + 1),
                                    static_cast<unsigned>(local->tm_mday)) +
                      kUnixEpochDay;
  const int64_t msOfDay = (local->tm_hour * 3600LL + local->tm_min * 60LL + local->tm_sec) * 1000LL + ms;
  return static_cast<double>(day) + static_cast<double>(msOfDay) / static_cast<double>(kMsPerDay);
}

}  // namespace pelmo
