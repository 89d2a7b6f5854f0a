#pragma once
// What the dashboard shows, as the store answers it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/devserver/readout/ExperimentReadout.h"

namespace devserver {

struct MinuteCount {
  std::int64_t minute = 0;  // Unix minutes
  std::int64_t count = 0;
};

struct NamedCount {
  std::string name;
  std::int64_t count = 0;
};

struct ValueCount {
  std::int64_t value = 0;
  std::int64_t count = 0;
};

struct StoredBeacon {
  std::int64_t id = 0;
  std::int64_t received_ms = 0;
  std::string device_id;
  std::string level;
  std::string event;
  std::string data;
  std::optional<std::string> experiments;
  std::optional<std::string> config_ver;
  std::optional<std::string> country;
  std::int64_t record_num = 0;
  std::int64_t time_ms = 0;
  std::int64_t run_num = 0;
  std::int64_t session_num = 0;
};

struct DeviceSummary {
  std::string device_id;
  std::int64_t runs = 0;
  std::int64_t sessions = 0;
  std::int64_t beacons = 0;
  std::int64_t last_ms = 0;
};

struct ExperimentDevices {
  std::string experiment;
  std::string value;
  std::int64_t devices = 0;
};

struct ConfigRequestSummary {
  std::string system;
  std::string env;
  std::string app_version;
  std::int64_t requests = 0;
  std::int64_t last_ms = 0;
};

// One request of the settings document: its query and what was served.
struct ConfigRequest {
  std::int64_t received_ms = 0;
  std::string device_id;
  std::string system;
  std::string env;
  std::string app_version;
  std::string served_version;
};

// An installation whose record numbers have holes.
struct InstallationGap {
  std::string hostname;
  std::int64_t first_record = 0;
  std::int64_t last_record = 0;
  std::int64_t beacons = 0;  // stored, each once
  std::int64_t missing = 0;  // numbers between the first and the last that never arrived
  std::int64_t last_ms = 0;
};

// How well beacons reach the store, kept up to date at ingest.
struct DeliveryHealth {
  std::int64_t late = 0;        // recorded more than kLateBeaconMs before their batch was sent
  std::int64_t duplicates = 0;  // beacons refused because their key was stored already
  std::int64_t installations = 0;
  std::int64_t missing = 0;               // record numbers missing, over every installation
  std::int64_t gappedInstallations = 0;   // installations with at least one missing number
  std::int64_t experimentsLeftOut = 0;    // experiment choices past the ingest's limits, not in the readout
  std::vector<NamedCount> lost;           // reason → beacons the devices reported dropping
  std::vector<InstallationGap> latestGaps;  // the most recently seen installations with gaps
};

// A beacon is late when it was recorded more than this before its batch was sent.
constexpr std::int64_t kLateBeaconMs = 60'000;

struct DashboardData {
  std::int64_t nowMs = 0;
  // The ingest's limits on a beacon's experiments (BatchLimits), said
  // beside the count of choices left out for them.
  std::int64_t experimentsPerBeacon = 32;
  std::int64_t experimentTextBytes = 128;
  std::int64_t totalBeacons = 0;
  std::int64_t totalDevices = 0;
  std::vector<MinuteCount> eventsPerMinute;  // the last hour, one entry per minute with beacons
  std::vector<NamedCount> eventTotals;       // every event name, most frequent first
  std::vector<StoredBeacon> latestBeacons;
  std::vector<DeviceSummary> devices;
  std::vector<ValueCount> scores;  // "score" of "level.lost" → beacons
  std::vector<ExperimentDevices> experiments;
  std::vector<ValueCount> fps;  // "fps_avg" → beacons
  std::vector<ConfigRequestSummary> configRequests;
  std::vector<ConfigRequest> latestConfigRequests;
  DeliveryHealth health;
  // The experiment readout's aggregates, read in the same transaction as
  // the figures above.
  std::vector<ExperimentAggregate> experimentAggregates;
  // Built by the server from those aggregates and the served settings.
  std::vector<ExperimentReadout> experimentReadout;
  // The apps whose settings documents the server has (the page's title).
  std::vector<std::string> apps;
};

}  // namespace devserver
