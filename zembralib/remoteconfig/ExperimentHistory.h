#pragma once
// Which experiment arms were in effect when each beacon of the run was
// stamped.
//
// A beacon's experiments must name the arms that the run was playing when
// the beacon was recorded, not whatever the configuration holds when the
// beacon is prepared for the wire, which may be later (beacons recorded
// before the sender is active are prepared at activation). So each
// resolution of the run leaves a snapshot of the experiments in effect,
// tagged with the first beacon stamp it covers (BeaconStamps), and a beacon
// looks up the snapshot for its stamp.
//
// The run's first resolution (the shipped document, the cached copy and the
// sticky values) covers every record from the run's start, "app.open"
// included, which is stamped before it: those are the values the run starts
// with. The remote document, once applied, covers records from the next
// stamp taken after that moment. A setting read only at start-up
// (ConfigApplied::AtStartup) keeps its first-resolution arm in later
// snapshots: the run goes on using the value it read, and the new one takes
// effect from the next run.
//
// Written on the main thread (where a resolution is published), read on the
// outbox writer's thread; safe from any thread. One entry per resolution, and
// a run resolves at most twice, so the history stays small.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zembralib/core/ConfigBase.h"
#include "zembralib/remoteconfig/ConfigData.h"
#include "zembralib/remoteconfig/OrderedMap.h"

namespace zembra {

// The experiments in effect once a resolution that made `applied` is in use:
// for each field of the record type, in table order, its choice in `applied`;
// for a field applied at start-up, its choice in `startup` (the run's first
// resolution) instead. Fields without a choice list nothing.
ExperimentValues ExperimentsInEffect(const ConfigType& configType, const OrderedMap<ExperimentChoice>& applied,
                                     const OrderedMap<ExperimentChoice>& startup);

// What one resolution put in effect: the arms and the version of the
// document that named them (a beacon's config_ver and experiments come from
// the same snapshot).
struct ArmsSnapshot {
  std::optional<std::string> version;
  ExperimentValues experiments;
};

class ExperimentHistory {
 public:
  // The run's first resolution: in effect from the run's first record on.
  void SetFirst(ExperimentValues values, std::optional<std::string> version = std::nullopt);
  // A later resolution: in effect from the beacon stamped `fromStamp` on.
  void Add(std::uint64_t fromStamp, ExperimentValues values, std::optional<std::string> version = std::nullopt);
  // The snapshot in effect when the beacon with `stamp` was recorded; null
  // while nothing has been resolved.
  std::shared_ptr<const ArmsSnapshot> SnapshotAt(std::uint64_t stamp) const;
  // The experiments in effect when the beacon with `stamp` was recorded;
  // null while nothing has been resolved.
  std::shared_ptr<const ExperimentValues> At(std::uint64_t stamp) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  // (first record covered, experiments), in the order of the resolutions.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const ArmsSnapshot>>> entries_;
};

}  // namespace zembra
