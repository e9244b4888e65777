#include "port_tooltip.h"

#include "port_name.h"

namespace pelmo {
namespace {

const char* PresenceText(PortPresence presence) {
  switch (presence) {
    case PortPresence::kPresent:
      return "存在";
    case PortPresence::kMissing:
      return "不存在";
    case PortPresence::kHeld:
      return "被其他程序占用";
    case PortPresence::kDenied:
      return "无权限";
    case PortPresence::kUnsupported:
      break;
  }
  return "不支持";
}

}  // namespace

std::string SourceText(zavo::PortSource source, int32_t port) {
  switch (source) {
    case zavo::PortSource::kEnvironment:
      return "环境变量 ZAVO_COM" + std::to_string(port);
    case zavo::PortSource::kUserFile:
      return "用户文件";
    case zavo::PortSource::kMachineFile:
      return "系统文件";
    case zavo::PortSource::kDefault:
      break;
  }
  return "默认";
}

std::string PortTooltipText(const PortLookup& lookup, int32_t listedPorts) {
  std::string text;
  const int32_t mapped = listedPorts < kLibraryPorts ? listedPorts : kLibraryPorts;
  for (int32_t port = 1; port <= mapped; ++port) {
    const PortMapping mapping = lookup(port);
    // Appended piece by piece, not through operator+ on temporaries: at -O3
    // GCC 12 reports a false overlap (-Wrestrict) inside that operator.
    if (!text.empty()) text += '\n';
    text += "com";
    text += std::to_string(port);
    text += ": ";
    // A device server is named by its endpoint; whether it answers shows
    // only on opening, since the tooltip connects to nothing.
    zavo::NetworkAddress address;
    std::string why;
    if (zavo::ParseAddress(mapping.device, address, why) == zavo::AddressForm::kNetwork) {
      text += address.host;
      text += " 端口 ";
      text += std::to_string(address.port);
      text += address.protocol == zavo::LineProtocol::kRaw ? " (网络, TCP)" : " (网络, RFC 2217)";
      text += " — ";
      text += SourceText(mapping.source, port);
      continue;
    }
    if (!mapping.device.empty()) {
      text += mapping.device;
      text += ' ';
    }
    text += '(';
    text += PresenceText(mapping.presence);
    text += ")";
    text += " — ";
    text += SourceText(mapping.source, port);
  }
  if (listedPorts > kLibraryPorts) {
    text += "\ncom";
    text += std::to_string(kLibraryPorts + 1);
    text += " 至 com";
    text += std::to_string(listedPorts);
    text += ": 不支持 (只能打开 com1 至 com";
    text += std::to_string(kLibraryPorts);
    text += ')';
  }
  return text;
}

}  // namespace pelmo
