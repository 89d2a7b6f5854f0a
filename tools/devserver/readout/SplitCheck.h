#pragma once
// The split check of one experiment over every device: each device counted
// once, in the arm of its first beacon naming the experiment, against the
// weights of the document version that beacon names (config_ver), so a
// ramp from 9:1 to 1:1 is no broken split. Devices first seen in a value
// their version did not weight, and devices seen in several arms, are
// contamination; devices of a version this backend never served (a fresh
// install's shipped document) have unknown weights and are left out.
#include <cstdint>
#include <optional>

#include "tools/devserver/readout/ExperimentAggregates.h"

namespace devserver {

struct SplitCheck {
  // The chi-square p-value, summed over the versions (each its own
  // expected counts); none without a version of two weighted arms.
  std::optional<double> pValue;
  std::int64_t checkedDevices = 0;       // in weighted arms of a known version
  std::int64_t contaminatedDevices = 0;  // in a value of weight 0 or not served, or in several arms
  std::int64_t unknownWeightDevices = 0;
};

SplitCheck CheckSplit(const ExperimentAggregate& e);

}  // namespace devserver
