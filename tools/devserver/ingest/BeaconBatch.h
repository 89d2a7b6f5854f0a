#pragma once
// One batch of beacons as the game posts it to the logging endpoint, checked
// member by member and turned into plain records that the stores write.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace devserver {

// The per-process record sent once with every batch ("common").
struct BeaconCommons {
  std::string system;
  std::string component;
  std::string hostname;
  std::string env;
  std::string ver;
  std::string os_name;
  std::string os_major;
  std::string ua_name;
  std::optional<std::string> country;
  std::string owner_company;
  std::int64_t timezone_offset_min = 0;
  std::string run_id;
  std::int64_t run_num = 0;
};

// The event a device sends when it had to drop beacons of its own, and
// what its data says: {"count": N, "reason": R}.
inline constexpr std::string_view kLostEvent = "telemetry.lost";
struct LostReport {
  std::string reason;  // "outbox_full", "refused", "torn", or whatever the device names
  std::int64_t count = 0;
};
// Larger counts are not a device's drops but a broken report: such a beacon
// is stored, and its count left out of the sums.
inline constexpr std::int64_t kMaxLostCount = std::int64_t{1} << 40;

// One beacon. "data" is kept as the text the game sent; the few values the
// dashboard summarises are read out of it while checking.
struct BeaconRecord {
  std::string level;
  std::string module;
  std::string event;
  std::string data;
  std::string profiles;                    // JSON text of the object
  std::optional<std::string> experiments;  // JSON text of the object, or null
  std::optional<std::string> fps_data;     // JSON text of the object, or null
  std::optional<std::string> config_ver;
  std::string local_time;
  std::string local_date;
  std::int64_t record_num = 0;
  std::int64_t time_ms = 0;
  std::int64_t record_age_ms = 0;
  std::int64_t session_num = 0;
  std::int64_t session_ms = 0;
  std::int64_t run_ms = 0;

  // Read out for the dashboard's summaries.
  std::vector<std::pair<std::string, std::string>> experimentChoices;  // name → value, within BatchLimits
  std::int64_t experimentsLeftOut = 0;  // choices past BatchLimits: stored in `experiments`, not summed
  std::optional<std::int64_t> fpsAvg;  // "fps_avg" of fps_data
  std::optional<std::int64_t> score;   // "score" of a "level.lost" beacon's data
  std::optional<LostReport> lost;      // what a "telemetry.lost" beacon reports
};

struct BeaconBatch {
  std::vector<BeaconRecord> beacons;
  BeaconCommons common;
  std::int64_t client_sending_time_ms = 0;
  // The device as the dashboard lists it: the device part of "run_id"
  // ("<start ms>__<device id>"), else the whole host name. (The key of a
  // stored beacon is the whole host name with its record number.)
  std::string deviceId;
};

// How much of a beacon's experiments the summaries take. A beacon that
// declares more is still stored whole (refusing it would make the game drop
// the whole batch it is in); its further choices, and those with a longer
// name or value, are left out of the summaries and counted.
struct BatchLimits {
  std::size_t experimentsPerBeacon = 32;
  std::size_t experimentTextBytes = 128;  // of a name, and of a value
};

// Adds the choice `name` → `value` to `b`'s experimentChoices, or counts it
// in experimentsLeftOut when it passes `limits`.
void AddExperimentChoice(BeaconRecord& b, std::string name, std::string value, const BatchLimits& limits = {});

// A body that is not a batch; the message says what is wrong, in one line.
struct BatchFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a posted body. Throws BatchFormatError for anything that is not a
// batch exactly as the game sends it: text that is not JSON, nesting deeper
// than the limit, a missing member or one of the wrong type, "data" that is
// not the JSON text of an object, a batch without beacons. Members the game
// does not send are ignored.
BeaconBatch ParseBeaconBatch(std::string_view body, const BatchLimits& limits = {});

// The summarised values of a beacon read back from the texts a store keeps
// ("data", "fps_data"), by the same rules as ParseBeaconBatch; nothing for
// text that does not hold them.
std::optional<std::int64_t> ScoreOf(std::string_view event, std::string_view dataText);
std::optional<std::int64_t> FpsAverageOf(std::string_view fpsDataText);
std::optional<LostReport> LostReportOf(std::string_view event, std::string_view dataText);

}  // namespace devserver
