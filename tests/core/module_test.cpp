// The module behind the exports: the life of the link form, the failed-open
// message, and a host that calls back into the library from its handler.
#include "module.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes.h"
#include "golden_frames.h"

namespace zavo {
namespace {

using test::FakePlatform;

// The window the openCom calls name unless a test needs a second one; any other window, such as
// Window(9), therefore shows that a later open replaced it.
const ZavoWindow kHost = test::Window(7);
const Bytes kRecall1 = golden::FromPairs(golden::kRecall1);

// Fills the buffer with text first, so an empty result proves that GetComError wrote a terminator
// and did not merely leave the buffer alone.
std::string ComError(Module& m) {
  char buffer[128] = "untouched";
  m.GetComError(buffer, sizeof buffer);
  return buffer;
}

TEST(Module, NothingHappensWithoutALinkForm) {
  FakePlatform platform;
  Module m(platform);
  // Nonzero start values tell "not written" from "written as 0": without a form ReturnParan
  // returns 0 and leaves its outputs as they were.
  std::int32_t r[4] = {5, 6, 7, 8};
  EXPECT_EQ(m.ReturnParan(&r[0], &r[1], &r[2], &r[3]), 0);
  EXPECT_EQ(r[0], 5);
  EXPECT_EQ(r[3], 8);
  EXPECT_EQ(m.SendToWindows(1, 5, 123, 10), 0);
  m.SendToWindowsCrare(1, 0);
  m.SendToSund(1);
  // The Eva_ calls return 1 even with no form, unlike SendToWindows, which returns 0.
  EXPECT_EQ(m.Eva_SendDataPingjia(1), 1);
  EXPECT_EQ(m.Eva_SendDataHYGL(1), 1);
  EXPECT_EQ(m.Eva_SendDataYMX(1), 1);
  m.CloseCom();
  // A second close in a row must be as harmless as the first.
  m.CloseCom();
  EXPECT_TRUE(platform.log.empty());
  EXPECT_EQ(m.form(), nullptr);
  EXPECT_EQ(ComError(m), "");
}

TEST(Module, PortsOutsideOneToTenFailAndLeaveAClosedForm) {
  // 11 and 0 lie just outside the range, -3 stands for negative numbers. Each port gets its own
  // platform and module, so no form is left over from the port before.
  for (std::int32_t port : {11, 0, -3}) {
    FakePlatform platform;
    Module m(platform);
    EXPECT_EQ(m.openCom(port, kHost), 0) << port;
    EXPECT_EQ(ComError(m), "Error opening serial port");
    ASSERT_NE(m.form(), nullptr);
    EXPECT_FALSE(platform.comm().isOpen);
    EXPECT_EQ(m.form()->hostWindow, kHost);
    std::int32_t r[4] = {5, 6, 7, 8};
    // A refused open still leaves a form, so ReturnParan now returns 1 and overwrites 5, 6, 7, 8
    // with zeros. The OR of the four is 0 only if each of them is.
    EXPECT_EQ(m.ReturnParan(&r[0], &r[1], &r[2], &r[3]), 1);
    EXPECT_EQ(r[0] | r[1] | r[2] | r[3], 0);
  }
}

// The code of the last openCom: the backend's cause travels with its
// exception; a port outside 1 to 10 is the module's own; success clears it.
TEST(Module, ComErrorCodeFollowsTheLastOpen) {
  // The row with port -1 also makes the backend fail with NOT_FOUND, yet expects RANGE: the range
  // check decides before the backend's cause can count.
  const struct {
    std::int32_t port;
    bool fails;
    std::int32_t thrownCode;  // what the serial component's exception carries
    std::int32_t code;
  } cases[] = {
      {3, false, 0, ZAVO_ERROR_NONE},
      {3, true, ZAVO_ERROR_NOT_FOUND, ZAVO_ERROR_NOT_FOUND},
      {3, true, ZAVO_ERROR_PERMISSION, ZAVO_ERROR_PERMISSION},
      {3, true, ZAVO_ERROR_BUSY, ZAVO_ERROR_BUSY},
      {3, true, ZAVO_ERROR_NOT_SERIAL, ZAVO_ERROR_NOT_SERIAL},
      {3, true, ZAVO_ERROR_SYSTEM, ZAVO_ERROR_SYSTEM},
      {11, false, 0, ZAVO_ERROR_RANGE},
      {0, false, 0, ZAVO_ERROR_RANGE},
      {-1, true, ZAVO_ERROR_NOT_FOUND, ZAVO_ERROR_RANGE},
      {10, false, 0, ZAVO_ERROR_NONE},
  };
  // One module runs through all the rows, so their order matters: port 10 succeeds right after a
  // RANGE failure and must bring the code back to NONE.
  FakePlatform platform;
  Module m(platform);
  EXPECT_EQ(m.GetComErrorCode(), ZAVO_ERROR_NONE) << "before any openCom";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    platform.failOpen = c.fails;
    platform.openCode = c.thrownCode;
    EXPECT_EQ(m.openCom(c.port, kHost), c.code == ZAVO_ERROR_NONE ? 1 : 0);
    EXPECT_EQ(m.GetComErrorCode(), c.code);
  }
  // The code belongs to the library, not to the form.
  platform.failOpen = true;
  // The last row left the code at NONE, so BUSY after CloseCom can only come from this open.
  platform.openCode = ZAVO_ERROR_BUSY;
  m.openCom(3, kHost);
  m.CloseCom();
  EXPECT_EQ(m.GetComErrorCode(), ZAVO_ERROR_BUSY);
}

TEST(Module, ReopenMovesToTheNewPortAndWindow) {
  FakePlatform platform;
  Module m(platform);
  EXPECT_EQ(m.openCom(3, kHost), 1);
  TForm1* first = m.form();
  EXPECT_EQ(m.openCom(4, test::Window(9)), 1);
  EXPECT_EQ(m.form(), first) << "the link form is reused";
  // Port number n is opened under the name "COMn", and each openCom reaches the backend once.
  EXPECT_EQ(platform.openedNames, (std::vector<std::string>{"COM3", "COM4"}));
  EXPECT_EQ(m.form()->hostWindow, test::Window(9));
}

TEST(Module, ComErrorIsTruncatedAndClearedBySuccess) {
  FakePlatform platform;
  Module m(platform);
  platform.failOpen = true;
  platform.openError = kMsgAlreadyOpened;
  EXPECT_EQ(m.openCom(3, kHost), 0);
  const auto full = static_cast<std::int32_t>(std::string(kMsgAlreadyOpened).size());
  // Five bytes hold four characters and the terminator, hence "This". The return value is the
  // length of the whole message whatever the buffer's size, so a caller can tell that the text was
  // cut.
  char small[5] = "xxxx";
  EXPECT_EQ(m.GetComError(small, sizeof small), full);
  EXPECT_STREQ(small, "This");
  // With room for one byte only the terminator is written.
  char one[1] = {'x'};
  EXPECT_EQ(m.GetComError(one, 1), full);
  EXPECT_EQ(one[0], '\0');
  // A null buffer only asks for the length, even when the size given is 100.
  EXPECT_EQ(m.GetComError(nullptr, 100), full);
  char untouched[2] = "y";
  // A size of zero or less writes nothing, not even a terminator.
  EXPECT_EQ(m.GetComError(untouched, 0), full);
  EXPECT_EQ(untouched[0], 'y');
  EXPECT_EQ(m.GetComError(untouched, -5), full);

  platform.failOpen = false;
  EXPECT_EQ(m.openCom(3, kHost), 1);
  EXPECT_EQ(m.GetComError(nullptr, 0), 0);
  EXPECT_EQ(ComError(m), "");
}

// After CloseCom and a new open, the form must start without callers and with a free evaluator,
// whatever the two sends before the close left in the old one.
TEST(Module, CloseComForgetsEverything) {
  FakePlatform platform;
  Module m(platform);
  m.openCom(3, kHost);
  m.SendToWindows(1, 5, 123, 0);
  m.Eva_SendDataPingjia(1);
  m.CloseCom();
  EXPECT_EQ(m.form(), nullptr);
  EXPECT_TRUE(platform.comms.empty()) << "the serial component died with the form";
  EXPECT_TRUE(platform.timers.empty());
  std::int32_t r[4] = {};
  EXPECT_EQ(m.ReturnParan(&r[0], &r[1], &r[2], &r[3]), 0);
  m.openCom(3, kHost);
  EXPECT_TRUE(m.form()->callers.empty());
  EXPECT_FALSE(m.form()->evaluatorBusy);
}

// Hosts often react to a call by closing or re-opening the port right inside
// their handler; the rest of that delivery must not touch the freed form.
TEST(Module, HostMayCloseOrReopenFromInsideItsHandler) {
  struct Case {
    const char* name;
    std::function<void(Module&)> inHandler;
    // Whether a form exists once the whole delivery has returned, not at the moment the handler
    // runs.
    bool formAfter;
  };
  const Case cases[] = {
      {"close", [](Module& m) { m.CloseCom(); }, false},
      {"close and open again",
       [](Module& m) {
         m.CloseCom();
         m.openCom(4, kHost);
       },
       true},
      {"reopen", [](Module& m) { m.openCom(4, kHost); }, true},
      {"close, then send",
       [](Module& m) {
         m.CloseCom();
         // Sending after the close must not bring a form back, which is why this row expects none.
         m.SendToWindows(1, 5, 123, 0);
       },
       false},
      {"send, read, then close",
       [](Module& m) {
         m.SendToWindows(1, 5, 123, 0);
         std::int32_t r[4] = {};
         EXPECT_EQ(m.ReturnParan(&r[0], &r[1], &r[2], &r[3]), 1);
         // 13 is the event kind of a recall. The send just before must not disturb the values that
         // the handler came to read.
         EXPECT_EQ(r[1], 13);
         m.CloseCom();
       },
       false},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    Module m(platform);
    ASSERT_EQ(m.openCom(3, kHost), 1);
    // Exactly one message is expected per delivery: a form opened inside the handler must not
    // report the same recall again.
    int messages = 0;
    platform.onMessage = [&](ZavoWindow, std::uint32_t, std::int32_t, std::int32_t) {
      ++messages;
      c.inHandler(m);
    };
    platform.comm().Deliver(kRecall1);
    EXPECT_EQ(messages, 1) << c.name;
    EXPECT_EQ(m.form() != nullptr, c.formAfter) << c.name;
    if (m.form() != nullptr) {
      // A form that survived or was newly opened has to be usable, not just present.
      EXPECT_EQ(m.SendToWindows(1, 5, 123, 0), 1) << c.name;
    }
  }
}

// Recall 1 is delivered, its handler delivers recall 2, and that handler closes the port while two
// deliveries are still running. Both must unwind without touching a freed form, and the form must
// be gone when the outer one returns.
TEST(Module, ClosingInsideANestedDeliveryWaitsForTheOuterOne) {
  FakePlatform platform;
  Module m(platform);
  ASSERT_EQ(m.openCom(3, kHost), 1);
  int messages = 0;
  platform.onMessage = [&](ZavoWindow, std::uint32_t, std::int32_t, std::int32_t) {
    // A host showing a modal box pumps the loop, so a second call arrives
    // inside the first one's handler.
    if (++messages == 1) {
      platform.comm().Deliver(golden::FromPairs(golden::kRecall2));
    } else {
      m.CloseCom();
    }
  };
  platform.comm().Deliver(kRecall1);
  EXPECT_EQ(messages, 2);
  EXPECT_EQ(m.form(), nullptr);
}

}  // namespace
}  // namespace zavo
