// What the line trace costs per frame. The link form runs as in the
// library, with the backend's real clocks, over a serial component that
// takes every write at once and pauses that return at once, so the figures
// are the link form's own work per frame: without a callback (one null test
// per frame) and with a callback that only looks at the record.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "clock.h"
#include "module.h"

namespace {

class QuickComm final : public zavo::TComm {
 public:
  void Open() override { open_ = true; }
  void Close() override { open_ = false; }
  bool Write(const std::uint8_t* data, std::uint16_t length, zavo::WriteClass /*writeClass*/) override {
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

  [[nodiscard]] QuickComm& comm() const { return *comm_; }

 private:
  QuickComm* comm_ = nullptr;
};

void ZAVO_CALLBACK LookAtRecord(const ZavoTraceRecord* record, void* context) {
  *static_cast<std::int64_t*>(context) += record->length;
}

struct Line {
  explicit Line(bool traced) {
    if (traced) module.SetTrace(&LookAtRecord, &bytesSeen);
    module.openCom(1, ZavoWindow{});
  }
  QuickPlatform platform;
  zavo::Module module{platform};
  std::int64_t bytesSeen = 0;
};

void ReportPerFrame(benchmark::State& state, std::int64_t framesPerIteration) {
  state.SetItemsProcessed(state.iterations() * framesPerIteration);
  state.counters["per_frame"] = benchmark::Counter(static_cast<double>(framesPerIteration),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// A Display export: four writes of the same frame.
void BM_DisplayExport(benchmark::State& state) {
  Line line(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(line.module.SendToWindows(1, 5, 123, 0));
  benchmark::DoNotOptimize(line.bytesSeen);
  ReportPerFrame(state, 4);
}
BENCHMARK(BM_DisplayExport)->ArgName("trace")->Arg(0)->Arg(1);

// A keypad's recall repeated within its window: the delivery and the six
// replies (ack, ack, call confirm, three clear numbers).
void BM_RecallDelivery(benchmark::State& state) {
  Line line(state.range(0) != 0);
  const zavo::Bytes recall = zavo::HexTextToBytes("FF 68 02 02 68 65 01 66 16");
  line.platform.comm().Deliver(recall);  // the first one is accepted; every later one is a repeat
  for (auto _ : state) line.platform.comm().Deliver(recall);
  benchmark::DoNotOptimize(line.bytesSeen);
  ReportPerFrame(state, 7);
}
BENCHMARK(BM_RecallDelivery)->ArgName("trace")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
