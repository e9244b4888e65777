#include "metrics_serve.h"

#include <windows.h>

namespace zavo::cli {

// On Windows the counters' numbers reach Prometheus through the exporter
// already watching the machine, which reads the file: the tool carries no
// HTTP server of its own there.
std::unique_ptr<MetricsServer> MetricsServer::Start(const std::string& address, Collect /*collect*/,
                                                    std::string& error) {
  error = "zavo.exe cannot serve " + address +
          ": on Windows it writes the metrics into a file only; use --textfile PATH in the folder of "
          "windows_exporter's textfile collector";
  return nullptr;
}

bool ServesHttp() {
  return false;
}

bool PutInPlace(const std::string& from, const std::string& to, std::string& error) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) return true;
  error = "cannot replace " + to + ": Windows error " + std::to_string(GetLastError());
  return false;
}

}  // namespace zavo::cli
