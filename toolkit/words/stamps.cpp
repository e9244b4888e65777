/*
 * Converts between the library's local time, a double counting days with the time of day as its
 * fraction, and text for people or machines. The formatting functions first split the double into
 * a whole day and milliseconds, then turn the day into a calendar date by integer arithmetic. The
 * system's zone rules are asked only for the UTC offset in Iso8601 and for the current time in
 * LocalTimeNow.
 */
#include "stamps.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace zavo::words {
namespace {

// Days since 1970-01-01 of a civil date, proleptic Gregorian.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end. 1970-01-01 thus falls in
  // year 1969: era 4, year 369 of the era, day 306, so 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of DaysFromCivil, by the same March years and 400-year eras of 146097 days. Day 0
// gives doe 135080, yoe 369, doy 306 and mp 10, which is January 1; the year goes up by one for
// January and February, to 1970.
Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// The library's day 0 is 1899-12-30, 25569 days before 1970-01-01.
constexpr std::int64_t kUnixEpochDay = 25569;
constexpr std::int64_t kMsPerDay = 86400000;

struct Split {
  std::int64_t day;  // days since 1899-12-30
  std::int64_t msOfDay;
};

Split SplitTime(double localTime) {
  // Rounding to whole milliseconds comes before the split, so a time just short of midnight
  // carries into the next day.
  const auto ms = static_cast<std::int64_t>(std::llround(localTime * static_cast<double>(kMsPerDay)));
  std::int64_t day = ms / kMsPerDay;
  std::int64_t rest = ms % kMsPerDay;
  // Keeps msOfDay within 0 to 86399999 for times before day 0: -0.25 becomes day -1 at 18:00.
  if (rest < 0) {
    rest += kMsPerDay;
    --day;
  }
  return {day, rest};
}

std::string Clock(std::int64_t msOfDay) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", static_cast<int>(msOfDay / 3600000),
                static_cast<int>(msOfDay / 60000 % 60), static_cast<int>(msOfDay / 1000 % 60),
                static_cast<int>(msOfDay % 1000));
  return text;
}

// The separator is written after the date, ready for the clock text to follow.
std::string Date(const Civil& date, char separator) {
  char text[24];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u%c", static_cast<long long>(date.year), date.month, date.day,
                separator);
  return text;
}

// Seconds east of UTC at that local time, as the system's zone rules have
// it; 0 when the system cannot tell (a date outside its range).
long UtcOffsetSeconds(const Civil& date, std::int64_t msOfDay) {
  std::tm local{};
  local.tm_year = static_cast<int>(date.year - 1900);
  local.tm_mon = static_cast<int>(date.month) - 1;
  local.tm_mday = static_cast<int>(date.day);
  local.tm_hour = static_cast<int>(msOfDay / 3600000);
  local.tm_min = static_cast<int>(msOfDay / 60000 % 60);
  local.tm_sec = static_cast<int>(msOfDay / 1000 % 60);
  // Lets mktime decide whether daylight saving time applies on that date.
  local.tm_isdst = -1;
  const std::time_t utc = std::mktime(&local);
  if (utc == static_cast<std::time_t>(-1)) return 0;
  // mktime may have moved a time that does not exist (a spring-forward gap);
  // the fields it left are the local time of utc.
  const std::int64_t asIfUtc = DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                             static_cast<unsigned>(local.tm_mday)) *
                                   86400 +
                               local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
  // Reading the local fields as if they were UTC and subtracting the true UTC time leaves the
  // offset: local 08:00 at UTC 00:00 gives 28800.
  return static_cast<long>(asIfUtc - static_cast<std::int64_t>(utc));
}

}  // namespace

std::string TimeOfDay(double localTime) {
  return Clock(SplitTime(localTime).msOfDay);
}

std::string DateAndTime(double localTime) {
  const Split split = SplitTime(localTime);
  return Date(CivilFromDays(split.day - kUnixEpochDay), ' ') + Clock(split.msOfDay);
}

std::string Iso8601(double localTime) {
  const Split split = SplitTime(localTime);
  const Civil date = CivilFromDays(split.day - kUnixEpochDay);
  const long offset = UtcOffsetSeconds(date, split.msOfDay);
  // Zones lie within a day of UTC.
  const int minutes = static_cast<int>(std::labs(offset) / 60 % (24L * 60));
  // The sign comes from the offset and the digits from its absolute value: -12600 seconds is 210
  // minutes, written "-03:30".
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return Date(date, 'T') + Clock(split.msOfDay) + zone;
}

double LocalTimeNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Taken from the same clock reading as the seconds, since localtime gives whole seconds only.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // Each program calls this from its one thread, so the shared result of
  // localtime is safe here.
  const std::tm* local = std::localtime(&seconds);
  // The caller gets 0, which as a time reads 1899-12-30 00:00.
  if (local == nullptr) return 0;
  const std::int64_t day = DaysFromCivil(local->tm_year + 1900, static_cast<unsigned>(local->tm_mon + 1),
                                         static_cast<unsigned>(local->tm_mday)) +
                           kUnixEpochDay;
  const std::int64_t msOfDay = (local->tm_hour * 3600LL + local->tm_min * 60LL + local->tm_sec) * 1000LL + ms;
  // The form SplitTime takes apart: 06:00 is 21600000 ms, which adds 0.25 to the day.
  return static_cast<double>(day) + static_cast<double>(msOfDay) / static_cast<double>(kMsPerDay);
}

}  // namespace zavo::words
