#pragma once
// The running aggregates behind the experiment readout, kept at ingest so
// the readout never scans beacons: a device's partials in the transaction
// that stores its batch, the arms' sums through the shared summaries' roll-up.
//
// Per (device, experiment, arm) the device's partial figures: lost rounds,
// the sum and count of their scores, its runs with the sum of each run's
// last run_ms, error beacons, and the sum and count of fps_avg. From them
// each metric's numerator and denominator for the device follow. Per
// (experiment, arm, metric) the wide sums of RatioSums: an arriving beacon
// changes a device's pair, so the arm's sums lose the device's old pair and
// gain its new one.
#include <cstdint>
#include <map>
#include <optional>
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
// Whether the metric is a ratio of the arm's sums (score per round: all
// the arm's score over all its scored rounds; every device of the arm
// counts, those without a denominator adding 0 to both sums) rather than a
// mean over the devices that have a value.
bool IsRatioMetric(Metric m);
// The factor from the stored sums to the shown unit (run_ms to seconds).
double MetricScale(Metric m);

// What the store holds for one arm: its devices' sums per metric (each
// metric's n is the devices that have a value for it; every device has
// rounds_per_device), and when the arm was first seen.
struct ArmAggregate {
  std::string value;
  std::int64_t firstMs = 0;
  RatioSums metrics[kMetricCount];
  std::int64_t devices() const { return metrics[0].n; }
  // The metric in its shown unit; none without a value.
  std::optional<RatioEstimate> Estimate(Metric m) const;
};
// Values of one experiment the readout shows apart; those seen after them
// are summed into one arm named kOtherArm (a device in two of them is
// counted in each, as in any two arms).
inline constexpr std::size_t kArmsApart = 16;
inline constexpr const char* kOtherArm = "other";

// Devices by the arm and the document version (config_ver) of their first
// beacon naming the experiment (lowest record number): what each device was
// assigned, once, whatever it did later.
struct FirstAssignments {
  std::string configVer;  // "" when the beacon had none
  std::string value;
  std::int64_t devices = 0;
};
// One value's weight in one served document version.
struct ServedWeight {
  std::string experiment;
  std::string value;
  double weight = 0;
};

struct ExperimentAggregate {
  std::string system;  // the game (the commons' "system"): experiments are keyed by (system, name)
  std::string name;
  std::int64_t devicesInSeveralArms = 0;
  std::vector<ArmAggregate> arms;  // by first seen
  std::vector<FirstAssignments> firstAssignments;
  // The weights of the experiment in every document version served with
  // it: config_ver → (value, weight), weights of 0 included.
  std::map<std::string, std::vector<std::pair<std::string, double>>> servedWeights;
};

// The tables (several statements), created when missing; `keyed` follows
// the column list of those read and written by their key (SqlConnection::KeyedTable).
std::string ExperimentAggregateSchema(const std::string& keyed);
// The tables' names, for an upgrade that counts them again.
inline constexpr const char* kExperimentAggregateTables[] = {
    "readout_devices", "readout_runs", "readout_arms", "readout_experiments", "readout_first_arms"};
// The per-metric columns of readout_arms, in the order ArmChange binds them:
// for each metric <name>_n, then <name>_<part>_hi and _lo for each wide sum.
std::vector<std::string> ArmSumColumns();

// Adds the beacons of one device's batch (those newly stored, all from the
// batch's device and run) to the device's partials, and the change of the
// arms' sums and of the devices in several arms to `shared`. The caller
// holds the installation's lock, so no other writer changes this device's rows.
void AddToExperimentAggregates(SqlConnection& c, const BeaconBatch& batch,
                               const std::vector<const BeaconRecord*>& fresh, std::int64_t seenMs,
                               SummaryChanges& shared);

// Takes one device out of the aggregates, as if it had never sent a
// beacon: its partials and first assignments are deleted, and what it
// added to the arms' sums, the first-assignment counts and the devices in
// several arms goes to `shared` with the opposite sign (written like any
// batch's share). For deleting an installation's data: call it in that
// transaction, for each device id of the installation's beacons.
void RemoveFromExperimentAggregates(SqlConnection& c, const std::string& device, SummaryChanges& shared);

// Counts the beacons a store holds into empty aggregates, in slices of
// stored rows: for a database written before the aggregates existed. The
// arms' sums are written at once, in the caller's transaction. Returns the
// beacons counted.
std::int64_t RebuildExperimentAggregates(SqlConnection& c);

// The aggregates of every experiment, by name (then system).
std::vector<ExperimentAggregate> ReadExperimentAggregates(SqlConnection& c);

// Keeps the weights of a game's served document version (the first record
// of a version stays: devices name the version, not its content).
void RecordServedWeights(SqlConnection& c, const std::string& system, const std::string& version,
                         const std::vector<ServedWeight>& weights);

}  // namespace devserver
