/*
 * Turns captured frames into pcapng blocks and writes them to a file as they come. Create opens
 * the file and writes the section block first, so packet blocks land behind it; Frame then builds
 * one packet and passes it to Put. A write error raises failed_, which is not lowered again, so
 * one look at the end covers the whole capture.
 */
#include "capture_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "out_file.h"
#include "shown_text.h"
#include "stamps.h"

namespace zavo::cli {

std::unique_ptr<CaptureFile> CaptureFile::Create(const std::string& path, const pcapng::Section& section,
                                                 const std::string& description, std::string& error) {
  std::string why;
  std::FILE* file = OpenOutFile(path, OutMode::kReplace, why);
  if (file == nullptr) {
    error = "cannot write the capture file " + ShownText(path) + ": " + why;
    return nullptr;
  }
  // Owned from here on, so the early return below closes the file through the destructor.
  std::unique_ptr<CaptureFile> capture(new CaptureFile(file));
  capture->Put(pcapng::SectionStart(section, description));
  if (capture->failed_) {
    error = "cannot write the capture file " + ShownText(path);
    return nullptr;
  }
  return capture;
}

CaptureFile::~CaptureFile() {
  std::fclose(file_);
}

void CaptureFile::Put(const std::string& block) {
  // A full disk may show only at the flush, so both results count.
  if (std::fwrite(block.data(), 1, block.size(), file_) != block.size() || std::fflush(file_) != 0) failed_ = true;
}

void CaptureFile::Frame(double localTime, std::int64_t monotonicNs, bool fromDevices, bool accepted, std::int32_t cause,
                        bool causeInferred, const std::string& bytes) {
  if (!clock_) {
    // Set at the first frame, against now: the local time shown is the
    // system's time in this zone.
    const auto nowEpochNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    clock_.emplace(words::LocalTimeNow(), nowEpochNs);
  }
  pcapng::Packet packet;
  packet.epochNs = clock_->EpochNs(localTime, monotonicNs);
  packet.fromDevices = fromDevices;
  packet.accepted = accepted;
  packet.cause = cause;
  packet.causeInferred = causeInferred;
  packet.bytes = bytes;
  Put(pcapng::PacketBlock(packet));
}

}  // namespace zavo::cli
