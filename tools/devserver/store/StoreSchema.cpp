#include "tools/devserver/store/StoreSchema.h"

#include <charconv>
#include <vector>

#include "tools/devserver/store/SqlTransaction.h"

#include "tools/devserver/ingest/BeaconBatch.h"
#include "tools/devserver/dashboard/DashboardData.h"
#include "tools/devserver/readout/ExperimentAggregates.h"
#include "tools/devserver/store/SummaryChanges.h"

namespace devserver {

namespace {

std::int64_t Int(const SqlCell& cell) {
  std::int64_t v = 0;
  if (cell) std::from_chars(cell->data(), cell->data() + cell->size(), v);
  return v;
}
std::string Str(const SqlCell& cell) { return cell.value_or(""); }

// Statements hold at most this many ids at once (SQLite's parameter limit
// and PostgreSQL's are both far above it).
constexpr std::size_t kIdsPerStatement = 500;

// Runs `sql` ("… WHERE id IN ") once per slice of `ids`, with the list added.
void ForIdSlices(SqlConnection& c, const std::string& sql, const std::vector<std::int64_t>& ids) {
  for (std::size_t first = 0; first < ids.size(); first += kIdsPerStatement) {
    const std::size_t n = std::min(kIdsPerStatement, ids.size() - first);
    std::string list = "(";
    std::vector<SqlParam> params;
    for (std::size_t i = 0; i < n; ++i) {
      list += i ? ",?" : "?";
      params.emplace_back(ids[first + i]);
    }
    c.Execute(sql + list + ")", params);
  }
}

// Version 1 kept every copy a retried post delivered. The earliest copy of
// each key stays; the later ones leave the beacons table for
// duplicate_beacons (nothing is destroyed: an older game could repeat a
// record number for a different beacon, and a studio may want to look), and
// take their share of the summaries with them. The cost grows with the
// copies, not with the beacons; the unique index is then built once.
std::int64_t RemoveLaterCopies(SqlConnection& c) {
  const auto copies = c.Query(
      "SELECT id, device_id, run_num, session_num, event, time_ms, data, fps_data FROM"
      " (SELECT id, device_id, run_num, session_num, event, time_ms, data, fps_data,"
      " ROW_NUMBER() OVER (PARTITION BY hostname, record_num ORDER BY id) AS copy FROM beacons) AS numbered"
      " WHERE copy > 1 ORDER BY id");
  if (copies.empty()) return 0;
  SummaryChanges removed;
  std::vector<std::int64_t> ids;
  for (const auto& r : copies) {
    ids.push_back(Int(r[0]));
    const std::string device = Str(r[1]), event = Str(r[4]);
    removed.Add({device, Int(r[2]), Int(r[3]), event, Int(r[5]), ScoreOf(event, Str(r[6])),
                 r[7] ? FpsAverageOf(*r[7]) : std::nullopt},
                -1);
  }
  c.Execute("CREATE TABLE IF NOT EXISTS duplicate_beacons AS SELECT * FROM beacons WHERE 1 = 0");
  ForIdSlices(c, "INSERT INTO duplicate_beacons SELECT * FROM beacons WHERE id IN ", ids);
  ForIdSlices(c, "DELETE FROM beacons WHERE id IN ", ids);
  WriteSummaryChanges(c, removed, 0);
  DropEmptySummaryRows(c);
  return static_cast<std::int64_t>(ids.size());
}

// The delivery figures of the beacons a version 1 database holds, counted
// once from its rows (each key now stored once).
void CountDeliveryOfStoredBeacons(SqlConnection& c, std::int64_t removedCopies) {
  SummaryChanges figures;
  figures.delivery[delivery::kDuplicates] = removedCopies;

  const auto spans = c.Query(
      "SELECT hostname, MIN(record_num), MAX(record_num), COUNT(*), MAX(received_ms) FROM beacons GROUP BY hostname");
  std::vector<SqlParam> rows;  // views into `spans`
  std::int64_t installations = 0, missing = 0, gapped = 0;
  for (const auto& r : spans) {
    const std::int64_t gap = MissingRecords(Int(r[1]), Int(r[2]), Int(r[3]));
    rows.insert(rows.end(), {std::string_view(*r[0]), Int(r[1]), Int(r[2]), Int(r[3]), gap, Int(r[4])});
    ++installations;
    missing += gap;
    gapped += gap > 0;
  }
  c.InsertRows("INSERT INTO installations (hostname, first_record, last_record, beacons, missing, last_ms)", 6, rows);
  figures.delivery[delivery::kInstallations] = installations;
  figures.delivery[delivery::kMissing] = missing;
  figures.delivery[delivery::kGappedInstallations] = gapped;

  // Compared as exact numbers: a sending time near the 64-bit limit does not overflow.
  const SqlParam late[] = {kLateBeaconMs};
  const auto lateRows = c.Query(
      "SELECT COUNT(*) FROM beacons JOIN batches ON batches.id = beacons.batch_id"
      " WHERE beacons.time_ms < CAST(batches.client_sending_time_ms AS NUMERIC) - ?",
      late);
  figures.delivery[delivery::kLate] = lateRows.empty() ? 0 : Int(lateRows[0][0]);

  const std::string lostEvent(kLostEvent);
  const SqlParam event[] = {std::string_view(lostEvent)};
  for (const auto& r : c.Query("SELECT data FROM beacons WHERE event = ?", event)) {
    if (const auto report = LostReportOf(kLostEvent, Str(r[0]))) figures.lost[report->reason] += report->count;
  }
  WriteSummaryChanges(c, figures, 0);
}

// The devices and each arm's devices of a version 3 database, counted once
// from its device rows.
std::int64_t CountDevicesOfStoredRows(SqlConnection& c) {
  c.Execute("DELETE FROM devices");
  c.Execute("INSERT INTO devices (device_id, first_ms) SELECT device_id, MIN(first_ms) FROM device_runs"
            " GROUP BY device_id");
  const auto rows = c.Query("SELECT COUNT(*) FROM devices");
  const std::int64_t devices = rows.empty() ? 0 : Int(rows[0][0]);
  const SqlParam count[] = {std::string_view(kDeviceCount), devices};
  c.Execute("DELETE FROM store_counts WHERE name = ?", std::span(count, 1));
  c.Execute("INSERT INTO store_counts (name, count) VALUES (?, ?)", count);
  c.Execute("DELETE FROM experiment_arm_devices");
  c.Execute("INSERT INTO experiment_arm_devices (experiment, value, devices) SELECT experiment, value, COUNT(*)"
            " FROM experiment_devices GROUP BY experiment, value");
  return devices;
}

// One statement of StoreSchema and the table or index it creates.
struct SchemaStatement {
  std::string name;
  std::string sql;
};

// StoreSchema's statements one by one; each reads "CREATE … IF NOT EXISTS
// <name> …" (the text is ours).
std::vector<SchemaStatement> SchemaStatements(const SqlConnection& c) {
  static const std::string kMarker = "IF NOT EXISTS ";
  std::vector<SchemaStatement> out;
  const std::string script = StoreSchema(c);
  for (std::size_t at = 0; at < script.size();) {
    const std::size_t end = std::min(script.find(';', at), script.size());
    const std::string sql = script.substr(at, end - at);
    at = end + 1;
    const std::size_t marker = sql.find(kMarker);
    if (marker == std::string::npos) continue;
    const std::size_t first = marker + kMarker.size();
    out.push_back({sql.substr(first, sql.find_first_of(" (", first) - first), sql});
  }
  return out;
}

std::vector<SchemaStatement> MissingStatements(SqlConnection& c) {
  std::vector<SchemaStatement> missing;
  for (auto& s : SchemaStatements(c)) {
    if (!c.HasRelation(s.name)) missing.push_back(std::move(s));
  }
  return missing;
}

}  // namespace

int CreateMissingSchema(SqlConnection& c) {
  if (MissingStatements(c).empty()) return 0;
  int created = 0;
  InWriteTransaction(c, [&](SqlConnection& w) {
    if (const std::string lock = w.SchemaLock(); !lock.empty()) w.Query(lock);
    // Looked at again under the lock: a collector that held it before may
    // have created everything meanwhile.
    const auto missing = MissingStatements(w);
    for (const auto& s : missing) w.ExecuteScript(s.sql);
    created = static_cast<int>(missing.size());
  });
  return created;
}

std::string StoreSchema(const SqlConnection& c) {
  // Beacons keep everything the game sent; the summary tables are kept up to
  // date at ingest (a device's own rows in its batch's transaction, the
  // shared ones by the roll-up of pending_summaries), so the dashboard's
  // queries read a few thousand rows however many beacons and devices are stored.
  const std::string id = c.AutoIdColumn();
  const std::string keyed = c.KeyedTable();
  return "CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS batches (id " + id +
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
         " device_id TEXT NOT NULL, first_ms BIGINT NOT NULL, PRIMARY KEY (experiment, value, device_id))" + keyed + ";"
         "CREATE TABLE IF NOT EXISTS device_runs (device_id TEXT NOT NULL, run_num BIGINT NOT NULL,"
         " session_num BIGINT NOT NULL, beacons BIGINT NOT NULL, first_ms BIGINT NOT NULL,"
         " last_ms BIGINT NOT NULL, PRIMARY KEY (device_id, run_num, session_num))" + keyed + ";"
         "CREATE TABLE IF NOT EXISTS config_requests (id " + id +
         ", received_ms BIGINT NOT NULL, device_id TEXT NOT NULL, system TEXT NOT NULL,"
         " env TEXT NOT NULL, app_version TEXT NOT NULL, served_version TEXT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS config_request_counts (system TEXT NOT NULL, env TEXT NOT NULL,"
         " app_version TEXT NOT NULL, requests BIGINT NOT NULL, last_ms BIGINT NOT NULL,"
         " PRIMARY KEY (system, env, app_version));"
         // Per installation (host name): the span of its record numbers and how
         // many of them are stored, so its gaps are known without a scan.
         "CREATE TABLE IF NOT EXISTS installations (hostname TEXT PRIMARY KEY, first_record BIGINT NOT NULL,"
         " last_record BIGINT NOT NULL, beacons BIGINT NOT NULL, missing BIGINT NOT NULL,"
         " last_ms BIGINT NOT NULL)" + keyed + ";"
         // The dashboard's latest devices, newest first, without a scan.
         "CREATE INDEX IF NOT EXISTS device_runs_latest ON device_runs (last_ms DESC, device_id);"
         "CREATE INDEX IF NOT EXISTS installations_with_gaps ON installations (last_ms) WHERE missing > 0;"
         // The delivery figures (SummaryChanges' delivery::k… names) and the
         // devices' own reports of beacons they dropped, by reason.
         "CREATE TABLE IF NOT EXISTS delivery_counts (name TEXT PRIMARY KEY, count BIGINT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS lost_counts (reason TEXT PRIMARY KEY, count BIGINT NOT NULL);"
         // Each batch's share of the shared summaries (SummaryChanges' text),
         // until a roll-up applies it.
         "CREATE TABLE IF NOT EXISTS pending_summaries (id " + id +
         ", created_ms BIGINT NOT NULL, changes TEXT NOT NULL);"
         // Every device once, and counts kept beside them (kDeviceCount): the
         // dashboard's counts of devices read one row, not every device's.
         "CREATE TABLE IF NOT EXISTS devices (device_id TEXT PRIMARY KEY, first_ms BIGINT NOT NULL)" + keyed + ";"
         "CREATE TABLE IF NOT EXISTS store_counts (name TEXT PRIMARY KEY, count BIGINT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS experiment_arm_devices (experiment TEXT NOT NULL, value TEXT NOT NULL,"
         " devices BIGINT NOT NULL, PRIMARY KEY (experiment, value));" +
         ExperimentAggregateSchema(keyed);
}

SchemaUpgrade UpgradeSchema(SqlConnection& c) {
  const auto version = [&c] {
    const auto rows = c.Query("SELECT MAX(version) FROM schema_version");
    return rows.empty() || !rows[0][0] ? std::int64_t{1} : Int(rows[0][0]);
  };
  SchemaUpgrade upgrade;
  // The common case, a database of this version, takes no lock at all.
  if (version() == kSchemaVersion) return upgrade;
  InWriteTransaction(c, [&](SqlConnection&) {
    upgrade = SchemaUpgrade{};
    // Collectors starting together on one database upgrade it once.
    if (const std::string lock = c.LockTable("schema_version"); !lock.empty()) c.Execute(lock);
    upgrade.fromVersion = version();
    if (upgrade.fromVersion > kSchemaVersion) {
      throw SqlError("the database was written by a newer brimple-devserver (schema version " +
                     std::to_string(upgrade.fromVersion) + "; this one knows up to " +
                     std::to_string(kSchemaVersion) + ")");
    }
    if (upgrade.fromVersion < 2) {
      upgrade.removedCopies = RemoveLaterCopies(c);
      c.Execute("CREATE UNIQUE INDEX IF NOT EXISTS beacons_key ON beacons (hostname, record_num)");
      CountDeliveryOfStoredBeacons(c, upgrade.removedCopies);
    }
    if (upgrade.fromVersion < 5) {
      // The readout's sums changed form (wide sums of numerators and
      // denominators): its tables are made again and every stored beacon
      // counted into them once.
      for (const char* table : kExperimentAggregateTables) c.Execute(std::string("DROP TABLE IF EXISTS ") + table);
      c.ExecuteScript(ExperimentAggregateSchema(c.KeyedTable()));
      upgrade.readoutBeacons = RebuildExperimentAggregates(c);
    }
    if (upgrade.fromVersion < 4) upgrade.countedDevices = CountDevicesOfStoredRows(c);
    if (upgrade.fromVersion < kSchemaVersion) {
      c.Execute("DELETE FROM schema_version");
      const SqlParam current[] = {kSchemaVersion};
      c.Execute("INSERT INTO schema_version (version) VALUES (?)", current);
    }
  });
  return upgrade;
}

}  // namespace devserver
