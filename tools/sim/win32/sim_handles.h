// What the simulator waits on and talks through on Windows: event handles,
// as WaitForMultipleObjects takes them, and Winsock sockets. Kept free of
// <windows.h> so the portable headers can name them.
#pragma once

#include <cstdint>

namespace zavo::sim {

using WaitHandle = void*;  // HANDLE
inline constexpr WaitHandle kNoWait = nullptr;
using Socket = std::uintptr_t;                   // SOCKET
inline constexpr Socket kNoSocket = ~Socket{0};  // INVALID_SOCKET

}  // namespace zavo::sim
