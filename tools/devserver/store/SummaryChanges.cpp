#include "tools/devserver/store/SummaryChanges.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/EngineAlias.h"

namespace devserver {

namespace {

using Json = nlohmann::json;

SqlParam Text(const std::string& s) { return std::string_view(s); }

// The connections bind integers and text only: a double travels as its
// shortest exact text and is cast back by the database.
class Reals {
 public:
  SqlParam operator()(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return std::string_view(held_.emplace_back(buffer));
  }

 private:
  std::deque<std::string> held_;
};
// A double's placeholder. The parameter is declared text first: PostgreSQL
// would otherwise expect a binary double for the text we send.
constexpr const char* kReal = "CAST(CAST(? AS TEXT) AS DOUBLE PRECISION)";

template <class Key>
void AddAll(Increments<Key>& to, const Increments<Key>& from) {
  for (const auto& [key, n] : from) to[key] += n;
}

// Adds one arm's change to `arms`: sums add up, the earliest first sight stays.
void AddArmChange(std::map<ArmKey, ArmChange>& arms, const ArmKey& arm, const ArmChange& change) {
  const auto [it, added] = arms.try_emplace(arm, change);
  if (added) return;
  ArmChange& a = it->second;
  a.firstMs = std::min(a.firstMs, change.firstMs);
  for (int m = 0; m < kMetricCount; ++m) a.sums[m] += change.sums[m];
}

// Pairs of key and count as JSON arrays, and back.
template <class Key>
Json CountsJson(const Increments<Key>& counts) {
  Json out = Json::array();
  for (const auto& [key, n] : counts) {
    if (n) out.push_back({key, n});
  }
  return out;
}
template <class Key>
void ReadCounts(const Json& j, Increments<Key>& counts) {
  if (!j.is_array()) throw std::runtime_error("a pending summary's counts are not a list");
  for (const auto& pair : j) counts[pair.at(0).get<Key>()] += pair.at(1).get<std::int64_t>();
}

// "INSERT … VALUES (?,…),(?,…) <tail> RETURNING …" for `rows` rows, as a
// query: the rows the database reports back are those it inserted.
std::string InsertReturning(const std::string& head, std::size_t columns, std::size_t rows, const std::string& tail) {
  std::string sql = head + " VALUES ";
  for (std::size_t r = 0; r < rows; ++r) {
    sql += r ? ",(" : "(";
    for (std::size_t c = 0; c < columns; ++c) sql += c ? ",?" : "?";
    sql += ')';
  }
  return sql + " " + tail;
}

}  // namespace

std::int64_t MissingRecords(std::int64_t first, std::int64_t last, std::int64_t stored) {
  // Any two 64-bit numbers: the span is computed in 128 bits.
  const __int128 span = static_cast<__int128>(last) - first + 1;
  const __int128 missing = span - stored;
  if (missing <= 0) return 0;
  return missing > kMaxCountedMissing ? kMaxCountedMissing : static_cast<std::int64_t>(missing);
}

void SummaryChanges::Add(const Beacon& b, int sign) {
  minutes[{MinuteOf(b.time_ms), b.event}] += sign;
  events[b.event] += sign;
  if (b.score) scores[*b.score] += sign;
  if (b.fpsAvg) fps[*b.fpsAvg] += sign;
  sessions[{b.device_id, b.run_num, b.session_num}] += sign;
}

void SummaryChanges::MergeShared(const SummaryChanges& o) {
  AddAll(minutes, o.minutes);
  AddAll(events, o.events);
  AddAll(scores, o.scores);
  AddAll(fps, o.fps);
  AddAll(delivery, o.delivery);
  AddAll(lost, o.lost);
  for (const auto& [arm, change] : o.arms) AddArmChange(arms, arm, change);
  AddAll(severalArms, o.severalArms);
  AddAll(firstArms, o.firstArms);
  AddAll(armDevices, o.armDevices);
  devices += o.devices;
}

bool SummaryChanges::SharedEmpty() const {
  const auto none = [](const auto& counts) {
    return std::all_of(counts.begin(), counts.end(), [](const auto& kv) { return kv.second == 0; });
  };
  return none(minutes) && none(events) && none(scores) && none(fps) && none(delivery) && none(lost) && arms.empty() &&
         none(severalArms) && none(firstArms) && none(armDevices) && devices == 0;
}

std::string SummaryChanges::SharedText() const {
  Json j;
  Json m = Json::array();
  for (const auto& [key, n] : minutes) {
    if (n) m.push_back({key.first, key.second, n});
  }
  j["minutes"] = std::move(m);
  j["events"] = CountsJson(events);
  j["scores"] = CountsJson(scores);
  j["fps"] = CountsJson(fps);
  j["delivery"] = CountsJson(delivery);
  j["lost"] = CountsJson(lost);
  Json a = Json::array();
  for (const auto& [arm, change] : arms) {
    // Per metric [n, x.hi, x.lo, xx.hi, …]: each double's shortest exact text.
    Json sums = Json::array();
    for (const RatioSums& s : change.sums) {
      Json one = Json::array({s.n});
      for (int part = 0; part < RatioSums::kParts; ++part) one.insert(one.end(), {s.part(part).hi, s.part(part).lo});
      sums.push_back(std::move(one));
    }
    a.push_back({std::get<0>(arm), std::get<1>(arm), std::get<2>(arm), change.firstMs, std::move(sums)});
  }
  j["arms"] = std::move(a);
  Json several = Json::array();
  for (const auto& [key, n] : severalArms) {
    if (n) several.push_back({key.first, key.second, n});
  }
  j["several_arms_by_system"] = std::move(several);
  Json first = Json::array();
  for (const auto& [key, n] : firstArms) {
    if (n) first.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key), n});
  }
  j["first_arms"] = std::move(first);
  Json d = Json::array();
  for (const auto& [arm, n] : armDevices) {
    if (n) d.push_back({arm.first, arm.second, n});
  }
  j["arm_devices"] = std::move(d);
  j["devices"] = devices;
  // Invalid UTF-8 cannot reach here (batches are parsed JSON), but a dump
  // must never throw in the middle of a stored batch.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

SummaryChanges SummaryChanges::FromText(const std::string& text) {
  SummaryChanges c;
  try {
    const Json j = Json::parse(text);
    for (const auto& m : j.at("minutes")) {
      c.minutes[{m.at(0).get<std::int64_t>(), m.at(1).get<std::string>()}] += m.at(2).get<std::int64_t>();
    }
    ReadCounts(j.at("events"), c.events);
    ReadCounts(j.at("scores"), c.scores);
    ReadCounts(j.at("fps"), c.fps);
    ReadCounts(j.at("delivery"), c.delivery);
    ReadCounts(j.at("lost"), c.lost);
    for (const auto& a : j.at("arms")) {
      // An arm's change in an older collector's form (plain sums of device
      // values, no system) is left out: the upgrade that brought this form
      // counted every stored beacon into the readout again.
      if (a.size() != 5 || !a.at(4).is_array()) continue;
      ArmChange change;
      change.firstMs = a.at(3).get<std::int64_t>();
      for (int m = 0; m < kMetricCount; ++m) {
        const Json& one = a.at(4).at(static_cast<std::size_t>(m));
        RatioSums& s = change.sums[static_cast<std::size_t>(m)];
        s.n = one.at(0).get<std::int64_t>();
        for (int part = 0; part < RatioSums::kParts; ++part) {
          s.part(part) = {one.at(1 + 2 * part).get<double>(), one.at(2 + 2 * part).get<double>()};
        }
      }
      AddArmChange(c.arms, {a.at(0).get<std::string>(), a.at(1).get<std::string>(), a.at(2).get<std::string>()},
                   change);
    }
    // Rows of an older collector have neither (its "several_arms" is
    // counted again by the upgrade, like its arms).
    if (const auto several = j.find("several_arms_by_system"); several != j.end()) {
      for (const auto& f : *several) {
        c.severalArms[{f.at(0).get<std::string>(), f.at(1).get<std::string>()}] += f.at(2).get<std::int64_t>();
      }
    }
    if (const auto first = j.find("first_arms"); first != j.end()) {
      for (const auto& f : *first) {
        c.firstArms[{f.at(0).get<std::string>(), f.at(1).get<std::string>(), f.at(2).get<std::string>(),
                     f.at(3).get<std::string>()}] += f.at(4).get<std::int64_t>();
      }
    }
    for (const auto& d : j.at("arm_devices")) {
      c.armDevices[{d.at(0).get<std::string>(), d.at(1).get<std::string>()}] += d.at(2).get<std::int64_t>();
    }
    c.devices = j.at("devices").get<std::int64_t>();
  } catch (const Json::exception& e) {
    throw std::runtime_error(std::string("a pending summary cannot be read: ") + e.what());
  }
  return c;
}

void WriteDeviceRows(SqlConnection& c, SummaryChanges& changes, std::int64_t seenMs) {
  std::vector<SqlParam> p;
  std::set<std::string> devices;
  for (const auto& [key, n] : changes.sessions) {
    if (!n) continue;
    p.insert(p.end(), {Text(std::get<0>(key)), std::get<1>(key), std::get<2>(key), n, seenMs, seenMs});
    if (n > 0) devices.insert(std::get<0>(key));
  }
  c.InsertRows("INSERT INTO device_runs (device_id, run_num, session_num, beacons, first_ms, last_ms)", 6, p,
               "ON CONFLICT (device_id, run_num, session_num) DO UPDATE SET"
               " beacons = device_runs.beacons + excluded.beacons,"
               " last_ms = CASE WHEN excluded.last_ms > device_runs.last_ms"
               " THEN excluded.last_ms ELSE device_runs.last_ms END");
  // A row comes back only for what was inserted: a concurrent writer of the
  // same key waits for this one's commit and then finds it there, so each
  // device and each arm's device is counted once.
  p.clear();
  for (const auto& device : devices) p.insert(p.end(), {Text(device), seenMs});
  if (!p.empty()) {
    changes.devices += static_cast<std::int64_t>(
        c.Query(InsertReturning("INSERT INTO devices (device_id, first_ms)", 2, devices.size(),
                                "ON CONFLICT (device_id) DO NOTHING RETURNING device_id"),
                p)
            .size());
  }
  p.clear();
  for (const auto& [name, value, device] : changes.experiments) {
    p.insert(p.end(), {Text(name), Text(value), Text(device), seenMs});
  }
  if (!p.empty()) {
    for (const auto& r : c.Query(InsertReturning("INSERT INTO experiment_devices (experiment, value, device_id, first_ms)",
                                                 4, changes.experiments.size(),
                                                 "ON CONFLICT (experiment, value, device_id) DO NOTHING"
                                                 " RETURNING experiment, value"),
                                 p)) {
      ++changes.armDevices[{r[0].value_or(""), r[1].value_or("")}];
    }
  }
}

void WriteSharedSummaries(SqlConnection& c, const SummaryChanges& changes) {
  std::vector<SqlParam> p;
  for (const auto& [key, n] : changes.minutes) {
    if (n) p.insert(p.end(), {key.first, Text(key.second), n});
  }
  c.InsertRows("INSERT INTO event_minutes (minute, event, count)", 3, p,
               "ON CONFLICT (minute, event) DO UPDATE SET count = event_minutes.count + excluded.count");
  const auto counts = [&](const std::string& head, const std::string& key, const auto& increments) {
    p.clear();
    for (const auto& [k, n] : increments) {
      if (!n) continue;
      if constexpr (std::is_same_v<std::decay_t<decltype(k)>, std::string>) {
        p.insert(p.end(), {Text(k), n});
      } else {
        p.insert(p.end(), {k, n});
      }
    }
    const std::string table = head.substr(0, head.find(' '));
    c.InsertRows("INSERT INTO " + head, 2, p,
                 "ON CONFLICT (" + key + ") DO UPDATE SET count = " + table + ".count + excluded.count");
  };
  counts("event_counts (event, count)", "event", changes.events);
  counts("score_counts (score, count)", "score", changes.scores);
  counts("fps_counts (fps, count)", "fps", changes.fps);
  counts("delivery_counts (name, count)", "name", changes.delivery);
  counts("lost_counts (reason, count)", "reason", changes.lost);
  p.clear();
  for (const auto& [arm, n] : changes.armDevices) {
    if (n) p.insert(p.end(), {Text(arm.first), Text(arm.second), n});
  }
  c.InsertRows("INSERT INTO experiment_arm_devices (experiment, value, devices)", 3, p,
               "ON CONFLICT (experiment, value) DO UPDATE SET"
               " devices = experiment_arm_devices.devices + excluded.devices");
  if (changes.devices) {
    const SqlParam row[] = {std::string_view(kDeviceCount), changes.devices};
    c.InsertRows("INSERT INTO store_counts (name, count)", 2, row,
                 "ON CONFLICT (name) DO UPDATE SET count = store_counts.count + excluded.count");
  }

  // The arms' sums, in shard 0 of each arm: the roll-up writes them with
  // one upsert per arm, so spreading them over shards would gain nothing
  // (the readout adds up every shard of an arm).
  // Each wide part is added as TwoSum in SQL: the rounding of hi + hi
  // goes to lo, so the stored sums lose nothing either.
  std::string columns, values, updates;
  for (const std::string& col : ArmSumColumns()) {
    columns += ", " + col;
    if (col.ends_with("_n")) {
      values += ", ?";
      updates += ", " + col + " = readout_arms." + col + " + excluded." + col;
    } else if (col.ends_with("_hi")) {
      values += std::string(", ") + kReal;
      updates += ", " + col + " = readout_arms." + col + " + excluded." + col;
    } else {
      values += std::string(", ") + kReal;
      const std::string base = col.substr(0, col.size() - 3);
      const std::string a = "readout_arms." + base + "_hi", b = "excluded." + base + "_hi";
      const std::string sum = "(" + a + " + " + b + ")", back = "(" + sum + " - " + a + ")";
      updates += ", " + col + " = readout_arms." + col + " + excluded." + col + " + ((" + a + " - (" + sum + " - " +
                 back + ")) + (" + b + " - " + back + "))";
    }
  }
  const std::string armSql = "INSERT INTO readout_arms (system, experiment, value, shard, first_ms" + columns +
                             ") VALUES (?, ?, ?, 0, ?" + values +
                             ") ON CONFLICT (system, experiment, value, shard) DO UPDATE SET first_ms ="
                             " CASE WHEN excluded.first_ms < readout_arms.first_ms THEN excluded.first_ms"
                             " ELSE readout_arms.first_ms END" + updates;
  for (const auto& [arm, change] : changes.arms) {
    Reals real;
    std::vector<SqlParam> row{Text(std::get<0>(arm)), Text(std::get<1>(arm)), Text(std::get<2>(arm)), change.firstMs};
    for (const RatioSums& s : change.sums) {
      row.emplace_back(s.n);
      for (int part = 0; part < RatioSums::kParts; ++part) {
        row.insert(row.end(), {real(s.part(part).hi), real(s.part(part).lo)});
      }
    }
    c.Execute(armSql, row);
  }
  p.clear();
  for (const auto& [key, n] : changes.firstArms) {
    if (n) {
      p.insert(p.end(),
               {Text(std::get<0>(key)), Text(std::get<1>(key)), Text(std::get<2>(key)), Text(std::get<3>(key)), n});
    }
  }
  c.InsertRows("INSERT INTO readout_first_arms (system, experiment, config_ver, value, devices)", 5, p,
               "ON CONFLICT (system, experiment, config_ver, value) DO UPDATE SET devices ="
               " readout_first_arms.devices + excluded.devices");
  p.clear();
  for (const auto& [key, n] : changes.severalArms) p.insert(p.end(), {Text(key.first), Text(key.second), n});
  c.InsertRows("INSERT INTO readout_experiments (system, experiment, devices_in_several_arms)", 3, p,
               "ON CONFLICT (system, experiment) DO UPDATE SET devices_in_several_arms ="
               " readout_experiments.devices_in_several_arms + excluded.devices_in_several_arms");
}

void WriteSummaryChanges(SqlConnection& c, SummaryChanges& changes, std::int64_t seenMs) {
  WriteDeviceRows(c, changes, seenMs);
  WriteSharedSummaries(c, changes);
}

void DropEmptySummaryRows(SqlConnection& c) {
  for (const char* sql : {"DELETE FROM event_minutes WHERE count <= 0", "DELETE FROM event_counts WHERE count <= 0",
                          "DELETE FROM score_counts WHERE count <= 0", "DELETE FROM fps_counts WHERE count <= 0",
                          "DELETE FROM device_runs WHERE beacons <= 0", "DELETE FROM lost_counts WHERE count <= 0"}) {
    c.Execute(sql);
  }
}

void AppendPendingSummaries(SqlConnection& c, const SummaryChanges& changes, std::int64_t createdMs) {
  if (changes.SharedEmpty()) return;
  const std::string text = changes.SharedText();
  const SqlParam row[] = {createdMs, std::string_view(text)};
  c.Execute("INSERT INTO pending_summaries (created_ms, changes) VALUES (?, ?)", row);
}

std::int64_t RollUpPendingSummaries(SqlConnection& c, std::int64_t most, bool passOverHeld) {
  const SqlParam limit[] = {most};
  // Without the skip, deleting a row another roll-up holds waits for its
  // commit, after which the row is gone and this one passes it by.
  const auto rows = c.Query("DELETE FROM pending_summaries WHERE id IN (SELECT id FROM pending_summaries ORDER BY id"
                            " LIMIT ?" + (passOverHeld ? c.SkipLocked() : std::string()) + ") RETURNING changes",
                            limit);
  SummaryChanges merged;
  for (const auto& r : rows) {
    try {
      merged.MergeShared(SummaryChanges::FromText(r[0].value_or("")));
    } catch (const std::runtime_error& e) {
      // Only this program writes these rows; one it cannot read must not
      // hold back every other.
      engine::Log::Warning(std::string("dropped a pending summary: ") + e.what());
    }
  }
  WriteSharedSummaries(c, merged);
  return static_cast<std::int64_t>(rows.size());
}

}  // namespace devserver
