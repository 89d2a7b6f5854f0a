#pragma once
// Looks into a beacon store's database through an SqlConnection, the same
// way on SQLite and on PostgreSQL: every table's rows, the dashboard's
// figures as one JSON document, and the summary tables recounted from the
// stored beacons by code of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devserver/dashboard/DashboardData.h"
#include "tools/devserver/store/SqlConnection.h"

namespace devtest {

// NULL reads as 0, so a missing number and a stored zero look the same here. Text that doesn't
// start with a number makes std::stoll throw.
inline std::int64_t Cell(const devserver::SqlCell& cell) { return cell ? std::stoll(*cell) : 0; }

inline std::int64_t CountRows(devserver::SqlConnection& db, const std::string& table) {
  // Table names are the test's own constants.
  return Cell(db.Query("SELECT COUNT(*) FROM " + table).at(0).at(0));
}

// Every table with all its rows, sorted: two snapshots are equal only when
// nothing was added, removed or changed anywhere.
inline std::map<std::string, std::vector<devserver::SqlRow>> Snapshot(devserver::SqlConnection& db, bool postgres) {
  std::map<std::string, std::vector<devserver::SqlRow>> tables;
  // Each database lists its tables in its own catalog; on PostgreSQL only the public schema is
  // taken, which keeps system tables out.
  const auto names = db.Query(postgres ? "SELECT tablename FROM pg_tables WHERE schemaname = 'public'"
                                       : "SELECT name FROM sqlite_master WHERE type = 'table'");
  for (const auto& name : names) {
    auto rows = db.Query("SELECT * FROM " + *name[0]);
    // A SELECT without ORDER BY promises no row order, so unsorted rows could make two equal
    // tables compare as different.
    std::sort(rows.begin(), rows.end());
    tables[*name[0]] = std::move(rows);
  }
  return tables;
}

// The dashboard's figures (not its lists of latest things), for comparing
// one moment with another.
inline nlohmann::ordered_json Figures(const devserver::DashboardData& d) {
  // Equality of ordered_json also depends on key order, so both sides must be filled in the same
  // sequence.
  nlohmann::ordered_json j;
  j["beacons"] = d.totalBeacons;
  j["devices"] = d.totalDevices;
  // Set up front so that no events gives an empty object; minutes, scores and the other lists
  // leave their key out when empty.
  j["events"] = nlohmann::ordered_json::object();
  for (const auto& e : d.eventTotals) j["events"][e.name] = e.count;
  for (const auto& m : d.eventsPerMinute) j["minutes"][std::to_string(m.minute)] = m.count;
  for (const auto& s : d.scores) j["scores"][std::to_string(s.value)] = s.count;
  for (const auto& f : d.fps) j["fps"][std::to_string(f.value)] = f.count;
  for (const auto& e : d.experiments) j["experiments"][e.experiment + "=" + e.value] = e.devices;
  for (const auto& v : d.devices) j["device_beacons"][v.device_id] = {v.runs, v.sessions, v.beacons};
  const auto& h = d.health;
  j["late"] = h.late;
  j["duplicates"] = h.duplicates;
  j["installations"] = h.installations;
  j["missing"] = h.missing;
  j["gapped_installations"] = h.gappedInstallations;
  j["lost"] = nlohmann::ordered_json::object();
  for (const auto& l : h.lost) j["lost"][l.name] = l.count;
  return j;
}

// The summary tables and the delivery figures recounted from the beacons
// table: each stored beacon counted once, no key stored twice.
inline void ExpectSummariesCountEachStoredBeaconOnce(devserver::SqlConnection& db) {
  using Json = nlohmann::json;
  std::set<std::pair<std::string, std::int64_t>> keys;
  std::map<std::string, std::int64_t> events, lost;
  std::map<std::string, std::int64_t> minutes, scores, fps, sessions;  // keys written as text
  struct Span {
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    std::int64_t beacons = 0;
  };
  std::map<std::string, Span> spans;
  for (const auto& r : db.Query("SELECT hostname, record_num, device_id, run_num, session_num, event, time_ms, data,"
                                " fps_data FROM beacons")) {
    const std::string host = *r[0], event = *r[5];
    const std::int64_t record = Cell(r[1]), time = Cell(r[6]);
    EXPECT_TRUE(keys.insert({host, record}).second) << "stored twice: " << host << " #" << record;
    ++events[event];
    const std::int64_t minute = time / 60000 - (time % 60000 < 0 ? 1 : 0);
    ++minutes[std::to_string(minute) + " " + event];
    const Json data = Json::parse(*r[7]);
    if (event == "level.lost" && data.contains("score") && data["score"].is_number_integer()) {
      ++scores[data["score"].dump()];
    }
    if (r[8]) {
      const Json f = Json::parse(*r[8]);
      if (f.contains("fps_avg") && f["fps_avg"].is_number()) {
        ++fps[std::to_string(std::lround(f["fps_avg"].get<double>()))];
      }
    }
    ++sessions[*r[2] + " " + *r[3] + " " + *r[4]];
    if (event == "telemetry.lost" && data.contains("count") && data["count"].is_number_integer() &&
        data["count"].get<std::int64_t>() >= 0 && data.contains("reason") && data["reason"].is_string()) {
      lost[data["reason"].get<std::string>()] += data["count"].get<std::int64_t>();
    }
    Span& s = spans[host];
    s.first = std::min(s.first, record);
    s.last = std::max(s.last, record);
    ++s.beacons;
  }
  const auto table = [&](const std::string& sql) {
    std::map<std::string, std::int64_t> out;
    for (const auto& r : db.Query(sql)) {
      std::string key;
      for (std::size_t i = 0; i + 1 < r.size(); ++i) key += (i ? " " : "") + r[i].value_or("");
      out[key] = Cell(r.back());
    }
    return out;
  };
  EXPECT_EQ(table("SELECT event, count FROM event_counts"), events);
  EXPECT_EQ(table("SELECT minute, event, count FROM event_minutes"), minutes);
  EXPECT_EQ(table("SELECT score, count FROM score_counts"), scores);
  EXPECT_EQ(table("SELECT fps, count FROM fps_counts"), fps);
  EXPECT_EQ(table("SELECT device_id, run_num, session_num, beacons FROM device_runs"), sessions);
  EXPECT_EQ(table("SELECT reason, count FROM lost_counts"), lost);

  std::map<std::string, std::int64_t> installations;
  std::int64_t missing = 0, gapped = 0;
  for (const auto& [host, s] : spans) {
    const std::int64_t gap = s.last - s.first + 1 - s.beacons;
    installations[host + " " + std::to_string(s.first) + " " + std::to_string(s.last) + " " +
                  std::to_string(s.beacons)] = gap;
    missing += gap;
    gapped += gap > 0;
  }
  EXPECT_EQ(table("SELECT hostname, first_record, last_record, beacons, missing FROM installations"), installations);
  const auto delivery = table("SELECT name, count FROM delivery_counts");
  const auto figure = [&](const char* name) {
    const auto it = delivery.find(name);
    return it == delivery.end() ? 0 : it->second;
  };
  EXPECT_EQ(figure("installations"), static_cast<std::int64_t>(spans.size()));
  EXPECT_EQ(figure("missing"), missing);
  EXPECT_EQ(figure("gapped_installations"), gapped);

  // The counters beside the device rows: every device once, every arm's
  // devices once, and the arms' sums over the devices' partials.
  std::set<std::string> devices;
  for (const auto& [key, n] : sessions) devices.insert(key.substr(0, key.find(' ')));
  const auto counts = table("SELECT name, count FROM store_counts");
  EXPECT_EQ(counts.count("devices") ? counts.at("devices") : 0, static_cast<std::int64_t>(devices.size()));
  EXPECT_EQ(table("SELECT device_id, COUNT(*) FROM devices GROUP BY device_id").size(), devices.size());
  EXPECT_EQ(table("SELECT experiment, value, devices FROM experiment_arm_devices WHERE devices <> 0"),
            table("SELECT experiment, value, COUNT(*) FROM experiment_devices GROUP BY experiment, value"));
  EXPECT_EQ(table("SELECT experiment, value, SUM(rounds_per_device_n) FROM readout_arms GROUP BY experiment, value"
                  " HAVING SUM(rounds_per_device_n) <> 0"),
            table("SELECT experiment, value, COUNT(*) FROM readout_devices GROUP BY experiment, value"));
  // Rounds are whole numbers, so the high part of the wide sum holds them exactly.
  EXPECT_EQ(table("SELECT experiment, value, CAST(SUM(rounds_per_device_x_hi) AS BIGINT) FROM readout_arms"
                  " GROUP BY experiment, value HAVING SUM(rounds_per_device_n) <> 0"),
            table("SELECT experiment, value, SUM(rounds) FROM readout_devices GROUP BY experiment, value"));
}

}  // namespace devtest
