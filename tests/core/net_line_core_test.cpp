// The network line's shared steps over a scripted socket and clock: what an
// opening makes of the server's answers, and that Telnet's answers never
// split a block on its way to the server.
#include "net_line_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zavo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A socket whose peer is scripted: what it will hand over, in pieces, and
// how much it takes per send; or a Telnet server that answers what it is
// sent, the line data following its first answer. Waiting moves the clock
// to the deadline when nothing is scripted, so a silent server costs no
// real time.
class ScriptedSocket final : public NetIo {
 public:
  std::deque<Bytes> inbound;  // an empty piece: the server closes
  std::size_t sendLimit = SIZE_MAX;
  Bytes sent;
  std::int64_t nowNs = 1'000'000'000;

  void AnswerAsServer(Bytes lineData) {
    server_ = std::make_unique<TelnetCodec>(TelnetCodec::Role::kServer);
    Bytes offers;
    server_->Start(offers);
    if (!offers.empty()) inbound.push_back(offers);
    lineData_ = std::move(lineData);
  }

  std::ptrdiff_t Send(const std::uint8_t* data, std::size_t length) override {
    const std::size_t taken = std::min(length, sendLimit);
    sent.insert(sent.end(), data, data + taken);
    if (server_) {
      Bytes ignored;
      Bytes answers;
      server_->Receive(data, taken, ignored, answers);
      if (!answers.empty()) inbound.push_back(answers);
      if (!lineData_.empty()) inbound.push_back(std::exchange(lineData_, {}));
    }
    return static_cast<std::ptrdiff_t>(taken);
  }
  std::ptrdiff_t Receive(std::uint8_t* data, std::size_t length) override {
    if (inbound.empty()) return kWouldBlock;
    Bytes& piece = inbound.front();
    if (piece.empty()) return 0;
    const std::size_t taken = std::min(length, piece.size());
    std::copy_n(piece.begin(), taken, data);
    piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(taken));
    if (piece.empty()) inbound.pop_front();
    return static_cast<std::ptrdiff_t>(taken);
  }
  Readable WaitReadable(std::int64_t deadlineNs) override {
    if (!inbound.empty()) return Readable::kYes;
    nowNs = std::max(nowNs, deadlineNs);
    return Readable::kNotYet;
  }
  std::int64_t NowNs() override { return nowNs; }

 private:
  std::unique_ptr<TelnetCodec> server_;
  Bytes lineData_;
};

struct Line {
  explicit Line(const char* target) {
    std::string why;
    ParseAddress(target, address, why);
    owner.context = this;
    owner.post = [](void* context, std::uint64_t, const std::uint8_t* data, std::size_t length) {
      static_cast<Line*>(context)->bursts.emplace_back(data, data + length);
    };
    owner.postEcho = owner.post;
    owner.state = &state;
    owner.book = &book;
    owner.dropNote = &dropNote;
  }

  NetworkAddress address;
  std::atomic<CommState> state{CommState::kOpen};
  DeliveryBook book;
  LossNote dropNote;
  NetLineOwner owner;
  std::vector<Bytes> bursts;
};

TEST(NetLineCoreOpening, TellsWhatTheServerMadeOfTheLine) {
  const Bytes lineData = {0x10, 0x20, 0x30};
  struct Case {
    const char* name;
    const char* target;
    bool serverAnswers;
    bool serverCloses;
    bool noteExpected;
    const char* failure;  // part of the detail, or null for an opening that stands
  };
  const Case cases[] = {
      {"a server that sets the line", "rfc2217://127.0.0.1:4001", true, false, false, nullptr},
      {"a server that never answers", "rfc2217://127.0.0.1:4001", false, false, true, nullptr},
      {"a server that closes", "rfc2217://127.0.0.1:4001", false, true, false, "the server closed the connection"},
      {"a plain socket", "tcp://127.0.0.1:4001", false, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line(c.target);
    NetLineCore core(line.owner, "COM4", line.address);
    ScriptedSocket socket;
    if (c.serverAnswers) socket.AnswerAsServer(lineData);
    if (c.serverCloses) socket.inbound.push_back({});
    const std::int64_t startNs = socket.nowNs;
    core.StartConnection();
    if (c.failure != nullptr) {
      try {
        core.AwaitLineSetting(socket, startNs);
        ADD_FAILURE() << "the opening stood";
      } catch (const ECommsError& failure) {
        EXPECT_NE(failure.detail().find(c.failure), std::string::npos) << failure.detail();
        EXPECT_EQ(failure.code(), ZAVO_ERROR_NETWORK);
      }
      continue;
    }
    const std::string note = core.AwaitLineSetting(socket, startNs);
    EXPECT_EQ(note, c.noteExpected ? LineNotSetNote("COM4", line.address) : "");
    EXPECT_LE(socket.nowNs - startNs, kNegotiateTimeoutNs) << "waited past the negotiation's time";
    // The line data that came with the answers is the line thread's first burst.
    core.Begin(socket.nowNs);
    core.Expire(socket.nowNs + kBurstSilenceNs + 1);
    const std::vector<Bytes> expected = c.serverAnswers ? std::vector<Bytes>{lineData} : std::vector<Bytes>{};
    EXPECT_EQ(line.bursts, expected);
  }
}

TEST(NetLineCoreWriting, TelnetAnswersWaitForTheBlockOnItsWay) {
  Line line("rfc2217://127.0.0.1:4001");
  NetLineCore core(line.owner, "COM4", line.address);
  ScriptedSocket socket;
  core.StartConnection();
  core.Opened();
  core.Begin(socket.nowNs);
  ASSERT_TRUE(core.Pump(socket));  // the offers go out
  socket.sent.clear();

  // A frame with an IAC in it travels doubled, two bytes a send.
  const Bytes frame = {0xFF, 0x01, 0x02, 0x03};
  ASSERT_TRUE(core.Write(frame.data(), frame.size(), WriteClass::kReply, kNoReplaceKey));
  ASSERT_FALSE(core.TakeWork(socket.nowNs));
  socket.sendLimit = 2;
  ASSERT_TRUE(core.Pump(socket));
  // Meanwhile the server asks something: the answer is owed.
  socket.inbound.push_back({telnet::kIac, telnet::kDo, telnet::kEcho});
  bool held = false;
  ASSERT_TRUE(core.ReadAvailable(socket, held));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(core.Pump(socket));

  const Bytes escaped = {0xFF, 0xFF, 0x01, 0x02, 0x03};
  ASSERT_GT(socket.sent.size(), escaped.size()) << "the answer never went out";
  EXPECT_EQ(Bytes(socket.sent.begin(), socket.sent.begin() + static_cast<std::ptrdiff_t>(escaped.size())), escaped)
      << "the block was split";
  EXPECT_EQ(socket.sent[escaped.size()], telnet::kIac) << "the answer follows the block";
  EXPECT_EQ(core.QueuedLineNs(), 0);
}

}  // namespace
}  // namespace zavo
