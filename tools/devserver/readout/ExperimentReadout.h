#pragma once
// The experiment readout: per experiment its arms side by side, each with
// its devices, the share the served weights expect, every metric's mean and
// interval over devices and, against the control, the difference with its
// interval, the lift and Welch's p-value; and the sample-ratio check of the
// whole split. Built from the store's aggregates and the settings document
// served now.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devserver/readout/ExperimentAggregates.h"
#include "zembralib/remoteconfig/ConfigSettings.h"

namespace devserver {

// Below this many devices in an arm (or its control), no verdict.
constexpr std::int64_t kMinDevicesForVerdict = 30;
// A split this unlikely under the weights is reported broken.
constexpr double kSampleRatioAlarm = 0.001;
// Differences at p below this are marked significant.
constexpr double kSignificance = 0.05;

struct MetricReadout {
  MeanInterval mean;
  std::optional<WelchResult> vsControl;  // non-control arms with 2+ devices on both sides
  std::optional<double> lift;            // diff / control mean, when that is not 0
};

struct ArmReadout {
  std::string value;
  std::int64_t devices = 0;
  std::optional<double> expectedShare;  // none when the experiment is not served
  bool isArm = true;                    // false: a value the served experiment does not offer
  bool isControl = false;
  bool enoughData = false;  // this arm and the control both have kMinDevicesForVerdict devices
  MetricReadout metrics[kMetricCount];
};

struct ExperimentReadout {
  std::string name;
  bool served = false;                 // the settings document served now has it
  std::optional<double> srmPValue;     // none without two weighted arms or devices
  bool splitBroken = false;            // srmPValue < kSampleRatioAlarm
  std::int64_t devicesInSeveralArms = 0;
  std::vector<ArmReadout> arms;  // the served values in document order, then others by first seen
};

// The readout of `aggregates` under `settings` (the document served now).
std::vector<ExperimentReadout> BuildExperimentReadout(const std::vector<ExperimentAggregate>& aggregates,
                                                      const zembra::ConfigSettings& settings);

// What GET /api/experiments answers.
nlohmann::ordered_json ExperimentReadoutJson(const std::vector<ExperimentReadout>& readout);

// The dashboard's section for the readout (HTML; every name escaped).
std::string RenderExperimentReadout(const std::vector<ExperimentReadout>& readout);

}  // namespace devserver
