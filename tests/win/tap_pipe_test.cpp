// The tap's named pipe under Windows: a client beyond the last the tap takes
// is told why, and a pipe that another program made first keeps the host
// from publishing, with the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tap_endpoint.h"
#include "tap_hub.h"
#include "tap_place.h"
#include "tap_wire.h"
#include "win32.h"

namespace zavo {
namespace {

// The hello from client, waiting at most two seconds for it.
bool ReadHello(tap::Client& client, tap::Hello& hello) {
  tap::Reader reader;
  tap::Record record;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    Bytes got;
    const bool alive = client.Read(got, 50);
    reader.Feed(got);
    if (reader.Take(hello, record) == tap::Reader::Next::kHello) return true;
    if (!alive) return false;
  }
  return false;
}

TEST(TapPipe, TheNinthClientIsToldWhyItIsTurnedAway) {
  TapHub hub;
  std::string why;
  auto endpoint = win32::OpenTapEndpoint("COM9", "\\\\.\\COM9", hub, why);
  ASSERT_NE(endpoint, nullptr) << why;
  std::vector<std::unique_ptr<tap::Client>> clients;
  std::string error;
  for (std::size_t i = 0; i < kTapMaxClients; ++i) {
    clients.push_back(tap::Client::Connect("COM9", error));
    ASSERT_NE(clients.back(), nullptr) << error;
    tap::Hello hello;
    ASSERT_TRUE(ReadHello(*clients.back(), hello));
    ASSERT_TRUE(hello.welcome);
    EXPECT_EQ(hello.device, "\\\\.\\COM9");
  }
  auto ninth = tap::Client::Connect("COM9", error);
  ASSERT_NE(ninth, nullptr) << error;
  tap::Hello hello;
  ASSERT_TRUE(ReadHello(*ninth, hello));
  EXPECT_FALSE(hello.welcome);
  EXPECT_EQ(hello.status, tap::kStatusFull);
}

TEST(TapPipe, APipeMadeFirstByAnotherProgramKeepsTheTapOff) {
  const std::string name = tap::Address("COM8");
  const std::wstring wide(name.begin(), name.end());
  HANDLE squatter = CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE,
                                     1, 4096, 0, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  TapHub hub;
  std::string why;
  EXPECT_EQ(win32::OpenTapEndpoint("COM8", "\\\\.\\COM8", hub, why), nullptr);
  EXPECT_NE(why.find("exists already: another program, or another host, made it first"), std::string::npos) << why;
  CloseHandle(squatter);
}

}  // namespace
}  // namespace zavo
