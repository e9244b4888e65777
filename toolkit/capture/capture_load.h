// Loads a capture file whole for the reader in pcapng_read.h, refusing one
// larger than any capture of the line before it is held in memory. Shared
// by the simulator's replay and the terminal tool's, so both refuse the
// same files with the same words.
#pragma once

#include <cstddef>
#include <string>

namespace zavo::pcapng {

// No capture of the line comes near this.
inline constexpr std::size_t kLargestCaptureFile = std::size_t{256} << 20;

// Reads the file at path into out; false with why ("cannot read it: …",
// "it is larger than …") otherwise.
bool LoadCaptureFile(const std::string& path, std::string& out, std::string& why);

}  // namespace zavo::pcapng
