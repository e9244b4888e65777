// Where "zavo metrics" puts the line's numbers: an HTTP endpoint Prometheus
// scrapes, and a file an exporter's textfile collector reads. Each backend
// implements it for its system (metrics_serve.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "line_metrics.h"

namespace zavo::cli {

// Serves GET /metrics at address ("HOST:PORT") on threads of its own until
// it is destroyed; collect runs on those threads for every scrape.
class MetricsServer {
 public:
  using Collect = std::function<std::vector<metrics::Family>()>;
  // Null and a message for a person when the address cannot be served (or
  // this system's tool serves files only).
  static std::unique_ptr<MetricsServer> Start(const std::string& address, Collect collect, std::string& error);
  virtual ~MetricsServer() = default;
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

 protected:
  MetricsServer() = default;
};

// Whether this system's tool can serve HTTP at all.
bool ServesHttp();

// Puts from in the place of to in one step, so a reader sees the old file
// or the new one and never half of it. False and a message on failure.
bool PutInPlace(const std::string& from, const std::string& to, std::string& error);

}  // namespace zavo::cli
