// The simulated line served over TCP, for hosts with no pseudo-terminal
// (Windows) or on another machine: the simulator listens, one client at a
// time, and a client's bytes are the line's. With Telnet it is a device
// server speaking the COM-PORT-OPTION: it agrees to the line settings a
// client asks for, which are always the simulated line's.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "port_name.h"
#include "sim_handles.h"
#include "telnet.h"

namespace zavo::sim {

class TcpLine {
 public:
  // Listens on address ("[HOST:]PORT"; HOST defaults to the loopback
  // address, PORT 0 takes a free one). Null and a message in error when it
  // cannot.
  static std::unique_ptr<TcpLine> Listen(const std::string& address, bool telnet, std::string& error);

  ~TcpLine();
  TcpLine(const TcpLine&) = delete;
  TcpLine& operator=(const TcpLine&) = delete;

  // Ready when a client knocks or sends; non-blocking.
  [[nodiscard]] WaitHandle waitHandle() const { return wait_; }
  // What a host puts into ZAVO_COMn: tcp://HOST:PORT or rfc2217://HOST:PORT.
  [[nodiscard]] const std::string& url() const { return url_; }

  // Takes a waiting client (a second one is turned away) and appends the
  // line data that arrived, reading at most limit bytes off the socket.
  // Always true: a client that leaves gives way to the next.
  bool Read(std::string& out, std::size_t limit);
  // Sends bytes to the client; false with a message when there is none or
  // it does not take them within a second.
  bool Write(std::string_view bytes, std::string& error);
  // Whether a client is connected now (one is taken by Read).
  [[nodiscard]] bool HasClient() const { return client_ != kNoSocket; }

 private:
  TcpLine() = default;
  // The platform's half (posix/tcp_listen.cpp, win32/tcp_listen.cpp):
  // sockets, and one thing to wait on for both of them.
  // Listens on address and sets its port to the one bound.
  bool Open(NetworkAddress& address, const std::string& text, std::string& error);
  void Accept();
  // Before a read: on Windows the event is cleared here, where the reads
  // that follow rearm it for bytes still waiting.
  void BeginRead();
  void DropClient(const char* why);
  bool SendAll(const std::uint8_t* data, std::size_t size, std::string& error);
  // Takes up to size bytes the client sent: how many, 0 when nothing is
  // there now, -1 when the client left (it is dropped then).
  long ReceiveSome(std::uint8_t* data, std::size_t size);

  // The portable half (tcp_line.cpp): what a new client is told.
  void Connected();

  Socket listen_ = kNoSocket;
  Socket client_ = kNoSocket;
  WaitHandle wait_ = kNoWait;
  std::string url_;
  std::unique_ptr<TelnetCodec> telnet_;
  bool useTelnet_ = false;
};

}  // namespace zavo::sim
