/*
 * Counts events as they happen and turns the running totals into one text page on demand. The
 * stored, duplicate and refusal totals are separate atomics, so a page rendered during an update
 * may show a batch before its beacons. The request times span several fields that must agree, so
 * Answered and Render share histogramMutex_ for them.
 */
#include "tools/devserver/http/ServiceMetrics.h"

#include <sstream>

namespace devserver {

void ServiceMetrics::BatchStored(std::int64_t stored, std::int64_t duplicates) {
  ++batches_;
  // Both amounts must be zero or more: a negative one would wrap in the cast and lower the
  // counter.
  beacons_ += static_cast<std::uint64_t>(stored);
  duplicates_ += static_cast<std::uint64_t>(duplicates);
}

std::size_t ServiceMetrics::ReasonIndex(const std::string& reason) {
  std::size_t i = 0;
  while (i + 1 < kRefusalReasons.size() && reason != kRefusalReasons[i]) ++i;
  return i;
}

void ServiceMetrics::Refused(const std::string& reason) { ++refused_[ReasonIndex(reason)]; }

void ServiceMetrics::Answered(std::chrono::nanoseconds elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::lock_guard lock(histogramMutex_);
  ++answered_;
  answeredSeconds_ += seconds;
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    // Only the first bound that fits is counted: 0.003 s passes 0.001 and 0.0025 and lands under
    // 0.005. A time above 5 s enters no bucket, only answered_ and the sum.
    if (seconds <= kBuckets[i]) {
      ++bucketCounts_[i];
      break;
    }
  }
}

std::string ServiceMetrics::Render(std::size_t openConnections) const {
  std::ostringstream out;
  // Seventeen digits let the sum of seconds read back as the same double.
  out.precision(17);
  const auto family = [&](const char* name, const char* type, const char* help) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
  };
  family("brimple_batches_stored_total", "counter", "Beacon batches acknowledged with 200.");
  out << "brimple_batches_stored_total " << batches_ << '\n';
  family("brimple_beacons_stored_total", "counter", "Beacons stored for the first time.");
  out << "brimple_beacons_stored_total " << beacons_ << '\n';
  family("brimple_beacons_duplicate_total", "counter", "Beacons received again under a key already stored.");
  out << "brimple_beacons_duplicate_total " << duplicates_ << '\n';
  family("brimple_requests_refused_total", "counter", "Requests refused, by reason.");
  for (std::size_t i = 0; i < kRefusalReasons.size(); ++i) {
    out << "brimple_requests_refused_total{reason=\"" << kRefusalReasons[i] << "\"} " << refused_[i] << '\n';
  }
  family("brimple_request_duration_seconds", "histogram",
         "Time from a request arriving whole to its answer being ready to send.");
  {
    // Held across buckets, sum and count, so that +Inf never falls below the last bucket.
    std::lock_guard lock(histogramMutex_);
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
      // Stored counts of 2, 0, 1 are written as 2, 2, 3.
      cumulative += bucketCounts_[i];
      out << "brimple_request_duration_seconds_bucket{le=\"" << kBucketLabels[i] << "\"} " << cumulative << '\n';
    }
    out << "brimple_request_duration_seconds_bucket{le=\"+Inf\"} " << answered_ << '\n';
    out << "brimple_request_duration_seconds_sum " << answeredSeconds_ << '\n';
    out << "brimple_request_duration_seconds_count " << answered_ << '\n';
  }
  family("brimple_open_connections", "gauge", "Client connections open now.");
  out << "brimple_open_connections " << openConnections << '\n';
  return out.str();
}

}  // namespace devserver
