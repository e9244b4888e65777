// Zavo.dll on a line behind a device server: the simulator, run natively
// by sim-over-tcp, listens on 127.0.0.1 and plays the keypads over raw TCP.
// ZAVO_COM3 names it; ZAVO_COM4 names a port nobody listens on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "win_test_support.h"
#include "zavo.h"

namespace {

using zavo_win_test::HostWindow;
using zavo_win_test::PumpFor;

std::string Text(std::int32_t(ZAVO_API* get)(char*, std::int32_t)) {
  char text[512] = {};
  get(text, sizeof text);
  return text;
}

int echoes = 0;

void ZAVO_CALLBACK CountEcho(const ZavoTraceRecord* record, void* /*context*/) {
  if (record->kind == ZAVO_TRACE_DELIVERY && record->cause == ZAVO_CAUSE_ECHO) ++echoes;
}

TEST(NetworkLine, DisplayGoesOutAndRecallIsReported) {
  if (std::getenv("ZAVO_COM3") == nullptr) GTEST_SKIP() << "run through sim-over-tcp";
  HostWindow host;
  echoes = 0;
  ZavoSetTrace(&CountEcho, nullptr);
  ASSERT_EQ(openCom(3, host.handle()), 1) << Text(GetComError) << " " << Text(GetComErrorDetail);
  EXPECT_EQ(GetComState(), ZAVO_STATE_OPEN);
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1);
  // The simulator sends the recall a few seconds after it started.
  for (int i = 0; i < 150 && host.events.empty(); ++i) PumpFor(100);
  ASSERT_EQ(host.events.size(), 1U);
  EXPECT_EQ(host.events[0].callerNo, 1);
  EXPECT_EQ(host.events[0].kind, 13);
  PumpFor(500);  // the answers reach the line before the port closes
  CloseCom();
  ZavoSetTrace(nullptr, nullptr);
  // sim-over-tcp --echo: the line handed back the four displays and the
  // five answers, each seen as echo; without it nothing is.
  EXPECT_EQ(echoes, std::getenv("ZAVO_TEST_ECHO") != nullptr ? 9 : 0);
}

TEST(NetworkLine, RefusedConnectionNamesHostAndPort) {
  if (std::getenv("ZAVO_COM4") == nullptr) GTEST_SKIP() << "run through sim-over-tcp";
  HostWindow host;
  const DWORD start = GetTickCount();
  EXPECT_EQ(openCom(4, host.handle()), 0);
  EXPECT_LT(GetTickCount() - start, 2000U);
  EXPECT_EQ(Text(GetComError), "Error opening serial port");
  EXPECT_EQ(GetComErrorCode(), ZAVO_ERROR_NETWORK);
  const std::string detail = Text(GetComErrorDetail);
  EXPECT_NE(detail.find("COM4 (tcp://127.0.0.1:"), std::string::npos) << detail;
  EXPECT_NE(detail.find("cannot connect to 127.0.0.1 port"), std::string::npos) << detail;
  EXPECT_EQ(GetComState(), ZAVO_STATE_CLOSED);
  CloseCom();
}

}  // namespace
