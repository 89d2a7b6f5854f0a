#include "tools/devserver/SqlBeaconStore.h"

#include <charconv>
#include <map>
#include <set>
#include <tuple>

namespace devserver {

namespace {

// The tables. Beacons keep everything the game sent; the summary tables are
// kept up to date in the same transaction as each batch, so the dashboard's
// queries read a few thousand rows however many beacons are stored.
std::string Schema(const SqlConnection& c) {
  const std::string id = c.AutoIdColumn();
  return "CREATE TABLE IF NOT EXISTS batches (id " + id +
         ", received_ms BIGINT NOT NULL, client_sending_time_ms BIGINT NOT NULL,"
         " beacon_count BIGINT NOT NULL, device_id TEXT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS beacons (id " + id +
         ", batch_id BIGINT NOT NULL, received_ms BIGINT NOT NULL, device_id TEXT NOT NULL,"
         " level TEXT NOT NULL, module TEXT NOT NULL, event TEXT NOT NULL, data TEXT NOT NULL,"
         " profiles TEXT NOT NULL, experiments TEXT, fps_data TEXT, config_ver TEXT,"
         " local_time TEXT NOT NULL, local_date TEXT NOT NULL, record_num BIGINT NOT NULL,"
         " time_ms BIGINT NOT NULL, record_age_ms BIGINT NOT NULL, session_num BIGINT NOT NULL,"
         " session_ms BIGINT NOT NULL, run_ms BIGINT NOT NULL,"
         " system TEXT NOT NULL, component TEXT NOT NULL, hostname TEXT NOT NULL, env TEXT NOT NULL,"
         " ver TEXT NOT NULL, os_name TEXT NOT NULL, os_major TEXT NOT NULL, ua_name TEXT NOT NULL,"
         " country TEXT, owner_company TEXT NOT NULL, timezone_offset_min BIGINT NOT NULL,"
         " run_id TEXT NOT NULL, run_num BIGINT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS event_minutes (minute BIGINT NOT NULL, event TEXT NOT NULL,"
         " count BIGINT NOT NULL, PRIMARY KEY (minute, event));"
         "CREATE TABLE IF NOT EXISTS event_counts (event TEXT PRIMARY KEY, count BIGINT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS score_counts (score BIGINT PRIMARY KEY, count BIGINT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS fps_counts (fps BIGINT PRIMARY KEY, count BIGINT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS experiment_devices (experiment TEXT NOT NULL, value TEXT NOT NULL,"
         " device_id TEXT NOT NULL, first_ms BIGINT NOT NULL, PRIMARY KEY (experiment, value, device_id));"
         "CREATE TABLE IF NOT EXISTS device_runs (device_id TEXT NOT NULL, run_num BIGINT NOT NULL,"
         " session_num BIGINT NOT NULL, beacons BIGINT NOT NULL, first_ms BIGINT NOT NULL,"
         " last_ms BIGINT NOT NULL, PRIMARY KEY (device_id, run_num, session_num));"
         "CREATE TABLE IF NOT EXISTS config_requests (id " + id +
         ", received_ms BIGINT NOT NULL, device_id TEXT NOT NULL, system TEXT NOT NULL,"
         " env TEXT NOT NULL, app_version TEXT NOT NULL, served_version TEXT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS config_request_counts (system TEXT NOT NULL, env TEXT NOT NULL,"
         " app_version TEXT NOT NULL, requests BIGINT NOT NULL, last_ms BIGINT NOT NULL,"
         " PRIMARY KEY (system, env, app_version));";
}

const std::string kInsertBeacons =
    "INSERT INTO beacons (batch_id, received_ms, device_id, level, module, event, data, profiles,"
    " experiments, fps_data, config_ver, local_time, local_date, record_num, time_ms, record_age_ms,"
    " session_num, session_ms, run_ms, system, component, hostname, env, ver, os_name, os_major,"
    " ua_name, country, owner_company, timezone_offset_min, run_id, run_num)";
constexpr std::size_t kBeaconColumns = 32;

SqlParam Text(const std::string& s) { return std::string_view(s); }
SqlParam Text(const std::optional<std::string>& s) {
  return s ? SqlParam(std::string_view(*s)) : SqlParam(std::monostate{});
}

std::int64_t Int(const SqlCell& cell) {
  std::int64_t v = 0;
  if (cell) std::from_chars(cell->data(), cell->data() + cell->size(), v);
  return v;
}
std::string Str(const SqlCell& cell) { return cell.value_or(""); }

// Floor division: a minute for times before 1970 too (any 64-bit value).
std::int64_t MinuteOf(std::int64_t ms) { return ms / 60000 - (ms % 60000 < 0 ? 1 : 0); }

// Counts added to a summary table keyed by `Key`, in key order: concurrent
// writers then touch shared rows in the same order and never deadlock.
template <class Key>
using Increments = std::map<Key, std::int64_t>;

void WriteBatch(SqlConnection& c, const BeaconBatch& batch, std::int64_t receivedMs) {
  const std::int64_t beaconCount = static_cast<std::int64_t>(batch.beacons.size());
  const SqlParam batchRow[] = {receivedMs, batch.client_sending_time_ms, beaconCount, Text(batch.deviceId)};
  const auto ids = c.Query(
      "INSERT INTO batches (received_ms, client_sending_time_ms, beacon_count, device_id) VALUES (?,?,?,?)"
      " RETURNING id",
      batchRow);
  const std::int64_t batchId = ids.empty() ? 0 : Int(ids[0][0]);
  if (batch.beacons.empty()) return;

  const BeaconCommons& m = batch.common;
  std::vector<SqlParam> rows;
  rows.reserve(batch.beacons.size() * kBeaconColumns);
  Increments<std::pair<std::int64_t, std::string>> minutes;
  Increments<std::string> events;
  Increments<std::int64_t> scores;
  Increments<std::int64_t> fps;
  std::set<std::pair<std::string, std::string>> experiments;
  Increments<std::int64_t> sessions;
  for (const BeaconRecord& b : batch.beacons) {
    rows.insert(rows.end(),
                {batchId, receivedMs, Text(batch.deviceId), Text(b.level), Text(b.module), Text(b.event),
                 Text(b.data), Text(b.profiles), Text(b.experiments), Text(b.fps_data), Text(b.config_ver),
                 Text(b.local_time), Text(b.local_date), b.record_num, b.time_ms, b.record_age_ms, b.session_num,
                 b.session_ms, b.run_ms, Text(m.system), Text(m.component), Text(m.hostname), Text(m.env),
                 Text(m.ver), Text(m.os_name), Text(m.os_major), Text(m.ua_name), Text(m.country),
                 Text(m.owner_company), m.timezone_offset_min, Text(m.run_id), m.run_num});
    ++minutes[{MinuteOf(b.time_ms), b.event}];
    ++events[b.event];
    if (b.score) ++scores[*b.score];
    if (b.fpsAvg) ++fps[*b.fpsAvg];
    for (const auto& choice : b.experimentChoices) experiments.insert(choice);
    ++sessions[b.session_num];
  }
  c.InsertRows(kInsertBeacons, kBeaconColumns, rows);

  std::vector<SqlParam> p;
  for (const auto& [key, n] : minutes) p.insert(p.end(), {key.first, Text(key.second), n});
  c.InsertRows("INSERT INTO event_minutes (minute, event, count)", 3, p,
               "ON CONFLICT (minute, event) DO UPDATE SET count = event_minutes.count + excluded.count");
  p.clear();
  for (const auto& [event, n] : events) p.insert(p.end(), {Text(event), n});
  c.InsertRows("INSERT INTO event_counts (event, count)", 2, p,
               "ON CONFLICT (event) DO UPDATE SET count = event_counts.count + excluded.count");
  p.clear();
  for (const auto& [score, n] : scores) p.insert(p.end(), {score, n});
  c.InsertRows("INSERT INTO score_counts (score, count)", 2, p,
               "ON CONFLICT (score) DO UPDATE SET count = score_counts.count + excluded.count");
  p.clear();
  for (const auto& [value, n] : fps) p.insert(p.end(), {value, n});
  c.InsertRows("INSERT INTO fps_counts (fps, count)", 2, p,
               "ON CONFLICT (fps) DO UPDATE SET count = fps_counts.count + excluded.count");
  p.clear();
  for (const auto& [name, value] : experiments) p.insert(p.end(), {Text(name), Text(value), Text(batch.deviceId), receivedMs});
  c.InsertRows("INSERT INTO experiment_devices (experiment, value, device_id, first_ms)", 4, p,
               "ON CONFLICT (experiment, value, device_id) DO NOTHING");
  p.clear();
  for (const auto& [session, n] : sessions) {
    p.insert(p.end(), {Text(batch.deviceId), m.run_num, session, n, receivedMs, receivedMs});
  }
  c.InsertRows("INSERT INTO device_runs (device_id, run_num, session_num, beacons, first_ms, last_ms)", 6, p,
               "ON CONFLICT (device_id, run_num, session_num) DO UPDATE SET"
               " beacons = device_runs.beacons + excluded.beacons,"
               " last_ms = CASE WHEN excluded.last_ms > device_runs.last_ms"
               " THEN excluded.last_ms ELSE device_runs.last_ms END");
}

}  // namespace

void ConnectionPool::Add(std::unique_ptr<SqlConnection> connection) {
  std::lock_guard lock(mutex_);
  free_.push_back(connection.get());
  all_.push_back(std::move(connection));
}

ConnectionPool::Lease ConnectionPool::Acquire() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [this] { return !free_.empty(); });
  SqlConnection* connection = free_.back();
  free_.pop_back();
  return Lease(*this, connection);
}

void ConnectionPool::Release(SqlConnection* connection) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(connection);
  }
  available_.notify_one();
}

SqlBeaconStore::SqlBeaconStore(std::string description, const Opener& open, int writers)
    : description_(std::move(description)) {
  auto first = open(false);
  first->ExecuteScript(Schema(*first));
  writers_.Add(std::move(first));
  for (int i = 1; i < writers; ++i) writers_.Add(open(false));
  reader_.Add(open(true));
}

void SqlBeaconStore::InWriteTransaction(const std::function<void(SqlConnection&)>& write) {
  auto c = writers_.Acquire();
  for (int attempt = 1;; ++attempt) {
    try {
      c->Execute(c->BeginWrite());
      write(*c);
      c->Execute("COMMIT");
      return;
    } catch (const SqlError& e) {
      try {
        c->Execute("ROLLBACK");
      } catch (const SqlError&) {
        // The transaction is gone already (the connection was reset).
      }
      if (!e.retryable || attempt == 3) throw;
    }
  }
}

void SqlBeaconStore::StoreBatch(const BeaconBatch& batch, std::int64_t receivedMs) {
  InWriteTransaction([&](SqlConnection& c) { WriteBatch(c, batch, receivedMs); });
}

void SqlBeaconStore::StoreConfigRequest(const ConfigRequest& r) {
  InWriteTransaction([&](SqlConnection& c) {
    const SqlParam row[] = {r.received_ms,   Text(r.device_id),   Text(r.system),
                            Text(r.env),     Text(r.app_version), Text(r.served_version)};
    c.Execute(
        "INSERT INTO config_requests (received_ms, device_id, system, env, app_version, served_version)"
        " VALUES (?,?,?,?,?,?)",
        row);
    const SqlParam count[] = {Text(r.system), Text(r.env), Text(r.app_version), std::int64_t{1}, r.received_ms};
    c.InsertRows("INSERT INTO config_request_counts (system, env, app_version, requests, last_ms)", 5, count,
                 "ON CONFLICT (system, env, app_version) DO UPDATE SET"
                 " requests = config_request_counts.requests + 1,"
                 " last_ms = CASE WHEN excluded.last_ms > config_request_counts.last_ms"
                 " THEN excluded.last_ms ELSE config_request_counts.last_ms END");
  });
}

DashboardData SqlBeaconStore::QueryDashboard(std::int64_t nowMs, int latest) {
  auto c = reader_.Acquire();
  DashboardData d;
  d.nowMs = nowMs;
  // One read transaction: every figure comes from the same moment.
  c->Execute("BEGIN");
  try {
    d.totalBeacons = CountBeacons(*c);
    d.totalDevices = CountDevices(*c);
    d.eventsPerMinute = EventsPerMinute(*c, MinuteOf(nowMs) - 59);
    d.eventTotals = EventTotals(*c);
    d.latestBeacons = LatestBeacons(*c, latest);
    d.devices = Devices(*c, latest);
    d.scores = ValueCounts(*c, "SELECT score, count FROM score_counts ORDER BY score");
    d.experiments = Experiments(*c);
    d.fps = ValueCounts(*c, "SELECT fps, count FROM fps_counts ORDER BY fps");
    d.configRequests = ConfigRequests(*c, latest);
    d.latestConfigRequests = LatestConfigRequests(*c, latest);
    c->Execute("COMMIT");
  } catch (...) {
    try {
      c->Execute("ROLLBACK");
    } catch (const SqlError&) {
    }
    throw;
  }
  return d;
}

std::int64_t SqlBeaconStore::CountBeacons(SqlConnection& c) {
  const auto rows = c.Query("SELECT COALESCE(SUM(count), 0) FROM event_counts");
  return rows.empty() ? 0 : Int(rows[0][0]);
}

std::int64_t SqlBeaconStore::CountDevices(SqlConnection& c) {
  const auto rows = c.Query("SELECT COUNT(DISTINCT device_id) FROM device_runs");
  return rows.empty() ? 0 : Int(rows[0][0]);
}

std::vector<MinuteCount> SqlBeaconStore::EventsPerMinute(SqlConnection& c, std::int64_t fromMinute) {
  const SqlParam from[] = {fromMinute};
  std::vector<MinuteCount> out;
  for (const auto& row : c.Query("SELECT minute, SUM(count) FROM event_minutes WHERE minute >= ?"
                                 " GROUP BY minute ORDER BY minute",
                                 from)) {
    out.push_back({Int(row[0]), Int(row[1])});
  }
  return out;
}

std::vector<NamedCount> SqlBeaconStore::EventTotals(SqlConnection& c) {
  std::vector<NamedCount> out;
  for (const auto& row : c.Query("SELECT event, count FROM event_counts ORDER BY count DESC, event")) {
    out.push_back({Str(row[0]), Int(row[1])});
  }
  return out;
}

std::vector<StoredBeacon> SqlBeaconStore::LatestBeacons(SqlConnection& c, int limit) {
  const SqlParam n[] = {std::int64_t{limit}};
  std::vector<StoredBeacon> out;
  for (const auto& r : c.Query("SELECT id, received_ms, device_id, level, event, data, experiments, config_ver,"
                               " country, record_num, time_ms, run_num, session_num"
                               " FROM beacons ORDER BY id DESC LIMIT ?",
                               n)) {
    out.push_back({Int(r[0]), Int(r[1]), Str(r[2]), Str(r[3]), Str(r[4]), Str(r[5]), r[6], r[7], r[8], Int(r[9]),
                   Int(r[10]), Int(r[11]), Int(r[12])});
  }
  return out;
}

std::vector<DeviceSummary> SqlBeaconStore::Devices(SqlConnection& c, int limit) {
  const SqlParam n[] = {std::int64_t{limit}};
  std::vector<DeviceSummary> out;
  for (const auto& r : c.Query("SELECT device_id, COUNT(DISTINCT run_num), COUNT(DISTINCT session_num),"
                               " SUM(beacons), MAX(last_ms) FROM device_runs GROUP BY device_id"
                               " ORDER BY MAX(last_ms) DESC, device_id LIMIT ?",
                               n)) {
    out.push_back({Str(r[0]), Int(r[1]), Int(r[2]), Int(r[3]), Int(r[4])});
  }
  return out;
}

std::vector<ValueCount> SqlBeaconStore::ValueCounts(SqlConnection& c, const std::string& sql) {
  std::vector<ValueCount> out;
  for (const auto& r : c.Query(sql)) out.push_back({Int(r[0]), Int(r[1])});
  return out;
}

std::vector<ExperimentDevices> SqlBeaconStore::Experiments(SqlConnection& c) {
  std::vector<ExperimentDevices> out;
  for (const auto& r : c.Query("SELECT experiment, value, COUNT(*) FROM experiment_devices"
                               " GROUP BY experiment, value ORDER BY experiment, value")) {
    out.push_back({Str(r[0]), Str(r[1]), Int(r[2])});
  }
  return out;
}

std::vector<ConfigRequestSummary> SqlBeaconStore::ConfigRequests(SqlConnection& c, int limit) {
  const SqlParam n[] = {std::int64_t{limit}};
  std::vector<ConfigRequestSummary> out;
  for (const auto& r : c.Query("SELECT system, env, app_version, requests, last_ms FROM config_request_counts"
                               " ORDER BY last_ms DESC, system, env, app_version LIMIT ?",
                               n)) {
    out.push_back({Str(r[0]), Str(r[1]), Str(r[2]), Int(r[3]), Int(r[4])});
  }
  return out;
}

std::vector<ConfigRequest> SqlBeaconStore::LatestConfigRequests(SqlConnection& c, int limit) {
  const SqlParam n[] = {std::int64_t{limit}};
  std::vector<ConfigRequest> out;
  for (const auto& r : c.Query("SELECT received_ms, device_id, system, env, app_version, served_version"
                               " FROM config_requests ORDER BY id DESC LIMIT ?",
                               n)) {
    out.push_back({Int(r[0]), Str(r[1]), Str(r[2]), Str(r[3]), Str(r[4]), Str(r[5])});
  }
  return out;
}

// The single queries for callers outside a dashboard read take the reader.
std::int64_t SqlBeaconStore::CountBeacons() { auto c = reader_.Acquire(); return CountBeacons(*c); }
std::vector<MinuteCount> SqlBeaconStore::EventsPerMinute(std::int64_t fromMinute) {
  auto c = reader_.Acquire();
  return EventsPerMinute(*c, fromMinute);
}
std::vector<NamedCount> SqlBeaconStore::EventTotals() { auto c = reader_.Acquire(); return EventTotals(*c); }
std::vector<StoredBeacon> SqlBeaconStore::LatestBeacons(int limit) {
  auto c = reader_.Acquire();
  return LatestBeacons(*c, limit);
}
std::vector<DeviceSummary> SqlBeaconStore::Devices(int limit) { auto c = reader_.Acquire(); return Devices(*c, limit); }
std::vector<ValueCount> SqlBeaconStore::ScoreDistribution() {
  auto c = reader_.Acquire();
  return ValueCounts(*c, "SELECT score, count FROM score_counts ORDER BY score");
}
std::vector<ExperimentDevices> SqlBeaconStore::Experiments() { auto c = reader_.Acquire(); return Experiments(*c); }
std::vector<ValueCount> SqlBeaconStore::FpsDistribution() {
  auto c = reader_.Acquire();
  return ValueCounts(*c, "SELECT fps, count FROM fps_counts ORDER BY fps");
}
std::vector<ConfigRequestSummary> SqlBeaconStore::ConfigRequests(int limit) {
  auto c = reader_.Acquire();
  return ConfigRequests(*c, limit);
}
std::vector<ConfigRequest> SqlBeaconStore::LatestConfigRequests(int limit) {
  auto c = reader_.Acquire();
  return LatestConfigRequests(*c, limit);
}

}  // namespace devserver
