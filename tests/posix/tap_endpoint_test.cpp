// The tap's Unix socket: who may reach it, what a client gets, that a
// client which stops reading or starts writing costs the line nothing, and
// that a client trusts no tap its host would not have made.
#include "tap_endpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tap_hub.h"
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

  std::unique_ptr<TapEndpoint> Open() { return posix::OpenTapEndpoint("COM3", "/dev/ttyS2", hub_, why_); }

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
  std::string why_;                              // the last Open()'s reason for no endpoint
  std::map<tap::Client*, tap::Reader> readers_;  // each client's stream goes on across reads
  TapHub hub_;
  std::unique_ptr<TapEndpoint> endpoint_;
};

// A socket listening at path, as a stranger's tap would; -1 when it cannot.
int ListenAt(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads fd until the peer hangs up, at most two seconds; true when it did.
bool HangsUp(int fd) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0 && errno != EAGAIN) return true;
    if (n < 0) ::usleep(10000);
  }
  return false;
}

TEST_F(TapSocketTest, AClientGetsTheHelloAndEveryRecordAndOneThatSendsIsDropped) {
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

  // A client that sends anything is let go; the others go on.
  const int talker = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, tap::Address("COM3").c_str());
  ASSERT_EQ(::connect(talker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::send(talker, "A", 1, MSG_DONTWAIT), 1);
  EXPECT_TRUE(HangsUp(talker));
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
    const char* why;
  } cases[] = {
      {"open to the group",
       [](const std::string& f, const std::string&) {
         ::mkdir(f.c_str(), 0750);
         ::chmod(f.c_str(), 0750);
       },
       "is open to other users (mode 0750, not 0700); another user may have made it. Remove it, then open"},
      {"a symbolic link",
       [](const std::string& f, const std::string& r) {
         ::mkdir((r + "/elsewhere").c_str(), 0700);
         ::symlink((r + "/elsewhere").c_str(), f.c_str());
       },
       "is a symbolic link, not a folder"},
      {"a plain file", [](const std::string& f, const std::string&) { ::close(::creat(f.c_str(), 0600)); },
       "is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(folder, runtime_);
    EXPECT_EQ(Open(), nullptr);
    EXPECT_NE(why_.find(folder + " " + c.why), std::string::npos) << why_;
    ::rmdir(folder.c_str());
    ::unlink(folder.c_str());
    ::rmdir((runtime_ + "/elsewhere").c_str());
  }
  if (::geteuid() == 0) {
    // Root's host does not publish in a folder another user owns.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Open(), nullptr);
    EXPECT_NE(why_.find("belongs to user nobody (65534), not to user root (0)"), std::string::npos) << why_;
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
  std::string why;
  EXPECT_EQ(posix::OpenTapEndpoint("COM3", "", other, why), nullptr);
  EXPECT_NE(why.find("is in use: another host publishes this port's tap"), std::string::npos) << why;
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

TEST_F(TapSocketTest, TheNinthClientIsToldWhyItIsTurnedAway) {
  endpoint_ = Open();
  ASSERT_NE(endpoint_, nullptr);
  std::vector<std::unique_ptr<tap::Client>> clients;
  std::string error;
  for (std::size_t i = 0; i < kTapMaxClients; ++i) {
    clients.push_back(tap::Client::Connect("COM3", error));
    ASSERT_NE(clients.back(), nullptr) << error;
    tap::Hello hello;
    Records(*clients.back(), 0, &hello);
    ASSERT_TRUE(hello.welcome);
  }
  auto ninth = tap::Client::Connect("COM3", error);
  ASSERT_NE(ninth, nullptr) << error;
  tap::Hello hello;
  Records(*ninth, 0, &hello);
  EXPECT_FALSE(hello.welcome);
  EXPECT_EQ(hello.status, tap::kStatusFull);
  EXPECT_EQ(tap::RefusalText(hello.status),
            "the host has all the watchers its tap takes; one of them must detach first");
}

// What a stranger can leave where a client looks, with a listening socket
// in it, and what the client says of it. Cases that hand a folder to
// another user need root.
TEST_F(TapSocketTest, AClientTrustsNoTapItsHostWouldNotHaveMade) {
  const std::string folder = tap::Folder();
  const std::string elsewhere = runtime_ + "/elsewhere";
  const struct {
    const char* name;
    bool needsRoot;
    const char* folderMode;  // "own", "other", "link"
    mode_t mode;
    bool fileForSocket;
    std::string why;
  } cases[] = {
      {"another user's folder open to all", true, "other", 0777, false,
       folder + " belongs to user nobody (65534), not to user root (0)"},
      {"a link to another user's folder", true, "link", 0700, false, folder + " is a symbolic link, not a folder"},
      {"the user's own folder left open", false, "own", 0777, false,
       folder + " is open to other users (mode 0777, not 0700)"},
      {"a file in the socket's place", false, "own", 0700, true, tap::Address("COM3") + " is not a socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    const std::string made = std::string(c.folderMode) == "link" ? elsewhere : folder;
    ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(made.c_str(), c.mode), 0);
    if (std::string(c.folderMode) == "link") {
      ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
    }
    const std::string path = made + "/COM3.tap";
    int server = -1;
    if (c.fileForSocket) {
      ::close(::creat(path.c_str(), 0600));
    } else {
      server = ListenAt(path);
      ASSERT_GE(server, 0);
    }
    if (std::string(c.folderMode) != "own") {
      ASSERT_EQ(::chown(made.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
    }
    EXPECT_FALSE(tap::Published("COM3"));
    std::string error;
    EXPECT_EQ(tap::Client::Connect("COM3", error), nullptr);
    EXPECT_NE(error.find("the tap of COM3 is not this user's to read: " + c.why), std::string::npos) << error;
    if (server >= 0) ::close(server);
    ::unlink(path.c_str());
    ::unlink(folder.c_str());
    ::rmdir(made.c_str());
  }
}

// The folder and the socket are the user's, but the process that listens
// runs as another: a socket bound by one user and served by another.
TEST_F(TapSocketTest, AClientRefusesATapServedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "serving as another user needs root";
  ASSERT_EQ(::mkdir(tap::Folder().c_str(), 0700), 0);
  const std::string path = tap::Address("COM3");
  const Bytes hello = tap::EncodeHello({true, "COM3", "/dev/ttyS2", "forged"});
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Bound as the user, listened on as nobody: SO_PEERCRED names nobody.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(1);
    if (::listen(fd, 4) != 0) ::_exit(1);
    (void)::write(ready[1], "r", 1);
    for (;;) {
      const int peer = ::accept(fd, nullptr, nullptr);
      if (peer >= 0) (void)::write(peer, hello.data(), hello.size());
    }
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  std::string error;
  EXPECT_EQ(tap::Client::Connect("COM3", error), nullptr);
  EXPECT_NE(error.find("is served by user nobody (65534)"), std::string::npos) << error;
  EXPECT_NE(error.find("not by user root (0): it is not the host's"), std::string::npos) << error;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace zavo
