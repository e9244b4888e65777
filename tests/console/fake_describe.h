// A stand-in for the protocol's description in tests of the monitor's
// bookkeeping: any FF 68 start is a frame of unknown kind whose address is
// the sixth byte; everything else is no frame.
#ifndef PELMO_TEST_FAKE_DESCRIBE_H
#define PELMO_TEST_FAKE_DESCRIBE_H

#include <string_view>

#include "protocol.h"

namespace pelmo::test {

inline zavo::protocol::Description FakeDescribe(std::string_view bytes, zavo::protocol::Direction direction) {
  zavo::protocol::Description d;
  d.direction = direction;
  if (bytes.size() >= 7 && static_cast<unsigned char>(bytes[0]) == 0xFF && bytes[1] == 0x68) {
    d.kind = zavo::protocol::FrameKind::kUnknown;
    d.address = static_cast<std::uint8_t>(bytes[5]);
    d.command = static_cast<std::uint8_t>(bytes[6]);
    d.checkOk = true;
    d.endOk = true;
  }
  return d;
}

}  // namespace pelmo::test

#endif  // PELMO_TEST_FAKE_DESCRIBE_H
