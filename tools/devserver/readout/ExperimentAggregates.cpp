#include "tools/devserver/readout/ExperimentAggregates.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <deque>
#include <optional>
#include <set>
#include <limits>
#include <tuple>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "tools/devserver/store/SummaryChanges.h"

namespace devserver {

namespace {

constexpr const char* kMetricNames[kMetricCount] = {"rounds_per_device", "score_per_round", "seconds_per_run",
                                                    "runs_per_device",   "errors_per_run",  "fps_avg"};

std::int64_t Int(const SqlCell& cell) {
  std::int64_t v = 0;
  if (cell) std::from_chars(cell->data(), cell->data() + cell->size(), v);
  return v;
}
double Real(const SqlCell& cell) { return cell ? std::strtod(cell->c_str(), nullptr) : 0.0; }
std::string Str(const SqlCell& cell) { return cell.value_or(""); }

SqlParam Text(const std::string& s) { return std::string_view(s); }

// One device's figures in one arm. Sums saturate at the 64-bit limits, so
// whatever numbers a broken client sends spoil only its own figures.
struct Partial {
  std::int64_t rounds = 0, scoreSum = 0, scored = 0, runs = 0, runMsSum = 0, errors = 0, fpsSum = 0, fpsCount = 0;
};

void AddTo(std::int64_t& sum, std::int64_t v) {
  const __int128 r = static_cast<__int128>(sum) + v;
  sum = r > std::numeric_limits<std::int64_t>::max()   ? std::numeric_limits<std::int64_t>::max()
        : r < std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::min()
                                                        : static_cast<std::int64_t>(r);
}

std::optional<double> ValueOf(const Partial& p, int metric) {
  const auto d = [](std::int64_t v) { return static_cast<double>(v); };
  switch (static_cast<Metric>(metric)) {
    case Metric::kRoundsPerDevice: return d(p.rounds);
    case Metric::kScorePerRound: return p.scored > 0 ? std::optional(d(p.scoreSum) / d(p.scored)) : std::nullopt;
    case Metric::kSecondsPerRun: return p.runs > 0 ? std::optional(d(p.runMsSum) / d(p.runs) / 1000) : std::nullopt;
    case Metric::kRunsPerDevice: return d(p.runs);
    case Metric::kErrorsPerRun: return p.runs > 0 ? std::optional(d(p.errors) / d(p.runs)) : std::nullopt;
    case Metric::kFpsAvg: return p.fpsCount > 0 ? std::optional(d(p.fpsSum) / d(p.fpsCount)) : std::nullopt;
  }
  return std::nullopt;
}

std::string ArmColumns() {
  std::string s;
  for (const char* m : kMetricNames) {
    s += std::string(", ") + m + "_n BIGINT NOT NULL, " + m + "_sum DOUBLE PRECISION NOT NULL, " + m +
         "_sq DOUBLE PRECISION NOT NULL";
  }
  return s;
}

using Arm = std::pair<std::string, std::string>;  // (experiment, value)

}  // namespace

const char* MetricName(Metric m) { return kMetricNames[static_cast<int>(m)]; }

std::string ExperimentAggregateSchema(const std::string& keyed) {
  return "CREATE TABLE IF NOT EXISTS readout_devices (device_id TEXT NOT NULL, experiment TEXT NOT NULL,"
         " value TEXT NOT NULL, rounds BIGINT NOT NULL, score_sum BIGINT NOT NULL, scored BIGINT NOT NULL,"
         " runs BIGINT NOT NULL, run_ms_sum BIGINT NOT NULL, errors BIGINT NOT NULL, fps_sum BIGINT NOT NULL,"
         " fps_count BIGINT NOT NULL,"
         " PRIMARY KEY (device_id, experiment, value))" + keyed + ";"
         "CREATE TABLE IF NOT EXISTS readout_runs (device_id TEXT NOT NULL, run_num BIGINT NOT NULL,"
         " experiment TEXT NOT NULL, value TEXT NOT NULL, last_run_ms BIGINT NOT NULL,"
         " PRIMARY KEY (device_id, run_num, experiment, value))" + keyed + ";"
         "CREATE TABLE IF NOT EXISTS readout_arms (experiment TEXT NOT NULL, value TEXT NOT NULL,"
         " shard BIGINT NOT NULL, first_ms BIGINT NOT NULL" + ArmColumns() + ", PRIMARY KEY (experiment, value, shard));"
         "CREATE TABLE IF NOT EXISTS readout_experiments (experiment TEXT PRIMARY KEY,"
         " devices_in_several_arms BIGINT NOT NULL);";
}

void AddToExperimentAggregates(SqlConnection& c, const BeaconBatch& batch,
                               const std::vector<const BeaconRecord*>& fresh, std::int64_t seenMs,
                               SummaryChanges& shared) {
  // The batch's share per arm, and the last run_ms of this run in each.
  std::map<Arm, Partial> added;
  std::map<Arm, std::int64_t> runMs;
  for (const BeaconRecord* b : fresh) {
    for (const auto& [name, value] : b->experimentChoices) {
      Partial& p = added[{name, value}];
      if (b->event == "level.lost") ++p.rounds;
      if (b->score) {
        AddTo(p.scoreSum, *b->score);
        ++p.scored;
      }
      if (b->level == "error") ++p.errors;
      if (b->fpsAvg) {
        AddTo(p.fpsSum, *b->fpsAvg);
        ++p.fpsCount;
      }
      auto [it, isNew] = runMs.emplace(Arm{name, value}, b->run_ms);
      if (!isNew) it->second = std::max(it->second, b->run_ms);
    }
  }
  if (added.empty()) return;

  const std::string& device = batch.deviceId;
  const SqlParam deviceParam[] = {Text(device)};
  std::map<Arm, Partial> held;
  std::map<std::string, int> armsHeld;  // experiment → arms the device is in already
  for (const auto& r : c.Query("SELECT experiment, value, rounds, score_sum, scored, runs, run_ms_sum, errors,"
                               " fps_sum, fps_count FROM readout_devices WHERE device_id = ?",
                               deviceParam)) {
    held[{Str(r[0]), Str(r[1])}] = {Int(r[2]), Int(r[3]), Int(r[4]), Int(r[5]),
                                    Int(r[6]), Int(r[7]), Int(r[8]), Int(r[9])};
    ++armsHeld[Str(r[0])];
  }
  const SqlParam runParam[] = {Text(device), batch.common.run_num};
  std::map<Arm, std::int64_t> runHeld;
  for (const auto& r : c.Query("SELECT experiment, value, last_run_ms FROM readout_runs"
                               " WHERE device_id = ? AND run_num = ?",
                               runParam)) {
    runHeld[{Str(r[0]), Str(r[1])}] = Int(r[2]);
  }

  std::map<std::string, int> armsAdded;
  std::vector<SqlParam> deviceRows, runRows;
  // In key order, like every summary write, so writers never deadlock.
  for (const auto& [arm, share] : added) {
    const auto old = held.find(arm);
    const bool isNewArm = old == held.end();
    Partial next = isNewArm ? Partial{} : old->second;
    AddTo(next.rounds, share.rounds);
    AddTo(next.scoreSum, share.scoreSum);
    AddTo(next.scored, share.scored);
    AddTo(next.errors, share.errors);
    AddTo(next.fpsSum, share.fpsSum);
    AddTo(next.fpsCount, share.fpsCount);
    const std::int64_t last = runMs.at(arm);
    if (const auto seen = runHeld.find(arm); seen == runHeld.end()) {
      ++next.runs;
      AddTo(next.runMsSum, last);
    } else if (last > seen->second) {
      AddTo(next.runMsSum, static_cast<std::int64_t>(static_cast<__int128>(last) - seen->second > INT64_MAX
                                                        ? INT64_MAX
                                                        : last - seen->second));
    }
    if (isNewArm) ++armsAdded[arm.first];
    deviceRows.insert(deviceRows.end(), {Text(device), Text(arm.first), Text(arm.second), next.rounds, next.scoreSum,
                                         next.scored, next.runs, next.runMsSum, next.errors, next.fpsSum,
                                         next.fpsCount});
    runRows.insert(runRows.end(), {Text(device), batch.common.run_num, Text(arm.first), Text(arm.second), last});

    // The arm's sums: the device's old value out, its new one in.
    // `shared` may hold the arm already (earlier batches of an upgrade's
    // slice): the earliest sight stays.
    const auto [slot, firstSight] = shared.arms.try_emplace(arm);
    ArmChange& change = slot->second;
    change.firstMs = firstSight ? seenMs : std::min(change.firstMs, seenMs);
    for (int m = 0; m < kMetricCount; ++m) {
      const std::optional<double> before = isNewArm ? std::nullopt : ValueOf(old->second, m);
      const std::optional<double> after = ValueOf(next, m);
      const double b = before.value_or(0), a = after.value_or(0);
      change.n[m] += std::int64_t{after.has_value()} - std::int64_t{before.has_value()};
      change.sum[m] += a - b;
      change.sq[m] += a * a - b * b;
    }
  }
  c.InsertRows("INSERT INTO readout_devices (device_id, experiment, value, rounds, score_sum, scored, runs,"
               " run_ms_sum, errors, fps_sum, fps_count)",
               11, deviceRows,
               "ON CONFLICT (device_id, experiment, value) DO UPDATE SET rounds = excluded.rounds,"
               " score_sum = excluded.score_sum, scored = excluded.scored, runs = excluded.runs,"
               " run_ms_sum = excluded.run_ms_sum, errors = excluded.errors, fps_sum = excluded.fps_sum,"
               " fps_count = excluded.fps_count");
  c.InsertRows("INSERT INTO readout_runs (device_id, run_num, experiment, value, last_run_ms)", 5, runRows,
               "ON CONFLICT (device_id, run_num, experiment, value) DO UPDATE SET last_run_ms ="
               " CASE WHEN excluded.last_run_ms > readout_runs.last_run_ms THEN excluded.last_run_ms"
               " ELSE readout_runs.last_run_ms END");
  // A device counts once among those seen in several arms, when it enters
  // its second arm of the experiment.
  for (const auto& [experiment, n] : armsAdded) {
    const int before = armsHeld[experiment];
    if (before < 2 && before + n >= 2) ++shared.severalArms[experiment];
  }
}

namespace {

// Adds `from`'s sums to `into`'s: the sums of the devices of both.
void AddArm(ArmAggregate& into, const ArmAggregate& from) {
  into.firstMs = std::min(into.firstMs, from.firstMs);
  for (int m = 0; m < kMetricCount; ++m) {
    into.metrics[m].n += from.metrics[m].n;
    into.metrics[m].sum += from.metrics[m].sum;
    into.metrics[m].sumSquares += from.metrics[m].sumSquares;
  }
}

// Past kArmsApart values, the later ones become one arm: the readout stays
// readable however many values the devices send.
void GroupLaterArms(ExperimentAggregate& e) {
  if (e.arms.size() <= kArmsApart) return;
  ArmAggregate other{kOtherArm, std::numeric_limits<std::int64_t>::max(), {}};
  for (std::size_t i = kArmsApart; i < e.arms.size(); ++i) AddArm(other, e.arms[i]);
  e.arms.resize(kArmsApart);
  // A value that is itself called "other" takes the rest in.
  const auto named = std::find_if(e.arms.begin(), e.arms.end(), [](const ArmAggregate& a) { return a.value == kOtherArm; });
  if (named == e.arms.end()) {
    e.arms.push_back(std::move(other));
  } else {
    AddArm(*named, other);
  }
}

}  // namespace

std::vector<ExperimentAggregate> ReadExperimentAggregates(SqlConnection& c) {
  std::string columns;
  for (const char* m : kMetricNames) {
    columns += std::string(", SUM(") + m + "_n), SUM(" + m + "_sum), SUM(" + m + "_sq)";
  }
  std::vector<ExperimentAggregate> out;
  for (const auto& r : c.Query("SELECT experiment, value, MIN(first_ms)" + columns +
                               " FROM readout_arms GROUP BY experiment, value ORDER BY experiment, MIN(first_ms), value")) {
    const std::string name = Str(r[0]);
    if (out.empty() || out.back().name != name) out.push_back({name, 0, {}});
    ArmAggregate arm{Str(r[1]), Int(r[2]), {}};
    for (int m = 0; m < kMetricCount; ++m) {
      arm.metrics[m] = {Int(r[3 + 3 * m]), Real(r[4 + 3 * m]), Real(r[5 + 3 * m])};
    }
    out.back().arms.push_back(std::move(arm));
  }
  for (auto& e : out) GroupLaterArms(e);
  // By name, so the read stays linear in the experiments.
  std::unordered_map<std::string, ExperimentAggregate*> byName;
  for (auto& e : out) byName.emplace(e.name, &e);
  for (const auto& r : c.Query("SELECT experiment, devices_in_several_arms FROM readout_experiments")) {
    if (const auto it = byName.find(Str(r[0])); it != byName.end()) it->second->devicesInSeveralArms = Int(r[1]);
  }
  return out;
}

std::int64_t RebuildExperimentAggregates(SqlConnection& c) {
  constexpr std::int64_t kSlice = 5000;
  std::int64_t after = std::numeric_limits<std::int64_t>::min(), counted = 0;
  for (;;) {
    const SqlParam from[] = {after, kSlice};
    const auto rows = c.Query(
        "SELECT id, device_id, run_num, level, event, data, experiments, fps_data, run_ms, received_ms FROM beacons"
        " WHERE id > ? AND experiments IS NOT NULL ORDER BY id LIMIT ?",
        from);
    if (rows.empty()) return counted;
    // Consecutive rows of one device and run go in as one batch: the sums
    // come out the same however a device's beacons are split. The arms'
    // shares of the whole slice are written together at its end.
    SummaryChanges arms;
    std::size_t first = 0;
    while (first < rows.size()) {
      BeaconBatch batch;
      batch.deviceId = Str(rows[first][1]);
      batch.common.run_num = Int(rows[first][2]);
      std::size_t end = first;
      for (; end < rows.size() && Str(rows[end][1]) == batch.deviceId && Int(rows[end][2]) == batch.common.run_num;
           ++end) {
        const SqlRow& r = rows[end];
        BeaconRecord b;
        b.level = Str(r[3]);
        b.event = Str(r[4]);
        b.score = ScoreOf(b.event, Str(r[5]));
        if (r[7]) b.fpsAvg = FpsAverageOf(*r[7]);
        b.run_ms = Int(r[8]);
        try {
          const auto choices = nlohmann::ordered_json::parse(Str(r[6]));
          if (choices.is_object()) {
            for (const auto& [name, value] : choices.items()) {
              if (value.is_string()) AddExperimentChoice(b, name, value.get<std::string>());
            }
          }
        } catch (const nlohmann::json::exception&) {
          // Stored by an older collector that kept what it could not read: no arms.
        }
        batch.beacons.push_back(std::move(b));
      }
      std::vector<const BeaconRecord*> fresh;
      for (const BeaconRecord& b : batch.beacons) fresh.push_back(&b);
      AddToExperimentAggregates(c, batch, fresh, Int(rows[first][9]), arms);
      counted += static_cast<std::int64_t>(fresh.size());
      first = end;
    }
    WriteSharedSummaries(c, arms);
    after = Int(rows.back()[0]);
  }
}

void RemoveDeviceFromExperimentAggregates(SqlConnection& c, const std::string& device, SummaryChanges& shared) {
  const SqlParam deviceParam[] = {Text(device)};
  std::map<std::string, int> arms;  // experiment → arms the device was in
  for (const auto& r : c.Query("SELECT experiment, value, rounds, score_sum, scored, runs, run_ms_sum, errors,"
                               " fps_sum, fps_count FROM readout_devices WHERE device_id = ?",
                               deviceParam)) {
    const Arm arm{Str(r[0]), Str(r[1])};
    const Partial held{Int(r[2]), Int(r[3]), Int(r[4]), Int(r[5]), Int(r[6]), Int(r[7]), Int(r[8]), Int(r[9])};
    ++arms[arm.first];
    const auto [slot, firstSight] = shared.arms.try_emplace(arm);
    ArmChange& change = slot->second;
    // A removal never moves an arm's first sight.
    if (firstSight) change.firstMs = std::numeric_limits<std::int64_t>::max();
    for (int m = 0; m < kMetricCount; ++m) {
      const std::optional<double> value = ValueOf(held, m);
      const double v = value.value_or(0);
      change.n[m] -= std::int64_t{value.has_value()};
      change.sum[m] -= v;
      change.sq[m] -= v * v;
    }
  }
  for (const auto& [experiment, n] : arms) {
    if (n >= 2) --shared.severalArms[experiment];
  }
  c.Execute("DELETE FROM readout_devices WHERE device_id = ?", deviceParam);
  c.Execute("DELETE FROM readout_runs WHERE device_id = ?", deviceParam);
}

}  // namespace devserver
