#pragma once
// What a set of beacons changes in the dashboard's running summary tables,
// gathered in memory and then written with one upsert per table. Beacons
// newly stored add to the summaries; a copy removed as a duplicate takes its
// share away again.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "tools/devserver/SqlConnection.h"

namespace devserver {

// Floor division: the minute of a time before 1970 too (any 64-bit value).
inline std::int64_t MinuteOf(std::int64_t ms) { return ms / 60000 - (ms % 60000 < 0 ? 1 : 0); }

// Record numbers missing between an installation's first and last one, when
// it has `stored` of them. Capped, so that sums over many installations stay
// within 64 bits whatever numbers a broken client sends.
std::int64_t MissingRecords(std::int64_t first, std::int64_t last, std::int64_t stored);
constexpr std::int64_t kMaxCountedMissing = std::int64_t{1} << 40;

// The names of the delivery figures in the delivery_counts table.
namespace delivery {
inline constexpr const char* kLate = "late";
inline constexpr const char* kDuplicates = "duplicates";
inline constexpr const char* kInstallations = "installations";
inline constexpr const char* kMissing = "missing";
inline constexpr const char* kGappedInstallations = "gapped_installations";
}  // namespace delivery

// Counts added to a summary table keyed by `Key`, in key order: concurrent
// writers then touch shared rows in the same order and never deadlock.
template <class Key>
using Increments = std::map<Key, std::int64_t>;

struct SummaryChanges {
  // One beacon's share of the summaries, `sign` +1 (stored) or -1 (removed).
  struct Beacon {
    const std::string& device_id;
    std::int64_t run_num;
    std::int64_t session_num;
    const std::string& event;
    std::int64_t time_ms;
    std::optional<std::int64_t> score;
    std::optional<std::int64_t> fpsAvg;
  };
  void Add(const Beacon& b, int sign);

  Increments<std::pair<std::int64_t, std::string>> minutes;     // (minute, event)
  Increments<std::string> events;
  Increments<std::int64_t> scores;
  Increments<std::int64_t> fps;
  Increments<std::tuple<std::string, std::int64_t, std::int64_t>> sessions;  // (device, run, session)
  std::set<std::tuple<std::string, std::string, std::string>> experiments;   // (experiment, value, device)
  Increments<std::string> delivery;  // delivery::k… → change
  Increments<std::string> lost;      // reason → beacons the devices dropped
};

// Writes the changes; `seenMs` is when the beacons that added them arrived.
// A beacon's share taken away leaves rows at zero, which `DropEmptySummaryRows`
// removes.
void WriteSummaryChanges(SqlConnection& c, const SummaryChanges& changes, std::int64_t seenMs);
void DropEmptySummaryRows(SqlConnection& c);

}  // namespace devserver
