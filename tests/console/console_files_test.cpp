/*
 * Checks how log text is written to disk, how a CSV name is recognised and how the port tooltip is
 * worded. The file test works on real files in one folder under the system's temporary directory,
 * writing through WriteFile, reading the bytes back and deleting the folder last. The tooltip test
 * needs no devices, because a lambda answers for each port.
 */
#include "console_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "port_tooltip.h"

namespace pelmo {
namespace {

// Binary mode keeps the byte order mark and each \r\n as written. A file that cannot be opened
// reads as an empty string.
std::string ReadBack(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(ConsoleFiles, SavesTheLogUnderAChinesePathAndReplacesTheFile) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / u8"pelmo-日志-test";
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / u8"日志.txt";
  // char8_t text does not convert to std::string by itself, so the UTF-8 bytes are copied over
  // unchanged.
  const std::u8string u8 = file.u8string();
  const std::string path(u8.begin(), u8.end());

  EXPECT_EQ(WriteFile(path, "an older, longer content"), "");
  // The second write must replace the first, not append to it: the bytes read back begin with the
  // mark.
  EXPECT_EQ(WriteFile(path, LogFileText({"地址:1重呼0号", "地址:2呼叫0号"})), "");
  EXPECT_EQ(ReadBack(file), "\xEF\xBB\xBF地址:1重呼0号\r\n地址:2呼叫0号\r\n");

  // A folder in the file's place: the reason names the path.
  const std::u8string dirU8 = dir.u8string();
  const std::string error = WriteFile(std::string(dirU8.begin(), dirU8.end()), "x");
  EXPECT_NE(error.find("无法写入文件"), std::string::npos) << error;
  // A link left in the file's place, as in a shared folder: refused, its
  // target as it was.
  const std::filesystem::path target = dir / "target";
  std::ofstream(target) << "precious";
  std::error_code noLinks;  // Wine makes none
  // With an error_code the call reports failure instead of throwing, so a system without links
  // skips only these checks.
  std::filesystem::create_symlink(target, dir / "link", noLinks);
  if (!noLinks) {
    const std::u8string linkU8 = (dir / "link").u8string();
    EXPECT_EQ(
        WriteFile(std::string(linkU8.begin(), linkU8.end()), "x"),
        "无法写入文件 " + std::string(linkU8.begin(), linkU8.end()) + ": it is a symbolic link; name the file itself");
    EXPECT_EQ(ReadBack(target), "precious");
  }
  std::filesystem::remove_all(dir);
}

TEST(ConsoleFiles, CsvIsChosenByTheExtension) {
  EXPECT_TRUE(IsCsvPath("line.csv"));
  EXPECT_TRUE(IsCsvPath("C:\\报文\\LINE.CSV"));
  EXPECT_FALSE(IsCsvPath("line.txt"));
  EXPECT_FALSE(IsCsvPath("csv"));
  EXPECT_FALSE(IsCsvPath("line.csv.txt"));
}

TEST(PortTooltip, NamesEachPortsDeviceAndTheUnsupportedRest) {
  const PortLookup lookup = [](int32_t port) -> PortMapping {
    switch (port) {
      case 1:
        return {"/dev/ttyS0", PortPresence::kPresent};
      case 2:
        return {"/dev/ttyUSB0", PortPresence::kHeld, zavo::PortSource::kUserFile};
      case 3:
        return {"/dev/ttyUSB1", PortPresence::kDenied, zavo::PortSource::kEnvironment};
      case 5:
        return {"tcp://192.0.2.7:4001", PortPresence::kMissing, zavo::PortSource::kMachineFile};
      case 6:
        return {"rfc2217://[::1]:4002", PortPresence::kMissing};
      default:
        return {"/dev/ttyS" + std::to_string(port - 1), PortPresence::kMissing};
    }
  };
  // Of the 18 ports asked for, com1 to com10 get a line each and the rest share one closing range.
  const std::string text = PortTooltipText(lookup, 18);
  EXPECT_EQ(text.substr(0, text.find("com5")),
            "com1: /dev/ttyS0 (存在) — 默认\ncom2: /dev/ttyUSB0 (被其他程序占用) — 用户文件\n"
            "com3: /dev/ttyUSB1 (无权限) — 环境变量 ZAVO_COM3\ncom4: /dev/ttyS3 (不存在) — 默认\n");
  EXPECT_NE(
      text.find("com5: 192.0.2.7 端口 4001 (网络, TCP) — 系统文件\ncom6: ::1 端口 4002 (网络, RFC 2217) — 默认\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("com10: /dev/ttyS9 (不存在) — 默认\ncom11 至 com18: 不支持 (只能打开 com1 至 com10)"),
            std::string::npos);
  EXPECT_EQ(text.back(), ')');
}

}  // namespace
}  // namespace pelmo
