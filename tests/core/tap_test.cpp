// The tap's portable part: what goes over the wire, the clients' bounded
// queues, and the module's endpoint following the port.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes.h"
#include "module.h"
#include "tap_hub.h"
#include "tap_wire.h"

namespace zavo {
namespace {

using test::FakePlatform;

// The record borrows its bytes: it keeps a pointer into the given Bytes, which must live until the
// record has been read. A temporary passed in the same full expression, as with Bytes() below,
// lives just long enough.
ZavoTraceRecord MakeRecord(std::int32_t kind, std::int32_t accepted, std::int32_t cause, const Bytes& bytes,
                           std::int64_t ns, double local) {
  // Value-initialized, so that a field the helper does not set is zero and not whatever was on the
  // stack.
  ZavoTraceRecord r{};
  r.kind = kind;
  r.accepted = accepted;
  r.cause = cause;
  r.bytes = reinterpret_cast<const std::uint8_t*>(bytes.data());
  r.length = static_cast<std::int32_t>(bytes.size());
  r.monotonicNs = ns;
  r.localTime = local;
  return r;
}

// The stream as a client reads it, in pieces of the given size.
struct Read {
  std::vector<tap::Hello> hellos;
  std::vector<tap::Record> records;
  bool bad = false;
};
// Feeds the stream piece by piece to one reader and sorts what comes out, stopping at the first
// bad item. The piece must not be 0, or the loop would not advance. Line states are passed over,
// since neither list takes them.
Read ReadAll(const Bytes& stream, std::size_t piece) {
  Read out;
  tap::Reader reader;
  for (std::size_t at = 0; at < stream.size() && !out.bad; at += piece) {
    // substr clamps at the end, so the last piece may be shorter: 10 bytes in pieces of 3 are fed
    // as 3, 3, 3 and 1.
    reader.Feed(std::string_view(stream).substr(at, piece));
    // One piece can complete several items, so the reader is drained until it asks for more. With
    // the whole stream in one piece, everything comes out of a single Feed.
    for (;;) {
      tap::Hello hello;
      tap::Record record;
      const auto next = reader.Take(hello, record);
      if (next == tap::Reader::Next::kMore) break;
      if (next == tap::Reader::Next::kBad) {
        out.bad = true;
        break;
      }
      if (next == tap::Reader::Next::kHello) out.hellos.push_back(hello);
      if (next == tap::Reader::Next::kRecord) out.records.push_back(record);
    }
  }
  return out;
}

TEST(TapWire, HelloAndRecordsComeBackWholeInAnyPieces) {
  const Bytes recall("\xFF\x68\x02\x02\x68\x65\x01\x66\x16", 9);
  const Bytes ack("\xFF\x68\x02\x02\x68\x65\x02\x67\x16", 9);
  Bytes stream = tap::EncodeHello({true, "COM3", "/dev/pts/7", "1.1.0"});
  // The numbers are picked to show a damaged field: -5 needs the sign kept, 1LL << 40 would come
  // back as 0 from 32 bits, and 46000.25 is exact in binary, so it can be compared with plain
  // equality. The third record has no bytes at all.
  tap::AppendRecord(stream, MakeRecord(ZAVO_TRACE_DELIVERY, 1, ZAVO_CAUSE_NONE, recall, -5, 46000.25));
  tap::AppendRecord(stream, MakeRecord(ZAVO_TRACE_WRITE, 0, ZAVO_CAUSE_REFUSED, ack, 1LL << 40, 46000.5));
  tap::AppendRecord(stream, MakeRecord(ZAVO_TRACE_DELIVERY, 1, ZAVO_CAUSE_NONE, Bytes(), 7, 0));
  // Pieces of 1 cut through each field that is longer than a byte, pieces of 3 fall across field
  // borders, and the full size gives everything at once.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
    SCOPED_TRACE(piece);
    const Read read = ReadAll(stream, piece);
    // Asserted before the lists are indexed below, as are the sizes, because a short list would
    // otherwise be read past its end.
    ASSERT_FALSE(read.bad);
    ASSERT_EQ(read.hellos.size(), 1U);
    EXPECT_TRUE(read.hellos[0].welcome);
    EXPECT_EQ(read.hellos[0].port, "COM3");
    EXPECT_EQ(read.hellos[0].device, "/dev/pts/7");
    EXPECT_EQ(read.hellos[0].version, "1.1.0");
    ASSERT_EQ(read.records.size(), 3U);
    EXPECT_EQ(read.records[0].kind, ZAVO_TRACE_DELIVERY);
    EXPECT_EQ(read.records[0].bytes, recall);
    EXPECT_EQ(read.records[0].monotonicNs, -5);
    EXPECT_EQ(read.records[0].localTime, 46000.25);
    EXPECT_EQ(read.records[1].accepted, 0);
    EXPECT_EQ(read.records[1].cause, ZAVO_CAUSE_REFUSED);
    EXPECT_EQ(read.records[1].monotonicNs, 1LL << 40);
    EXPECT_EQ(read.records[1].bytes, ack);
    EXPECT_TRUE(read.records[2].bytes.empty());
  }
}

TEST(TapWire, ALineStateComesBackAsOneBetweenTheRecords) {
  const Bytes ack("\xFF\x68\x02\x02\x68\x65\x02\x67\x16", 9);
  Bytes stream = tap::EncodeHello({true, "COM3", "", ""});
  tap::AppendLineState(stream, ZAVO_STATE_LOST, 1LL << 41, 46000.75);
  tap::AppendRecord(stream, MakeRecord(ZAVO_TRACE_WRITE, 1, ZAVO_CAUSE_ACK, ack, 9, 0));
  tap::AppendLineState(stream, ZAVO_STATE_OPEN, 10, 0);
  for (const std::size_t piece : {std::size_t{1}, stream.size()}) {
    SCOPED_TRACE(piece);
    tap::Reader reader;
    std::vector<std::string> seen;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.Feed(std::string_view(stream).substr(at, piece));
      tap::Hello hello;
      // This object is reused for each item that a piece completes. Read in one piece, a record
      // follows a lost state and an open state follows the record, so Take must clear the line
      // state and the bytes left by the item before.
      tap::Record record;
      for (auto next = reader.Take(hello, record); next != tap::Reader::Next::kMore;
           next = reader.Take(hello, record)) {
        if (next == tap::Reader::Next::kLineState) {
          seen.push_back("state " + std::to_string(record.lineState) + " at " + std::to_string(record.monotonicNs));
          if (record.lineState == ZAVO_STATE_LOST) {
            EXPECT_EQ(record.localTime, 46000.75);
          }
          EXPECT_TRUE(record.bytes.empty());
        }
        if (next == tap::Reader::Next::kRecord) seen.push_back("record, state " + std::to_string(record.lineState));
        if (next == tap::Reader::Next::kBad) seen.push_back("bad");
      }
    }
    // 1LL << 41 is 2199023255552, which also shows that a state's time keeps its 64 bits. The
    // order of the strings is the order on the wire.
    EXPECT_EQ(seen, (std::vector<std::string>{"state 3 at 2199023255552", "record, state 0", "state 2 at 10"}));
  }
}

TEST(TapWire, RefusalSaysSo) {
  const Read read = ReadAll(tap::EncodeHello({false, "", "", ""}), 100);
  ASSERT_EQ(read.hellos.size(), 1U);
  EXPECT_FALSE(read.hellos[0].welcome);
}

TEST(TapWire, StreamsThatAreNoTapsAreBad) {
  // The broken lengths come after a complete hello, so the reader has accepted the stream before
  // it meets them.
  Bytes badLength = tap::EncodeHello({true, "COM1", "", ""});
  // The explicit size is needed: built from the literal alone, the string would end at the first
  // zero byte and hold one byte, not four. Low byte first, the length reads as 5.
  badLength += Bytes("\x05\x00\x00\x00", 4);  // shorter than a record's fixed part
  Bytes tooLong = tap::EncodeHello({true, "COM1", "", ""});
  // Low byte first this is 0x7FFFFFFF. No body follows, so the reader has to judge the length by
  // itself; waiting for the body would leave the stream unfinished and not bad.
  tooLong += Bytes("\xFF\xFF\xFF\x7F", 4);
  const struct {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"other magic", "HTTP/1.1 200 OK\r\n"},
      {"other version", Bytes("ZTAP\x09\x00", 6)},
      {"record too short", badLength},
      {"record too long", tooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ReadAll(c.stream, 1).bad);
  }
}

TEST(TapHub, EachClientGetsTheHelloThenEveryRecord) {
  TapHub hub;
  int wakes = 0;
  const Bytes hello = tap::EncodeHello({true, "COM1", "", ""});
  // Prepare hands the hub the greeting that each client's queue starts with, and the function to
  // call when there is something to send.
  hub.Prepare(hello, [&] { ++wakes; });
  const Bytes frame("\x01\x02", 2);
  hub.Publish(MakeRecord(ZAVO_TRACE_WRITE, 1, ZAVO_CAUSE_ACK, frame, 1, 0));  // before anyone: gone
  const std::uint64_t a = hub.Attach();
  // Client a already has its unread hello queued, so this record joins a queue that is not empty
  // and causes no wake. The same goes for the next record and both clients.
  hub.Publish(MakeRecord(ZAVO_TRACE_WRITE, 1, ZAVO_CAUSE_ACK, frame, 2, 0));
  const std::uint64_t b = hub.Attach();
  hub.Publish(MakeRecord(ZAVO_TRACE_WRITE, 1, ZAVO_CAUSE_ACK, frame, 3, 0));

  Bytes forA;
  Bytes forB;
  EXPECT_EQ(hub.TakeFor(a, forA), TapHub::Take::kData);
  EXPECT_EQ(hub.TakeFor(b, forB), TapHub::Take::kData);
  // A second take finds nothing, because the first one moved out the hello and the records
  // together.
  EXPECT_EQ(hub.TakeFor(a, forA), TapHub::Take::kEmpty);
  const Read readA = ReadAll(forA, 1000);
  ASSERT_EQ(readA.hellos.size(), 1U);
  ASSERT_EQ(readA.records.size(), 2U);
  EXPECT_EQ(readA.records[0].monotonicNs, 2);
  const Read readB = ReadAll(forB, 1000);
  ASSERT_EQ(readB.hellos.size(), 1U);
  ASSERT_EQ(readB.records.size(), 1U);
  EXPECT_EQ(readB.records[0].monotonicNs, 3);
  // Woken when queues stop being empty, not for every record.
  EXPECT_EQ(wakes, 0);
  hub.Publish(MakeRecord(ZAVO_TRACE_WRITE, 1, ZAVO_CAUSE_ACK, frame, 4, 0));
  hub.Publish(MakeRecord(ZAVO_TRACE_WRITE, 1, ZAVO_CAUSE_ACK, frame, 5, 0));
  // Record 4 finds both queues emptied by the takes above and wakes once for the two of them;
  // record 5 finds them filled and does not wake.
  EXPECT_EQ(wakes, 1);
}

TEST(TapHub, AClientThatFallsBehindIsDroppedAndTheOthersGoOn) {
  const Bytes frame(100, 'x');
  // A record's size on the wire: 4 bytes of length, the fixed head, then the 100 bytes of the
  // frame. The hub's bound is given as three of these, so ten unread records cannot fit.
  const std::size_t recordSize = 4 + tap::kRecordHead + frame.size();
  TapHub hub(3 * recordSize);
  int wakes = 0;
  // With an empty hello the queues start empty, and the sizes below count nothing but records.
  hub.Prepare({}, [&] { ++wakes; });
  const std::uint64_t stuck = hub.Attach();
  const std::uint64_t reading = hub.Attach();
  Bytes got;
  for (int i = 0; i < 10; ++i) {
    hub.Publish(MakeRecord(ZAVO_TRACE_WRITE, 1, ZAVO_CAUSE_COMMAND, frame, i, 0));
    Bytes piece;
    // Emptied after each publish, this client's queue holds at most one record and stays clear of
    // the bound.
    EXPECT_EQ(hub.TakeFor(reading, piece), TapHub::Take::kData);
    got += piece;
  }
  EXPECT_EQ(hub.TakeFor(stuck, got), TapHub::Take::kDropped);
  // The buffer was also passed to the take for the stuck client, so this size shows two things:
  // the reading client got all ten records, and the dropped one added nothing.
  EXPECT_EQ(got.size(), 10 * recordSize);
  hub.Detach(stuck);
  // After Detach the id is unknown to the hub, and an unknown id gets the same answer as a dropped
  // client.
  EXPECT_EQ(hub.TakeFor(stuck, got), TapHub::Take::kDropped);
}

// The line's state as a client sees it: its items in order, each a state
// ("2") or a record ("r"); reader goes on with the client's stream.
std::string Told(TapHub& hub, std::uint64_t id, tap::Reader& reader) {
  Bytes got;
  (void)hub.TakeFor(id, got);
  reader.Feed(got);
  std::string told;
  tap::Hello hello;
  tap::Record record;
  // The hello is taken but leaves no mark in the text. A bad stream ends the loop as well, and
  // what was told up to then is returned.
  for (auto next = reader.Take(hello, record); next != tap::Reader::Next::kMore && next != tap::Reader::Next::kBad;
       next = reader.Take(hello, record)) {
    if (next == tap::Reader::Next::kLineState) told += std::to_string(record.lineState);
    if (next == tap::Reader::Next::kRecord) told += "r";
  }
  return told;
}

TEST(TapHub, EachClientIsToldTheLineStateAfterTheHelloAndEachChangeOnce) {
  TapHub hub;
  hub.Prepare(tap::EncodeHello({true, "COM1", "", ""}), [] {});
  std::int32_t state = ZAVO_STATE_OPEN;
  // The hub gets three functions: the state, a monotonic time and a local time. The state is
  // captured by reference, so the test changes the line by assigning to the variable.
  hub.WatchLine({[&state] { return state; }, [] { return std::int64_t{77}; }, [] { return 46000.0; }});
  const Bytes frame("\x01", 1);
  // Each client keeps its reader for the whole test. The hello comes once per client, so a fresh
  // reader could not make sense of the second take.
  tap::Reader forA;
  tap::Reader forB;
  const std::uint64_t a = hub.Attach();
  hub.CheckLine();  // nothing changed
  hub.Publish(MakeRecord(ZAVO_TRACE_WRITE, 1, ZAVO_CAUSE_ACK, frame, 1, 0));
  state = ZAVO_STATE_LOST;
  hub.CheckLine();
  // The 2 comes from Attach, the r from the record and the 3 from the second check. The first
  // check added nothing, as the state was still the one told.
  EXPECT_EQ(Told(hub, a, forA), "2r3");
  // Back again, and a client attaches before the endpoint looked: the one
  // already there still hears of it, and the new one is told it once.
  state = ZAVO_STATE_OPEN;
  const std::uint64_t b = hub.Attach();
  hub.CheckLine();
  EXPECT_EQ(Told(hub, a, forA), "2");
  // One 2 and not two: Attach told this client the open state, so the check that passed the change
  // on to client a must skip it.
  EXPECT_EQ(Told(hub, b, forB), "2");
}

TEST(TapHub, WithoutALineToWatchNoStateIsTold) {
  TapHub hub;
  hub.Prepare(tap::EncodeHello({true, "COM1", "", ""}), [] {});
  const std::uint64_t a = hub.Attach();
  hub.CheckLine();
  tap::Reader reader;
  EXPECT_EQ(Told(hub, a, reader), "");
}

TEST(TapHub, TurnsAwayClientsBeyondItsLimit) {
  TapHub hub;
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < kTapMaxClients; ++i) ids.push_back(hub.Attach());
  // 0 is the answer for a client turned away, so it cannot be the id of one that was let in.
  // Detaching any client frees a place.
  EXPECT_EQ(hub.Attach(), 0U);
  hub.Detach(ids[0]);
  EXPECT_NE(hub.Attach(), 0U);
}

// ZAVO_TAP as the host's environment holds it ("" for empty), on both
// systems' C libraries; putenv keeps the text, so it is never freed.
void SetTapVariable(const std::string& value) {
  // A deque leaves its elements where they are when it grows at the end, so the pointers given to
  // putenv stay valid. A vector would move its strings, and short ones carry their text inside
  // themselves.
  static std::deque<std::string> kept;
  kept.push_back("ZAVO_TAP=" + value);
  putenv(kept.back().data());
}

// An endpoint that says when it comes and goes, and sees the hub it serves.
struct Endpoints {
  std::vector<std::string> log;
  TapHub* hub = nullptr;
  bool refuse = false;
};
// Its lifetime is what the tests observe: the constructor and destructor write to the log. Copying
// is deleted because a copy would log a second close for one open. The Endpoints it refers to must
// outlive it.
class LoggedEndpoint final : public TapEndpoint {
 public:
  LoggedEndpoint(Endpoints& e, std::string port) : e_(e), port_(std::move(port)) { e_.log.push_back("open " + port_); }
  ~LoggedEndpoint() override { e_.log.push_back("close " + port_); }
  LoggedEndpoint(const LoggedEndpoint&) = delete;
  LoggedEndpoint& operator=(const LoggedEndpoint&) = delete;

 private:
  Endpoints& e_;
  std::string port_;
};

class ModuleTapTest : public ::testing::Test {
 protected:
  // The module is already constructed when this runs, so the variable takes effect at openCom and
  // not at construction.
  void SetUp() override {
    SetTapVariable("1");
    platform.openTap = [this](const std::string& port, TapHub& hub) -> std::unique_ptr<TapEndpoint> {
      // A null endpoint is how the platform says that the tap could not be made.
      if (endpoints.refuse) return nullptr;
      endpoints.hub = &hub;
      return std::make_unique<LoggedEndpoint>(endpoints, port);
    };
  }
  void TearDown() override {
    module.CloseCom();
    SetTapVariable("");
  }

  // The order matters: members are destroyed in reverse, so the module goes first, while the
  // platform it refers to and the log its endpoint writes to still exist.
  FakePlatform platform;
  Endpoints endpoints;
  Module module{platform};
};

TEST_F(ModuleTapTest, FollowsThePortAndGoesWithCloseCom) {
  ASSERT_EQ(module.openCom(3, {}), 1);
  ASSERT_EQ(module.openCom(3, {}), 1);  // the same port again: its clients stay
  ASSERT_EQ(module.openCom(4, {}), 1);
  platform.failOpen = true;
  EXPECT_EQ(module.openCom(5, {}), 0);  // no open port, no endpoint
  platform.failOpen = false;
  ASSERT_EQ(module.openCom(6, {}), 1);
  module.CloseCom();
  module.CloseCom();
  // Opening COM3 again adds no entry, the failed COM5 closes COM4 without opening anything, and
  // the second CloseCom finds nothing left to close.
  EXPECT_EQ(endpoints.log, (std::vector<std::string>{"open COM3", "close COM3", "open COM4", "close COM4", "open COM6",
                                                     "close COM6"}));
}

TEST_F(ModuleTapTest, NothingIsOpenedWithoutTheVariable) {
  // Only the exact text "1" turns the tap on; "11" checks that a matching first character is not
  // enough.
  for (const char* value : {"", "0", "yes", "11"}) {
    SetTapVariable(value);
    ASSERT_EQ(module.openCom(3, {}), 1);
    module.CloseCom();
  }
  SetTapVariable("");
  ASSERT_EQ(module.openCom(3, {}), 1);
  EXPECT_TRUE(endpoints.log.empty());
}

TEST_F(ModuleTapTest, TheClientsAreToldThePortsStateAsTheHostWouldReadIt) {
  ASSERT_EQ(module.openCom(3, {}), 1);
  ASSERT_NE(endpoints.hub, nullptr);
  endpoints.hub->Prepare(tap::EncodeHello({true, "COM3", "", ""}), [] {});
  const std::uint64_t client = endpoints.hub->Attach();
  platform.comm().lost = true;
  endpoints.hub->CheckLine();
  EXPECT_EQ(module.GetComState(), ZAVO_STATE_LOST);
  platform.comm().lost = false;
  endpoints.hub->CheckLine();
  tap::Reader reader;
  // 2 at Attach, 3 once the port is lost, 2 when it is back. The host's own reading of the state
  // in between does not use up the change.
  EXPECT_EQ(Told(*endpoints.hub, client, reader), "232");
}

// The trace callback is a plain function pointer, so the counter travels as its context and is
// cast back in Count.
struct Seen {
  int records = 0;
  static void ZAVO_CALLBACK Count(const ZavoTraceRecord* /*record*/, void* context) {
    ++static_cast<Seen*>(context)->records;
  }
};

TEST_F(ModuleTapTest, TheHostsCallbackAndTheClientsBothGetEveryRecord) {
  Seen seen;
  module.SetTrace(&Seen::Count, &seen);
  module.TraceOutcomes(true);  // the tap carries outcomes whatever the host asked
  ASSERT_EQ(module.openCom(1, {}), 1);
  ASSERT_NE(endpoints.hub, nullptr);
  endpoints.hub->Prepare({}, [] {});
  const std::uint64_t client = endpoints.hub->Attach();
  platform.comm().Deliver(Bytes("\xFF\x68\x02\x02\x68\x65\x01\x66\x16", 9));  // a recall
  Bytes got;
  EXPECT_EQ(endpoints.hub->TakeFor(client, got), TapHub::Take::kData);
  // The hub was prepared with an empty hello, so the client's bytes are bare records. A stream
  // must begin with a hello, hence one is put in front for the reader.
  const Read read = ReadAll(tap::EncodeHello({}) + got, 1000);
  EXPECT_EQ(static_cast<int>(read.records.size()), seen.records);
  EXPECT_GE(seen.records, 2);
  EXPECT_EQ(read.records[0].kind, ZAVO_TRACE_DELIVERY);
  endpoints.hub->Detach(client);

  // Cleared, the host's callback is no longer called; the tap goes on.
  module.SetTrace(nullptr, nullptr);
  // The baseline is taken after the callback is cleared, so a count that moves during the send can
  // only come from a callback still in use.
  const int before = seen.records;
  module.SendToSund(1);
  EXPECT_EQ(seen.records, before);
}

void ZAVO_CALLBACK Throws(const ZavoTraceRecord* /*record*/, void* /*context*/) {
  throw std::runtime_error("a host's callback that fails");
}

TEST_F(ModuleTapTest, AHostCallbackThatThrowsDoesNotKeepTheRecordFromTheClients) {
  module.SetTrace(&Throws, nullptr);
  ASSERT_EQ(module.openCom(1, {}), 1);
  ASSERT_NE(endpoints.hub, nullptr);
  endpoints.hub->Prepare({}, [] {});
  const std::uint64_t client = endpoints.hub->Attach();
  // The exception must stay inside the module: if it left SendToSund, the test would fail here
  // before looking at the client's queue.
  module.SendToSund(1);
  Bytes got;
  EXPECT_EQ(endpoints.hub->TakeFor(client, got), TapHub::Take::kData);
  const Read read = ReadAll(tap::EncodeHello({}) + got, 1000);
  ASSERT_EQ(read.records.size(), 1U);
  EXPECT_EQ(read.records[0].cause, ZAVO_CAUSE_COMMAND);
  endpoints.hub->Detach(client);
}

TEST_F(ModuleTapTest, AnEndpointThatCannotBeMadeLeavesTheHostsCallbackAloneAndTheDetailSaysWhy) {
  endpoints.refuse = true;
  platform.openTapRefusal = "/tmp/zavo-1000 is a symbolic link, not a folder";
  Seen seen;
  module.SetTrace(&Seen::Count, &seen);
  // The open still succeeds: a tap that cannot be made costs the host neither its port nor its
  // trace callback.
  ASSERT_EQ(module.openCom(1, {}), 1);
  module.SendToSund(1);
  EXPECT_EQ(seen.records, 1);
  std::string detail(256, '\0');
  // The returned length cuts the padding off the 256-character buffer; without the resize the
  // zeros after the text would break the comparison.
  detail.resize(static_cast<std::size_t>(module.GetComErrorDetail(detail.data(), 256)));
  EXPECT_EQ(detail, "COM1: the tap is off (ZAVO_TAP=1): /tmp/zavo-1000 is a symbolic link, not a folder.");
  // The note about the tap is detail text alone; the error code stays at none, as the port itself
  // opened.
  EXPECT_EQ(module.GetComErrorCode(), ZAVO_ERROR_NONE);
  // Published again, the note goes.
  endpoints.refuse = false;
  ASSERT_EQ(module.openCom(2, {}), 1);
  // With no buffer and a size of 0 the call just reports the length, and 0 means there is no text.
  EXPECT_EQ(module.GetComErrorDetail(nullptr, 0), 0);
}

// What a failed open says reaches a host's window or log: a device name
// from the environment must not bring a terminal's control characters.
TEST_F(ModuleTapTest, TheErrorTextsCarryNoControlCharacters) {
  platform.failOpen = true;
  platform.openDetail = "COM1 (/dev/ttyUSB0\x1b[2J\x1b]0;owned\x07\r\nFORGED): No such file or directory.";
  EXPECT_EQ(module.openCom(1, {}), 0);
  std::string detail(256, '\0');
  detail.resize(static_cast<std::size_t>(module.GetComErrorDetail(detail.data(), 256)));
  // Each of the five control bytes becomes four visible characters, such as \x1b for the escape
  // byte, while printable ones like [ and ; pass unchanged. The text grows by 15 and still fits
  // the buffer.
  EXPECT_EQ(detail, "COM1 (/dev/ttyUSB0\\x1b[2J\\x1b]0;owned\\x07\\x0d\\x0aFORGED): No such file or directory.");
}

}  // namespace
}  // namespace zavo
