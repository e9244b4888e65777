#include "serial_device.h"

// On Windows the simulator serves its line over TCP only: a pseudo-terminal
// does not exist there, and a COM port at the far end of a null-modem cable
// is what the library itself opens on the other PC.
namespace zavo::sim {
namespace {

const char* const kTcpOnly =
    "on Windows zavo-sim serves the line over TCP only: use --listen [HOST:]PORT (the pseudo-terminal, "
    "--device and --link need Linux)";

}  // namespace

SerialDevice::~SerialDevice() = default;

std::unique_ptr<SerialDevice> SerialDevice::Open(const std::string& path, std::string& error) {
  error = "cannot open " + path + ": " + kTcpOnly;
  return nullptr;
}

std::unique_ptr<SerialDevice> SerialDevice::CreatePty(std::string& error) {
  error = kTcpOnly;
  return nullptr;
}

WaitHandle SerialDevice::waitHandle() const {
  return tcp_->waitHandle();
}

bool SerialDevice::Write(std::string_view bytes, std::string& error) {
  return tcp_->Write(bytes, error);
}

bool SerialDevice::Read(std::string& out, std::size_t limit) {
  return tcp_->Read(out, limit);
}

long SerialDevice::WriteSome(std::string_view bytes, std::string& error) {
  return tcp_->Write(bytes, error) ? static_cast<long>(bytes.size()) : -1;
}

bool SerialDevice::HoldOtherSide(bool /*hold*/) {
  return false;
}

}  // namespace zavo::sim
