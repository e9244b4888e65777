// How soon a keypad hears back. A keypad's recall ends with its last byte;
// the library takes the burst as ended after more than 100 ms of silence
// and answers with an acknowledgement at once. This measures, over a
// pseudo-terminal and through the real shared library, the time from the
// last byte written at the far end to the whole acknowledgement read there:
// 100 ms of silence plus however late the reader wakes to notice it.
//
// The same is measured against a floor in the same run: a responder of a
// dozen lines on its own thread that reads the line itself, sleeps until
// just before the silence ends, looks at the clock until it has, and
// writes the answer itself, without the library's hand-over to the host's
// thread and back. The library's median over the floor's is the figure.
//
// And the same recall on a line behind a device server, over loopback TCP:
// raw, and Telnet with the COM-PORT-OPTION, the far end a small server in
// this program (the Telnet one on the library's own codec, as the
// simulator's listener). Side by side with the pseudo-terminal in the same
// run, each over the floor and over the pseudo-terminal's median.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clock.h"
#include "telnet.h"
#include "zavo.h"

namespace {

const std::string kRecall1("\xFF\x68\x02\x02\x68\x65\x01\x66\x16", 9);
const std::string kAck65("\xFF\x68\x02\x02\x68\x65\x01\x66\x16", 9);

// The far end as the benchmark plays it: a pseudo-terminal's master, or
// the server side of a TCP connection, Telnet stripped where it is spoken.
class Far {
 public:
  virtual ~Far() = default;
  [[nodiscard]] virtual int fd() const = 0;
  virtual bool Write(const std::string& bytes) = 0;
  // What came, as line data; false when the far end is gone.
  virtual void Read(std::string& out) = 0;
};

class Line final : public Far {
 public:
  bool Open() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    std::array<char, 128> name{};
    if (ptsname_r(master_, name.data(), name.size()) != 0) return false;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    name_ = name.data();
    return true;
  }
  ~Line() {
    if (master_ >= 0) close(master_);
  }
  [[nodiscard]] int fd() const override { return master_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  bool Write(const std::string& bytes) override {
    return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void Read(std::string& out) override {
    std::array<char, 4096> chunk{};
    const ssize_t n = read(master_, chunk.data(), chunk.size());
    if (n > 0) out.append(chunk.data(), static_cast<std::size_t>(n));
  }

 private:
  int master_ = -1;
  std::string name_;
};

// A device server of a few lines on 127.0.0.1: one client, the library.
class Server final : public Far {
 public:
  explicit Server(bool telnet) : telnet_(telnet) {}
  ~Server() override {
    for (const int fd : {client_, listen_}) {
      if (fd >= 0) close(fd);
    }
  }
  bool Listen() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_, 1) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return false;
    }
    url_ = std::string(telnet_ ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    return true;
  }
  [[nodiscard]] const std::string& url() const { return url_; }
  // Takes the library's connection and answers its Telnet while openCom
  // waits for that, until opened says the host is through.
  void Serve(const std::atomic<bool>& opened) {
    client_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    const int on = 1;
    setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fcntl(client_, F_SETFL, fcntl(client_, F_GETFL) | O_NONBLOCK);
    if (telnet_) {
      std::vector<std::uint8_t> start;
      codec_.Start(start);
      Send(start);
    }
    while (!opened.load()) {
      pollfd fd{client_, POLLIN, 0};
      std::string ignored;
      if (poll(&fd, 1, 5) > 0) Read(ignored);
    }
  }
  [[nodiscard]] int fd() const override { return client_; }
  bool Write(const std::string& bytes) override {
    std::vector<std::uint8_t> wire;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (telnet_) {
      zavo::TelnetCodec::Escape(data, bytes.size(), wire);
    } else {
      wire.assign(data, data + bytes.size());
    }
    return Send(wire);
  }
  void Read(std::string& out) override {
    std::array<std::uint8_t, 4096> chunk{};
    const ssize_t n = recv(client_, chunk.data(), chunk.size(), 0);
    if (n <= 0) return;
    if (!telnet_) {
      out.append(reinterpret_cast<const char*>(chunk.data()), static_cast<std::size_t>(n));
      return;
    }
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> answers;
    codec_.Receive(chunk.data(), static_cast<std::size_t>(n), data, answers);
    out.append(data.begin(), data.end());
    Send(answers);
  }

 private:
  bool Send(const std::vector<std::uint8_t>& bytes) {
    return bytes.empty() ||
           send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  bool telnet_;
  int listen_ = -1;
  int client_ = -1;
  std::string url_;
  zavo::TelnetCodec codec_{zavo::TelnetCodec::Role::kServer};
};

// The floor: one thread that owns the device end and answers every burst
// with the acknowledgement once more than 100 ms of silence have passed.
class FloorResponder {
 public:
  bool Start(const std::string& device) {
    fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    termios raw{};
    tcgetattr(fd_, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd_, TCSANOW, &raw);
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  ~FloorResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }

 private:
  static constexpr std::int64_t kSilenceNs = 100'000'000;
  static constexpr std::int64_t kSpinNs = 300'000;

  void Run() {
    std::int64_t lastNs = -1;
    while (!stop_) {
      const std::int64_t now = zavo::posix::MonotonicNs();
      std::int64_t waitNs = 50'000'000;
      if (lastNs >= 0) waitNs = std::max<std::int64_t>(0, lastNs + kSilenceNs - kSpinNs - now);
      pollfd fd{fd_, POLLIN, 0};
      const timespec timeout{static_cast<time_t>(waitNs / 1'000'000'000), static_cast<long>(waitNs % 1'000'000'000)};
      if (ppoll(&fd, 1, &timeout, nullptr) > 0) {
        std::array<char, 4096> chunk{};
        if (read(fd_, chunk.data(), chunk.size()) > 0) lastNs = zavo::posix::MonotonicNs();
        continue;
      }
      if (lastNs < 0 || zavo::posix::MonotonicNs() - lastNs <= kSilenceNs) continue;
      lastNs = -1;
      if (write(fd_, kAck65.data(), kAck65.size()) < 0) return;
    }
  }

  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// The host: its own thread opens the port and runs the library's loop, as
// a host's window thread does, so the far end's clock is not held up by
// the rest of the reply (pauses of the call confirm and cleared number).
class Host {
 public:
  bool Start(Server* server = nullptr) {
    std::thread serving;
    if (server != nullptr) serving = std::thread([this, server] { server->Serve(ready_); });
    thread_ = std::thread([this] {
      const ZavoWindow window = ZavoCreateWindow(
          [](ZavoWindow, std::uint32_t, std::int32_t, std::int32_t, void*) -> std::int32_t { return 0; }, nullptr);
      opened_ = openCom(3, window);
      if (opened_ != 1) GetComError(error_.data(), static_cast<std::int32_t>(error_.size()));
      ready_ = true;
      while (opened_ == 1 && !stop_) {
        pollfd fd{ZavoLoopFd(), POLLIN, 0};
        if (poll(&fd, 1, 50) > 0) ZavoDispatch(0);
      }
      CloseCom();
      ZavoDestroyWindow(window);
    });
    while (!ready_) std::this_thread::yield();
    if (serving.joinable()) serving.join();
    return opened_ == 1;
  }
  ~Host() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] const char* error() const { return error_.data(); }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  std::atomic<std::int32_t> opened_{0};
  std::array<char, 128> error_{};
};

// Reads the line until until() or the deadline, appending what it brings.
template <typename Until>
bool Listen(Far& line, std::string& heard, std::int64_t deadlineNs, Until until) {
  while (!until()) {
    const std::int64_t left = deadlineNs - zavo::posix::MonotonicNs();
    if (left <= 0) return false;
    pollfd fd{line.fd(), POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left / 1'000'000 + 1, 20))) <= 0) continue;
    line.Read(heard);
  }
  return true;
}

Line* theLine = nullptr;
Line* theFloorLine = nullptr;
double libraryMedianMs = 0;
double floorMedianMs = 0;
double rawMedianMs = 0;
double telnetMedianMs = 0;

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One recall per iteration; the repeat of the same keypad is refused with a
// cleared number, which the line is left to finish before the next one.
void Recalls(benchmark::State& state, Far& line, double& medianMs) {
  const double cpuBefore = ProcessCpuSeconds();
  std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
  std::int64_t longest = 0;
  std::int64_t total = 0;
  std::int64_t count = 0;
  std::vector<std::int64_t> all;
  for (auto _ : state) {
    std::string heard;
    if (!line.Write(kRecall1)) {
      state.SkipWithError("the far end could not write");
      return;
    }
    const std::int64_t sent = zavo::posix::MonotonicNs();
    if (!Listen(line, heard, sent + 2'000'000'000, [&] { return heard.size() >= kAck65.size(); })) {
      state.SkipWithError("no acknowledgement within 2 s");
      return;
    }
    const std::int64_t took = zavo::posix::MonotonicNs() - sent;
    if (heard.compare(0, kAck65.size(), kAck65) != 0) {
      state.SkipWithError("the first reply was not the acknowledgement");
      return;
    }
    state.SetIterationTime(static_cast<double>(took) / 1e9);
    shortest = std::min(shortest, took);
    longest = std::max(longest, took);
    total += took;
    ++count;
    all.push_back(took);
    // The rest of the reply, then quiet: the next recall is a burst of its own.
    std::int64_t lastHeard = zavo::posix::MonotonicNs();
    std::size_t size = heard.size();
    Listen(line, heard, lastHeard + 3'000'000'000, [&] {
      const std::int64_t now = zavo::posix::MonotonicNs();
      if (heard.size() != size) {
        size = heard.size();
        lastHeard = now;
      }
      return now - lastHeard >= 150'000'000;
    });
  }
  if (count == 0) return;
  state.counters["min_ms"] = static_cast<double>(shortest) / 1e6;
  state.counters["mean_ms"] = static_cast<double>(total) / static_cast<double>(count) / 1e6;
  state.counters["max_ms"] = static_cast<double>(longest) / 1e6;
  // A busy machine wakes a thread late now and then; the median is the
  // figure a counter sees.
  std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2), all.end());
  medianMs = static_cast<double>(all[all.size() / 2]) / 1e6;
  state.counters["median_ms"] = medianMs;
  // The whole process's CPU per recall: the far end's reading, the line
  // thread's look at the clock before a burst ends, the host's handling.
  state.counters["cpu_ms_per_recall"] = (ProcessCpuSeconds() - cpuBefore) * 1e3 / static_cast<double>(count);
}

// The library holds one port at a time, so each benchmark opens its own.
void OverPty(benchmark::State& state) {
  setenv("ZAVO_COM3", theLine->name().c_str(), 1);
  Host host;
  if (!host.Start()) {
    state.SkipWithError(host.error());
    return;
  }
  Recalls(state, *theLine, libraryMedianMs);
}

void OverTcp(benchmark::State& state, bool telnet, double& medianMs) {
  Server server(telnet);
  if (!server.Listen()) {
    state.SkipWithError("cannot listen on 127.0.0.1");
    return;
  }
  setenv("ZAVO_COM3", server.url().c_str(), 1);
  Host host;
  if (!host.Start(&server)) {
    state.SkipWithError(host.error());
    return;
  }
  Recalls(state, server, medianMs);
}

void BM_RecallToAcknowledgement(benchmark::State& state) {
  OverPty(state);
}
void BM_FloorResponder(benchmark::State& state) {
  Recalls(state, *theFloorLine, floorMedianMs);
}
void BM_RecallOverRawTcp(benchmark::State& state) {
  OverTcp(state, false, rawMedianMs);
}
void BM_RecallOverRfc2217(benchmark::State& state) {
  OverTcp(state, true, telnetMedianMs);
}
BENCHMARK(BM_RecallToAcknowledgement)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_FloorResponder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_RecallOverRawTcp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_RecallOverRfc2217)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Line line;
  Line floorLine;
  if (!line.Open() || !floorLine.Open()) {
    std::fprintf(stderr, "zavo_latency_bench: cannot make a pseudo-terminal\n");
    return 1;
  }
  FloorResponder floor;
  if (!floor.Start(floorLine.name())) {
    std::fprintf(stderr, "zavo_latency_bench: cannot open the floor's pseudo-terminal\n");
    return 1;
  }
  theFloorLine = &floorLine;
  theLine = &line;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (libraryMedianMs > 0 && floorMedianMs > 0) {
    std::printf("library median %.3f ms, floor median %.3f ms: %.4fx the floor\n", libraryMedianMs, floorMedianMs,
                libraryMedianMs / floorMedianMs);
  }
  for (const auto& [what, median] : {std::pair{"raw TCP", rawMedianMs}, std::pair{"RFC 2217", telnetMedianMs}}) {
    if (median > 0 && libraryMedianMs > 0 && floorMedianMs > 0) {
      std::printf("%s median %.3f ms: %.4fx the pseudo-terminal, %.4fx the floor\n", what, median,
                  median / libraryMedianMs, median / floorMedianMs);
    }
  }
  return 0;
}
