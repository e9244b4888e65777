#include "capture_file.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "stamps.h"

namespace zavo::cli {

std::unique_ptr<CaptureFile> CaptureFile::Create(const std::string& path, const pcapng::Section& section,
                                                 std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot write the capture file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<CaptureFile> capture(new CaptureFile(file));
  capture->Put(pcapng::SectionStart(section));
  if (capture->failed_) {
    error = "cannot write the capture file " + path;
    return nullptr;
  }
  return capture;
}

CaptureFile::~CaptureFile() {
  std::fclose(file_);
}

void CaptureFile::Put(const std::string& block) {
  if (std::fwrite(block.data(), 1, block.size(), file_) != block.size() || std::fflush(file_) != 0) failed_ = true;
}

void CaptureFile::Frame(double localTime, std::int64_t monotonicNs, bool fromDevices, bool accepted, std::int32_t cause,
                        bool causeInferred, const std::string& bytes) {
  if (!anchored_) {
    // The local time shown is the system's time in this zone: how far the
    // frame lies before now, applied to the system's UTC clock.
    const auto nowEpochNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const double behindNs = (words::LocalTimeNow() - localTime) * 86'400e9;
    anchorEpochNs_ = nowEpochNs - static_cast<std::int64_t>(std::llround(behindNs));
    anchorMonotonicNs_ = monotonicNs;
    anchored_ = true;
  }
  pcapng::Packet packet;
  packet.epochNs = anchorEpochNs_ + (monotonicNs - anchorMonotonicNs_);
  packet.fromDevices = fromDevices;
  packet.accepted = accepted;
  packet.cause = cause;
  packet.causeInferred = causeInferred;
  packet.bytes = bytes;
  Put(pcapng::PacketBlock(packet));
}

}  // namespace zavo::cli
