// The receive path as a host meets it: bursts off the line, the senders, a
// line that refuses writes, time passing, and a host whose handler of the
// caller event reads the registers, closes the link, re-opens it, sends a
// display or runs a modal loop that lets the next burst in. The input is a
// script of those steps.
//
// Beyond what the sanitizers catch, every step checks what devices and
// hosts rely on: only whole frames reach the line, the registers hold only
// values a frame can give, one burst never holds the host's thread longer
// than its resend and two bounded call confirms, and the caller table keys
// each entry once.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "fakes.h"
#include "module.h"

namespace zavo {
namespace {

using test::FakeComm;
using test::FakePlatform;

void Require(bool condition) {
  if (!condition) std::abort();
}

// One logged write, "write FF 68 ..." or "refused FF 68 ...": always a
// whole frame, head, both lengths, user data, check byte and end.
void CheckFrame(const std::string& line) {
  const std::size_t space = line.find(' ');
  const Bytes bytes = HexTextToBytes(std::string_view(line).substr(space + 1));
  Require(bytes.size() >= 7);
  const auto length = static_cast<std::uint8_t>(bytes[2]);
  Require(bytes.compare(0, 2, "\xFF\x68") == 0);
  Require(static_cast<std::uint8_t>(bytes[3]) == length && bytes[4] == '\x68');
  Require(bytes.size() == std::size_t{length} + 7U && bytes.back() == '\x16');
}

class Session {
 public:
  explicit Session(FuzzedDataProvider& input) : input_(input) {
    platform_.onMessage = [this](ZavoWindow, std::uint32_t message, std::int32_t wParam, std::int32_t lParam) {
      Require(message == ZAVO_WM_CALLER_EVENT && wParam == 1 && lParam == 1);
      HostHandler();
    };
  }

  void Run() {
    for (int step = 0; step < 4000 && input_.remaining_bytes() > 0; ++step) {
      Step();
      CheckLog();
      CheckRegisters();
    }
    CheckTable();
  }

 private:
  [[nodiscard]] FakeComm* OpenComm() const {
    TForm1* form = module_.form();
    if (form == nullptr) return nullptr;
    auto* comm = static_cast<FakeComm*>(form->Comm1.get());
    return comm->isOpen ? comm : nullptr;
  }

  // A burst as the line brings it: raw bytes, or a keypad frame with a
  // chosen length and arguments so the fuzzer reaches every frame kind.
  Bytes NextBurst() {
    if (input_.ConsumeBool()) return input_.ConsumeBytesAsString(input_.ConsumeIntegralInRange<std::size_t>(0, 40));
    const auto length = input_.ConsumeIntegralInRange<std::uint8_t>(2, 4);
    std::string data(1, static_cast<char>(input_.ConsumeIntegral<std::uint8_t>()));
    for (std::uint8_t i = 1; i < length; ++i)
      data += static_cast<char>(input_.PickValueInArray<std::uint8_t>(
          {0x01, 0x0B, 0x0C, 0x0D, 0x0F, 0x12, 0x14, 0x19, input_.ConsumeIntegral<std::uint8_t>()}));
    Bytes frame = BuildFrame(data);
    // A frame cut short by a pause on the line, or another glued behind it.
    if (input_.ConsumeBool()) frame.resize(input_.ConsumeIntegralInRange<std::size_t>(0, frame.size()));
    if (input_.ConsumeBool()) frame += BuildFrame(data);
    return frame;
  }

  // One burst handed to the link form; timed when the host's handler does
  // nothing that takes time of its own.
  void Deliver() {
    FakeComm* comm = OpenComm();
    const Bytes burst = NextBurst();
    if (comm == nullptr) return;
    std::int64_t framed = 0;
    for (const TCellers& entry : module_.form()->callers) framed += entry.frame.empty() ? 0 : 1;
    const std::int64_t start = platform_.nowNs;
    if (depth_ == 0) hostTookTime_ = false;
    comm->Deliver(burst);
    if (!hostTookTime_ && depth_ == 0) {
      // The resend, plus two call confirms that give up after 100 ms and
      // two cleared numbers.
      const std::int64_t boundMs = 9 * framed + 2 * 103 + 2 * 9 + 9;
      Require(platform_.nowNs - start <= boundMs * 1'000'000);
    }
  }

  void HostHandler() {
    switch (input_.ConsumeIntegralInRange(0, 6)) {
      case 0:
        break;
      case 1: {
        std::int32_t r[4] = {};
        Require(module_.ReturnParan(&r[0], &r[1], &r[2], &r[3]) == 1);
        break;
      }
      case 2:
        module_.CloseCom();
        break;
      case 3:
        hostTookTime_ = true;
        module_.openCom(input_.ConsumeIntegralInRange(0, 11), test::Window(input_.ConsumeIntegralInRange(0, 3)));
        break;
      case 4:
        // A modal box: its loop lets the next burst in before this returns.
        hostTookTime_ = true;
        if (depth_ < 3) {
          ++depth_;
          Deliver();
          --depth_;
        }
        break;
      case 5:
        // The host puts the caller's number up at once.
        hostTookTime_ = true;
        module_.SendToWindows(input_.ConsumeIntegral<std::int32_t>(), input_.ConsumeIntegral<std::int32_t>(),
                              input_.ConsumeIntegral<std::int32_t>(), input_.ConsumeBool() ? 10 : 0);
        break;
      default:
        hostTookTime_ = true;
        module_.Eva_SendDataPingjia(input_.ConsumeIntegral<std::int32_t>());
        break;
    }
  }

  void Step() {
    switch (input_.ConsumeIntegralInRange(0, 13)) {
      case 0:
      case 1:
        Deliver();
        break;
      case 2:
        module_.SendToWindows(input_.ConsumeIntegral<std::int32_t>(), input_.ConsumeIntegral<std::int32_t>(),
                              input_.ConsumeIntegral<std::int32_t>(), input_.ConsumeBool() ? 10 : 0);
        break;
      case 3:
        module_.SendToWindowsCrare(input_.ConsumeIntegral<std::int32_t>(), input_.ConsumeIntegral<std::int32_t>());
        break;
      case 4:
        module_.SendToSund(input_.ConsumeIntegral<std::int32_t>());
        break;
      case 5: {
        const std::int32_t evaluator = input_.ConsumeIntegral<std::int32_t>();
        using Prompt = std::int32_t (Module::*)(std::int32_t) noexcept;
        const Prompt prompt = input_.PickValueInArray<Prompt>(
            {&Module::Eva_SendDataPingjia, &Module::Eva_SendDataHYGL, &Module::Eva_SendDataYMX});
        const std::int32_t result = (module_.*prompt)(evaluator);
        Require(result == 0 || result == 1);
        break;
      }
      case 6:
        platform_.refuseNext = input_.ConsumeIntegralInRange(0, 60);
        break;
      case 7:
        platform_.refuseAll = !platform_.refuseAll;
        break;
      case 8:
        platform_.Advance(input_.ConsumeIntegralInRange<std::int64_t>(0, 8000));
        break;
      case 9:
        module_.openCom(input_.ConsumeIntegralInRange(-1, 11), test::Window(input_.ConsumeIntegralInRange(0, 3)));
        break;
      case 10:
        module_.CloseCom();
        break;
      case 11:
        platform_.failOpen = !platform_.failOpen;
        break;
      case 12: {
        // Buffers of every small size, exactly as large as the host says.
        const int size = input_.ConsumeIntegralInRange(0, 12);
        std::vector<char> buffer(static_cast<std::size_t>(size));
        char* data = size == 0 ? nullptr : buffer.data();
        Require(module_.GetComError(data, size) >= 0);
        Require(module_.GetComErrorDetail(data, size) >= 0);
        const std::int32_t state = module_.GetComState();
        Require(state >= ZAVO_STATE_NONE && state <= ZAVO_STATE_LOST);
        break;
      }
      default:
        module_.ReturnParan(nullptr, nullptr, nullptr, nullptr);
        break;
    }
  }

  void CheckLog() {
    for (const std::string& line : platform_.log) {
      if (line.rfind("write ", 0) == 0 || line.rfind("refused ", 0) == 0) CheckFrame(line);
    }
    platform_.log.clear();
  }

  void CheckRegisters() {
    std::int32_t r[4] = {};
    if (module_.ReturnParan(&r[0], &r[1], &r[2], &r[3]) == 0) return;
    Require(r[0] >= -100 && r[0] <= 155);
    Require(r[1] == 0 || r[1] == 12 || r[1] == 13);
    Require(r[2] == 0 && r[3] == 0);
  }

  void CheckTable() const {
    TForm1* form = module_.form();
    if (form == nullptr) return;
    std::unordered_set<std::int32_t> ids;
    for (const TCellers& entry : form->callers) Require(ids.insert(entry.id).second);
  }

  FuzzedDataProvider& input_;
  FakePlatform platform_;
  Module module_{platform_};
  int depth_ = 0;
  bool hostTookTime_ = false;
};

}  // namespace
}  // namespace zavo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  zavo::Session session(input);
  session.Run();
  return 0;
}
