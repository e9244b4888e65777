#include "guesser.h"

namespace zavo::protocol {

namespace {

bool Known(const Description& d) {
  return d.kind != FrameKind::kUnknown && d.kind != FrameKind::kNotFrame && d.kind != FrameKind::kTruncated &&
         d.checkOk;
}

// The deliveries the link form answers at the sender's address: noise gets
// no answer, and a short delivery only the displays again.
bool Answered(Outcome outcome) {
  return outcome == Outcome::kAnswered || outcome == Outcome::kReported;
}

}  // namespace

Direction Guesser::GuessDirection(const Description& out, const Description& in, std::int64_t atNs) const {
  if (out.kind == FrameKind::kAck && in.kind == FrameKind::kKeypadRecall) {
    const bool answering = havePrevious_ && previousInvitesAnswer_ && atNs - previousNs_ <= kAnswerWindowNs;
    return answering ? Direction::kToDevices : Direction::kFromDevices;
  }
  // Evaluator 1's prompts read also as keys of device 1. Keypads sit at
  // addresses from 100 up and evaluators below, so a frame that reads well
  // both ways goes by its address.
  if (Known(out) && (!Known(in) || out.address < kKeypadAddressOffset)) return Direction::kToDevices;
  return Direction::kFromDevices;
}

// What the link form was answering, judged from the last delivery it would
// have handled.
std::int32_t Guesser::GuessCause(const Description& d, std::int64_t /*atNs*/) {
  const bool answering = haveDelivery_ && Answered(deliveryOutcome_);
  const bool forSender = answering && d.address == deliveryAddress_;
  // The new caller is greeted under caller number = sender's address - 100.
  const bool forNewCaller = answering && Reported(deliveryCode_) &&
                            static_cast<std::uint8_t>(d.address + kKeypadAddressOffset) == deliveryAddress_;
  switch (d.kind) {
    case FrameKind::kDisplay:
      return haveDelivery_ && deliveryOutcome_ == Outcome::kResendDisplays ? ZAVO_CAUSE_RESEND : ZAVO_CAUSE_COMMAND;
    case FrameKind::kSound:
    case FrameKind::kEvaluatePrompt:
    case FrameKind::kWelcomePrompt:
    case FrameKind::kLinePrompt:
      return ZAVO_CAUSE_COMMAND;
    case FrameKind::kAck:
      if (forSender) return ZAVO_CAUSE_ACK;
      return forNewCaller ? ZAVO_CAUSE_NEW_CALLER : ZAVO_CAUSE_NONE;
    case FrameKind::kCallConfirm:
      if (forSender && deliveryCode_ == kCodeRecall) return ZAVO_CAUSE_CALL_CONFIRM;
      return forNewCaller ? ZAVO_CAUSE_NEW_CALLER : ZAVO_CAUSE_NONE;
    case FrameKind::kClearNumber:
      if (!forSender) return ZAVO_CAUSE_COMMAND;
      // Three writes each: a frame of kind 0 gets its answer first, and a
      // refusal after it.
      ++clearsSinceDelivery_;
      if (!Reported(deliveryCode_)) return ZAVO_CAUSE_CLEAR_ANSWER;
      if (deliveryCode_ == kCodeUnknown && clearsSinceDelivery_ <= 3) return ZAVO_CAUSE_CLEAR_ANSWER;
      return ZAVO_CAUSE_REFUSED;
    default:
      return ZAVO_CAUSE_NONE;
  }
}

Description Guesser::Hear(std::string_view bytes, std::int64_t atNs) {
  const Description out = Describe(bytes, Direction::kToDevices);
  const Description in = Describe(bytes, Direction::kFromDevices);
  return Take(bytes, out, in, GuessDirection(out, in, atNs), atNs);
}

Description Guesser::Hear(std::string_view bytes, Direction direction, std::int64_t atNs) {
  const Description out = Describe(bytes, Direction::kToDevices);
  const Description in = Describe(bytes, Direction::kFromDevices);
  return Take(bytes, out, in, direction, atNs);
}

Description Guesser::Take(std::string_view bytes, const Description& out, const Description& in, Direction direction,
                          std::int64_t atNs) {
  Description d = in;
  if (direction == Direction::kToDevices) {
    const std::int32_t cause = GuessCause(out, atNs);
    d = Describe(bytes, Direction::kToDevices, cause);
    d.causeInferred = cause != ZAVO_CAUSE_NONE;
  } else {
    // A tap hears the bytes, not what the library did with them.
    d.outcomeInferred = d.outcome != Outcome::kNone && d.outcome != Outcome::kEcho;
    haveDelivery_ = true;
    deliveryOutcome_ = in.outcome;
    deliveryAddress_ = in.address;
    deliveryCode_ = in.code;
    clearsSinceDelivery_ = 0;
  }
  // The library's displays and prompts are not answers to anything; its
  // call confirm is, and the acknowledgements after it belong to it.
  const bool answerShape = out.kind == FrameKind::kAck && in.kind == FrameKind::kKeypadRecall;
  havePrevious_ = true;
  previousNs_ = atNs;
  previousInvitesAnswer_ = answerShape || (direction == Direction::kFromDevices && Answered(in.outcome)) ||
                           out.kind == FrameKind::kCallConfirm;
  return d;
}

}  // namespace zavo::protocol
