// The Windows headers as the backend uses them. <windows.h> maps
// SendMessage to SendMessageW, which would rename the platform seam of the
// same name in every file that sees both; the backend calls the wide
// functions by their own names instead.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef SendMessage

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace zavo::win32 {

// Holds a critical section for one scope; the backend's threads share
// their state under one each.
class Guard {
 public:
  explicit Guard(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
  ~Guard() { LeaveCriticalSection(&lock_); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  CRITICAL_SECTION& lock_;
};

}  // namespace zavo::win32
