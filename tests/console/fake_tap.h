// A host's tap as the console's tests play it: which ports publish one, and
// for each connection the bytes the host sends and whether it is still there.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host_attachment.h"
#include "tap_wire.h"

namespace pelmo::testing_tap {

struct Line {
  std::set<std::string> published;  // "COM3"
  std::string refusal;              // non-empty: Connect fails with this
  std::string pending;              // what the host has sent and the client not yet read
  bool alive = true;                // false: the host has gone
  std::vector<std::string> connects;

  void Hello(const std::string& port, const std::string& device, bool welcome = true) {
    zavo::tap::Hello hello;
    hello.welcome = welcome;
    hello.port = port;
    hello.device = device;
    hello.version = "1.2.0";
    pending += zavo::tap::EncodeHello(hello);
  }
  void Record(int32_t kind, int32_t cause, const std::string& bytes, double localTime, int64_t monotonicNs,
              int32_t accepted = 1) {
    ZavoTraceRecord record{kind,
                           accepted,
                           reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<int32_t>(bytes.size()),
                           cause,
                           monotonicNs,
                           localTime};
    zavo::tap::AppendRecord(pending, record);
  }

  HostAttachment::Tap Tap() {
    return {[this](const std::string& port) { return published.count(port) > 0; },
            [this](const std::string& port, std::string& error) -> std::unique_ptr<zavo::tap::Client> {
              connects.push_back(port);
              if (!refusal.empty()) {
                error = refusal;
                return nullptr;
              }
              return std::make_unique<Client>(*this);
            }};
  }

 private:
  class Client final : public zavo::tap::Client {
   public:
    explicit Client(Line& line) : line_(line) {}
    bool Read(zavo::Bytes& out, int) override {
      out += line_.pending;
      line_.pending.clear();
      return line_.alive;
    }

   private:
    Line& line_;
  };
};

}  // namespace pelmo::testing_tap
