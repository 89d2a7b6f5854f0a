#pragma once
// One recorded beacon on its way to the outbox: the stamped record, its data
// map (serialised when the beacon is prepared, after the modifiers ran; null
// reads as an empty map) and how its own send failures are reported.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "zembralib/telemetry/BeaconIndividuals.h"

namespace zembra {

struct QueuedBeacon {
  BeaconIndividuals beaconIndividuals;
  nlohmann::ordered_json dataDict;
  // Report this beacon's send failure at info level instead of error level.
  bool logErrorsAsInfo = false;
  // The frame-rate counter's last period at stamping (-1: none); made the
  // record's fps_data by the writer, so recording allocates nothing for it.
  std::int32_t fpsAvg = -1;
  float fpsDuration = 0.0f;
  // A "telemetry.lost" report: stored in the outbox's reports stream.
  bool lossReport = false;
};

}  // namespace zembra
