#include "console_texts.h"

#include "zavo.h"

namespace pelmo {
namespace {

// The text between head and the first end after it in the library's
// detail; empty when head is not there.
std::string Between(const std::string& text, const std::string& head, const std::string& end) {
  const std::size_t start = text.find(head);
  if (start == std::string::npos) return {};
  const std::size_t from = start + head.size();
  const std::size_t stop = text.find(end, from);
  return stop == std::string::npos ? std::string() : text.substr(from, stop - from);
}

// Why the port did not open, and what the user can do about it.
struct Advice {
  std::string reason;
  std::string remedy;
};

// The owner, group and mode of the device, when the library's detail names
// them: "<path> belongs to <owner>, group <group>, mode <mode>. <remedy>"
Advice PermissionAdvice(const std::string& where, const std::string& device, const std::string& detail) {
  Advice advice{"当前用户无权读写 " + where + "。", {}};
  const std::string owner = Between(detail, " belongs to ", ", group ");
  const std::string group = Between(detail, ", group ", ", mode ");
  const std::string mode = Between(detail, ", mode ", ".");
  if (owner.empty() || group.empty() || mode.empty()) {
    advice.remedy =
        "若该设备所属的用户组可读写它（如 dialout），请把用户加入该组并重新登录；否则请添加 udev "
        "规则，或换用有权限的用户运行。";
    return advice;
  }
  const std::string path = Between(detail, ". ", " belongs to ");
  advice.reason +=
      "\n" + (path.empty() ? device : path) + " 属于用户 " + owner + "、用户组 " + group + "，权限 " + mode + "。";
  advice.remedy = !Between(detail, "Add the user to the ", " group").empty()
                      ? "请把用户加入 " + group + " 组并重新登录。"
                      : "请添加 udev 规则，把该设备交给用户所在的组，或换用有权限的用户运行。";
  return advice;
}

// The holder, when the library's detail names it:
// "held by another program (pid 14859, zavo)"
Advice BusyAdvice(const std::string& where, const std::string& detail) {
  const std::string holder = Between(detail, "held by another program (", ")");
  if (holder.rfind("pid ", 0) == 0)
    return {where + " 正被其他程序占用（" + holder + "）。", "请关闭该程序，再点“打开串口”。"};
  return {where + " 正被其他程序占用。", "请关闭占用它的程序，再点“打开串口”。"};
}

}  // namespace

std::string OpenFailureAdvice(int32_t code, int32_t port, const std::string& device, const std::string& detail) {
  const std::string name = ShownPortName(port);
  const std::string where = device.empty() ? name : name + " (" + device + ")";
  // Devices named by a path are the POSIX mapping (端口设置…, the port map,
  // ZAVO_COMn); the others are Windows COM ports, which Device Manager lists.
  const bool mappedByPath = !device.empty() && device.front() == '/';
  const std::string mapIt = "在“端口设置…”中为 " + name + " 选择适配器的设备（如 /dev/ttyUSB0）";
  Advice advice;
  switch (code) {
    case ZAVO_ERROR_RANGE:
      advice = {name + " 超出范围，只能打开 com1 至 com10。", "请选择 com1 至 com10 中的串口。"};
      break;
    case ZAVO_ERROR_NOT_FOUND:
      advice = {where + " 不存在。",
                mappedByPath ? "请插好适配器，并" + mapIt + "。" : "请插好适配器，或选择设备管理器中显示的 COM 号。"};
      break;
    case ZAVO_ERROR_PERMISSION:
      advice = PermissionAdvice(where, device, detail);
      break;
    case ZAVO_ERROR_BUSY:
      advice = BusyAdvice(where, detail);
      break;
    case ZAVO_ERROR_NOT_SERIAL:
      advice = {where + " 不是串口设备。", mappedByPath ? "请" + mapIt + "。" : "请选择串口对应的 COM 号。"};
      break;
    case ZAVO_ERROR_NETWORK:
      advice = {name + " 的网络线路连接失败。", "请检查网络和对端设备。"};
      break;
    default:
      advice = {"系统拒绝打开 " + where + "。", "请查看报文监视（F2）中的英文说明。"};
      break;
  }
  return "原因：" + advice.reason + "\n处理：" + advice.remedy;
}

std::vector<TextRun> PathRuns(std::string_view text) {
  std::vector<TextRun> runs;
  const auto ends = [](char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == ')' || c == '(' || static_cast<unsigned char>(c) >= 0x80;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const bool wordStart = i == 0 || ends(text[i - 1]);
    const std::size_t scheme = text.find("://", i);
    std::size_t wordEnd = i;
    while (wordEnd < text.size() && !ends(text[wordEnd])) ++wordEnd;
    const bool isPath =
        wordStart && wordEnd > i + 1 &&
        (text[i] == '/' || text.substr(i, 2) == "\\\\" || (scheme != std::string_view::npos && scheme < wordEnd));
    if (!isPath) {
      i = wordEnd > i ? wordEnd : i + 1;
      continue;
    }
    std::size_t end = wordEnd;
    while (end > i + 1 && (text[end - 1] == '.' || text[end - 1] == ',' || text[end - 1] == ':')) --end;
    runs.push_back({i, end - i});
    i = wordEnd;
  }
  return runs;
}

std::string PromptStatusText(std::string_view caption, int32_t evaluator, bool notSent, int32_t state,
                             bool waitsForRating) {
  std::string text = "“" + std::string(caption) + "”";
  const std::string to = "评价器" + std::to_string(evaluator);
  if (!notSent) return text + "已发送至" + to;
  // Short enough for the status line beside 关闭串口.
  text += "未发送：";
  switch (state) {
    case ZAVO_STATE_OPEN:
      return text + (waitsForRating ? "评价中（请评价后 6 秒内）或串口拒绝" : "串口拒绝写入");
    case ZAVO_STATE_LOST:
      return text + "串口已断开";
    default:
      return text + "串口未打开";
  }
}

std::string ShownPortName(int32_t port) {
  return "com" + std::to_string(port);
}

std::array<std::string, kPortCount> PortList() {
  std::array<std::string, kPortCount> ports;
  for (int i = 0; i < kPortCount; ++i) ports[static_cast<std::size_t>(i)] = ShownPortName(i + 1);
  return ports;
}

std::string ProgramTitle(std::string_view executablePath) {
  const std::size_t slash = executablePath.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
  name = name.substr(0, name.find('.'));
  std::string title(name);
  for (std::size_t i = 1; i < title.size(); ++i) {
    if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
  }
  return title;
}

}  // namespace pelmo
