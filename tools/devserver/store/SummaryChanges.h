#pragma once
// What a set of beacons changes in the dashboard's running summary tables,
// gathered in memory and then written with one upsert per row. Beacons
// newly stored add to the summaries; a copy removed as a duplicate takes its
// share away again.
//
// The changes fall in two parts. The device's own rows (its sessions, its
// experiment arms, the devices table) are written in the transaction that
// stores its beacons: only batches of the same device ever wait for them.
// The shared rows (counts per event, minute, score, frame rate, delivery
// figure and arm) would make every writer wait for every other, so a batch
// appends its share of them as one row of pending_summaries instead, and a
// roll-up merges many such rows and applies them with one upsert per shared
// row (see RollUpPendingSummaries).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "tools/devserver/readout/ExperimentAggregates.h"
#include "tools/devserver/store/SqlConnection.h"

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
// Experiment choices of stored beacons past BatchLimits, left out of the readout.
inline constexpr const char* kExperimentsLeftOut = "experiments_left_out";
}  // namespace delivery

// The name of the count of devices in the store_counts table.
inline constexpr const char* kDeviceCount = "devices";

// Counts added to a summary table keyed by `Key`, in key order: concurrent
// writers then touch shared rows in the same order and never deadlock.
template <class Key>
using Increments = std::map<Key, std::int64_t>;

// An arm of the readout: (system, experiment, value).
using ArmKey = std::tuple<std::string, std::string, std::string>;
// One arm's change of its devices' sums per metric (see ExperimentAggregates).
struct ArmChange {
  std::int64_t firstMs = 0;
  std::array<RatioSums, kMetricCount> sums{};
};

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

  // The device's own rows.
  Increments<std::tuple<std::string, std::int64_t, std::int64_t>> sessions;  // (device, run, session)
  std::set<std::tuple<std::string, std::string, std::string>> experiments;   // (experiment, value, device)

  // The shared rows.
  Increments<std::pair<std::int64_t, std::string>> minutes;  // (minute, event)
  Increments<std::string> events;
  Increments<std::int64_t> scores;
  Increments<std::int64_t> fps;
  Increments<std::string> delivery;  // delivery::k… → change
  Increments<std::string> lost;      // reason → beacons the devices dropped
  // The readout's, keyed by the game (the commons' "system") first: two
  // games' experiments of one name never pool.
  std::map<ArmKey, ArmChange> arms;                              // (system, experiment, value)
  Increments<std::pair<std::string, std::string>> severalArms;  // (system, experiment) → devices in several arms
  // (system, experiment, config_ver, value) → devices first assigned there.
  Increments<std::tuple<std::string, std::string, std::string, std::string>> firstArms;
  Increments<std::pair<std::string, std::string>> armDevices;     // (experiment, value) → devices
  std::int64_t devices = 0;                                       // devices new to the store

  // Adds the shared part of `other` to this one's.
  void MergeShared(const SummaryChanges& other);
  bool SharedEmpty() const;
  // The shared part as text for pending_summaries, and back. FromText
  // throws std::runtime_error for a text it cannot read.
  std::string SharedText() const;
  static SummaryChanges FromText(const std::string& text);
};

// Writes the device's own rows. A device or an arm's device seen for the
// first time adds to `changes.devices` or `changes.armDevices`, to be
// written with the shared rows. `seenMs` is when the beacons arrived.
void WriteDeviceRows(SqlConnection& c, SummaryChanges& changes, std::int64_t seenMs);
// Writes the shared rows, one upsert each.
void WriteSharedSummaries(SqlConnection& c, const SummaryChanges& changes);
// Both at once, in the caller's transaction (an upgrade's recount).
void WriteSummaryChanges(SqlConnection& c, SummaryChanges& changes, std::int64_t seenMs);
// A beacon's share taken away leaves rows at zero; this removes them.
void DropEmptySummaryRows(SqlConnection& c);

// Appends the shared part of `changes` (when there is one) to
// pending_summaries, in the caller's transaction.
void AppendPendingSummaries(SqlConnection& c, const SummaryChanges& changes, std::int64_t createdMs);
// Takes up to `most` pending rows, oldest first, deletes them and writes
// their merged changes, inside the caller's writing transaction; a roll-up
// that fails leaves its rows pending for the next. `passOverHeld`: rows
// another roll-up holds are passed over (concurrent roll-ups of several
// collectors take disjoint rows without waiting); otherwise this one waits
// for that roll-up to commit, and so finds them applied. Returns the rows taken.
std::int64_t RollUpPendingSummaries(SqlConnection& c, std::int64_t most, bool passOverHeld);

}  // namespace devserver
