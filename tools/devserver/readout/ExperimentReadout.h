#pragma once
// The experiment readout: per experiment its arms side by side, each with
// its devices, the share the served weights expect and every metric's value
// (a ratio of the arm's sums, or a mean over devices) with its interval
// and, against the control, the difference with its interval, the lift and
// the p-value. Intervals and p-values are always valid by default (they may
// be read every day); an experiment that declares a planned size is read
// once at that size instead. One metric, the primary, decides; the others
// are secondary, corrected with Holm across metrics and arms. Built from the
// store's aggregates and the settings document served now.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devserver/readout/ExperimentAggregates.h"
#include "tools/devserver/readout/ServedExperiments.h"

namespace devserver {

// A split this unlikely under the weights is reported broken.
constexpr double kSampleRatioAlarm = 0.001;
// So is one where more than this share of the devices are contamination:
// in values the experiment does not serve (weight 0, or not offered), or
// seen in several arms. A sticky experiment has none.
constexpr double kContaminationAlarm = 0.01;

// How the readout reads its figures: a setting of the devserver.
struct ReadoutSettings {
  // alpha and the always-valid interval's tuning (Inference::tuningDevices).
  Inference inference;
  // Below this many devices with a value of a metric (in an arm or its
  // control), no verdict on that metric.
  std::int64_t minDevices = 30;
  // The relative change of the primary metric the run-length estimate aims at.
  double detectableChange = 0.05;
  double power = 0.8;
};

// "secondary" metrics are shown with Holm-adjusted p-values; only the
// primary decides the experiment's status.
struct MetricReadout {
  std::int64_t devices = 0;  // with a value of this metric
  std::optional<double> value;
  std::optional<Interval> interval;  // none for one device or no spread
  bool constant = false;             // 2+ devices, all with the same value
  bool enoughData = false;           // minDevices here (and in the control, for an arm compared with it)
  std::optional<Difference> vsControl;
  std::optional<double> lift;        // diff / control value, when that is not 0
  std::optional<double> adjustedP;   // Bonferroni across arms (primary), Holm (secondary)
  bool significant = false;          // adjustedP < alpha
};

struct ArmReadout {
  std::string value;
  std::int64_t devices = 0;
  std::optional<double> expectedShare;  // none when the experiment is not served
  bool isArm = true;                    // false: a value the served experiment does not offer
  bool isControl = false;
  MetricReadout metrics[kMetricCount];
};

enum class ExperimentStatus { kCollecting, kNoDifferenceYet, kWinner, kSplitBroken };
// "collecting", "no_difference_yet", "winner", "split_broken".
const char* StatusName(ExperimentStatus s);

struct RunLength {
  double relativeChange = 0;        // ReadoutSettings::detectableChange
  double devicesPerArm = 0;         // to detect the change with the power asked
  std::optional<double> daysToGo;   // at the rate of new devices so far; none before a rate is known
};

struct ExperimentReadout {
  std::string system;
  std::string name;
  bool served = false;                 // the settings document served now has it
  std::optional<double> srmPValue;     // over every device by its first assignment (SplitCheck)
  bool splitBroken = false;            // srmPValue < kSampleRatioAlarm, or contamination past kContaminationAlarm
  std::int64_t devicesInSeveralArms = 0;
  // Devices first seen in a value their document version did not weight,
  // plus those in several arms; devices of versions never served here.
  std::int64_t contaminatedDevices = 0;
  std::int64_t unknownWeightDevices = 0;
  std::vector<ArmReadout> arms;  // the served values in document order, then others by first seen
  Metric primary = Metric::kRoundsPerDevice;
  Horizon horizon = Horizon::kSequential;
  std::optional<std::int64_t> plannedDevices;  // fixed horizon only
  std::optional<std::string> endDate;
  bool horizonReached = true;  // always for a sequential readout
  ExperimentStatus status = ExperimentStatus::kCollecting;
  std::optional<std::string> winner;  // the arm that is better on the primary metric
  std::int64_t devices = 0;           // in the served arms (every value when not served)
  double days = 0;                    // since the first device
  std::optional<RunLength> runLength;
  std::vector<std::string> notes;  // the served document's members the readout could not use
};

// The readout of `aggregates` under `served`, by game (system) the
// experiments of the document served now for it, at `nowMs`.
std::vector<ExperimentReadout> BuildExperimentReadout(
    const std::vector<ExperimentAggregate>& aggregates,
    const std::map<std::string, std::map<std::string, ServedExperiment>>& served,
                                                      const ReadoutSettings& settings, std::int64_t nowMs);

// What GET /api/experiments answers for one page of the readout.
struct ReadoutPage {
  std::size_t offset = 0;
  std::size_t limit = 0;
  std::size_t total = 0;
};
nlohmann::ordered_json ExperimentReadoutJson(const std::vector<ExperimentReadout>& readout, const ReadoutPage& page);

// The dashboard's readout (HTML; every name escaped): the summary, one line
// per experiment, for the top of the page, and the section of tables.
std::string RenderExperimentSummary(const std::vector<ExperimentReadout>& readout);
std::string RenderExperimentReadout(const std::vector<ExperimentReadout>& readout);

}  // namespace devserver
