// Zavo.dll as a host loads it: exports by name and ordinal, nothing else
// exported, failed openings reported as values, and the fixed line settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "port_info.h"
#include "serial_port.h"
#include "win_test_support.h"
#include "zavo.h"

namespace {

using zavo_win_test::SystemText;

struct Export {
  const char* name;
  WORD ordinal;
};

// Some hosts bind these by ordinal rather than by name.
constexpr Export kExports[] = {
    {"SendToWindowsCrare", 1},
    {"SendToSund", 2},
    {"Eva_SendDataYMX", 3},
    {"Eva_SendDataHYGL", 4},
    {"Eva_SendDataPingjia", 5},
    {"ReturnParan", 6},
    {"SendToWindows", 7},
    {"CloseCom", 8},
    {"openCom", 9},
    {"GetComError", 10},
    {"GetComState", 11},
    {"GetComErrorDetail", 12},
    {"ZavoSetTrace", 13},
    {"GetComErrorCode", 14},
    {"ZavoTraceOutcomes", 15},
};

std::string ComError() {
  char buffer[128] = "untouched";
  const std::int32_t length = GetComError(buffer, sizeof buffer);
  EXPECT_EQ(length, static_cast<std::int32_t>(std::strlen(buffer)));
  return buffer;
}

class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(L"Zavo.dll");
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    CloseCom();
    FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(Library, ExportsResolveByNameAndByTheSameOrdinal) {
  for (const Export& e : kExports) {
    SCOPED_TRACE(e.name);
    const FARPROC byName = GetProcAddress(module_, e.name);
    const FARPROC byOrdinal = GetProcAddress(module_, MAKEINTRESOURCEA(e.ordinal));
    EXPECT_NE(byName, nullptr);
    EXPECT_EQ(byName, byOrdinal);
  }
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(16)), nullptr);
}

TEST_F(Library, ExportsNoDecoratedNamesAndNoPosixLoop) {
  for (const char* name : {"openCom@8", "_openCom@8", "_openCom", "SendToWindows@16", "ZavoCreateWindow",
                           "ZavoDestroyWindow", "ZavoLoopFd", "ZavoDispatch"}) {
    EXPECT_EQ(GetProcAddress(module_, name), nullptr) << name;
  }
}

TEST_F(Library, ReturnParanWithoutFormLeavesTargetsAlone) {
  std::int32_t values[4] = {7, 7, 7, 7};
  EXPECT_EQ(ReturnParan(&values[0], &values[1], &values[2], &values[3]), 0);
  EXPECT_EQ(values[0], 7);
  EXPECT_EQ(values[3], 7);
  CloseCom();
  CloseCom();
  EXPECT_EQ(ReturnParan(&values[0], &values[1], &values[2], &values[3]), 0);
}

// The serial component's error is thrown and caught inside the DLL and comes
// out as 0 plus the message.
TEST_F(Library, FailedOpenIsReportedAndLeavesAFormWithZeroRegisters) {
  const zavo_win_test::HostWindow host;
  // Only 1 to 10 have a port name.
  for (std::int32_t port : {11, 0, -1}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(openCom(port, host.handle()), 0);
    EXPECT_EQ(ComError(), "Error opening serial port");
    EXPECT_EQ(GetComErrorCode(), ZAVO_ERROR_RANGE);
    std::int32_t values[4] = {7, 7, 7, 7};
    EXPECT_EQ(ReturnParan(&values[0], &values[1], &values[2], &values[3]), 1);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 0);
    EXPECT_EQ(values[2], 0);
    EXPECT_EQ(values[3], 0);
  }
  // The form exists with the port closed: sending is harmless.
  EXPECT_EQ(SendToWindows(1, 5, 123, 0), 1);
  EXPECT_EQ(Eva_SendDataPingjia(2), 1);
}

TEST_F(Library, GetComErrorCutsToTheBuffer) {
  EXPECT_EQ(openCom(11, nullptr), 0);
  char small[6] = "xxxxx";
  EXPECT_EQ(GetComError(small, sizeof small), 25);
  EXPECT_STREQ(small, "Error");
}

TEST(LineSettings, AreTheKeypadLinesFixedSettings) {
  DCB dcb;
  std::memset(&dcb, 0xFF, sizeof dcb);
  zavo::win32::ApplyLineSettings(dcb);
  EXPECT_EQ(dcb.DCBlength, sizeof dcb);
  EXPECT_EQ(dcb.BaudRate, 9600U);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  const unsigned flags[] = {
      dcb.fBinary,         dcb.fParity,           dcb.fOutxCtsFlow, dcb.fOutxDsrFlow, dcb.fDtrControl,
      dcb.fDsrSensitivity, dcb.fTXContinueOnXoff, dcb.fOutX,        dcb.fInX,         dcb.fErrorChar,
      dcb.fNull,           dcb.fRtsControl,       dcb.fAbortOnError};
  const unsigned expected[] = {1, 0, 0, 0, DTR_CONTROL_ENABLE, 0, 0, 0, 0, 0, 0, RTS_CONTROL_ENABLE, 0};
  for (std::size_t i = 0; i < std::size(flags); ++i) EXPECT_EQ(flags[i], expected[i]) << "flag " << i;
  EXPECT_EQ(dcb.ErrorChar, 0);
  EXPECT_EQ(dcb.XonLim, 500);
  EXPECT_EQ(dcb.XoffLim, 500);
  EXPECT_EQ(dcb.XonChar, 0x11);
  EXPECT_EQ(dcb.XoffChar, 0x13);

  const COMMTIMEOUTS t = zavo::win32::LineTimeouts();
  EXPECT_EQ(t.ReadIntervalTimeout, 100U);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant + t.WriteTotalTimeoutMultiplier +
                t.WriteTotalTimeoutConstant,
            0U);
}

// Wine gives no way to hold a port against another opening, so the texts
// of the errors it cannot produce are checked here.
TEST(LineErrors, OpenFailureDetailGivesTheSystemsTextTheRemedyAndTheCode) {
  const std::string held = " The port is held by another program: close it, then open the port again.";
  const std::string missing =
      " There is no such port: plug the adapter in, or choose the COM number Device Manager shows for it.";
  const struct {
    DWORD error;
    std::string remedy;
    std::int32_t code;
  } cases[] = {
      {ERROR_ACCESS_DENIED, held, ZAVO_ERROR_BUSY},
      {ERROR_SHARING_VIOLATION, held, ZAVO_ERROR_BUSY},
      {ERROR_FILE_NOT_FOUND, missing, ZAVO_ERROR_NOT_FOUND},
      {ERROR_PATH_NOT_FOUND, missing, ZAVO_ERROR_NOT_FOUND},
      {ERROR_INVALID_FUNCTION, " The device is not a serial port.", ZAVO_ERROR_NOT_SERIAL},
      {ERROR_GEN_FAILURE, "", ZAVO_ERROR_SYSTEM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto error = static_cast<int>(c.error);
    const zavo::PortFailure failure =
        zavo::OpenFailureDetail("COM3", zavo::DevicePathForPort("COM3"), zavo::AvailabilityForError(error), error);
    EXPECT_EQ(failure.detail, "COM3: " + SystemText(c.error) + c.remedy);
    EXPECT_EQ(failure.code, c.code);
  }
}

// A read or write failing with one of the errors a removed USB adapter
// gives on Windows (Wine gives only the last two) releases the port and
// reopens it; other write failures leave it refusing until reopened.
TEST(LineErrors, ErrorsOfARemovedDeviceReopenThePort) {
  for (const DWORD error : std::initializer_list<DWORD>{ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND, ERROR_DEVICE_REMOVED,
                                                        ERROR_DEVICE_NOT_CONNECTED, ERROR_OPERATION_ABORTED,
                                                        ERROR_GEN_FAILURE, ERROR_NOT_READY, ERROR_BROKEN_PIPE}) {
    EXPECT_TRUE(zavo::win32::DeviceWentAway(error)) << error;
  }
  for (const DWORD error :
       std::initializer_list<DWORD>{ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_USER_BUFFER}) {
    EXPECT_FALSE(zavo::win32::DeviceWentAway(error)) << error;
  }
}

}  // namespace
