#pragma once
// The collector's counters for GET /metrics, in the Prometheus text format:
// batches and beacons stored, duplicates, refusals by reason, the time to
// answer a request, and the connections open. Updated from any thread.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace devserver {

class ServiceMetrics {
 public:
  // Every reason a request is refused for; a code not listed counts as
  // "other".
  static constexpr std::array<const char*, 14> kRefusalReasons = {
      "invalid_batch", "store_failed",      "bad_request",          "bad_length",   "length_required",
      "too_large",     "timeout",           "headers_too_large",    "not_found",    "wrong_method",
      "unauthorized",  "too_many_connections", "busy",              "other"};
  // Upper bounds of the request time histogram, in seconds.
  static constexpr std::array<double, 12> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                      0.1,   0.25,   0.5,   1.0,  2.5,   5.0};
  // The same bounds as /metrics writes them: the shortest decimal form, not
  // the binary double's 17 digits ("0.0025", not "0.0025000000000000001").
  static constexpr std::array<const char*, kBuckets.size()> kBucketLabels = {
      "0.001", "0.0025", "0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1", "2.5", "5"};

  void BatchStored(std::int64_t stored, std::int64_t duplicates);
  void Refused(const std::string& reason);
  void Answered(std::chrono::nanoseconds elapsed);

  std::uint64_t batchesStored() const { return batches_; }
  // Refusals counted under `reason` (one of kRefusalReasons).
  std::uint64_t refused(const std::string& reason) const { return refused_[ReasonIndex(reason)]; }

  // The exposition; `openConnections` is read by the caller at that moment.
  std::string Render(std::size_t openConnections) const;

 private:
  static std::size_t ReasonIndex(const std::string& reason);

  std::atomic<std::uint64_t> batches_{0};
  std::atomic<std::uint64_t> beacons_{0};
  std::atomic<std::uint64_t> duplicates_{0};
  std::array<std::atomic<std::uint64_t>, kRefusalReasons.size()> refused_{};
  mutable std::mutex histogramMutex_;
  std::array<std::uint64_t, kBuckets.size()> bucketCounts_{};  // not cumulative
  std::uint64_t answered_ = 0;
  double answeredSeconds_ = 0;
};

}  // namespace devserver
