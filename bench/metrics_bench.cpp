// What "zavo metrics" costs, and that it costs the host nothing:
//
// - one tap record, decoded from the tap's stream and counted, on a model
//   of 8 ports whose every one of 256 addresses has been heard;
// - one scrape of that model: the exposition text the textfile gets, and a
//   whole HTTP GET /metrics through the exporter's server (the process's
//   CPU, the server's threads included);
// - a host's acknowledgement of a recall over a pseudo-terminal, the host
//   (the real library, ZAVO_TAP=1) in this process: first unwatched, then
//   with the real zavo metrics attached to its tap in a process of its own
//   and scraped ten times a second. The medians and the slowest must match.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zavo.h>
#include <zavo_version.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "line_metrics.h"
#include "metrics_serve.h"
#include "protocol.h"
#include "pty.h"
#include "tap_wire.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr int kPorts = 8;

ZavoTraceRecord Trace(const std::string& bytes, std::int32_t kind, std::int32_t cause, std::int64_t ns) {
  return {
      kind, 1,      reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::int32_t>(bytes.size()), cause,
      ns,   46378.5};
}

// What one keypad's recall makes a host trace: the delivery, two acks, the
// call confirm and the host's display.
void AppendRecall(std::string& stream, std::uint8_t address, std::int64_t& ns) {
  const std::string recall = zavo::protocol::RecallFrame(address);
  const std::string ack = zavo::protocol::AckFrame(address);
  const std::string confirm = zavo::protocol::CallConfirmFrame(address);
  const std::string display = zavo::protocol::DisplayFrame(address, 5, 123);
  zavo::tap::AppendRecord(stream, Trace(recall, ZAVO_TRACE_DELIVERY, ZAVO_CAUSE_NONE, ns += 1'000'000));
  zavo::tap::AppendRecord(stream, Trace(ack, ZAVO_TRACE_WRITE, ZAVO_CAUSE_ACK, ns += 100'000));
  zavo::tap::AppendRecord(stream, Trace(ack, ZAVO_TRACE_WRITE, ZAVO_CAUSE_ACK, ns += 1000));
  zavo::tap::AppendRecord(stream, Trace(confirm, ZAVO_TRACE_WRITE, ZAVO_CAUSE_CALL_CONFIRM, ns += 1000));
  zavo::tap::AppendRecord(stream, Trace(display, ZAVO_TRACE_WRITE, ZAVO_CAUSE_COMMAND, ns += 1000));
}

// Every port has heard every address, and the check bytes of some were wrong.
void Fill(zavo::metrics::LineMetrics& model) {
  for (int p = 1; p <= kPorts; ++p) {
    zavo::metrics::PortMetrics& port = model.Port("COM" + std::to_string(p));
    port.Attached(ZAVO_STATE_OPEN);
    std::int64_t ns = 0;
    for (int a = 0; a < 256; ++a) {
      std::string stream;
      AppendRecall(stream, static_cast<std::uint8_t>(a), ns);
      zavo::tap::Reader reader;
      reader.Feed(zavo::tap::EncodeHello({}));
      reader.Feed(stream);
      zavo::tap::Hello hello;
      zavo::tap::Record record;
      for (auto next = reader.Take(hello, record); next != zavo::tap::Reader::Next::kMore;
           next = reader.Take(hello, record)) {
        if (next == zavo::tap::Reader::Next::kRecord) port.Add(record, 1.767e9 + a);
      }
    }
    port.Settle();
  }
}

void BM_ExporterTakesATapRecord(benchmark::State& state) {
  zavo::metrics::LineMetrics model;
  Fill(model);
  std::string stream;
  std::int64_t ns = 0;
  for (int a = 100; a < 200; ++a) AppendRecall(stream, static_cast<std::uint8_t>(a), ns);
  const std::string hello = zavo::tap::EncodeHello({});
  std::int64_t records = 0;
  for (auto _ : state) {
    zavo::metrics::PortMetrics& port = model.Port("COM3");
    zavo::tap::Reader reader;
    reader.Feed(hello);
    reader.Feed(stream);
    zavo::tap::Hello h;
    zavo::tap::Record record;
    for (auto next = reader.Take(h, record); next != zavo::tap::Reader::Next::kMore; next = reader.Take(h, record)) {
      if (next != zavo::tap::Reader::Next::kRecord) continue;
      port.Add(record, 1.767e9);
      ++records;
    }
    port.Settle();
  }
  state.SetItemsProcessed(records);
  // Seconds of CPU per record.
  state.counters["per_record"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExporterTakesATapRecord)->Unit(benchmark::kMicrosecond);

void BM_ScrapeTextOf8PortsOf256Addresses(benchmark::State& state) {
  zavo::metrics::LineMetrics model;
  Fill(model);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = zavo::metrics::Exposition(model.Families(ZAVO_VERSION_STRING));
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScrapeTextOf8PortsOf256Addresses)->Unit(benchmark::kMillisecond);

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  return ok ? ntohs(address.sin_port) : 0;
}

// The size of the answer to GET /metrics, 0 when none came.
std::size_t Scrape(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::size_t got = 0;
  const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) got += static_cast<std::size_t>(n);
  }
  close(fd);
  return got;
}

void BM_HttpScrapeOf8PortsOf256Addresses(benchmark::State& state) {
  zavo::metrics::LineMetrics model;
  Fill(model);
  const int port = FreePort();
  std::string error;
  const auto server = zavo::cli::MetricsServer::Start(
      "127.0.0.1:" + std::to_string(port), [&model] { return model.Families(ZAVO_VERSION_STRING); }, error);
  if (!server) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) bytes = Scrape(port);
  if (bytes == 0) state.SkipWithError("the server did not answer");
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HttpScrapeOf8PortsOf256Addresses)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A host of the kind the queue programs are: holds COM3 with the tap on,
// answers every reported call with a display, on a thread of its own that
// runs the library's messages.
class Host {
 public:
  explicit Host(const std::string& device) {
    setenv("ZAVO_COM3", device.c_str(), 1);
    setenv("ZAVO_TAP", "1", 1);
    thread_ = std::thread([this] { Run(); });
    while (!opened_ && !failed_) std::this_thread::sleep_for(5ms);
  }
  ~Host() {
    stop_ = true;
    thread_.join();
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  [[nodiscard]] bool ok() const { return opened_; }

 private:
  static std::int32_t ZAVO_CALLBACK OnMessage(ZavoWindow, std::uint32_t message, std::int32_t wParam,
                                              std::int32_t lParam, void* context) {
    if (message != ZAVO_WM_CALLER_EVENT || wParam != 1 || lParam != 1) return 0;
    std::int32_t caller = 0;
    std::int32_t kind = 0;
    std::int32_t value3 = 0;
    std::int32_t value4 = 0;
    ReturnParan(&caller, &kind, &value3, &value4);
    auto* host = static_cast<Host*>(context);
    SendToWindows(caller, 5, host->next_++, 0);
    return 0;
  }

  void Run() {
    const ZavoWindow window = ZavoCreateWindow(&OnMessage, this);
    if (openCom(3, window) != 1) {
      failed_ = true;
      ZavoDestroyWindow(window);
      return;
    }
    opened_ = true;
    while (!stop_) {
      pollfd fd{ZavoLoopFd(), POLLIN, 0};
      if (poll(&fd, 1, 20) > 0) ZavoDispatch(0);
    }
    CloseCom();
    ZavoDestroyWindow(window);
  }

  std::thread thread_;
  std::atomic<bool> opened_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> stop_{false};
  std::int32_t next_ = 100;
};

// From a recall's last byte written at the far end to its whole
// acknowledgement read there, for keypads 1 to 50 in turn.
void BM_HostAckWithAndWithoutTheExporter(benchmark::State& state) {
  const bool exporter = state.range(0) != 0;
  char pattern[] = "/tmp/zavo-metrics-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string folder = pattern;
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  zavo::testing::Pty pty;
  auto host = std::make_unique<Host>(pty.slave());
  std::unique_ptr<zavo::testing::ChildRun> tool;
  std::atomic<bool> scraping{exporter};
  std::thread scraper;
  const int port = FreePort();
  if (!host->ok()) {
    state.SkipWithError("the host could not open its port");
  } else if (exporter) {
    tool = std::make_unique<zavo::testing::ChildRun>(
        std::vector<std::string>{ZAVO_TOOL, "metrics", "COM3", "--listen", "127.0.0.1:" + std::to_string(port)},
        std::map<std::string, std::string>{});
    if (!tool->WaitForOutput("COM3: attached")) state.SkipWithError("zavo metrics did not attach");
    scraper = std::thread([&scraping, port] {
      while (scraping) {
        Scrape(port);
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  std::vector<double> ms;
  int keypad = 0;
  for (auto _ : state) {
    keypad = keypad % 50 + 1;
    const auto address = static_cast<std::uint8_t>(100 + keypad);
    const std::string ack = zavo::protocol::AckFrame(address);
    pty.Send(zavo::protocol::RecallFrame(address));
    const auto sent = Clock::now();
    std::string seen;
    while (seen.find(ack) == std::string::npos && Clock::now() - sent < 5s) {
      pollfd fd{pty.master(), POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(pty.master(), chunk, sizeof chunk);
      if (n > 0) seen.append(chunk, static_cast<std::size_t>(n));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - sent).count();
    state.SetIterationTime(elapsed);
    ms.push_back(elapsed * 1e3);
    // The confirm and the display, then a quiet line.
    pty.Receive(1 << 16, 250);
  }
  scraping = false;
  if (scraper.joinable()) scraper.join();
  if (tool) tool->Stop();
  host.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_HostAckWithAndWithoutTheExporter)
    ->ArgName("exporter")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
