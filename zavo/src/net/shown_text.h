// Text that came from outside this program (a device name from the
// environment or a host's tap, a device server's reason, a program name
// from the system) on its way to a terminal, a log file or a window: its
// control characters would clear a screen, set a title or forge a line
// there, so they are shown as escapes instead. Shared by the library's
// error details, the terminal tool and the console.
#pragma once

#include <string>
#include <string_view>

namespace zavo {

// text with every control character (C0, DEL and the C1 range, whether
// raw or UTF-8) written as \xNN, and every byte that is not part of valid
// UTF-8 likewise; everything else, Chinese included, as it is. A backslash
// stays a backslash.
std::string ShownText(std::string_view text);

}  // namespace zavo
