/*
 * Turns the paths of the serial devices present into a sorted, labelled list, and turns the text
 * picked or typed in an editor back into the target to save for a port. The list is built at
 * construction and again by Refresh(); showing and saving both match against it, so a label read
 * from one list resolves only while an entry still carries it. The system is reached through the
 * callbacks of PortSystem alone. Save() and Reset() answer with the message to show, empty on
 * success.
 */
#include "port_settings.h"

#include <algorithm>
#include <utility>

#include "console_texts.h"
#include "port_name.h"

namespace pelmo {
namespace {

constexpr std::string_view kById = "/dev/serial/by-id/";

bool StartsWith(std::string_view text, std::string_view head) {
  // substr clamps to the text's length, so a text shorter than head compares unequal rather than
  // reading past its end.
  return text.substr(0, head.size()) == head;
}

// The order of the list: stable names, then USB adapters, then modems and
// boards, then the machine's own UARTs.
int Rank(const std::string& path) {
  if (StartsWith(path, kById)) return 0;
  if (StartsWith(path, "/dev/ttyUSB")) return 1;
  if (StartsWith(path, "/dev/ttyACM")) return 2;
  if (StartsWith(path, "/dev/ttyS")) return 3;
  // Other paths, such as /dev/ttyAMA0, come last.
  return 4;
}

// Numbers compare as numbers, so ttyS10 follows ttyS9.
bool NameOrder(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = a[i] >= '0' && a[i] <= '9';
    const bool db = b[j] >= '0' && b[j] <= '9';
    if (da && db) {
      std::size_t ei = i;
      std::size_t ej = j;
      while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9') ++ei;
      while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9') ++ej;
      const std::string na = a.substr(i, ei - i);
      const std::string nb = b.substr(j, ej - j);
      // The digits are not converted, so a long serial number can't overflow: the longer run is
      // the larger number, "9" before "10". Leading zeros count as length, which puts "01" after
      // "2".
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // One name has run out, and the one with less left comes first. Equal names give false both
  // ways, as std::sort requires.
  return a.size() - i < b.size() - j;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string PortName(int32_t port) {
  return "COM" + std::to_string(port);
}

}  // namespace

std::string AdapterName(std::string_view name) {
  // usb-<vendor>_<product>_<serial>-if<NN>[-port<N>]
  for (const std::string_view bus : {"usb-", "pci-", "platform-"}) {
    if (StartsWith(name, bus)) {
      name.remove_prefix(bus.size());
      break;
    }
  }
  // The last "-if" is taken, so an earlier one inside a product name stays. A name that begins
  // with "-if" is left whole instead of becoming empty.
  const std::size_t interface = name.rfind("-if");
  if (interface != std::string_view::npos && interface > 0) name = name.substr(0, interface);
  std::string text(name);
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

std::string ShortDeviceName(const std::string& device) {
  return StartsWith(device, kById) ? AdapterName(std::string_view(device).substr(kById.size())) : device;
}

std::vector<DeviceChoice> DeviceChoices(const std::vector<std::string>& devices,
                                        const std::function<std::string(const std::string&)>& realPath) {
  std::vector<std::string> sorted = devices;
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return Rank(a) != Rank(b) ? Rank(a) < Rank(b) : NameOrder(a, b);
  });
  // Sorting has put equal paths side by side, which unique needs. Only the path text is compared,
  // so a by-id link and the node it leads to both stay in the list.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<DeviceChoice> choices;
  for (const std::string& path : sorted) {
    // The target stays the path itself; for a by-id link only the label changes below, so the link
    // is saved and not the node it leads to today.
    DeviceChoice choice{path, path};
    if (StartsWith(path, kById)) {
      const std::string node = realPath ? realPath(path) : std::string();
      choice.label = AdapterName(std::string_view(path).substr(kById.size()));
      choice.label += " (";
      // A link that can't be resolved, or resolves to itself, shows its own path in the brackets.
      choice.label += node.empty() || node == path ? path : node;
      choice.label += ")";
    }
    choices.push_back(std::move(choice));
  }
  return choices;
}

PortSettings::PortSettings(PortSystem system) : system_(std::move(system)) {
  Refresh();
}

void PortSettings::Refresh() {
  // On Windows the map names device servers only: no device is offered.
  choices_ = system_.networkOnly || !system_.devices ? std::vector<DeviceChoice>{}
                                                     : DeviceChoices(system_.devices(), system_.realPath);
}

std::string PortSettings::ShownTarget(int32_t port) const {
  const PortMapping mapping = system_.lookup ? system_.lookup(port) : PortMapping{};
  for (const DeviceChoice& choice : choices_) {
    // The first entry with this target gives its label, which TargetOf() turns back into the same
    // target on saving. A device server's address matches no entry and is shown as it is.
    if (choice.target == mapping.device) return choice.label;
  }
  return mapping.device;
}

std::string PortSettings::CurrentText(int32_t port) const {
  const PortMapping mapping = system_.lookup ? system_.lookup(port) : PortMapping{};
  return "现在：" + (mapping.device.empty() ? std::string("无设备") : mapping.device) + "（" +
         SourceText(mapping.source, port) + "）";
}

std::string PortSettings::TargetOf(const std::string& text) const {
  const std::string trimmed = Trimmed(text);
  for (const DeviceChoice& choice : choices_) {
    if (choice.label == trimmed) return choice.target;
  }
  // Text that is no label is taken as a typed device or address; Save() checks it.
  return trimmed;
}

std::string PortSettings::Save(int32_t port, const std::string& text) {
  if (port < 1 || port > kLibraryPorts) return "只能设置 com1 至 com10。";
  const std::string target = TargetOf(text);
  // An empty target must stop here: to the save callback it means removing the port's line, which
  // is what Reset() asks for.
  if (target.empty()) {
    return system_.networkOnly ? "请输入设备服务器的地址，例如 tcp://10.1.2.3:4001。"
                               : "请选择设备，或输入 tcp://主机:端口。";
  }
  std::string why;
  const zavo::MapTargets targets =
      system_.networkOnly ? zavo::MapTargets::kNetworkOnly : zavo::MapTargets::kDevicesAndNetwork;
  if (!zavo::ValidMapTarget(target, targets, why)) {
    return "“" + target + "”不能用作" + ShownPortName(port) + "的设备：\n" + why + "。";
  }
  std::string path;
  std::string error;
  if (!system_.save || !system_.save(PortName(port), target, path, error)) {
    return ShownPortName(port) + " 的设置没有保存：\n" + error + "。";
  }
  return {};
}

std::string PortSettings::Reset(int32_t port) {
  if (port < 1 || port > kLibraryPorts) return "只能设置 com1 至 com10。";
  std::string path;
  std::string error;
  if (!system_.save || !system_.save(PortName(port), {}, path, error)) {
    return ShownPortName(port) + " 的设置没有保存：\n" + error + "。";
  }
  return {};
}

// Looks the port up afresh, so it belongs after a Save() that returned empty; its text already
// says the setting was saved.
std::string PortSettings::EnvironmentNote(int32_t port) const {
  const PortMapping mapping = system_.lookup ? system_.lookup(port) : PortMapping{};
  if (mapping.source != zavo::PortSource::kEnvironment) return {};
  return "已保存，但环境变量 ZAVO_COM" + std::to_string(port) + " 优先：" + ShownPortName(port) + " 仍打开 " +
         mapping.device + "。";
}

}  // namespace pelmo
