// The port-name parser: what ZAVO_COMn may hold and what a COMn name may
// be. Besides crashes, checks that a network form is a host and a port in
// range that reads back to itself, that a refusal says why, and that a
// COMn number is the name's own.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "port_name.h"

namespace {

// A broken rule names its line, so a crash input says which.
void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "rule broken at line %d\n", line);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string name = input.ConsumeRandomLengthString(16);
  const std::string text = input.ConsumeRemainingBytesAsString();

  const unsigned number = zavo::ComNumber(name);
  if (number != 0) Require(name == "COM" + std::to_string(number));

  zavo::NetworkAddress address;
  std::string why;
  switch (zavo::ParseAddress(text, address, why)) {
    case zavo::AddressForm::kDevice:
      break;
    case zavo::AddressForm::kInvalid:
      Require(!why.empty());
      Require(!zavo::BadAddressDetail(name, text, why).empty());
      break;
    case zavo::AddressForm::kNetwork: {
      Require(!address.host.empty() && address.port >= 1);
      const std::string shown = zavo::AddressText(address);
      zavo::NetworkAddress again;
      std::string whyAgain;
      Require(zavo::ParseAddress(shown, again, whyAgain) == zavo::AddressForm::kNetwork);
      Require(again.host == address.host && again.port == address.port && again.protocol == address.protocol);
      Require(!zavo::NetworkFailureDetail(name, address, "reason").empty());
      Require(!zavo::NetworkDropDetail(name, address, zavo::kReasonFlooding).empty());
      break;
    }
  }
  return 0;
}
