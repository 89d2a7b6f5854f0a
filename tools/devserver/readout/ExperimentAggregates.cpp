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
WideSum Wide(const SqlCell& hi, const SqlCell& lo) { return WideSum::Of(Real(hi)) + WideSum::Of(Real(lo)); }
std::string Str(const SqlCell& cell) { return cell.value_or(""); }

SqlParam Text(const std::string& s) { return std::string_view(s); }

// One device's figures in one arm. Sums saturate at the 64-bit limits, so
// whatever numbers a broken client sends spoil only its own figures.
struct Partial {
  std::int64_t rounds = 0, scoreSum = 0, scored = 0, runs = 0, runMsSum = 0, errors = 0, fpsSum = 0, fpsCount = 0;
  // The device's first beacon in this arm (lowest record number) and the
  // document version it names: the arm of its lowest record is the device's
  // first assignment in the experiment.
  std::int64_t firstRecord = std::numeric_limits<std::int64_t>::max();
  std::string configVer;
};
// The columns of readout_devices after (device_id, system, experiment, value).
constexpr const char* kPartialColumns =
    "rounds, score_sum, scored, runs, run_ms_sum, errors, fps_sum, fps_count, first_record, config_ver";
Partial PartialOf(const SqlRow& r, std::size_t at) {
  return {Int(r[at]),     Int(r[at + 1]), Int(r[at + 2]), Int(r[at + 3]), Int(r[at + 4]),
          Int(r[at + 5]), Int(r[at + 6]), Int(r[at + 7]), Int(r[at + 8]), Str(r[at + 9])};
}

void AddTo(std::int64_t& sum, std::int64_t v) {
  const __int128 r = static_cast<__int128>(sum) + v;
  sum = r > std::numeric_limits<std::int64_t>::max()   ? std::numeric_limits<std::int64_t>::max()
        : r < std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::min()
                                                        : static_cast<std::int64_t>(r);
}

// The device's numerator and denominator of a metric in the stored units;
// none when a mean metric has no value for the device. A ratio metric has
// a pair for every device of the arm.
std::optional<std::pair<double, double>> PairOf(const Partial& p, int metric) {
  const auto d = [](std::int64_t v) { return static_cast<double>(v); };
  using Pair = std::pair<double, double>;
  switch (static_cast<Metric>(metric)) {
    case Metric::kRoundsPerDevice: return Pair{d(p.rounds), 1};
    case Metric::kScorePerRound: return Pair{d(p.scoreSum), d(p.scored)};
    case Metric::kSecondsPerRun: return Pair{d(p.runMsSum), d(p.runs)};
    case Metric::kRunsPerDevice: return Pair{d(p.runs), 1};
    case Metric::kErrorsPerRun: return Pair{d(p.errors), d(p.runs)};
    case Metric::kFpsAvg:
      return p.fpsCount > 0 ? std::optional(Pair{d(p.fpsSum) / d(p.fpsCount), 1}) : std::nullopt;
  }
  return std::nullopt;
}

std::string ArmColumns() {
  std::string s;
  for (const std::string& col : ArmSumColumns()) {
    s += ", " + col + (col.ends_with("_n") ? " BIGINT NOT NULL" : " DOUBLE PRECISION NOT NULL");
  }
  return s;
}

using Arm = ArmKey;                                          // (system, experiment, value)
using ExperimentKey = std::pair<std::string, std::string>;  // (system, experiment)
ExperimentKey ExperimentOf(const Arm& arm) { return {std::get<0>(arm), std::get<1>(arm)}; }

// The first assignment of each experiment among a device's arms, (first
// record, (config_ver, value)): the arm with the lowest first record.
using FirstArm = std::pair<std::int64_t, std::pair<std::string, std::string>>;
std::map<ExperimentKey, FirstArm> FirstAssignmentsOf(const std::map<Arm, Partial>& arms) {
  std::map<ExperimentKey, FirstArm> out;
  for (const auto& [arm, p] : arms) {
    const FirstArm here{p.firstRecord, {p.configVer, std::get<2>(arm)}};
    const auto [it, isNew] = out.try_emplace(ExperimentOf(arm), here);
    if (!isNew && here.first < it->second.first) it->second = here;
  }
  return out;
}

}  // namespace

const char* MetricName(Metric m) { return kMetricNames[static_cast<int>(m)]; }

bool IsRatioMetric(Metric m) {
  return m == Metric::kScorePerRound || m == Metric::kSecondsPerRun || m == Metric::kErrorsPerRun;
}

double MetricScale(Metric m) { return m == Metric::kSecondsPerRun ? 0.001 : 1.0; }

std::optional<RatioEstimate> ArmAggregate::Estimate(Metric m) const {
  const RatioSums& s = metrics[static_cast<int>(m)];
  // A ratio is over every device of the arm; a mean over those with a value.
  if (s.n == 0) return std::nullopt;
  auto e = EstimateRatio(s, IsRatioMetric(m) ? devices() : s.n);
  if (!e) return e;
  const double scale = MetricScale(m);
  e->value *= scale;
  e->variance *= scale * scale;
  return e;
}

std::vector<std::string> ArmSumColumns() {
  std::vector<std::string> out;
  for (const char* m : kMetricNames) {
    out.push_back(std::string(m) + "_n");
    for (const char* part : RatioSums::kPartNames) {
      out.push_back(std::string(m) + "_" + part + "_hi");
      out.push_back(std::string(m) + "_" + part + "_lo");
    }
  }
  return out;
}

std::string ExperimentAggregateSchema(const std::string& keyed) {
  return "CREATE TABLE IF NOT EXISTS readout_devices (device_id TEXT NOT NULL, system TEXT NOT NULL,"
         " experiment TEXT NOT NULL,"
         " value TEXT NOT NULL, rounds BIGINT NOT NULL, score_sum BIGINT NOT NULL, scored BIGINT NOT NULL,"
         " runs BIGINT NOT NULL, run_ms_sum BIGINT NOT NULL, errors BIGINT NOT NULL, fps_sum BIGINT NOT NULL,"
         " fps_count BIGINT NOT NULL, first_record BIGINT NOT NULL, config_ver TEXT NOT NULL,"
         " PRIMARY KEY (device_id, system, experiment, value))" + keyed + ";"
         "CREATE TABLE IF NOT EXISTS readout_runs (device_id TEXT NOT NULL, run_num BIGINT NOT NULL,"
         " system TEXT NOT NULL, experiment TEXT NOT NULL, value TEXT NOT NULL, last_run_ms BIGINT NOT NULL,"
         " PRIMARY KEY (device_id, run_num, system, experiment, value))" + keyed + ";"
         "CREATE TABLE IF NOT EXISTS readout_arms (system TEXT NOT NULL, experiment TEXT NOT NULL, value TEXT NOT NULL,"
         " shard BIGINT NOT NULL, first_ms BIGINT NOT NULL" + ArmColumns() +
         ", PRIMARY KEY (system, experiment, value, shard));"
         "CREATE TABLE IF NOT EXISTS readout_experiments (system TEXT NOT NULL, experiment TEXT NOT NULL,"
         " devices_in_several_arms BIGINT NOT NULL, PRIMARY KEY (system, experiment));"
         // The devices per (experiment, config_ver, value) of their first
         // beacon naming the experiment.
         "CREATE TABLE IF NOT EXISTS readout_first_arms (system TEXT NOT NULL, experiment TEXT NOT NULL,"
         " config_ver TEXT NOT NULL, value TEXT NOT NULL, devices BIGINT NOT NULL,"
         " PRIMARY KEY (system, experiment, config_ver, value));"
         // The weights of every served document version, per game.
         "CREATE TABLE IF NOT EXISTS served_weights (system TEXT NOT NULL, config_ver TEXT NOT NULL,"
         " experiment TEXT NOT NULL, value TEXT NOT NULL, weight TEXT NOT NULL,"
         " PRIMARY KEY (system, config_ver, experiment, value));";
}

void AddToExperimentAggregates(SqlConnection& c, const BeaconBatch& batch,
                               const std::vector<const BeaconRecord*>& fresh, std::int64_t seenMs,
                               SummaryChanges& shared) {
  // The batch's share per arm, and the last run_ms of this run in each.
  std::map<Arm, Partial> added;
  std::map<Arm, std::int64_t> runMs;
  const std::string& system = batch.common.system;
  for (const BeaconRecord* b : fresh) {
    for (const auto& [name, value] : b->experimentChoices) {
      Partial& p = added[{system, name, value}];
      if (b->record_num < p.firstRecord) {
        p.firstRecord = b->record_num;
        p.configVer = b->config_ver.value_or("");
      }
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
      auto [it, isNew] = runMs.emplace(Arm{system, name, value}, b->run_ms);
      if (!isNew) it->second = std::max(it->second, b->run_ms);
    }
  }
  if (added.empty()) return;

  const std::string& device = batch.deviceId;
  const SqlParam deviceParam[] = {Text(device)};
  std::map<Arm, Partial> held;
  std::map<ExperimentKey, int> armsHeld;  // arms the device is in already
  for (const auto& r : c.Query(std::string("SELECT system, experiment, value, ") + kPartialColumns +
                               " FROM readout_devices WHERE device_id = ?",
                               deviceParam)) {
    held[{Str(r[0]), Str(r[1]), Str(r[2])}] = PartialOf(r, 3);
    ++armsHeld[{Str(r[0]), Str(r[1])}];
  }
  const auto firstBefore = FirstAssignmentsOf(held);
  std::map<Arm, Partial> after = held;
  const SqlParam runParam[] = {Text(device), batch.common.run_num};
  std::map<Arm, std::int64_t> runHeld;
  for (const auto& r : c.Query("SELECT system, experiment, value, last_run_ms FROM readout_runs"
                               " WHERE device_id = ? AND run_num = ?",
                               runParam)) {
    runHeld[{Str(r[0]), Str(r[1]), Str(r[2])}] = Int(r[3]);
  }

  std::map<ExperimentKey, int> armsAdded;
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
    if (share.firstRecord < next.firstRecord) {
      next.firstRecord = share.firstRecord;
      next.configVer = share.configVer;
    }
    const std::int64_t last = runMs.at(arm);
    if (const auto seen = runHeld.find(arm); seen == runHeld.end()) {
      ++next.runs;
      AddTo(next.runMsSum, last);
    } else if (last > seen->second) {
      AddTo(next.runMsSum, static_cast<std::int64_t>(static_cast<__int128>(last) - seen->second > INT64_MAX
                                                        ? INT64_MAX
                                                        : last - seen->second));
    }
    if (isNewArm) ++armsAdded[ExperimentOf(arm)];
    // The rows hold views: the version's text must outlive this iteration,
    // so it is read from the map's node, not from `next`.
    const Partial& kept = after[arm] = next;
    deviceRows.insert(deviceRows.end(), {Text(device), Text(std::get<0>(arm)), Text(std::get<1>(arm)),
                                         Text(std::get<2>(arm)), next.rounds, next.scoreSum, next.scored, next.runs,
                                         next.runMsSum, next.errors, next.fpsSum, next.fpsCount, next.firstRecord,
                                         Text(kept.configVer)});
    runRows.insert(runRows.end(), {Text(device), batch.common.run_num, Text(std::get<0>(arm)), Text(std::get<1>(arm)),
                                   Text(std::get<2>(arm)), last});

    // The arm's sums: the device's old value out, its new one in.
    // `shared` may hold the arm already (earlier batches of an upgrade's
    // slice): the earliest sight stays.
    const auto [slot, firstSight] = shared.arms.try_emplace(arm);
    ArmChange& change = slot->second;
    change.firstMs = firstSight ? seenMs : std::min(change.firstMs, seenMs);
    for (int m = 0; m < kMetricCount; ++m) {
      if (const auto before = isNewArm ? std::nullopt : PairOf(old->second, m)) {
        change.sums[m].Add(before->first, before->second, -1);
      }
      if (const auto after = PairOf(next, m)) change.sums[m].Add(after->first, after->second, +1);
    }
  }
  c.InsertRows(
      std::string("INSERT INTO readout_devices (device_id, system, experiment, value, ") + kPartialColumns + ")", 14,
      deviceRows,
               "ON CONFLICT (device_id, system, experiment, value) DO UPDATE SET rounds = excluded.rounds,"
               " score_sum = excluded.score_sum, scored = excluded.scored, runs = excluded.runs,"
               " run_ms_sum = excluded.run_ms_sum, errors = excluded.errors, fps_sum = excluded.fps_sum,"
               " fps_count = excluded.fps_count, first_record = excluded.first_record,"
               " config_ver = excluded.config_ver");
  c.InsertRows("INSERT INTO readout_runs (device_id, run_num, system, experiment, value, last_run_ms)", 6, runRows,
               "ON CONFLICT (device_id, run_num, system, experiment, value) DO UPDATE SET last_run_ms ="
               " CASE WHEN excluded.last_run_ms > readout_runs.last_run_ms THEN excluded.last_run_ms"
               " ELSE readout_runs.last_run_ms END");
  // The device's first assignment in each experiment, moved when this
  // batch holds an earlier beacon.
  for (const auto& [key, first] : FirstAssignmentsOf(after)) {
    const auto old = firstBefore.find(key);
    if (old != firstBefore.end() && old->second.second == first.second) continue;
    if (old != firstBefore.end()) {
      --shared.firstArms[{key.first, key.second, old->second.second.first, old->second.second.second}];
    }
    ++shared.firstArms[{key.first, key.second, first.second.first, first.second.second}];
  }
  // A device counts once among those seen in several arms, when it enters
  // its second arm of the experiment.
  for (const auto& [experiment, n] : armsAdded) {
    const int before = armsHeld[experiment];
    if (before < 2 && before + n >= 2) ++shared.severalArms[experiment];
  }
}

void RemoveFromExperimentAggregates(SqlConnection& c, const std::string& device, SummaryChanges& shared) {
  const SqlParam deviceParam[] = {Text(device)};
  std::map<ExperimentKey, int> arms;  // the device's arms
  std::map<Arm, Partial> held;
  for (const auto& r : c.Query(std::string("SELECT system, experiment, value, ") + kPartialColumns +
                               " FROM readout_devices WHERE device_id = ?",
                               deviceParam)) {
    const Partial p = PartialOf(r, 3);
    held[{Str(r[0]), Str(r[1]), Str(r[2])}] = p;
    const auto [slot, isNew] = shared.arms.try_emplace(Arm{Str(r[0]), Str(r[1]), Str(r[2])});
    // Taking a device away leaves the arm's first sight as it was.
    if (isNew) slot->second.firstMs = std::numeric_limits<std::int64_t>::max();
    for (int m = 0; m < kMetricCount; ++m) {
      if (const auto pair = PairOf(p, m)) slot->second.sums[m].Add(pair->first, pair->second, -1);
    }
    ++arms[{Str(r[0]), Str(r[1])}];
  }
  for (const auto& [experiment, n] : arms) {
    if (n >= 2) --shared.severalArms[experiment];
  }
  for (const auto& [key, first] : FirstAssignmentsOf(held)) {
    --shared.firstArms[{key.first, key.second, first.second.first, first.second.second}];
  }
  for (const char* table : {"readout_devices", "readout_runs"}) {
    c.Execute(std::string("DELETE FROM ") + table + " WHERE device_id = ?", deviceParam);
  }
}

namespace {

// Adds `from`'s sums to `into`'s: the sums of the devices of both.
void AddArm(ArmAggregate& into, const ArmAggregate& from) {
  into.firstMs = std::min(into.firstMs, from.firstMs);
  for (int m = 0; m < kMetricCount; ++m) into.metrics[m] += from.metrics[m];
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
  for (const std::string& col : ArmSumColumns()) columns += ", " + col;
  // Each arm's shards are added here, wide: a SUM in the database would
  // round each part to a double.
  std::vector<ExperimentAggregate> out;
  for (const auto& r : c.Query("SELECT system, experiment, value, first_ms" + columns +
                               " FROM readout_arms ORDER BY experiment, system, value")) {
    const std::string system = Str(r[0]), name = Str(r[1]);
    if (out.empty() || out.back().name != name || out.back().system != system) {
      out.push_back({});
      out.back().system = system;
      out.back().name = name;
    }
    ArmAggregate arm{Str(r[2]), Int(r[3]), {}};
    std::size_t at = 4;
    for (RatioSums& m : arm.metrics) {
      m.n = Int(r[at++]);
      for (int part = 0; part < RatioSums::kParts; ++part, at += 2) m.part(part) = Wide(r[at], r[at + 1]);
    }
    auto& arms = out.back().arms;
    if (!arms.empty() && arms.back().value == arm.value) AddArm(arms.back(), arm);
    else arms.push_back(std::move(arm));
  }
  // Arms whose devices were all taken away, and experiments left without arms, go.
  for (auto& e : out) std::erase_if(e.arms, [](const ArmAggregate& a) { return a.devices() <= 0; });
  std::erase_if(out, [](const ExperimentAggregate& e) { return e.arms.empty(); });
  for (auto& e : out) {
    std::stable_sort(e.arms.begin(), e.arms.end(), [](const ArmAggregate& a, const ArmAggregate& b) {
      return a.firstMs < b.firstMs;
    });
  }
  for (auto& e : out) GroupLaterArms(e);
  // By (system, name), so the read stays linear in the experiments.
  std::map<ExperimentKey, ExperimentAggregate*> byKey;
  for (auto& e : out) byKey.emplace(ExperimentKey{e.system, e.name}, &e);
  const auto find = [&](const SqlCell& system, const SqlCell& name) {
    const auto it = byKey.find({Str(system), Str(name)});
    return it == byKey.end() ? nullptr : it->second;
  };
  for (const auto& r : c.Query("SELECT system, experiment, devices_in_several_arms FROM readout_experiments")) {
    if (ExperimentAggregate* e = find(r[0], r[1])) e->devicesInSeveralArms = Int(r[2]);
  }
  for (const auto& r : c.Query("SELECT system, experiment, config_ver, value, devices FROM readout_first_arms"
                               " WHERE devices > 0 ORDER BY system, experiment, config_ver, value")) {
    if (ExperimentAggregate* e = find(r[0], r[1])) e->firstAssignments.push_back({Str(r[2]), Str(r[3]), Int(r[4])});
  }
  for (const auto& r : c.Query("SELECT system, config_ver, experiment, value, weight FROM served_weights"
                               " ORDER BY system, config_ver, experiment, value")) {
    if (ExperimentAggregate* e = find(r[0], r[2])) e->servedWeights[Str(r[1])].emplace_back(Str(r[3]), Real(r[4]));
  }
  return out;
}

void RecordServedWeights(SqlConnection& c, const std::string& system, const std::string& version,
                         const std::vector<ServedWeight>& weights) {
  std::deque<std::string> reals;
  std::vector<SqlParam> rows;
  for (const ServedWeight& w : weights) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", w.weight);
    rows.insert(rows.end(), {Text(system), Text(version), Text(w.experiment), Text(w.value),
                             std::string_view(reals.emplace_back(buffer))});
  }
  c.InsertRows("INSERT INTO served_weights (system, config_ver, experiment, value, weight)", 5, rows,
               "ON CONFLICT (system, config_ver, experiment, value) DO NOTHING");
}

std::int64_t RebuildExperimentAggregates(SqlConnection& c) {
  constexpr std::int64_t kSlice = 5000;
  std::int64_t after = std::numeric_limits<std::int64_t>::min(), counted = 0;
  for (;;) {
    const SqlParam from[] = {after, kSlice};
    const auto rows = c.Query(
        "SELECT id, device_id, run_num, level, event, data, experiments, fps_data, run_ms, received_ms, record_num,"
        " config_ver, system FROM beacons"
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
      batch.common.system = Str(rows[first][12]);
      std::size_t end = first;
      for (; end < rows.size() && Str(rows[end][1]) == batch.deviceId && Int(rows[end][2]) == batch.common.run_num &&
                    Str(rows[end][12]) == batch.common.system;
           ++end) {
        const SqlRow& r = rows[end];
        BeaconRecord b;
        b.level = Str(r[3]);
        b.event = Str(r[4]);
        b.score = ScoreOf(b.event, Str(r[5]));
        if (r[7]) b.fpsAvg = FpsAverageOf(*r[7]);
        b.run_ms = Int(r[8]);
        b.record_num = Int(r[10]);
        b.config_ver = r[11];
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

}  // namespace devserver
