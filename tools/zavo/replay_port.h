// The port zavo replay plays the devices' side on: a serial port cabled to
// the host's, opened for reading and writing at the line's settings.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zavo::cli {

class ReplayPort {
 public:
  // Opens the device of port name (COMn) exclusively at 9600 baud, 8 data
  // bits, no parity, 1 stop bit, raw; its own settings come back when the
  // port is destroyed. Null and a message when it cannot, worded as the
  // library words a failed openCom, remedy included.
  static std::unique_ptr<ReplayPort> Open(const std::string& name, const std::string& device, std::string& error);
  virtual ~ReplayPort() = default;

  // Waits up to ms for bytes and appends what arrived. False once the
  // device has gone.
  virtual bool Read(std::string& out, int ms) = 0;
  // Writes the bytes in one go; false with a message when they did not go
  // out within a second or two.
  virtual bool Write(std::string_view bytes, std::string& error) = 0;

 protected:
  ReplayPort() = default;
};

}  // namespace zavo::cli
