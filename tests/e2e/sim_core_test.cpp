// The simulator's pieces: the keypads' displays, the command language, and
// the command loop over a pseudo-terminal. Cutting the stream into frames
// and naming them is the protocol module's, tested with it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec.h"
#include "commands.h"
#include "golden_frames.h"
#include "line_pace.h"
#include "serial_device.h"
#include "simulator.h"

namespace zavo::sim {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string Hex(std::string_view pairs) {
  return golden::FromPairs(pairs);
}

const std::string kAck = Hex(golden::kAck65);
const std::string kDisplay = Hex(golden::kDisplay1);

TEST(KeypadBoard, KeepsTheLatestDisplayOfEachKeypad) {
  KeypadBoard board;
  board.Note(kAck);
  EXPECT_TRUE(board.Lines().empty());
  board.Note(Hex("FF 68 08 08 68 66 02 01 02 09 09 09 09 8F 16"));
  board.Note(kDisplay);
  board.Note(Hex(golden::kClear1));
  EXPECT_THAT(board.Lines(),
              ElementsAre("keypad 1 clear number: waiting 00", "keypad 2 display: waiting 12, number 9999"));
  EXPECT_EQ(board.Display(0x66), (KeypadDisplay{"12", "9999"}));
  EXPECT_FALSE(board.Display(0x67).has_value());
}

TEST(ParseCommand, BuildsTheDevicesFrames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"recall 1", golden::kRecall1},
      {"  call 2  ", golden::kCall2},
      {"call 0", "FF 68 03 03 68 64 01 0C 71 16"},
      {"recall 0x9B", "FF 68 02 02 68 FF 01 01 16"},  // keypad 155 at FF; sum 256 reduces modulo 255
      {"eval 3 25", golden::kAnswer3},
      {"eval 255 0x0B", "FF 68 03 03 68 FF 01 0B 0C 16"},
      {"eval 0 18", "FF 68 03 03 68 00 01 12 13 16"},
      {"raw FF 68 02 02 68 65 01 66 16", golden::kRecall1},
      {"raw FF6802 0268\t650166 16", golden::kRecall1},
      {"raw 01 02", "01 02"},  // raw offers anything
  };
  for (const auto& [line, hex] : cases) {
    const Command command = ParseCommand(line);
    ASSERT_EQ(command.kind, Command::Kind::kSend) << line << ": " << command.description;
    EXPECT_EQ(HexPairs(command.frame), hex) << line;
  }
  // The frame the issue names, read the same as Pelmo's monitor and the
  // terminal tool read it.
  EXPECT_EQ(ParseCommand("eval 2 11").description,
            "evaluator 2 key 0B, code 5 (address 2); answered, not reported; check byte right");
  EXPECT_EQ(ParseCommand("raw 01 02").description, "raw bytes: not a frame; short delivery: the displays are resent");
}

TEST(ParseCommand, OtherCommandsAndMistakes) {
  EXPECT_EQ(ParseCommand("").kind, Command::Kind::kNone);
  EXPECT_EQ(ParseCommand("   # a note").kind, Command::Kind::kNone);
  EXPECT_EQ(ParseCommand("show\r").kind, Command::Kind::kShow);
  EXPECT_EQ(ParseCommand("help").kind, Command::Kind::kHelp);
  EXPECT_EQ(ParseCommand("quit").kind, Command::Kind::kQuit);
  const Command wait = ParseCommand("wait 0.5");
  ASSERT_EQ(wait.kind, Command::Kind::kWait);
  EXPECT_DOUBLE_EQ(wait.seconds, 0.5);
  for (const char* bad : {"recall", "recall one", "recall 1 2", "call 99999999999", "eval 1", "raw", "raw F",
                          "raw FF 6G", "wait", "wait -1", "wait 1s", "wait nan", "show all", "dance"}) {
    EXPECT_EQ(ParseCommand(bad).kind, Command::Kind::kError) << bad;
  }
}

TEST(ParseCommand, RefusesNumbersNoDeviceAddressCarries) {
  const std::pair<const char*, const char*> cases[] = {
      {"recall 156", "recall: keypad numbers run from 0 to 155 (device address N + 100 must fit in a byte)"},
      {"call -1", "call: keypad numbers run from 0 to 155 (device address N + 100 must fit in a byte)"},
      {"eval 256 25", "eval: evaluator numbers run from 0 to 255 (the device address itself)"},
      {"eval -1 25", "eval: evaluator numbers run from 0 to 255 (the device address itself)"},
      // Other bytes are no answer the library knows.
      {"eval 1 5", "eval: an evaluator answers with 11, 18, 20, 25; other bytes go under raw"},
      {"eval 1 12", "eval: an evaluator answers with 11, 18, 20, 25; other bytes go under raw"},
  };
  for (const auto& [line, message] : cases) {
    const Command command = ParseCommand(line);
    EXPECT_EQ(command.kind, Command::Kind::kError) << line;
    EXPECT_EQ(command.description, message) << line;
  }
}

// The line's pace: 9600 baud, ten bits a byte.
TEST(LinePace, ByteTimeIsTenBitsAt9600Baud) {
  EXPECT_EQ(kByteTime.count(), 1'041'666);
  EXPECT_EQ(LineTime(960), std::chrono::seconds(1));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(LineTime(15)).count(), 15'625);  // a Display
}

Piece Frame(const std::string& bytes) {
  return Piece{Piece::Kind::kFrame, bytes};
}
Piece Garbage(const std::string& bytes) {
  return Piece{Piece::Kind::kGarbage, bytes};
}
Piece Incomplete(const std::string& bytes) {
  return Piece{Piece::Kind::kIncomplete, bytes};
}

TEST(LinePace, ReceiverTakesBytesAsTheyCrossAndGoesIdleWhenTheDeviceRunsDry) {
  const LineClock::time_point t0{std::chrono::seconds(100)};
  LineReceiver receiver;
  EXPECT_EQ(receiver.Due(t0 + std::chrono::seconds(1)), 0U) << "an idle line carries nothing";
  receiver.Start(t0);
  EXPECT_EQ(receiver.Due(t0 + kByteTime / 2), 0U);
  // A reader that wakes late is owed everything that crossed meanwhile,
  // each byte at its own time.
  EXPECT_EQ(receiver.Due(t0 + 10 * kByteTime + kByteTime / 2), 10U);
  std::vector<LineClock::time_point> times;
  receiver.Took(10, 10, times);
  ASSERT_EQ(times.size(), 10U);
  EXPECT_EQ(times.front(), t0 + kByteTime);
  EXPECT_EQ(times.back(), t0 + 10 * kByteTime);
  EXPECT_TRUE(receiver.busy());
  EXPECT_EQ(receiver.NextAt(), t0 + 11 * kByteTime);
  // Fewer than were due: the library had no more; the next byte starts the
  // line afresh.
  receiver.Took(3, 5, times);
  EXPECT_EQ(times.back(), t0 + 13 * kByteTime);
  EXPECT_FALSE(receiver.busy());
  receiver.Start(t0 + std::chrono::seconds(1));
  EXPECT_EQ(receiver.Due(t0 + std::chrono::seconds(1) + 2 * kByteTime), 2U);
}

TEST(LinePace, SenderHandsOverEachByteWhenItHasCrossed) {
  const LineClock::time_point t0{std::chrono::seconds(100)};
  LineSender sender;
  const std::string recall = Hex(golden::kRecall1);
  sender.Add(recall, t0);
  EXPECT_EQ(sender.Due(t0), 0U);
  EXPECT_EQ(sender.Due(t0 + 4 * kByteTime), 4U);
  EXPECT_EQ(sender.Next(4), recall.substr(0, 4));
  sender.Handed(4, 4, t0 + 4 * kByteTime);
  EXPECT_EQ(sender.LastAt(), t0 + 4 * kByteTime);
  // Late: all the rest are due at once, none beyond the frame.
  EXPECT_EQ(sender.Due(t0 + std::chrono::seconds(1)), 5U);
  // The device took only two: the other three cross from now on.
  const auto late = t0 + std::chrono::seconds(1);
  sender.Handed(2, 5, late);
  EXPECT_EQ(sender.Due(late), 0U);
  EXPECT_EQ(sender.Due(late + 3 * kByteTime), 3U);
  sender.Handed(3, 3, late + 3 * kByteTime);
  EXPECT_FALSE(sender.busy());
  EXPECT_EQ(sender.LastAt(), late + 3 * kByteTime);
}

TEST(LinePace, EachPieceCarriesTheArrivalOfItsLastByte) {
  const LineClock::time_point t0{std::chrono::seconds(100)};
  const auto at = [&](int byte) { return t0 + byte * kByteTime; };
  // Two stray bytes, an acknowledgement cut across two reads, then the
  // head of a frame that never finishes.
  const std::string stream = Hex("00 11") + kAck + Hex("FF 68 08");
  std::vector<LineClock::time_point> times;
  for (std::size_t i = 0; i < stream.size(); ++i) times.push_back(at(static_cast<int>(i) + 1));
  TimedAssembler assembler;
  std::vector<TimedPiece> pieces =
      assembler.Feed(std::string_view(stream).substr(0, 6), {times.begin(), times.begin() + 6});
  for (TimedPiece& piece : assembler.Feed(std::string_view(stream).substr(6), {times.begin() + 6, times.end()})) {
    pieces.push_back(std::move(piece));
  }
  for (TimedPiece& piece : assembler.Flush()) pieces.push_back(std::move(piece));
  ASSERT_EQ(pieces.size(), 3U);
  EXPECT_EQ(pieces[0].piece, Garbage(Hex("00 11")));
  EXPECT_EQ(pieces[0].at, at(2));
  EXPECT_EQ(pieces[1].piece, Frame(kAck));
  EXPECT_EQ(pieces[1].at, at(11));
  EXPECT_EQ(pieces[2].piece, Incomplete(Hex("FF 68 08")));
  EXPECT_EQ(pieces[2].at, at(14));
}

// The command loop over a real pseudo-terminal, the test playing the
// library's end of the line.
TEST(Simulator, RunsCommandsAndFollowsTheLine) {
  std::string error;
  auto line = SerialDevice::CreatePty(error);
  ASSERT_TRUE(line) << error;
  const int port = open(line->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(port, 0);
  int input[2];
  int stop[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(stop), 0);

  std::mutex mutex;
  std::vector<std::string> output;
  Simulator simulator(
      *line,
      [&](const std::string& text) {
        const std::lock_guard<std::mutex> lock(mutex);
        output.push_back(text);
      },
      Simulator::Options{});
  auto console = Console::FromHandles(input[0], stop[0], error);
  ASSERT_TRUE(console) << error;
  std::thread runner([&] { simulator.Run(*console); });

  ASSERT_EQ(write(port, kDisplay.data(), kDisplay.size()), static_cast<ssize_t>(kDisplay.size()));
  const std::string commands = "wait 0.3\nrecall 1\ncall 1\nshow\nbogus\nquit\n";
  ASSERT_EQ(write(input[1], commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));

  // Both frames arrive, each in its own burst: the second one only after
  // the silence that separates deliveries.
  using Clock = std::chrono::steady_clock;
  std::vector<std::pair<std::string, Clock::time_point>> bursts;
  std::string received;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (received.size() < 19 && Clock::now() < deadline) {
    pollfd p{port, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[64];
    const ssize_t n = read(port, chunk, sizeof chunk);
    if (n <= 0) continue;
    received.append(chunk, static_cast<std::size_t>(n));
    bursts.emplace_back(std::string(chunk, static_cast<std::size_t>(n)), Clock::now());
  }
  runner.join();
  EXPECT_EQ(HexPairs(received), "FF 68 02 02 68 65 01 66 16 FF 68 03 03 68 65 01 0C 72 16");
  ASSERT_EQ(bursts.size(), 2U);
  EXPECT_GE(bursts[1].second - bursts[0].second, std::chrono::milliseconds(150));

  const std::lock_guard<std::mutex> lock(mutex);
  // The simulator is not told why the library wrote a frame, and says of
  // its own what the library makes of them.
  EXPECT_THAT(output,
              Contains(HasSubstr(" rx keypad 1 display: waiting 05, number 0123 (address 101); check byte right "
                                 "[FF 68 08 08 68 65 02 00 05 00 01 02 03 72 16]")));
  EXPECT_THAT(output,
              Contains(HasSubstr(" tx keypad 1 recall (address 101); reported as caller 1, event kind 13; check "
                                 "byte right [FF 68 02 02 68 65 01 66 16]")));
  EXPECT_THAT(output, Contains(HasSubstr(" tx keypad 1 call (address 101); reported as caller 1, event kind 12; check "
                                         "byte right [FF 68 03 03 68 65 01 0C 72 16]")));
  EXPECT_THAT(output, Contains("keypad 1 display: waiting 05, number 0123"));
  EXPECT_THAT(output, Contains("error: unknown command 'bogus' (type help)"));

  for (int fd : {port, input[0], input[1], stop[0], stop[1]}) close(fd);
}

}  // namespace
}  // namespace zavo::sim
