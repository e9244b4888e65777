// 端口设置…: which device each of com1 to com10 opens, chosen from the
// serial devices the system has (or a device server's address typed in)
// and saved in the user's port map, which the library reads at every open.
// The window shows the dialog laid out by kPortSettingsControls; this is
// what its controls say and do, apart from any toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "port_map.h"
#include "port_tooltip.h"

namespace pelmo {

// What the dialog needs of the system; the window supplies it from the
// library's port information.
struct PortSystem {
  PortLookup lookup;                                        // what comN opens now, and who said so
  std::function<std::vector<std::string>()> devices;        // the serial devices present
  std::function<std::string(const std::string&)> realPath;  // where a by-id link leads
  // Sets (empty target: removes) the user's line; false with the reason.
  std::function<bool(const std::string& name, const std::string& target, std::string& path, std::string& error)> save;
  bool networkOnly = false;  // Windows: a COM port is its own device, only device servers are mapped
};

// One entry of the device list: what is saved, and what the list shows.
struct DeviceChoice {
  std::string target;
  std::string label;
};

// The adapter's name in a /dev/serial/by-id/ link's name, as a person
// reads it: "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0" gives
// "FTDI FT232R USB UART A10K1234".
std::string AdapterName(std::string_view byIdName);

// A device as the short status line names it: a /dev/serial/by-id/ link
// by its adapter's name, anything else as it is.
std::string ShortDeviceName(const std::string& device);

// The list the dialog offers: the stable /dev/serial/by-id/ names first,
// each with its adapter's name and the node it leads to, then ttyUSB,
// ttyACM and ttyS nodes, each in name order.
std::vector<DeviceChoice> DeviceChoices(const std::vector<std::string>& devices,
                                        const std::function<std::string(const std::string&)>& realPath);

class PortSettings {
 public:
  explicit PortSettings(PortSystem system);

  // Reads the devices present again (an adapter plugged in meanwhile).
  void Refresh();
  const std::vector<DeviceChoice>& Choices() const { return choices_; }

  // The editor's text for port: the list entry of the device it opens now,
  // or that device itself.
  std::string ShownTarget(int32_t port) const;
  // One line under the editor: "现在：/dev/ttyUSB0（用户文件）".
  std::string CurrentText(int32_t port) const;

  // Saves the editor's text (a list entry's label, or a typed device or
  // address) for port. Returns the text of the box to show: empty when it
  // was saved, else why not in Chinese, with the system's words.
  std::string Save(int32_t port, const std::string& text);
  // Removes the port's line: it opens its default again (unless the
  // environment names it).
  std::string Reset(int32_t port);
  // Said after a save when ZAVO_COMn still comes first; empty otherwise.
  std::string EnvironmentNote(int32_t port) const;

 private:
  std::string TargetOf(const std::string& text) const;

  PortSystem system_;
  std::vector<DeviceChoice> choices_;
};

}  // namespace pelmo
