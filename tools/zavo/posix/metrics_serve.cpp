/*
 * Serves metric families over HTTP with the Prometheus client library, and moves files into place.
 * MetricsServer::Start builds a PrometheusServer, whose exposer answers scrapes on its own threads
 * and calls Families::Collect, which runs the caller's collect function and converts its result.
 * State that function shares with other threads therefore needs its own protection.
 */
#include "metrics_serve.h"

#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <prometheus/metric_family.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>

namespace zavo::cli {
namespace {

prometheus::MetricType TypeOf(metrics::Type type) {
  switch (type) {
    case metrics::Type::kCounter:
      return prometheus::MetricType::Counter;
    case metrics::Type::kGauge:
      return prometheus::MetricType::Gauge;
    case metrics::Type::kHistogram:
      return prometheus::MetricType::Histogram;
  }
  return prometheus::MetricType::Untyped;
}

// The same families the textfile carries, handed to the library's own
// serializer for the scrape.
class Families final : public prometheus::Collectable {
 public:
  explicit Families(MetricsServer::Collect collect) : collect_(std::move(collect)) {}

  std::vector<prometheus::MetricFamily> Collect() const override {
    std::vector<prometheus::MetricFamily> out;
    for (const metrics::Family& f : collect_()) {
      prometheus::MetricFamily& family = out.emplace_back();
      family.name = f.name;
      family.help = f.help;
      family.type = TypeOf(f.type);
      for (const metrics::Series& s : f.series) {
        prometheus::ClientMetric& metric = family.metric.emplace_back();
        for (const auto& [name, value] : s.labels) metric.label.push_back({name, value});
        switch (f.type) {
          case metrics::Type::kCounter:
            metric.counter.value = s.value;
            break;
          case metrics::Type::kGauge:
            metric.gauge.value = s.value;
            break;
          case metrics::Type::kHistogram:
            metric.histogram.sample_count = s.count;
            metric.histogram.sample_sum = s.sum;
            // Counts are copied without summing, so s.buckets must already be cumulative: with
            // bounds 1 and 5 and samples 0.5, 3 and 9 they are 1 and 2, and the +Inf bucket below
            // gets s.count, 3. The shorter of the two lists ends the loop.
            for (std::size_t i = 0; i < f.bounds.size() && i < s.buckets.size(); ++i) {
              metric.histogram.bucket.push_back({s.buckets[i], f.bounds[i]});
            }
            metric.histogram.bucket.push_back({s.count, std::numeric_limits<double>::infinity()});
            break;
        }
      }
    }
    return out;
  }

 private:
  MetricsServer::Collect collect_;
};

class PrometheusServer final : public MetricsServer {
 public:
  PrometheusServer(const std::string& address, Collect collect)
      : exposer_(address, 2), families_(std::make_shared<Families>(std::move(collect))) {
    exposer_.RegisterCollectable(families_);
  }
  // Unregistered here, while exposer_ and families_ both still exist.
  ~PrometheusServer() override { exposer_.RemoveCollectable(families_); }
  PrometheusServer(const PrometheusServer&) = delete;
  PrometheusServer& operator=(const PrometheusServer&) = delete;

 private:
  prometheus::Exposer exposer_;
  // Shared because the exposer keeps only a weak reference; this member keeps the object alive.
  std::shared_ptr<Families> families_;
};

}  // namespace

std::unique_ptr<MetricsServer> MetricsServer::Start(const std::string& address, Collect collect, std::string& error) {
  try {
    // The exposer throws from its constructor when it cannot bind the address; the catch turns
    // that into null and a message.
    return std::make_unique<PrometheusServer>(address, std::move(collect));
  } catch (const std::exception& e) {
    error = "cannot serve the metrics on " + address + ": " + e.what() +
            " (another program may hold the port; --listen HOST:PORT picks another)";
  }
  return nullptr;
}

bool ServesHttp() {
  return true;
}

bool PutInPlace(const std::string& from, const std::string& to, std::string& error) {
  // rename replaces an existing target in one step but works only within one file system, so from
  // must be on the same one as to.
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  error = "cannot replace " + to + ": " + std::strerror(errno);
  return false;
}

}  // namespace zavo::cli
