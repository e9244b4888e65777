// Where a host's tap is found, and a client's end of it: shared by the
// library's endpoint and the programs that attach, so both look in the same
// place. Each backend implements it for its system (tap_place.cpp).
#pragma once

#include <memory>
#include <string>

#include "codec.h"

namespace zavo::tap {

// POSIX: the folder holding the sockets, $XDG_RUNTIME_DIR/zavo when that is
// set to an absolute path, else /tmp/zavo-<uid>. Windows: empty.
std::string Folder();

// The endpoint of portName's tap: POSIX the socket <Folder()>/COMn.tap,
// Windows the pipe \\.\pipe\zavo-COMn-tap.
std::string Address(const std::string& portName);

// The host's side: makes Folder() when it is missing and says why a host
// may not publish there, empty when it may. POSIX: it must be a real
// folder (no link), this user's, closed to everyone else (no bits in 077);
// one that is not is left as it is, since another user may have planted
// it. Windows: always empty.
std::string PrepareFolder();

// Whether a host publishes portName's tap now, without connecting to it: a
// list of the ports one may attach to asks this of each. It looks where
// Connect looks and checks what Connect checks before it connects. A host
// that ended without closing may leave a socket that no one answers;
// connecting says so.
bool Published(const std::string& portName);

// A client's connection to a tap, for reading only.
class Client {
 public:
  // Null and a message for a person when there is no tap for portName, it
  // is not this user's to read, or what answers is not the host's.
  //
  // The tap is trusted only when it is where its host would have made it:
  // on POSIX the folder passes the host's own test for the expected user,
  // the socket is that user's, and the process behind it runs as that user
  // (SO_PEERCRED). The expected user is this user; for root, whose own
  // folder publishes no such tap, the user of the process that holds the
  // port's device, whose tap is in its runtime folder or /tmp/zavo-UID.
  // On Windows the pipe's server process must run as this user.
  static std::unique_ptr<Client> Connect(const std::string& portName, std::string& error);
  virtual ~Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Waits up to ms for bytes and appends what arrived. False once the host
  // has gone (closed the port, ended, or dropped this client).
  virtual bool Read(Bytes& out, int ms) = 0;

 protected:
  Client() = default;
};

}  // namespace zavo::tap
