// 端口设置…: the devices it offers and in what order, what it saves for a
// port and what it refuses, against a system of the test's own.
#include "port_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace pelmo {
namespace {

using testing::ElementsAre;

// The expected order goes by kind, not by alphabet: adapters with a stable by-id name, then
// ttyUSB, ttyACM and ttyS. An adapter's plain ttyUSB path stays in the list although its by-id
// entry already leads to it.
TEST(PortSettings, OffersStableNamesFirstWithTheAdaptersName) {
  const std::vector<std::string> present = {
      "/dev/ttyS10",
      "/dev/ttyS1",
      "/dev/ttyACM0",
      "/dev/ttyUSB1",
      "/dev/ttyUSB0",
      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0",
      "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0",
  };
  // The links resolve crosswise, the first adapter to ttyUSB1 and the second to ttyUSB0, so the
  // path in brackets has to come from this call and not from the position in the list.
  const auto realPath = [](const std::string& path) {
    return path.find("FTDI") != std::string::npos ? std::string("/dev/ttyUSB1") : std::string("/dev/ttyUSB0");
  };
  std::vector<std::string> labels;
  for (const DeviceChoice& choice : DeviceChoices(present, realPath)) labels.push_back(choice.label);
  EXPECT_THAT(labels, ElementsAre("FTDI FT232R USB UART A10K1234 (/dev/ttyUSB1)",
                                  "Prolific Technology Inc. USB-Serial Controller (/dev/ttyUSB0)", "/dev/ttyUSB0",
                                  "/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyS10"));
  // The directory, the usb- prefix and the -if00-port0 suffix go, and underscores become spaces; a
  // path outside by-id comes back unchanged.
  EXPECT_EQ(ShortDeviceName("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"),
            "FTDI FT232R USB UART A10K1234");
  EXPECT_EQ(ShortDeviceName("/dev/ttyUSB0"), "/dev/ttyUSB0");
}

// A system whose map is a table in memory and whose environment names com7.
struct FakeSystem {
  // Keyed by upper-case name, such as COM3, though the messages write com3.
  std::map<std::string, std::string> map;
  std::string saveError;

  // The lookup and save callbacks capture this object, so it must outlive every PortSettings built
  // from the result. Changes to the map or to saveError after construction still take effect.
  PortSystem System(bool networkOnly) {
    PortSystem system;
    system.networkOnly = networkOnly;
    system.devices = [] {
      return std::vector<std::string>{"/dev/ttyS0", "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0"};
    };
    system.realPath = [](const std::string&) { return std::string("/dev/ttyUSB0"); };
    // Precedence is environment, then table, then default. Port 7 reports the environment even
    // after a save for it, and an unmapped port 3 gives /dev/ttyS2, marked missing.
    system.lookup = [this](int32_t port) {
      const std::string name = "COM" + std::to_string(port);
      if (port == 7) return PortMapping{"/dev/pts/7", PortPresence::kPresent, zavo::PortSource::kEnvironment};
      if (map.count(name) != 0) return PortMapping{map[name], PortPresence::kPresent, zavo::PortSource::kUserFile};
      return PortMapping{"/dev/ttyS" + std::to_string(port - 1), PortPresence::kMissing, zavo::PortSource::kDefault};
    };
    system.save = [this](const std::string& name, const std::string& target, std::string& path, std::string& error) {
      path = "/home/ana/.config/zavo/ports.conf";
      // A failure leaves the map untouched, but the path is already filled in.
      if (!saveError.empty()) {
        error = saveError;
        return false;
      }
      // An empty target removes the entry. Nothing else erases one, so Reset has to arrive here
      // with an empty target.
      if (target.empty()) {
        map.erase(name);
      } else {
        map[name] = target;
      }
      return true;
    };
    return system;
  }
};

TEST(PortSettings, SavesTheChosenOrTypedDeviceAndRefusesTheRest) {
  FakeSystem fake;
  PortSettings settings(fake.System(false));
  EXPECT_EQ(settings.CurrentText(3), "现在：/dev/ttyS2（默认）");

  // The rows run in order on one system: the second replaces what the first stored for port 3, and
  // port 4's entry is still there for the checks after the loop.
  const struct {
    int32_t port;
    std::string text;
    std::string box;     // empty: saved
    std::string mapped;  // what the map then holds for the port
  } cases[] = {
      {3, "FTDI FT232R A1 (/dev/ttyUSB0)", "", "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0"},
      {3, "  tcp://10.1.2.3:4001 ", "", "tcp://10.1.2.3:4001"},
      {4, "/dev/ttyACM0", "", "/dev/ttyACM0"},
      {5, "", "请选择设备，或输入 tcp://主机:端口。", ""},
      {5, "ttyUSB0",
       "“ttyUSB0”不能用作com5的设备：\nnot an absolute device path (such as /dev/ttyUSB0) nor tcp://HOST:PORT。", ""},
      {5, "tcp://10.1.2.3", "“tcp://10.1.2.3”不能用作com5的设备：\nnot a valid address: no port number (HOST:PORT)。",
       ""},
      {11, "/dev/ttyUSB0", "只能设置 com1 至 com10。", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(settings.Save(c.port, c.text), c.box);
    const std::string name = "COM" + std::to_string(c.port);
    // The count comes first because indexing a missing name would insert an empty entry, which
    // lookup would then report as a user mapping.
    EXPECT_EQ(fake.map.count(name) != 0 ? fake.map[name] : std::string(), c.mapped);
  }
  // The editor shows the list's entry for a device of the list.
  ASSERT_EQ(settings.Save(3, "FTDI FT232R A1 (/dev/ttyUSB0)"), "");
  // The map holds the by-id path; ShownTarget turns it back into the list's label, while
  // CurrentText shows the stored path itself.
  EXPECT_EQ(settings.ShownTarget(3), "FTDI FT232R A1 (/dev/ttyUSB0)");
  EXPECT_EQ(settings.CurrentText(3), "现在：/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0（用户文件）");
  EXPECT_EQ(settings.Reset(3), "");
  EXPECT_EQ(fake.map.count("COM3"), 0U);

  // Saved, but the environment still wins: the technician is told.
  EXPECT_EQ(settings.Save(7, "/dev/ttyUSB0"), "");
  EXPECT_EQ(settings.EnvironmentNote(7), "已保存，但环境变量 ZAVO_COM7 优先：com7 仍打开 /dev/pts/7。");
  EXPECT_EQ(settings.EnvironmentNote(4), "");

  fake.saveError = "/home/ana/.config/zavo/ports.conf is a symbolic link; the map is not written";
  EXPECT_EQ(settings.Save(4, "/dev/ttyUSB0"),
            "com4 的设置没有保存：\n/home/ana/.config/zavo/ports.conf is a symbolic link; the map is not written。");
}

// On Windows a COM port is its own device: nothing to choose from, only a
// device server's address.
TEST(PortSettings, OnWindowsOnlyDeviceServersAreMapped) {
  FakeSystem fake;
  PortSettings settings(fake.System(true));
  // The fake still reports two devices, so the empty list comes from networkOnly.
  EXPECT_TRUE(settings.Choices().empty());
  EXPECT_EQ(settings.Save(3, "rfc2217://[::1]:4002"), "");
  EXPECT_EQ(fake.map["COM3"], "rfc2217://[::1]:4002");
  EXPECT_EQ(settings.Save(4, "COM7"),
            "“COM7”不能用作com4的设备：\na COM port is its own device here; only tcp://HOST:PORT and "
            "rfc2217://HOST:PORT lines apply。");
  EXPECT_EQ(settings.Save(4, ""), "请输入设备服务器的地址，例如 tcp://10.1.2.3:4001。");
}

}  // namespace
}  // namespace pelmo
