#pragma once
// The running aggregates behind the experiment readout, kept at ingest so
// the readout never scans beacons: a device's partials in the transaction
// that stores its batch, the arms' sums through the shared summaries' roll-up.
//
// Per (device, experiment, arm) the device's partial figures: lost rounds,
// the sum and count of their scores, its runs with the sum of each run's
// last run_ms, error beacons, and the sum and count of fps_avg. From them
// each metric's device value follows. Per (experiment, arm, metric) the
// number of devices with a value, the sum of the values and of their
// squares: an arriving beacon changes a device's value, so the arm's sums
// lose the device's old value and gain its new one.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/devserver/ingest/BeaconBatch.h"
#include "tools/devserver/readout/ExperimentStats.h"
#include "tools/devserver/store/SqlConnection.h"

namespace devserver {

struct SummaryChanges;

// The metrics, in the order the readout shows them.
enum class Metric { kRoundsPerDevice, kScorePerRound, kSecondsPerRun, kRunsPerDevice, kErrorsPerRun, kFpsAvg };
inline constexpr int kMetricCount = 6;
// "rounds_per_device", … as the API names them.
const char* MetricName(Metric m);

// What the store holds for one arm: its devices' sums per metric (each
// metric's n is the devices that have a value for it; every device has
// rounds_per_device), and when the arm was first seen.
struct ArmAggregate {
  std::string value;
  std::int64_t firstMs = 0;
  Moments metrics[kMetricCount];
  std::int64_t devices() const { return metrics[0].n; }
};
// Values of one experiment the readout shows apart; those seen after them
// are summed into one arm named kOtherArm (a device in two of them is
// counted in each, as in any two arms).
inline constexpr std::size_t kArmsApart = 16;
inline constexpr const char* kOtherArm = "other";

struct ExperimentAggregate {
  std::string name;
  std::int64_t devicesInSeveralArms = 0;
  std::vector<ArmAggregate> arms;  // by first seen
};

// The tables (several statements), created when missing; `keyed` follows
// the column list of those read and written by their key (SqlConnection::KeyedTable).
std::string ExperimentAggregateSchema(const std::string& keyed);

// Adds the beacons of one device's batch (those newly stored, all from the
// batch's device and run) to the device's partials, and the change of the
// arms' sums and of the devices in several arms to `shared`. The caller
// holds the installation's lock, so no other writer changes this device's rows.
void AddToExperimentAggregates(SqlConnection& c, const BeaconBatch& batch,
                               const std::vector<const BeaconRecord*>& fresh, std::int64_t seenMs,
                               SummaryChanges& shared);

// Takes one device out of the readout: its rows go, and its values leave
// its arms' sums (and the count of devices in several arms) through
// `shared`, written with the other shared rows.
void RemoveDeviceFromExperimentAggregates(SqlConnection& c, const std::string& device, SummaryChanges& shared);

// Counts the beacons a store holds into empty aggregates, in slices of
// stored rows: for a database written before the aggregates existed. The
// arms' sums are written at once, in the caller's transaction. Returns the
// beacons counted.
std::int64_t RebuildExperimentAggregates(SqlConnection& c);

// The aggregates of every experiment, by name.
std::vector<ExperimentAggregate> ReadExperimentAggregates(SqlConnection& c);

}  // namespace devserver
