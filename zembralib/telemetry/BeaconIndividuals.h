#pragma once
// The per-beacon record: what was recorded, when, and the counters of the
// installation, run and session at that moment. Member order is the order
// on the wire.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zembra {

// Section name -> [total milliseconds, number of measurements].
using SectionStats = std::map<std::string, std::array<std::int32_t, 2>>;

struct BeaconIndividuals {
  std::string level;  // "debug", "info", "warn" or "error"
  std::string module;
  std::string event;
  // The JSON text of the data map, set when the beacon is sent.
  std::optional<std::string> data;
  SectionStats profiles;
  // Experiment name -> chosen value (an object of strings), or null.
  nlohmann::ordered_json experiments;
  // {"fps_avg": int, "fps_duration": float}, or null.
  nlohmann::ordered_json fps_data;
  std::optional<std::string> config_ver;
  std::string local_time;  // "HH:mm:ss"
  std::string local_date;  // "yyyy-MM-dd"
  // 64-bit here, a JSON integer on the wire (below 2^31, see RecordNumbers).
  std::int64_t record_num = 0;
  std::int64_t time_ms = 0;
  std::int64_t record_age_ms = 0;
  std::int32_t session_num = 0;
  std::int64_t session_ms = 0;
  std::int64_t run_ms = 0;
  // Not on the wire: the order of recording in this process (BeaconStamps),
  // which the arms in effect are looked up by.
  std::uint64_t stamp = 0;

  // The sixteen members in wire order, as JSON text appended to `out`;
  // absent values are written as null.
  void AppendJson(std::string& out) const;
};

}  // namespace zembra
