#include "console_form.h"

#include <exception>
#include <utility>

#include "console_texts.h"
#include "frame_text_decoder.h"
#include "int_conversion.h"
#include "monitor_texts.h"
#include "port_settings.h"
#include "shown_text.h"

namespace pelmo {

ConsoleForm::ConsoleForm(ConsoleLibrary& library, ConsoleView& view, std::string title, double (*now)(),
                         HostAttachment::Tap tap)
    : library_(library), view_(view), title_(std::move(title)), host_(std::move(tap)), now_(now) {}

ConsoleForm::~ConsoleForm() {
  // The library outlives the window; it must not call into a form that is
  // gone.
  if (tracing_) library_.SetTrace(nullptr, nullptr);
}

void ConsoleForm::FormCreate() {
  view_.ClearLog();
  // The trace runs from the start, so the monitor, whenever it is opened,
  // shows what the line did before.
  library_.SetTrace(&ConsoleForm::TraceProc, this);
  tracing_ = true;
}

void ZAVO_CALLBACK ConsoleForm::TraceProc(const ZavoTraceRecord* record, void* context) {
  // Runs inside the library's sending and receiving: only the model is
  // touched, and nothing may leave here.
  try {
    if (record != nullptr) static_cast<ConsoleForm*>(context)->monitor_.AddTrace(*record);
  } catch (...) {
  }
}

void ConsoleForm::LinkEvent(const std::string& text) {
  monitor_.AddLinkEvent(text, now_());
  view_.SetStatusText(link_.Text());
}

void ConsoleForm::PollLinkState() {
  if (const std::optional<std::string> event = link_.Poll(library_.GetComState())) LinkEvent(*event);
}

void ConsoleForm::Button1Click() {
  const std::optional<int> index = view_.SelectedPortIndex();
  if (!index) {
    view_.ShowMessageBox(title_, std::string(kNoPortText));
    return;
  }
  // The number goes to the library unchecked: the list offers more ports than
  // the library opens, and the library says so.
  const int32_t port = *index + 1;
  // The host holds the port the monitor watches; an attempt to open it
  // would only fail, or on a system that lets two programs share a device,
  // change the host's line settings under it.
  if (host_.Port() == port) {
    view_.ShowMessageBox(title_, FillIn(kPortHeldByHost, ShownPortName(port)));
    return;
  }
  if (library_.openCom(port, window_) != 0) {
    const PortMapping mapping = lookup_ && port <= kLibraryPorts ? lookup_(port) : PortMapping{};
    monitor_.SetSource(LibraryPortName(port), mapping.device, {});
    LinkEvent(link_.Opened(port));
    // What the opening found amiss (a tap that ZAVO_TAP=1 asked for and
    // that was not published, a device server that did not set the line),
    // in the library's English, as hosts and logs have it.
    if (const std::string note = library_.GetComErrorDetail(); !note.empty()) {
      monitor_.AddLinkEvent(zavo::ShownText(note), now_());
      view_.AppendLogLine(zavo::ShownText(note));
    }
    // Which device the port turned out to be, and who chose it: the first
    // thing to doubt when the keypads stay silent.
    if (!mapping.device.empty()) {
      view_.SetStatusText(link_.Text() + "：" + ShortDeviceName(mapping.device) + "（" +
                          SourceText(mapping.source, port) + "）");
    }
    return;
  }
  std::string reason = library_.GetComError();
  if (reason.empty()) reason = kOpenFailedFallback;
  const std::string detail = library_.GetComErrorDetail();
  const int32_t code = library_.GetComErrorCode();
  // The monitor keeps the library's English detail, as hosts and logs have
  // it; the box says the same to the technician in the window's language.
  const std::vector<std::string> events =
      link_.OpenFailed(port, detail.empty() ? reason : reason + " (" + detail + ")");
  for (const std::string& event : events) monitor_.AddLinkEvent(event, now_());
  view_.SetStatusText(link_.Text());
  const std::string device = lookup_ && port >= 1 && port <= kLibraryPorts ? lookup_(port).device : std::string();
  // The library's fixed words first, as always; then why and what to do.
  std::string advice = OpenFailureAdvice(code, port, device, detail);
  if (code == ZAVO_ERROR_BUSY && host_.Publishes(port)) advice += "\n" + std::string(kHostPublishesHint);
  view_.ShowErrorBox(title_, reason + ".\n" + advice);
}

void ConsoleForm::Button2Click() {
  library_.CloseCom();
  LinkEvent(link_.Closed());
}

void ConsoleForm::Button3Click() {
  const std::optional<int32_t> callerNo = ReadEdit(Edit::kEdit1);
  if (!callerNo) return;
  const std::optional<int32_t> twoDigit = ReadEdit(Edit::kEdit2);
  if (!twoDigit) return;
  const std::optional<int32_t> fourDigit = ReadEdit(Edit::kEdit3);
  if (!fourDigit) return;
  // Without a port of its own the console sends nowhere; while the monitor
  // watches a host's line the technician may think it goes there.
  if (host_.Port() && library_.GetComState() != ZAVO_STATE_OPEN && library_.GetComState() != ZAVO_STATE_LOST) {
    view_.ShowMessageBox(title_, FillIn(kSendWhileAttached, ShownPortName(*host_.Port())));
    return;
  }
  library_.SendToWindows(*callerNo, *twoDigit, *fourDigit, kDisplayPromptCode);
}

void ConsoleForm::Button4Click() {
  const FrameDecoding decoded = DecodeFrameText(kSampleFrameText);
  if (!decoded.ok()) {
    ShowError(decoded.error);
    return;
  }
  view_.SetEditText(Edit::kEdit1, IntToStr(decoded.frame.first));
  view_.SetEditText(Edit::kEdit2, IntToStr(decoded.frame.letter));
  view_.SetEditText(Edit::kEdit3, IntToStr(decoded.frame.digits));
}

void ConsoleForm::Button5Click() {
  SendToEvaluator(&ConsoleLibrary::Eva_SendDataPingjia, "请评价", false);
}
void ConsoleForm::Button6Click() {
  SendToEvaluator(&ConsoleLibrary::Eva_SendDataHYGL, "欢迎光临", true);
}
void ConsoleForm::Button7Click() {
  SendToEvaluator(&ConsoleLibrary::Eva_SendDataYMX, "1米线", true);
}

void ConsoleForm::Button8Click() {
  const std::optional<int> index = view_.SelectedPortIndex();
  view_.ShowPortSettings(index && *index + 1 <= kLibraryPorts ? *index + 1 : 1);
}

int32_t ConsoleForm::WMCallerEvent(int64_t wParam, int64_t lParam) {
  if (lParam != 1 || wParam != 1) return 0;
  int32_t callerNo = 0;
  int32_t kind = 0;
  int32_t value3 = 0;
  int32_t value4 = 0;
  // Without a link form the library leaves the four at 0; the line then says
  // so ("地址:0不详").
  library_.ReturnParan(&callerNo, &kind, &value3, &value4);
  view_.AppendLogLine(CallerEventLine(callerNo, kind, value3));
  return 0;
}

void ConsoleForm::FormMenuChosen(FormMenuCommand command) {
  switch (command) {
    case FormMenuCommand::kEvaluator:
      evaluatorShown_ = !evaluatorShown_;
      view_.ShowEvaluatorGroup(evaluatorShown_);
      break;
    case FormMenuCommand::kMonitor:
      view_.ShowMonitor();
      break;
    case FormMenuCommand::kPortSettings:
      Button8Click();
      break;
  }
}

void ConsoleForm::Run(const std::function<void()>& handler) noexcept {
  try {
    try {
      handler();
    } catch (const std::exception& e) {
      ShowError(e.what());
    } catch (...) {
      ShowError("Unexpected error");
    }
  } catch (...) {
    // The box itself failed (no memory left): nothing more can be shown.
  }
}

std::optional<int32_t> ConsoleForm::ReadEdit(Edit edit) {
  const IntConversion converted = StrToInt(view_.EditText(edit));
  if (!converted.ok()) {
    ShowError(converted.error);
    return std::nullopt;
  }
  return converted.value;
}

void ConsoleForm::ShowError(const std::string& message) {
  // The top-level box ends the message with a full stop, once.
  view_.ShowErrorBox(title_, !message.empty() && message.back() == '.' ? message : message + ".");
}

void ConsoleForm::SendToEvaluator(int32_t (ConsoleLibrary::*prompt)(int32_t), std::string_view caption,
                                  bool waitsForRating) {
  const std::optional<int32_t> evaluatorNo = ReadEdit(Edit::kEdit4);
  if (!evaluatorNo) return;
  // 0 means queued for the line. A refusal says no more than that: the
  // link's state and the prompt tell which of its reasons can apply.
  const int32_t notSent = (library_.*prompt)(*evaluatorNo);
  view_.SetStatusText(PromptStatusText(caption, *evaluatorNo, notSent != 0, library_.GetComState(), waitsForRating));
}

}  // namespace pelmo
