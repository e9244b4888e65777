// The monitor's own words: the direction marks of its rows, attaching to a
// host's line and the statistics view. A frame's meaning, the time stamps and
// the bytes come from the shared words.
#pragma once

#include <string>
#include <string_view>

namespace pelmo {

inline constexpr std::string_view kDirectionWrite = "发";
inline constexpr std::string_view kDirectionRefused = "发(未发出)";
// A frame queued for the line that a lost line dropped before it went out.
inline constexpr std::string_view kDirectionDropped = "发(已丢弃)";
inline constexpr std::string_view kDirectionDelivery = "收";
// The line handed back the library's own bytes.
inline constexpr std::string_view kDirectionEcho = "收(回声)";
inline constexpr std::string_view kDirectionEvent = "事件";

// The line column and the line filter, with the console's own port and an
// attached host's both shown: "本机 com1", "主机 com2".
inline constexpr std::string_view kOwnLinePrefix = "本机";
inline constexpr std::string_view kHostLinePrefix = "主机";
inline constexpr std::string_view kLineColumnCaption = "线路";
inline constexpr int kLineColumnWidth = 80;
inline constexpr std::string_view kAllLines = "全部线路";

// Attaching to a running host's line. {port} and {device} are filled in
// (FillIn).
inline constexpr std::string_view kAttachedEvent = "已附加到主机的{port}（{device}），只读";
inline constexpr std::string_view kAttachEndedEvent = "主机已关闭{port}或停止了本窗口的监视";
inline constexpr std::string_view kDetachedEvent = "已从主机的{port}分离";
inline constexpr std::string_view kAttachedTitle = "报文监视 - 主机的{port}（{device}），只读";
// Attached while the console's own port shows rows too: {port} names the
// console's lines ("本机 com1"), {device} the host's ("com3（/dev/ttyUSB0）").
inline constexpr std::string_view kAttachedWithOwnTitle = "报文监视 - {port} 与 主机的{device}，只读";
inline constexpr std::string_view kAttachingTitle = "报文监视 - 正在附加到主机的{port}";
inline constexpr std::string_view kAttachFailed = "无法附加到主机的{port}。";
inline constexpr std::string_view kAttachRemedy =
    "处理：以 ZAVO_TAP=1 启动主机并打开该串口；只有主机自己的用户（Linux 上还有 root）可以附加。";
inline constexpr std::string_view kAttachRefusedReason = "主机拒绝了本用户：只有主机自己的用户可以附加";
inline constexpr std::string_view kAttachNotTapReason = "该端点不是主机的监视端点";
inline constexpr std::string_view kAttachFullReason = "主机的监视端点已有它所接受的全部监视者，须先有一个分离";
inline constexpr std::string_view kNoHostPublishes =
    "没有主机开放其串口的监视。\n处理：以 ZAVO_TAP=1 启动主机并打开串口，再以主机的用户运行 Pelmo。";
inline constexpr std::string_view kAttachPrompt = "主机开放监视的串口：";
inline constexpr std::string_view kAttachTitle = "附加到主机";
inline constexpr std::string_view kDetachCaption = "分离";
// The console's buttons while the monitor watches a host's port.
inline constexpr std::string_view kPortHeldByHost =
    "{port}由主机占用，报文监视已附加到它的线路（只读）。\n要由 Pelmo 打开{port}，请先关闭主机，再在报文监视中分离。";
inline constexpr std::string_view kSendWhileAttached =
    "报文监视附加在主机的{port}上，只读：发送不会到达该串口。\n要向设备发送，请由主机发送，或关闭主机后由 Pelmo "
    "打开串口。";

// Added to the box of a port that did not open because a host holds it and
// publishes its tap.
inline constexpr std::string_view kHostPublishesHint =
    "占用它的主机开放了监视：可在报文监视（F2）中点“附加到主机…”查看其线路。";

// A capture file opened in the monitor (打开抓包…), read only: {port} is
// the file's name and {device} the line it was captured on.
inline constexpr std::string_view kCaptureTitle = "报文监视 - 抓包 {port}（{device}），只读";
inline constexpr std::string_view kCaptureFailed = "无法打开抓包 {port}。";
inline constexpr std::string_view kCaptureRemedy =
    "处理：打开由 zavo monitor --pcap、zavo sniff --pcap 或报文监视的“保存…”写成的 .pcapng 文件。";
inline constexpr std::string_view kCaptureTooLarge = "文件大于任何线路抓包（256 MB）";

// pattern with each {port} and {device} replaced.
std::string FillIn(std::string_view pattern, std::string_view port, std::string_view device = {});

// The statistics view: the rows below the devices.
inline constexpr std::string_view kNoiseRow = "短帧 (噪声)";
inline constexpr std::string_view kNotFrameRow = "非报文字节";
// The line hands back the library's own frames (a two-wire adapter that
// hears itself); the library drops them.
inline constexpr std::string_view kEchoRow = "线路回声 (已丢弃)";

}  // namespace pelmo
