// The tap's Unix socket: who may reach it, what a client gets, and that a
// client which stops reading costs the line nothing.
#include "tap_endpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tap.h"
#include "tap_place.h"
#include "tap_wire.h"

namespace zavo {
namespace {

ZavoTraceRecord Write(const Bytes& bytes, std::int64_t ns) {
  ZavoTraceRecord r{};
  r.kind = ZAVO_TRACE_WRITE;
  r.accepted = 1;
  r.cause = ZAVO_CAUSE_ACK;
  r.bytes = reinterpret_cast<const std::uint8_t*>(bytes.data());
  r.length = static_cast<std::int32_t>(bytes.size());
  r.monotonicNs = ns;
  return r;
}

class TapSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zavo-tap-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    endpoint_.reset();
    ::unlink(tap::Address("COM3").c_str());
    ::rmdir(tap::Folder().c_str());
    ::unlink(tap::Folder().c_str());
    ::rmdir(runtime_.c_str());
    unsetenv("XDG_RUNTIME_DIR");
  }

  std::unique_ptr<TapEndpoint> Open() { return posix::OpenTapEndpoint("COM3", "/dev/ttyS2", hub_); }

  // Reads until the hello (when asked for) and n records came, for at most
  // two seconds.
  std::vector<tap::Record> Records(tap::Client& client, std::size_t n, tap::Hello* hello = nullptr) {
    tap::Reader& reader = readers_[&client];
    std::vector<tap::Record> out;
    bool helloSeen = hello == nullptr;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((out.size() < n || !helloSeen) && std::chrono::steady_clock::now() < end) {
      Bytes got;
      if (!client.Read(got, 50)) break;
      reader.Feed(got);
      tap::Hello h;
      tap::Record r;
      for (auto next = reader.Take(h, r); next != tap::Reader::Next::kMore && next != tap::Reader::Next::kBad;
           next = reader.Take(h, r)) {
        if (next == tap::Reader::Next::kRecord) out.push_back(r);
        if (next == tap::Reader::Next::kHello && hello != nullptr) {
          *hello = h;
          helloSeen = true;
        }
      }
    }
    return out;
  }

  std::string runtime_;
  std::map<tap::Client*, tap::Reader> readers_;  // each client's stream goes on across reads
  TapHub hub_;
  std::unique_ptr<TapEndpoint> endpoint_;
};

TEST_F(TapSocketTest, AClientGetsTheHelloAndEveryRecordAndWhatItSendsIsThrownAway) {
  endpoint_ = Open();
  ASSERT_NE(endpoint_, nullptr);
  struct stat folder {};
  struct stat socket {};
  ASSERT_EQ(::lstat(tap::Folder().c_str(), &folder), 0);
  ASSERT_EQ(::lstat(tap::Address("COM3").c_str(), &socket), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700U);
  EXPECT_EQ(socket.st_mode & 0777, 0600U);

  std::string error;
  auto client = tap::Client::Connect("COM3", error);
  ASSERT_NE(client, nullptr) << error;
  // Attached once the hello arrived.
  tap::Hello hello;
  Records(*client, 0, &hello);
  EXPECT_TRUE(hello.welcome);
  EXPECT_EQ(hello.port, "COM3");
  EXPECT_EQ(hello.device, "/dev/ttyS2");

  // Bytes a client sends go nowhere and stop nothing.
  const int talker = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, tap::Address("COM3").c_str());
  ASSERT_EQ(::connect(talker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const Bytes junk(100000, 'A');
  EXPECT_GT(::send(talker, junk.data(), junk.size(), MSG_DONTWAIT), 0);
  for (int i = 0; i < 5; ++i) hub_.Publish(Write("\x01\x02\x03", i));
  const auto records = Records(*client, 5);
  ASSERT_EQ(records.size(), 5U);
  EXPECT_EQ(records[4].monotonicNs, 4);
  EXPECT_EQ(records[4].bytes, "\x01\x02\x03");

  ::close(talker);
  endpoint_.reset();
  Bytes rest;
  EXPECT_FALSE(client->Read(rest, 1000));  // the host closed: the client hears it
  EXPECT_NE(::access(tap::Address("COM3").c_str(), F_OK), 0);
}

TEST_F(TapSocketTest, NoEndpointInAFolderThatIsNotSafelyTheUsers) {
  const std::string folder = tap::Folder();
  const struct {
    const char* name;
    void (*make)(const std::string& folder, const std::string& runtime);
  } cases[] = {
      {"open to the group",
       [](const std::string& f, const std::string&) {
         ::mkdir(f.c_str(), 0750);
         ::chmod(f.c_str(), 0750);
       }},
      {"a symbolic link",
       [](const std::string& f, const std::string& r) {
         ::mkdir((r + "/elsewhere").c_str(), 0700);
         ::symlink((r + "/elsewhere").c_str(), f.c_str());
       }},
      {"a plain file", [](const std::string& f, const std::string&) { ::close(::creat(f.c_str(), 0600)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(folder, runtime_);
    EXPECT_EQ(Open(), nullptr);
    ::rmdir(folder.c_str());
    ::unlink(folder.c_str());
    ::rmdir((runtime_ + "/elsewhere").c_str());
  }
  if (::geteuid() == 0) {
    // Root's host does not publish in a folder another user owns.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Open(), nullptr);
    ::rmdir(folder.c_str());
  }
}

TEST_F(TapSocketTest, AStaleSocketIsReplacedAndALiveOneIsLeftToItsHost) {
  ASSERT_EQ(::mkdir(tap::Folder().c_str(), 0700), 0);
  {
    // A host that ended without closing leaves its socket behind.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, tap::Address("COM3").c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  endpoint_ = Open();
  ASSERT_NE(endpoint_, nullptr);
  TapHub other;
  EXPECT_EQ(posix::OpenTapEndpoint("COM3", "", other), nullptr);
  std::string error;
  EXPECT_NE(tap::Client::Connect("COM3", error), nullptr) << error;
}

TEST_F(TapSocketTest, AClientThatStopsReadingIsDroppedWhileTheOthersKeepUp) {
  endpoint_ = Open();
  ASSERT_NE(endpoint_, nullptr);
  std::string error;
  auto stuck = tap::Client::Connect("COM3", error);
  auto reading = tap::Client::Connect("COM3", error);
  ASSERT_NE(stuck, nullptr);
  ASSERT_NE(reading, nullptr);
  tap::Hello hello;
  Records(*reading, 0, &hello);  // let both attach
  Records(*stuck, 0, &hello);

  // Far more than the queue and the socket's buffer hold, at the pace the
  // reading client takes them.
  const Bytes frame(2000, 'x');
  const std::size_t n = 2000;
  std::size_t got = 0;
  for (std::size_t i = 0; i < n; ++i) {
    hub_.Publish(Write(frame, static_cast<std::int64_t>(i)));
    got += Records(*reading, 1).size();
  }
  EXPECT_EQ(got, n);
  // The stuck one finds its stream ended once it reads again.
  Bytes drained;
  bool alive = true;
  for (int i = 0; i < 2000 && alive; ++i) alive = stuck->Read(drained, 100);
  EXPECT_FALSE(alive);
  EXPECT_LT(drained.size(), n * frame.size() / 2);
}

}  // namespace
}  // namespace zavo
