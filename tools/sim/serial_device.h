// The simulator's end of the serial line: a real serial device, or a
// pseudo-terminal whose other end the library opens as its port (both on
// Linux only), or the line served over TCP.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "tcp_line.h"

namespace zavo::sim {

class SerialDevice {
 public:
  // Open and CreatePty are for Linux; on Windows they fail and say so.
  //
  // Opens a serial device exclusively and sets it raw, 9600 baud, 8 data
  // bits, no parity, 1 stop bit, no flow control. Null and a message in
  // error when it cannot.
  static std::unique_ptr<SerialDevice> Open(const std::string& path, std::string& error);

  // Creates a pseudo-terminal. Its slave end, path(), is where the library
  // connects; it is set raw from the start and held open, so nothing the
  // simulator sends is echoed back and the line does not hang up while the
  // library has the port closed.
  static std::unique_ptr<SerialDevice> CreatePty(std::string& error);

  // Serves the line over TCP instead (tcp_line.h): listens on address
  // ("[HOST:]PORT", loopback unless HOST says otherwise), with Telnet's
  // COM-PORT-OPTION when telnet. path() is then the URL a host connects to.
  static std::unique_ptr<SerialDevice> Listen(const std::string& address, bool telnet, std::string& error);

  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Ready when bytes arrive; non-blocking.
  [[nodiscard]] WaitHandle waitHandle() const;
  // The device's path, or the pseudo-terminal's slave path.
  [[nodiscard]] const std::string& path() const { return path_; }

  // Sends bytes in one write, so they travel as one burst. Returns false
  // with a message when they did not all go out within a second.
  bool Write(std::string_view bytes, std::string& error);

  // Appends whatever has arrived, without waiting. Returns false when the
  // device has gone (hang-up or read error).
  bool Read(std::string& out);

  // As Read, but takes at most limit bytes and leaves the rest with the
  // device, as a receiver that only keeps up with the line's speed.
  bool Read(std::string& out, std::size_t limit);

  // Hands over as many of bytes as the device takes now, without waiting:
  // how many, or -1 with a message when the device failed.
  long WriteSome(std::string_view bytes, std::string& error);

  // Holds or releases the library's side of a pseudo-terminal as flow
  // control holds a real line: while held, the library's writes meet a
  // device that takes nothing, instead of the pseudo-terminal's buffer of
  // some 20 KB that no UART has. False on a real device, where the other
  // side's output is not ours to stop.
  bool HoldOtherSide(bool hold);

  // Whether a host is at the other end: a TCP client has connected (Read
  // takes one). A local line cannot tell, and says yes.
  [[nodiscard]] bool HasPeer() const;
  [[nodiscard]] bool IsNetwork() const { return tcp_ != nullptr; }

 private:
  SerialDevice(int fd, int slaveFd, std::string path);

  int fd_ = -1;       // a local line's descriptor (Linux)
  int slaveFd_ = -1;  // the pseudo-terminal's slave end, held open (Linux)
  std::string path_;
  std::unique_ptr<TcpLine> tcp_;  // set when the line is served over TCP
};

}  // namespace zavo::sim
