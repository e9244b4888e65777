// The --pcap file: the capture library's blocks written as the frames come,
// each flushed, so a capture cut short by a pulled plug still opens.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "pcapng.h"

namespace zavo::cli {

class CaptureFile {
 public:
  // Null and a message when the file cannot be written. The one interface
  // is the line watched: section.interface names its port, description
  // (if_description) its device.
  static std::unique_ptr<CaptureFile> Create(const std::string& path, const pcapng::Section& section,
                                             const std::string& description, std::string& error);
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // One frame at localTime (days since 1899-12-30, as the time column shows
  // it) and monotonicNs from the same source. The first frame ties the
  // monotonic clock to the system's time; the others keep its nanoseconds.
  // causeInferred: a passive listener guessed the cause.
  void Frame(double localTime, std::int64_t monotonicNs, bool fromDevices, bool accepted, std::int32_t cause,
             bool causeInferred, const std::string& bytes);
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  explicit CaptureFile(std::FILE* file) : file_(file) {}
  void Put(const std::string& block);

  std::FILE* file_;
  std::optional<pcapng::TimeAnchor> clock_;
  bool failed_ = false;
};

}  // namespace zavo::cli
