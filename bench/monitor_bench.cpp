// What Pelmo's line monitor costs: one trace record taken into the list and
// the per-device table, one beat of the window while attached to a host
// that sent a hundred records, and one redraw of the table for forty
// devices. The host's tap is a client that hands over the encoded records
// at once, so the figures are the console's own work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_attachment.h"
#include "monitor_controller.h"
#include "protocol.h"
#include "tap_wire.h"

namespace {

ZavoTraceRecord Record(const std::string& bytes, int32_t kind, int32_t cause, int64_t ns) {
  return {kind, 1,      reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), cause,
          ns,   46378.5};
}

class NullView final : public pelmo::MonitorView {
 public:
  void SetPauseCaption(std::string_view) override {}
  std::string FilterText() const override { return {}; }
  std::vector<std::size_t> SelectedRows() const override { return {}; }
  void CopyToClipboard(const std::string&) override {}
  std::optional<pelmo::MonitorSaveChoice> AskSavePath() override { return std::nullopt; }
  bool ConfirmReplace(const std::string& /*path*/) override { return false; }
  std::optional<std::string> AskCapturePath() override { return std::nullopt; }
  void ShowError(std::string_view, const std::string&) override {}
  void SetTitle(const std::string&) override {}
  void SetAttachCaption(std::string_view) override {}
  std::optional<std::size_t> AskAttachPort(const std::vector<pelmo::AttachCandidate>&) override { return 0; }
  void ShowStats(bool) override {}
  void StatsChanged() override {}
};

// A host that has always sent the same hundred records since the last beat.
class BurstClient final : public zavo::tap::Client {
 public:
  explicit BurstClient(const std::string* burst) : burst_(burst) {}
  bool Read(zavo::Bytes& out, int) override {
    if (!given_) out += *burst_;
    given_ = !given_;
    return true;
  }

 private:
  const std::string* burst_;
  bool given_ = false;
};

void BM_MonitorTakesARecord(benchmark::State& state) {
  pelmo::MonitorModel model;
  const std::string recall = zavo::protocol::RecallFrame(101);
  int64_t ns = 0;
  for (auto _ : state) model.AddTrace(Record(recall, ZAVO_TRACE_DELIVERY, ZAVO_CAUSE_NONE, ++ns));
  benchmark::DoNotOptimize(model.StatsVersion());
}
BENCHMARK(BM_MonitorTakesARecord);

void BM_AttachedBeatOfAHundredRecords(benchmark::State& state) {
  std::string burst;
  zavo::tap::Hello hello;
  hello.port = "COM3";
  hello.device = "/dev/ttyUSB0";
  hello.version = "1.2.0";
  const std::string greeting = zavo::tap::EncodeHello(hello);
  const std::string display = zavo::protocol::DisplayFrame(101, 5, 123);
  for (int i = 0; i < 100; ++i)
    zavo::tap::AppendRecord(burst, Record(display, ZAVO_TRACE_WRITE, ZAVO_CAUSE_COMMAND, i));
  pelmo::HostAttachment host({[](const std::string&) { return true; },
                              [&](const std::string&, std::string&) -> std::unique_ptr<zavo::tap::Client> {
                                return std::make_unique<BurstClient>(&burst);
                              }});
  pelmo::MonitorModel model;
  NullView view;
  pelmo::MonitorController controller(model, view, &host);
  burst = greeting + burst;
  controller.AttachOrDetach();
  burst.erase(0, greeting.size());
  for (auto _ : state) {
    controller.Tick();  // the hundred records
    controller.Tick();  // nothing new
  }
  benchmark::DoNotOptimize(model.RowCount());
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_AttachedBeatOfAHundredRecords);

void BM_StatisticsRedrawForFortyDevices(benchmark::State& state) {
  pelmo::MonitorModel model;
  NullView view;
  pelmo::MonitorController controller(model, view);
  std::vector<std::string> frames;
  for (int keypad = 1; keypad <= 40; ++keypad) {
    frames.push_back(zavo::protocol::RecallFrame(static_cast<uint8_t>(100 + keypad)));
  }
  controller.ToggleStats();
  int64_t ns = 0;
  for (auto _ : state) {
    // One frame per redraw, so every beat finds the table changed.
    model.AddTrace(Record(frames[static_cast<std::size_t>(ns % 40)], ZAVO_TRACE_DELIVERY, ZAVO_CAUSE_NONE, ns));
    ++ns;
    controller.Tick();
  }
  benchmark::DoNotOptimize(controller.StatsRowCount());
}
BENCHMARK(BM_StatisticsRedrawForFortyDevices);

}  // namespace

BENCHMARK_MAIN();
