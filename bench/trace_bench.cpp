// What the line trace costs per frame. The link form runs as in the
// library, with the backend's real clocks, over a serial component that
// takes every write at once and pauses that return at once, so the figures
// are the link form's own work per frame: without a callback (two atomic
// loads per frame), with a callback that only looks at the record, and with the
// tap on (ZAVO_TAP=1, its socket listening) and no client attached, with and
// without the callback beside it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "clock.h"
#include "module.h"
#include "tap_endpoint.h"

namespace {

class QuickComm final : public zavo::TComm {
 public:
  void Open() override { open_ = true; }
  void Close() override { open_ = false; }
  bool Write(const std::uint8_t* data, std::uint16_t length, zavo::WriteClass /*writeClass*/,
             zavo::ReplaceKey /*key*/) override {
    benchmark::DoNotOptimize(data);
    return open_ && length != 0;
  }
  void Deliver(const zavo::Bytes& bytes) {
    auto handler = OnReceiveData;
    handler(this, reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint16_t>(bytes.size()));
  }

 private:
  bool open_ = false;
};

class IdleTimer final : public zavo::TTimer {
 public:
  void SetInterval(std::uint32_t /*ms*/) override {}
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  [[nodiscard]] bool Enabled() const override { return enabled_; }

 private:
  bool enabled_ = false;
};

class QuickPlatform final : public zavo::Platform {
 public:
  std::unique_ptr<zavo::TComm> CreateComm() override {
    auto comm = std::make_unique<QuickComm>();
    comm_ = comm.get();
    return comm;
  }
  std::unique_ptr<zavo::TTimer> CreateTimer() override { return std::make_unique<IdleTimer>(); }
  double Now() override { return zavo::posix::LocalNowDays(); }
  std::int64_t MonotonicNs() override { return zavo::posix::MonotonicNs(); }
  void Sleep(std::uint32_t /*ms*/) override {}
  void SendMessage(ZavoWindow /*window*/, std::uint32_t /*message*/, std::int32_t /*wParam*/,
                   std::int32_t /*lParam*/) override {}
  std::unique_ptr<zavo::TapEndpoint> OpenTap(const std::string& portName, zavo::TapHub& hub,
                                             std::string& why) override {
    return zavo::posix::OpenTapEndpoint(portName, "bench", hub, why);
  }

  [[nodiscard]] QuickComm& comm() const { return *comm_; }

 private:
  QuickComm* comm_ = nullptr;
};

void ZAVO_CALLBACK LookAtRecord(const ZavoTraceRecord* record, void* context) {
  *static_cast<std::int64_t*>(context) += record->length;
}

// The bench's tap lives in a folder of its own, not beside a real host's.
void TapInTempFolder() {
  static const bool done = [] {
    static char folder[] = "/tmp/zavo-trace-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return false;
    setenv("XDG_RUNTIME_DIR", folder, 1);
    std::atexit([] {
      rmdir((std::string(folder) + "/zavo").c_str());
      rmdir(folder);
    });
    return true;
  }();
  (void)done;
}

// 0: nothing; 1: the host's callback; 2: the tap alone; 3: both.
struct Line {
  explicit Line(std::int64_t mode) {
    if ((mode & 1) != 0) module.SetTrace(&LookAtRecord, &bytesSeen);
    if ((mode & 2) != 0) TapInTempFolder();
    setenv("ZAVO_TAP", (mode & 2) != 0 ? "1" : "0", 1);
    module.openCom(1, ZavoWindow{});
  }
  ~Line() { module.CloseCom(); }
  QuickPlatform platform;
  zavo::Module module{platform};
  std::int64_t bytesSeen = 0;
};

void ReportPerFrame(benchmark::State& state, std::int64_t framesPerIteration) {
  state.SetItemsProcessed(state.iterations() * framesPerIteration);
  state.counters["per_frame"] =
      benchmark::Counter(static_cast<double>(framesPerIteration),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A Display export: four writes of the same frame.
void BM_DisplayExport(benchmark::State& state) {
  Line line(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(line.module.SendToWindows(1, 5, 123, 0));
  benchmark::DoNotOptimize(line.bytesSeen);
  ReportPerFrame(state, 4);
}
BENCHMARK(BM_DisplayExport)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// A keypad's recall repeated within its window: the delivery and the six
// replies (ack, ack, call confirm, three clear numbers).
void BM_RecallDelivery(benchmark::State& state) {
  Line line(state.range(0));
  const zavo::Bytes recall = zavo::HexTextToBytes("FF 68 02 02 68 65 01 66 16");
  line.platform.comm().Deliver(recall);  // the first one is accepted; every later one is a repeat
  for (auto _ : state) line.platform.comm().Deliver(recall);
  benchmark::DoNotOptimize(line.bytesSeen);
  ReportPerFrame(state, 7);
}
BENCHMARK(BM_RecallDelivery)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Arg(3);

}  // namespace

BENCHMARK_MAIN();
