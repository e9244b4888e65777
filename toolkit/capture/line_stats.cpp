#include "line_stats.h"

#include <zavo.h>

namespace zavo {
namespace {

void Seen(double& first, double& last, double at) {
  if (first == 0 || at < first) first = at;
  if (at > last) last = at;
}

}  // namespace

void LineStats::Add(const protocol::Description& d, std::size_t length, double localTime) {
  using protocol::FrameKind;
  const bool incoming = d.direction == protocol::Direction::kFromDevices;
  // The library's own bytes come back: no device sent them.
  if (incoming && d.outcome == protocol::Outcome::kEcho) {
    ++echo_.echoes;
    Seen(echo_.firstSeen, echo_.lastSeen, localTime);
    return;
  }
  if (d.kind == FrameKind::kNotFrame || d.kind == FrameKind::kTruncated) {
    // An empty write is the library resending for a caller with no display:
    // nothing went on the line.
    if (length == 0) return;
    if (incoming && length < kShortBurstBytes) {
      ++noise_.shortDeliveries;
    } else {
      ++noise_.notFrames;
    }
    Seen(noise_.firstSeen, noise_.lastSeen, localTime);
    return;
  }
  DeviceStats& s = devices_[d.address];
  ++(incoming ? s.framesIn : s.framesOut);
  if (d.kind == FrameKind::kKeypadRecall) ++s.recalls;
  if (d.kind == FrameKind::kKeypadCall) ++s.calls;
  if (incoming) s.refusalCounted = false;
  if (!incoming && d.cause == ZAVO_CAUSE_REFUSED && !s.refusalCounted) {
    ++s.refusedRepeats;
    s.refusalCounted = true;
  }
  if (!d.checkOk) ++s.badCheck;
  if (d.device == protocol::Device::kEvaluator) s.evaluator = true;
  if (d.cause == ZAVO_CAUSE_NEW_CALLER) s.newCaller = true;
  Seen(s.firstSeen, s.lastSeen, localTime);
}

}  // namespace zavo
