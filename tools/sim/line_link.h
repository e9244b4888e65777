// The options for a local line, where the platform has one: a symbolic link
// to the simulator's pseudo-terminal or device (Linux).
#pragma once

#include <string>

namespace zavo::sim {

// Makes link lead to target; false after saying why on standard error.
bool MakeLink(const std::string& target, const std::string& link);
// Removes the link only while it is still this simulator's own.
void RemoveOwnLink(const std::string& target, const std::string& link);
// The usage lines of the ways to run the simulator on this platform.
const char* LocalLineSynopsis();
// The usage lines of --device and --link, or the note that this platform
// has no local line.
const char* LocalLineOptions();

}  // namespace zavo::sim
