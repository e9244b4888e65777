// Time stamps as every program writes them. Times are the library's local
// time: days since 1899-12-30, the fraction the time of day.
#pragma once

#include <string>

namespace zavo::words {

// To the millisecond: "05:57:35.123" and "2026-12-22 05:57:35.123".
std::string TimeOfDay(double localTime);
std::string DateAndTime(double localTime);
// ISO 8601 with the local time's offset from UTC, for machines:
// "2026-12-22T05:57:35.123+01:00".
std::string Iso8601(double localTime);

// The current local time in the library's form.
double LocalTimeNow();

}  // namespace zavo::words
