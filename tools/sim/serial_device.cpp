/*
 * Holds the parts of SerialDevice that need no system call of their own, among them the set-up of
 * a line over TCP.
 */
#include "serial_device.h"

namespace zavo::sim {

SerialDevice::SerialDevice(int fd, int slaveFd, std::string path)
    : fd_(fd), slaveFd_(slaveFd), path_(std::move(path)) {}

std::unique_ptr<SerialDevice> SerialDevice::Listen(const std::string& address, bool telnet, std::string& error) {
  std::unique_ptr<TcpLine> tcp = TcpLine::Listen(address, telnet, error);
  if (!tcp) return nullptr;
  std::unique_ptr<SerialDevice> device(new SerialDevice(-1, -1, tcp->url()));
  device->tcp_ = std::move(tcp);
  return device;
}

bool SerialDevice::HasPeer() const {
  return !tcp_ || tcp_->HasClient();
}

bool SerialDevice::Read(std::string& out) {
  // -1 becomes the largest size_t, so in effect there is no limit.
  return Read(out, static_cast<std::size_t>(-1));
}

}  // namespace zavo::sim
