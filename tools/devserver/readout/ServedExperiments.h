#pragma once
// What a served settings document says about its experiments: each one's
// values with their weights (those of weight 0 kept apart), and the
// readout's optional members of the experiment's property:
//   "primaryMetric": the metric that decides (default rounds_per_device);
//   "plannedDevices" and "endDate" (YYYY-MM-DD): a fixed-horizon
//   experiment, read once that many devices are in its arms.
// The game's reader ignores these members.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/devserver/readout/ExperimentAggregates.h"
#include "zembralib/remoteconfig/ConfigSettings.h"

namespace devserver {

struct ServedExperiment {
  std::vector<std::pair<std::string, double>> arms;  // weight above 0, document order, one entry per value
  std::vector<std::string> zeroWeight;               // values served with weight 0
  Metric primary = Metric::kRoundsPerDevice;
  std::optional<std::int64_t> plannedDevices;
  std::optional<std::string> endDate;
  std::vector<std::string> problems;  // members the readout could not use, said on the page
};

// By experiment name. `text` is the document as served (for the readout's
// members); `settings` the same document as the library reads it.
std::map<std::string, ServedExperiment> ReadServedExperiments(const zembra::ConfigSettings& settings,
                                                              const std::string& text);

// The metric named `name` ("score_per_round", …), if there is one.
std::optional<Metric> MetricNamed(const std::string& name);

}  // namespace devserver
