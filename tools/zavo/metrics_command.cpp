#include "metrics_command.h"

#include <zavo.h>
#include <zavo_version.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_loop.h"
#include "line_metrics.h"
#include "metrics_serve.h"
#include "tap_place.h"
#include "tap_wire.h"

namespace zavo::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long one read of a tap waits; a quiet stream this long means the
// host has answered everything it received.
constexpr int kReadMs = 200;
// How often a port without a host is tried again.
constexpr auto kRetry = std::chrono::seconds(1);

double UnixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void SleepUnlessStopped(Clock::duration wait) {
  const auto until = Clock::now() + wait;
  while (!StopRequested() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The numbers of every port, and the lines that say what the exporter is
// doing; the ports' threads, the HTTP server's and the main one share it.
class Exporter {
 public:
  explicit Exporter(const std::vector<std::int32_t>& ports) {
    for (const std::int32_t port : ports) model_.Port("COM" + std::to_string(port));
  }

  std::vector<metrics::Family> Families() {
    std::lock_guard lock(mutex_);
    return model_.Families(ZAVO_VERSION_STRING);
  }

  // Follows one port's host for as long as the exporter runs: attached
  // while there is one, trying again every second while there is none.
  void Watch(const std::string& port) {
    std::string said;
    const auto say = [this, &port, &said](const std::string& text) {
      if (text == said) return;
      said = text;
      std::lock_guard lock(mutex_);
      std::printf("%s: %s\n", port.c_str(), text.c_str());
      std::fflush(stdout);
    };
    while (!StopRequested()) {
      std::string error;
      std::unique_ptr<tap::Client> client = tap::Client::Connect(port, error);
      if (!client) {
        say("not attached: " + error + "; trying again every second");
        SleepUnlessStopped(kRetry);
        continue;
      }
      Follow(port, *client, say);
      {
        std::lock_guard lock(mutex_);
        model_.Port(port).Detached();
      }
      SleepUnlessStopped(kRetry);
    }
  }

 private:
  template <typename Say>
  void Follow(const std::string& port, tap::Client& client, const Say& say) {
    tap::Reader reader;
    bool alive = true;
    while (alive && !StopRequested()) {
      Bytes got;
      alive = client.Read(got, kReadMs);
      std::unique_lock lock(mutex_);
      metrics::PortMetrics& m = model_.Port(port);
      if (got.empty()) {
        m.Settle();
        continue;
      }
      reader.Feed(got);
      tap::Hello hello;
      tap::Record record;
      const double now = UnixNow();
      for (auto next = reader.Take(hello, record); next != tap::Reader::Next::kMore;
           next = reader.Take(hello, record)) {
        if (next == tap::Reader::Next::kBad) {
          lock.unlock();
          say("not attached: " + tap::Address(port) + " does not speak the tap's protocol; trying again every second");
          return;
        }
        if (next == tap::Reader::Next::kHello) {
          if (!hello.welcome) {
            lock.unlock();
            say("not attached: the host refused this user (only the host's own user and root may attach); trying "
                "again every second");
            return;
          }
          // The tap is published while the host's link form holds the port;
          // its first line state record follows at once.
          m.Attached(ZAVO_STATE_OPEN);
          lock.unlock();
          say("attached to the host holding " + port + " (" + hello.device + ")");
          lock.lock();
          continue;
        }
        if (next == tap::Reader::Next::kLineState) {
          m.LineState(record.lineState);
          continue;
        }
        m.Add(record, now);
      }
    }
  }

  std::mutex mutex_;
  metrics::LineMetrics model_;
};

// Writes the file beside its final name, then puts it in place.
bool WriteTextfile(const std::string& path, const std::string& text, std::string& error) {
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot write " + temporary + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    error = "cannot write " + temporary + " (is the disk full?)";
    std::remove(temporary.c_str());
    return false;
  }
  if (!PutInPlace(temporary, path, error)) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

void PrintError(const std::string& text) {
  std::fprintf(stderr, "zavo: %s\n", text.c_str());
}

}  // namespace

int RunMetrics(const Invocation& inv) {
  InstallStopHandlers();
  Exporter exporter(inv.ports);
  std::string error;
  if (!inv.textfile.empty() && !WriteTextfile(inv.textfile, metrics::Exposition(exporter.Families()), error)) {
    PrintError(error);
    return kExitFailed;
  }
  std::unique_ptr<MetricsServer> server;
  if (!inv.listen.empty()) {
    server = MetricsServer::Start(
        inv.listen, [&exporter] { return exporter.Families(); }, error);
    if (!server) {
      PrintError(error);
      return kExitFailed;
    }
    std::printf("serving http://%s/metrics\n", inv.listen.c_str());
  }
  if (!inv.textfile.empty()) std::printf("writing %s every %d s\n", inv.textfile.c_str(), inv.intervalSeconds);
  std::fflush(stdout);

  std::vector<std::thread> watchers;
  for (const std::int32_t port : inv.ports) {
    watchers.emplace_back([&exporter, port] { exporter.Watch("COM" + std::to_string(port)); });
  }
  std::string failed;
  auto due = Clock::now();
  while (!StopRequested()) {
    if (!inv.textfile.empty() && Clock::now() >= due) {
      due += std::chrono::seconds(inv.intervalSeconds);
      if (!WriteTextfile(inv.textfile, metrics::Exposition(exporter.Families()), error)) {
        if (error != failed) PrintError(error);
        failed = error;
      } else {
        failed.clear();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (std::thread& watcher : watchers) watcher.join();
  server.reset();
  // The last file says that no port is watched any more, rather than
  // numbers that would look alive for as long as the file stays.
  if (!inv.textfile.empty() && !WriteTextfile(inv.textfile, metrics::Exposition(exporter.Families()), error)) {
    PrintError(error);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace zavo::cli
