#pragma once
// One beacon waiting in the sender's queue: the stamped record, its data
// map (serialised only when sent, after the modifiers ran) and how its own
// send failures are reported.
#include <nlohmann/json.hpp>

#include "zembralib/telemetry/BeaconIndividuals.h"

namespace zembra {

struct QueuedBeacon {
  BeaconIndividuals beaconIndividuals;
  nlohmann::ordered_json dataDict = nlohmann::ordered_json::object();
  // Report this beacon's send failure at info level instead of error level.
  bool logErrorsAsInfo = false;
};

}  // namespace zembra
