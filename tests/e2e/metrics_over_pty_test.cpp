// The line's metrics end to end: a host started with ZAVO_TAP=1 holds COM3
// on a pseudo-terminal whose far end the test plays as keypads; zavo
// metrics attaches to it and serves /metrics on 127.0.0.1, or writes the
// file node_exporter's textfile collector reads; Debian's Prometheus,
// started here with a scrape configuration of the test's own, is asked
// through its HTTP API what the keypads did. Every server listens on a
// free loopback port and is stopped at the end.
//
// Waits are bounded from below only: Prometheus scrapes every second, and a
// loaded machine may take far longer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "protocol.h"
#include "pty.h"
#include "run_command.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Child = zavo::testing::ChildRun;
using zavo::testing::Pty;
using zavo::testing::RunCommand;

constexpr auto kPatience = 40s;
constexpr const char* kPrometheus = "/usr/bin/prometheus";
constexpr const char* kNodeExporter = "/usr/bin/prometheus-node-exporter";
constexpr const char* kPromtool = "/usr/bin/promtool";

// A loopback port no one listens on now.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The body of GET path from 127.0.0.1:port, empty when nothing answered
// within two seconds.
std::string HttpGet(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string response;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      const auto giveUp = Clock::now() + 2s;
      char buffer[4096];
      pollfd p{fd, POLLIN, 0};
      while (Clock::now() < giveUp && ::poll(&p, 1, 100) >= 0) {
        if (p.revents == 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        response.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  const std::size_t body = response.find("\r\n\r\n");
  if (response.compare(0, 12, "HTTP/1.0 200") != 0 && response.compare(0, 12, "HTTP/1.1 200") != 0) return {};
  return body == std::string::npos ? std::string() : response.substr(body + 4);
}

std::string UrlEncoded(const std::string& text) {
  std::string out;
  for (const char signedC : text) {
    const auto c = static_cast<unsigned char>(signedC);
    if (std::isalnum(c) != 0 || c == '_' || c == '.' || c == '-') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Prometheus started by the test, scraping one target every second.
class Prometheus {
 public:
  Prometheus(const std::string& folder, int target) : port_(FreePort()) {
    std::ofstream(folder + "/prometheus.yml") << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                              << "scrape_configs:\n  - job_name: zavo\n    static_configs:\n"
                                              << "      - targets: ['127.0.0.1:" << target << "']\n";
    // Its log goes to a file: a pipe nobody reads could stop it.
    child_ = std::make_unique<Child>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 std::string("exec ") + kPrometheus + " --config.file=" + folder +
                                     "/prometheus.yml --storage.tsdb.path=" + folder +
                                     "/data --web.listen-address=127.0.0.1:" + std::to_string(port_) +
                                     " --log.level=warn >" + folder + "/prometheus.log 2>&1"},
        std::map<std::string, std::string>{});
    const auto giveUp = Clock::now() + kPatience;
    while (HttpGet(port_, "/-/ready").empty() && Clock::now() < giveUp && !child_->Exited()) {
      std::this_thread::sleep_for(100ms);
    }
  }
  ~Prometheus() {
    child_->Signal(SIGTERM);
    child_->Wait();
  }
  Prometheus(const Prometheus&) = delete;
  Prometheus& operator=(const Prometheus&) = delete;

  [[nodiscard]] bool Ready() const { return !HttpGet(port_, "/-/ready").empty(); }

  // The value of an instant query with one result, empty without one.
  [[nodiscard]] std::string Query(const std::string& expression) const {
    const std::string body = HttpGet(port_, "/api/v1/query?query=" + UrlEncoded(expression));
    static const std::regex value(R"re("value":\[[0-9.]+,"([^"]*)"\])re");
    std::smatch m;
    return std::regex_search(body, m, value) ? m[1].str() : std::string();
  }

  // Until expression's value is want; the last value seen otherwise.
  [[nodiscard]] std::string WaitFor(const std::string& expression, const std::string& want) const {
    const auto giveUp = Clock::now() + kPatience;
    std::string seen = Query(expression);
    while (seen != want && Clock::now() < giveUp) {
      std::this_thread::sleep_for(250ms);
      seen = Query(expression);
    }
    return seen;
  }

 private:
  int port_;
  std::unique_ptr<Child> child_;
};

class MetricsOverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    char pattern[] = "/tmp/zavo-metrics-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    StartHost();
  }
  void TearDown() override {
    host_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The host holds COM3 on device, the pty's own by default.
  void StartHost(const std::string& device = {}) {
    host_ = std::make_unique<Child>(
        std::vector<std::string>{ZAVO_TAP_HOST, "3", "300"},
        std::map<std::string, std::string>{
            {"ZAVO_TAP", "1"}, {"ZAVO_COM3", device.empty() ? pty_.slave() : device}, {"XDG_RUNTIME_DIR", folder_}});
    ASSERT_TRUE(host_->WaitForOutput("opened")) << host_->err;
  }

  std::unique_ptr<Child> StartExporter(const std::vector<std::string>& options) {
    std::vector<std::string> args = {ZAVO_TOOL, "metrics", "COM3"};
    args.insert(args.end(), options.begin(), options.end());
    return std::make_unique<Child>(args, std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", folder_}});
  }

  // Reads from the line until want shows up in what the host wrote.
  bool HostWrites(const std::string& want) const {
    std::string seen;
    const auto giveUp = Clock::now() + kPatience;
    while (seen.find(want) == std::string::npos && Clock::now() < giveUp) seen += pty_.Receive(1, 50);
    return seen.find(want) != std::string::npos;
  }

  // Sends bytes as one delivery: the line is quiet long enough before and after.
  void Deliver(const std::string& bytes) const {
    ASSERT_TRUE(pty_.Send(bytes));
    pty_.Receive(1 << 16, 300);
  }

  // What the keypads do: keypad 1 recalls and, answered, recalls again at
  // once (a repeat the host's library refuses); keypad 2 recalls, keypad 3
  // calls the next customer; then noise, three bytes and eight.
  void KeypadsAndNoise() const {
    ASSERT_TRUE(pty_.Send(zavo::protocol::RecallFrame(101)));
    ASSERT_TRUE(HostWrites(zavo::protocol::DisplayFrame(101, 5, 100)));
    // The repeat comes once the echo window of the acknowledgement has
    // passed: the two are the same bytes, and one sooner would be taken for
    // the line's echo (ZAVO_ECHO_WINDOW_MS).
    pty_.Receive(1 << 16, 250);
    ASSERT_TRUE(pty_.Send(zavo::protocol::RecallFrame(101)));
    ASSERT_TRUE(HostWrites(zavo::protocol::ClearNumberFrame(101, 0)));
    ASSERT_TRUE(pty_.Send(zavo::protocol::RecallFrame(102)));
    ASSERT_TRUE(HostWrites(zavo::protocol::DisplayFrame(102, 5, 101)));
    ASSERT_TRUE(pty_.Send(zavo::protocol::KeyFrame(103, zavo::protocol::kArgCall)));
    ASSERT_TRUE(HostWrites(zavo::protocol::DisplayFrame(103, 5, 102)));
    Deliver(std::string("\x00\x13\x55", 3));
    Deliver("\x11\x22\x33\x44\x55\x66\x77\x88");
  }

  // What Prometheus must have been told of KeypadsAndNoise.
  static void ExpectTheKeypads(const Prometheus& prometheus) {
    EXPECT_EQ(prometheus.WaitFor("sum(zavo_calls_total)", "3"), "3");
    EXPECT_EQ(prometheus.WaitFor(R"(zavo_calls_total{caller="1",kind="recall"})", "1"), "1");
    EXPECT_EQ(prometheus.WaitFor(R"(zavo_calls_total{caller="3",kind="call"})", "1"), "1");
    EXPECT_EQ(prometheus.WaitFor(R"(zavo_refused_repeats_total{port="COM3",caller="1"})", "1"), "1");
    EXPECT_EQ(prometheus.WaitFor(R"(zavo_short_deliveries_total{port="COM3"})", "1"), "1");
    EXPECT_EQ(prometheus.WaitFor(R"(zavo_garbage_bytes_total{port="COM3"})", "8"), "8");
    EXPECT_EQ(prometheus.WaitFor(R"(sum(zavo_frames_total{direction="in"}))", "4"), "4");
    EXPECT_EQ(prometheus.WaitFor("sum(zavo_check_errors_total)", "0"), "0");
    // Each of the four frames waited for its acknowledgement.
    EXPECT_EQ(prometheus.WaitFor(R"(zavo_ack_delay_seconds_count{port="COM3"})", "4"), "4");
    EXPECT_EQ(prometheus.WaitFor(R"(zavo_line_state{port="COM3"})", "2"), "2");
    EXPECT_EQ(prometheus.WaitFor(R"(count(zavo_last_frame_timestamp_seconds > time() - 600))", "3"), "3");
  }

  Pty pty_;
  std::string folder_;
  std::unique_ptr<Child> host_;
};

TEST_F(MetricsOverPty, PrometheusScrapesWhatTheKeypadsDidAndSeesTheHostGoAndComeBack) {
  if (::access(kPrometheus, X_OK) != 0) GTEST_SKIP() << "prometheus is not installed (scripts/setup-deps)";
  const int port = FreePort();
  ASSERT_NE(port, 0);
  std::unique_ptr<Child> exporter = StartExporter({"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(exporter->WaitForOutput("COM3: attached to the host holding COM3")) << exporter->out << exporter->err;
  const Prometheus prometheus(folder_, port);
  ASSERT_TRUE(prometheus.Ready()) << "prometheus did not start; see its log in " << folder_;
  EXPECT_EQ(prometheus.WaitFor(R"(zavo_up{port="COM3"})", "1"), "1");

  KeypadsAndNoise();
  ExpectTheKeypads(prometheus);

  // The exposition itself, as promtool reads it.
  if (::access(kPromtool, X_OK) == 0) {
    std::ofstream(folder_ + "/scrape.txt") << HttpGet(port, "/metrics");
    const auto [said, status] = RunCommand(std::string(kPromtool) + " check metrics < " + folder_ + "/scrape.txt 2>&1");
    EXPECT_EQ(status, 0) << said;
  }

  // The host killed: its socket stays, nobody answers it.
  host_.reset();
  EXPECT_EQ(prometheus.WaitFor(R"(zavo_up{port="COM3"})", "0"), "0");
  EXPECT_EQ(prometheus.WaitFor(R"(zavo_line_state{port="COM3"})", "0"), "0");
  StartHost();
  EXPECT_EQ(prometheus.WaitFor(R"(zavo_up{port="COM3"})", "1"), "1");
  // The counts are the exporter's: they go on from where they were.
  EXPECT_EQ(prometheus.Query("sum(zavo_calls_total)"), "3");
  EXPECT_EQ(exporter->Stop(), 0) << exporter->err;
}

// Until a scrape of the exporter on port holds line; the last scrape otherwise.
std::string ScrapeUntil(int port, const std::string& line) {
  const auto giveUp = Clock::now() + kPatience;
  std::string scraped = HttpGet(port, "/metrics");
  while (scraped.find(line) == std::string::npos && Clock::now() < giveUp) {
    std::this_thread::sleep_for(100ms);
    scraped = HttpGet(port, "/metrics");
  }
  return scraped;
}

TEST_F(MetricsOverPty, TheLineStateShowsTheDeviceLostAndBack) {
  // The host holds the port through a link, as udev names an adapter; the
  // adapter pulled takes its link along, so no reopening finds it.
  host_.reset();
  const std::string link = folder_ + "/ttyCOM3";
  ASSERT_EQ(::symlink(pty_.slave().c_str(), link.c_str()), 0);
  StartHost(link);
  const int port = FreePort();
  ASSERT_NE(port, 0);
  std::unique_ptr<Child> exporter = StartExporter({"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(exporter->WaitForOutput("COM3: attached to the host holding COM3")) << exporter->out << exporter->err;
  const std::string open = "zavo_line_state{port=\"COM3\"} 2\n";
  const std::string lost = "zavo_line_state{port=\"COM3\"} 3\n";
  EXPECT_NE(ScrapeUntil(port, open).find(open), std::string::npos);

  pty_.CloseMaster();
  ASSERT_EQ(::unlink(link.c_str()), 0);
  const std::string scraped = ScrapeUntil(port, lost);
  EXPECT_NE(scraped.find(lost), std::string::npos) << scraped;
  EXPECT_NE(scraped.find("zavo_up{port=\"COM3\"} 1\n"), std::string::npos) << "the host still holds the port";

  Pty back;
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(::symlink(back.slave().c_str(), link.c_str()), 0);
  EXPECT_NE(ScrapeUntil(port, open).find(open), std::string::npos);
  EXPECT_EQ(exporter->Stop(), 0) << exporter->err;
}

TEST_F(MetricsOverPty, NodeExportersTextfileCollectorReadsTheFile) {
  if (::access(kPrometheus, X_OK) != 0) GTEST_SKIP() << "prometheus is not installed (scripts/setup-deps)";
  if (::access(kNodeExporter, X_OK) != 0) {
    GTEST_SKIP() << "prometheus-node-exporter is not installed (scripts/setup-deps)";
  }
  const std::string textfiles = folder_ + "/textfile";
  std::filesystem::create_directory(textfiles);
  const std::string file = textfiles + "/zavo.prom";
  std::unique_ptr<Child> exporter = StartExporter({"--textfile", file, "--interval", "1"});
  ASSERT_TRUE(exporter->WaitForOutput("COM3: attached to the host holding COM3")) << exporter->out << exporter->err;

  const int port = FreePort();
  ASSERT_NE(port, 0);
  Child node({kNodeExporter, "--web.listen-address=127.0.0.1:" + std::to_string(port), "--collector.disable-defaults",
              "--collector.textfile", "--collector.textfile.directory=" + textfiles, "--log.level=warn"},
             {});
  const auto giveUp = Clock::now() + kPatience;
  while (HttpGet(port, "/metrics").empty() && Clock::now() < giveUp && !node.Exited()) {
    std::this_thread::sleep_for(100ms);
  }
  const Prometheus prometheus(folder_, port);
  ASSERT_TRUE(prometheus.Ready()) << "prometheus did not start; see its log in " << folder_;
  EXPECT_EQ(prometheus.WaitFor(R"(zavo_up{port="COM3"})", "1"), "1");
  // The collector read the file without complaint.
  EXPECT_EQ(prometheus.WaitFor(R"(node_textfile_scrape_error)", "0"), "0");

  KeypadsAndNoise();
  ExpectTheKeypads(prometheus);
  if (::access(kPromtool, X_OK) == 0) {
    const auto [said, status] = RunCommand(std::string(kPromtool) + " check metrics < " + file + " 2>&1");
    EXPECT_EQ(status, 0) << said;
  }

  // Stopped, the exporter leaves a file that says it watches nothing.
  EXPECT_EQ(exporter->Stop(), 0) << exporter->err;
  EXPECT_EQ(prometheus.WaitFor(R"(zavo_up{port="COM3"})", "0"), "0");
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  node.Signal(SIGTERM);
  node.Wait();
}

}  // namespace
