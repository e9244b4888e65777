// The second adapter that "zavo sniff" listens on: opened for reading
// only, so the tool can never put a byte on a bus that others drive.
#pragma once

#include <memory>
#include <string>

namespace zavo {

class ListenLine {
 public:
  // Opens the device read-only at the line's settings (9600 baud, 8 data
  // bits, no parity, 1 stop bit, raw) and holds it as the library holds a
  // port; the device's own settings come back when the line is destroyed.
  // A device another program holds is never read nor set (one held by
  // flock or a lock file not even opened): null and a message that says
  // what to use instead. Null and a message too when it
  // cannot open.
  static std::unique_ptr<ListenLine> Open(const std::string& device, std::string& error);
  virtual ~ListenLine() = default;

  // Waits up to ms for bytes and appends what arrived. False once the
  // device has gone (unplugged, hung up).
  virtual bool Read(std::string& out, int ms) = 0;

 protected:
  ListenLine() = default;
};

}  // namespace zavo
