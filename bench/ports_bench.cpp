// What "zavo ports" costs: the ten ports probed as the tool probes them,
// all mapped to device servers that never answer (one listener on loopback
// whose queue of connections waiting to be accepted is full, so every
// further handshake is dropped and each probe waits for its connect
// time-out), and all mapped to free pseudo-terminals.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "port_scan.h"

namespace {

void PortsOfSilentServers(benchmark::State& state) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 0) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("no listener on loopback");
    return;
  }
  const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("the listener's queue could not be filled");
    return;
  }
  const std::string server = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  for (int n = 1; n <= 10; ++n) setenv(("ZAVO_COM" + std::to_string(n)).c_str(), server.c_str(), 1);
  for (auto _ : state) benchmark::DoNotOptimize(zavo::cli::ProbeComPorts(1, 10));
  for (int n = 1; n <= 10; ++n) unsetenv(("ZAVO_COM" + std::to_string(n)).c_str());
  close(filler);
  close(listener);
}
BENCHMARK(PortsOfSilentServers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void PortsOfFreeTerminals(benchmark::State& state) {
  std::vector<int> masters;
  for (int n = 1; n <= 10; ++n) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::array<char, 128> name{};
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name.data(), name.size()) != 0) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    masters.push_back(master);
    setenv(("ZAVO_COM" + std::to_string(n)).c_str(), name.data(), 1);
  }
  for (auto _ : state) benchmark::DoNotOptimize(zavo::cli::ProbeComPorts(1, 10));
  for (int n = 1; n <= 10; ++n) unsetenv(("ZAVO_COM" + std::to_string(n)).c_str());
  for (const int master : masters) close(master);
}
BENCHMARK(PortsOfFreeTerminals)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
