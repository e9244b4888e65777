// The one file step of a replay: the capture read whole and planned.
#include "capture_load.h"
#include "pcapng_read.h"
#include "replay.h"

namespace zavo::replay {

bool LoadPlan(const std::string& path, const Options& options, Plan& plan, std::string& why) {
  std::string file;
  if (!pcapng::LoadCaptureFile(path, file, why)) return false;
  const pcapng::ReadResult read = pcapng::ReadCapture(file);
  if (!read.ok) {
    why = read.error;
    return false;
  }
  plan = MakePlan(read.capture, options);
  if (!plan.ok) {
    why = plan.error;
    return false;
  }
  return true;
}

}  // namespace zavo::replay
