#include "tools/devserver/store/SqlBeaconStore.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <span>
#include <unordered_set>

#include "zembralib/engine/core/Log.h"
#include "tools/devserver/readout/ExperimentAggregates.h"
#include "tools/devserver/store/SqlTransaction.h"
#include "tools/devserver/store/StoreSchema.h"
#include "tools/devserver/store/SummaryChanges.h"
#include "zembralib/engine/EngineAlias.h"

namespace devserver {

namespace {

const std::string kBeaconTable =
    "beacons (batch_id, received_ms, device_id, level, module, event, data, profiles,"
    " experiments, fps_data, config_ver, local_time, local_date, record_num, time_ms, record_age_ms,"
    " session_num, session_ms, run_ms, system, component, hostname, env, ver, os_name, os_major,"
    " ua_name, country, owner_company, timezone_offset_min, run_id, run_num)";
constexpr std::size_t kBeaconColumns = 32;

// Beacons written per COPY or run of inserts: the batches the game sends
// (up to 500 beacons) in one.
constexpr std::size_t kRowsPerWrite = 1000;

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

// Locks the installation's row for this transaction (created when new) and
// answers what it held: concurrent batches of one installation take turns
// here, so each finds the keys and the gap figures that the other
// committed. The update is a no-op that exists to take the lock on both
// databases.
const std::string kLockInstallation =
    "INSERT INTO installations (hostname, first_record, last_record, beacons, missing, last_ms)"
    " VALUES (?, ?, ?, 0, 0, ?) ON CONFLICT (hostname) DO UPDATE SET beacons = installations.beacons"
    " RETURNING first_record, last_record, beacons, missing";

// The row values of `beacons`, in kBeaconTable's order.
void AppendBeaconRows(std::vector<SqlParam>& rows, const BeaconBatch& batch,
                      std::span<const BeaconRecord* const> beacons, std::int64_t batchId, std::int64_t receivedMs) {
  const BeaconCommons& m = batch.common;
  rows.reserve(rows.size() + beacons.size() * kBeaconColumns);
  for (const BeaconRecord* b : beacons) {
    rows.insert(rows.end(),
                {batchId, receivedMs, Text(batch.deviceId), Text(b->level), Text(b->module), Text(b->event),
                 Text(b->data), Text(b->profiles), Text(b->experiments), Text(b->fps_data), Text(b->config_ver),
                 Text(b->local_time), Text(b->local_date), b->record_num, b->time_ms, b->record_age_ms,
                 b->session_num, b->session_ms, b->run_ms, Text(m.system), Text(m.component), Text(m.hostname),
                 Text(m.env), Text(m.ver), Text(m.os_name), Text(m.os_major), Text(m.ua_name), Text(m.country),
                 Text(m.owner_company), m.timezone_offset_min, Text(m.run_id), m.run_num});
  }
}

// The record numbers among `candidates` that `hostname` has stored already.
// The caller holds the installation's lock, so no other writer stores one of
// them before it commits. Lists are padded to a few fixed lengths (repeating
// their last number), so a few prepared statements serve every batch.
std::unordered_set<std::int64_t> StoredAlready(SqlConnection& c, const std::string& hostname,
                                               const std::vector<const BeaconRecord*>& candidates) {
  constexpr std::size_t kMostPerQuery = 512;
  std::unordered_set<std::int64_t> stored;
  for (std::size_t first = 0; first < candidates.size(); first += kMostPerQuery) {
    const std::size_t n = std::min(kMostPerQuery, candidates.size() - first);
    std::size_t padded = 8;
    while (padded < n) padded *= 2;
    std::vector<SqlParam> params{Text(hostname)};
    std::string sql = "SELECT record_num FROM beacons WHERE hostname = ? AND record_num IN (";
    for (std::size_t i = 0; i < padded; ++i) {
      sql += i ? ",?" : "?";
      params.emplace_back(candidates[first + std::min(i, n - 1)]->record_num);
    }
    for (const auto& row : c.Query(sql + ")", params)) stored.insert(Int(row[0]));
  }
  return stored;
}

bool IsLate(const BeaconRecord& b, std::int64_t sendingMs) {
  return static_cast<__int128>(sendingMs) - b.time_ms > kLateBeaconMs;
}

// Writes the batch and its device's rows. Its share of the shared rows goes
// to `shared` when given (the caller appends it, merged with others'), else
// to a pending row of its own.
StoreResult WriteBatch(SqlConnection& c, const BeaconBatch& batch, std::int64_t receivedMs,
                       SummaryChanges* shared = nullptr) {
  const BeaconCommons& m = batch.common;
  const std::int64_t beaconCount = static_cast<std::int64_t>(batch.beacons.size());
  // The first copy of each record number in the batch; a repeat within it
  // is a duplicate like any other.
  std::vector<const BeaconRecord*> candidates;
  std::unordered_set<std::int64_t> seen;
  for (const BeaconRecord& b : batch.beacons) {
    if (seen.insert(b.record_num).second) candidates.push_back(&b);
  }

  const SqlParam batchRow[] = {receivedMs, batch.client_sending_time_ms, beaconCount, Text(batch.deviceId)};
  const auto ids = c.Query(
      "INSERT INTO batches (received_ms, client_sending_time_ms, beacon_count, device_id) VALUES (?,?,?,?)"
      " RETURNING id",
      batchRow);
  const std::int64_t batchId = ids.empty() ? 0 : Int(ids[0][0]);
  StoreResult result;
  result.duplicates = beaconCount;
  if (candidates.empty()) return result;

  const SqlParam installation[] = {Text(m.hostname), candidates[0]->record_num, candidates[0]->record_num, receivedMs};
  const auto held = c.Query(kLockInstallation, installation);
  if (held.empty()) throw SqlError("the installation row of " + m.hostname + " could not be locked");
  const std::int64_t heldBeacons = Int(held[0][2]), heldMissing = Int(held[0][3]);

  const std::unordered_set<std::int64_t> already = StoredAlready(c, m.hostname, candidates);
  std::vector<const BeaconRecord*> fresh;
  for (const BeaconRecord* b : candidates) {
    if (!already.count(b->record_num)) fresh.push_back(b);
  }
  // No conflict handling: a key stored in spite of the lock (by a writer
  // that does not take it) fails the batch, which the device then sends
  // again, rather than being counted in the summaries without its row.
  // The rows go in slices, so a large batch's values (about 0.8 kB a beacon,
  // and on PostgreSQL the COPY text besides) are never all held at once
  // beside its records.
  std::vector<SqlParam> rows;
  for (std::size_t first = 0; first < fresh.size(); first += kRowsPerWrite) {
    rows.clear();
    const std::size_t n = std::min(kRowsPerWrite, fresh.size() - first);
    AppendBeaconRows(rows, batch, std::span(fresh).subspan(first, n), batchId, receivedMs);
    c.CopyRows(kBeaconTable, kBeaconColumns, rows);
  }
  result.stored = static_cast<std::int64_t>(fresh.size());
  result.duplicates = beaconCount - result.stored;

  SummaryChanges changes;
  if (result.duplicates) changes.delivery[delivery::kDuplicates] = result.duplicates;
  if (!fresh.empty()) {
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    if (heldBeacons) {
      first = Int(held[0][0]);
      last = Int(held[0][1]);
    }
    for (const BeaconRecord* b : fresh) {
      changes.Add({batch.deviceId, m.run_num, b->session_num, b->event, b->time_ms, b->score, b->fpsAvg}, +1);
      for (const auto& [name, value] : b->experimentChoices) changes.experiments.insert({name, value, batch.deviceId});
      if (b->experimentsLeftOut) changes.delivery[delivery::kExperimentsLeftOut] += b->experimentsLeftOut;
      if (IsLate(*b, batch.client_sending_time_ms)) ++changes.delivery[delivery::kLate];
      if (b->lost) changes.lost[b->lost->reason] += b->lost->count;
      first = std::min(first, b->record_num);
      last = std::max(last, b->record_num);
    }
    const std::int64_t beacons = heldBeacons + result.stored;
    const std::int64_t missing = MissingRecords(first, last, beacons);
    const SqlParam update[] = {first, last, beacons, missing, receivedMs, Text(m.hostname)};
    c.Execute("UPDATE installations SET first_record = ?, last_record = ?, beacons = ?, missing = ?, last_ms = ?"
              " WHERE hostname = ?",
              update);
    if (heldBeacons == 0) changes.delivery[delivery::kInstallations] = 1;
    changes.delivery[delivery::kMissing] = missing - heldMissing;
    changes.delivery[delivery::kGappedInstallations] = (missing > 0) - (heldMissing > 0);
  }
  // The device's own rows now; its share of the shared rows as one pending
  // row, which the roll-up applies (writers never wait for each other here).
  WriteDeviceRows(c, changes, receivedMs);
  AddToExperimentAggregates(c, batch, fresh, receivedMs, changes);
  if (shared) {
    shared->MergeShared(changes);
  } else {
    AppendPendingSummaries(c, changes, receivedMs);
  }
  return result;
}

// Pending rows merged per roll-up transaction.
constexpr std::int64_t kRollUpRows = 2000;

}  // namespace

const std::string& BeaconTableColumns() { return kBeaconTable; }
std::size_t BeaconColumnCount() { return kBeaconColumns; }
void AppendBeaconRows(std::vector<SqlParam>& rows, const BeaconBatch& batch, std::int64_t batchId,
                      std::int64_t receivedMs) {
  std::vector<const BeaconRecord*> all;
  for (const BeaconRecord& b : batch.beacons) all.push_back(&b);
  AppendBeaconRows(rows, batch, all, batchId, receivedMs);
}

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

SqlBeaconStore::SqlBeaconStore(std::string description, const Opener& open, int writers, Opener probe,
                               std::chrono::milliseconds rollUpEvery)
    : description_(std::move(description)), probe_(std::move(probe)) {
  auto first = open(false);
  CreateMissingSchema(*first);
  const SchemaUpgrade upgrade = UpgradeSchema(*first);
  if (upgrade.fromVersion < kSchemaVersion && upgrade.removedCopies > 0) {
    engine::Log::Warning("upgraded the database to one row per beacon key (installation and record number): " +
                         std::to_string(upgrade.removedCopies) +
                         " later copies of stored beacons moved to the table duplicate_beacons; the summaries"
                         " no longer count them");
  }
  if (upgrade.readoutBeacons > 0) {
    engine::Log::Info("counted " + std::to_string(upgrade.readoutBeacons) +
                      " stored beacons with experiment arms into the experiment readout");
  }
  if (upgrade.countedDevices > 0) {
    engine::Log::Info("counted the " + std::to_string(upgrade.countedDevices) + " devices of the stored beacons");
  }
  writers_.Add(std::move(first));
  for (int i = 1; i < writers; ++i) writers_.Add(open(false));
  groupCommit_ = writers == 1;
  reader_.Add(open(true));
  if (probe_) probeConnection_ = probe_(true);
  if (!groupCommit_) rollUpConnection_ = open(false);
  if (rollUpEvery.count() > 0) {
    rollUpThread_ = std::thread([this, rollUpEvery] { RollUpEvery(rollUpEvery); });
  }
}

SqlBeaconStore::~SqlBeaconStore() {
  if (!rollUpThread_.joinable()) return;
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  rollUpThread_.join();
  // What the last batches left pending is applied before the connections close.
  try {
    RollUp();
  } catch (const SqlError& e) {
    engine::Log::Warning(std::string("the last roll-up of the summaries failed (another collector or the next start"
                                     " applies them): ") + e.what());
  }
}

void SqlBeaconStore::RollUpEvery(std::chrono::milliseconds every) {
  bool failing = false;
  std::unique_lock lock(stopMutex_);
  while (!stop_.wait_for(lock, every, [this] { return stopping_; })) {
    lock.unlock();
    try {
      RollUp(true);
      if (failing) engine::Log::Info("the roll-up of the summaries works again");
      failing = false;
    } catch (const SqlError& e) {
      // Said once, not every second, while the database is away.
      if (!failing) engine::Log::Warning(std::string("the roll-up of the summaries failed: ") + e.what());
      failing = true;
    }
    lock.lock();
  }
}

std::int64_t SqlBeaconStore::RollUp() { return RollUp(false); }

std::int64_t SqlBeaconStore::RollUp(bool passOverHeld) {
  std::lock_guard lock(rollUpMutex_);
  std::int64_t total = 0;
  for (;;) {
    std::int64_t taken = 0;
    const auto rollUp = [&](SqlConnection& c) { taken = RollUpPendingSummaries(c, kRollUpRows, passOverHeld); };
    if (groupCommit_) {
      // The one writing connection, between two groups: a second writing
      // connection would make the writer wait in SQLite's busy handler.
      auto c = writers_.Acquire();
      devserver::InWriteTransaction(*c, rollUp);
    } else {
      devserver::InWriteTransaction(*rollUpConnection_, rollUp);
    }
    total += taken;
    // Waiting for held rows may take fewer than asked while more are
    // pending: such a roll-up goes on until it finds none.
    if (taken == 0 || (passOverHeld && taken < kRollUpRows)) return total;
  }
}

void SqlBeaconStore::RollUpBeforeReading() {
  try {
    RollUp();
  } catch (const SqlError& e) {
    // The page still shows what was rolled up before.
    engine::Log::Warning(std::string("the roll-up before a dashboard read failed: ") + e.what());
  }
}

void SqlBeaconStore::Ping() {
  // A table of the schema, not just "SELECT 1": an empty database put in
  // the place of ours does not answer either.
  static const std::string kQuestion = "SELECT 1 FROM batches LIMIT 1";
  std::lock_guard lock(probeMutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!probed_ || now - lastProbe_ >= kProbeEvery) {
    probeError_.clear();
    try {
      if (probe_) {
        if (!probeConnection_) probeConnection_ = probe_(true);
        probeConnection_->Query(kQuestion);
        if (probeConnection_->DatabaseGone()) throw SqlError("the database " + description_ + " is gone");
      } else {
        reader_.Acquire()->Query(kQuestion);
      }
    } catch (const SqlError& e) {
      // Opened afresh by the next probe: a file put back is found again.
      probeConnection_.reset();
      probeError_ = e.what();
      if (probeError_.empty()) probeError_ = "the database does not answer";
    }
    probed_ = true;
    // Timed from the end: a slow answer is not followed by another at once.
    lastProbe_ = std::chrono::steady_clock::now();
  }
  if (!probeError_.empty()) throw SqlError(probeError_);
}

void SqlBeaconStore::InWriteTransaction(const std::function<void(SqlConnection&)>& write) {
  auto c = writers_.Acquire();
  devserver::InWriteTransaction(*c, write);
}

StoreResult SqlBeaconStore::StoreBatch(const BeaconBatch& batch, std::int64_t receivedMs) {
  if (groupCommit_) return StoreInGroup(batch, receivedMs);
  StoreResult result;
  InWriteTransaction([&](SqlConnection& c) { result = WriteBatch(c, batch, receivedMs); });
  return result;
}

StoreResult SqlBeaconStore::StoreInGroup(const BeaconBatch& batch, std::int64_t receivedMs) {
  GroupedWrite me{&batch, receivedMs};
  std::unique_lock lock(groupMutex_);
  queued_.push_back(&me);
  while (!me.done) {
    if (groupWriting_) {
      groupWritten_.wait(lock);
      continue;
    }
    // No group is being written: this caller writes every batch queued so
    // far, its own among them, while the next ones queue up.
    groupWriting_ = true;
    std::vector<GroupedWrite*> group;
    group.swap(queued_);
    lock.unlock();
    WriteGroup(group);
    lock.lock();
    groupWriting_ = false;
    for (GroupedWrite* w : group) w->done = true;
    groupWritten_.notify_all();
  }
  if (me.error) std::rethrow_exception(me.error);
  return me.result;
}

void SqlBeaconStore::WriteGroup(const std::vector<GroupedWrite*>& group) {
  try {
    InWriteTransaction([&](SqlConnection& c) {
      // One pending row for the whole group: the shares of the batches
      // that were written.
      SummaryChanges shared;
      std::int64_t lastMs = 0;
      for (GroupedWrite* w : group) {
        // Each batch in a savepoint of its own: one that fails leaves
        // nothing behind and fails alone.
        w->error = nullptr;
        c.Execute("SAVEPOINT batch");
        try {
          SummaryChanges share;
          w->result = WriteBatch(c, *w->batch, w->receivedMs, &share);
          c.Execute("RELEASE SAVEPOINT batch");
          shared.MergeShared(share);
          lastMs = std::max(lastMs, w->receivedMs);
        } catch (const SqlError& e) {
          if (e.retryable) throw;  // the whole transaction again
          c.Execute("ROLLBACK TO SAVEPOINT batch");
          c.Execute("RELEASE SAVEPOINT batch");
          w->error = std::current_exception();
        }
      }
      AppendPendingSummaries(c, shared, lastMs);
    });
  } catch (...) {
    // Not committed: none of the group is stored.
    for (GroupedWrite* w : group) w->error = std::current_exception();
  }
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

std::optional<std::int64_t> SqlBeaconStore::DeleteInstallation(const std::string& hostname) {
  std::optional<std::int64_t> deleted;
  InWriteTransaction([&](SqlConnection& c) {
    deleted.reset();
    const SqlParam host[] = {Text(hostname)};
    const auto installation = c.Query("SELECT missing FROM installations WHERE hostname = ?", host);
    const auto rows = c.Query(
        "SELECT b.device_id, b.run_num, b.session_num, b.event, b.time_ms, b.data, b.fps_data,"
        " s.client_sending_time_ms FROM beacons b LEFT JOIN batches s ON s.id = b.batch_id WHERE b.hostname = ?",
        host);
    if (installation.empty() && rows.empty()) return;
    SummaryChanges removed;
    std::set<std::string> devices;
    for (const auto& r : rows) {
      const std::string device = Str(r[0]), event = Str(r[3]);
      devices.insert(device);
      removed.Add({device, Int(r[1]), Int(r[2]), event, Int(r[4]), ScoreOf(event, Str(r[5])),
                   r[6] ? FpsAverageOf(*r[6]) : std::nullopt},
                  -1);
      if (const auto lost = LostReportOf(event, Str(r[5]))) removed.lost[lost->reason] -= lost->count;
      if (r[7] && static_cast<__int128>(Int(r[7])) - Int(r[4]) > kLateBeaconMs) --removed.delivery[delivery::kLate];
    }
    // The devices' own rows go whole, not by their counts.
    removed.sessions.clear();
    c.Execute("DELETE FROM beacons WHERE hostname = ?", host);
    if (!installation.empty()) {
      const std::int64_t missing = Int(installation[0][0]);
      removed.delivery[delivery::kInstallations] -= 1;
      removed.delivery[delivery::kMissing] -= missing;
      removed.delivery[delivery::kGappedInstallations] -= missing > 0;
      c.Execute("DELETE FROM installations WHERE hostname = ?", host);
    }
    for (const std::string& device : devices) {
      const SqlParam id[] = {Text(device)};
      RemoveDeviceFromExperimentAggregates(c, device, removed);
      for (const auto& r : c.Query("SELECT experiment, value FROM experiment_devices WHERE device_id = ?", id)) {
        --removed.armDevices[{Str(r[0]), Str(r[1])}];
      }
      c.Execute("DELETE FROM experiment_devices WHERE device_id = ?", id);
      c.Execute("DELETE FROM device_runs WHERE device_id = ?", id);
      removed.devices -= static_cast<std::int64_t>(
          c.Query("DELETE FROM devices WHERE device_id = ? RETURNING device_id", id).size());
      c.Execute("DELETE FROM batches WHERE device_id = ?", id);
      c.Execute("DELETE FROM config_requests WHERE device_id = ?", id);
    }
    WriteSharedSummaries(c, removed);
    DropEmptySummaryRows(c);
    deleted = static_cast<std::int64_t>(rows.size());
  });
  return deleted;
}

DashboardData SqlBeaconStore::QueryDashboard(std::int64_t nowMs, int latest) {
  RollUpBeforeReading();
  auto c = reader_.Acquire();
  // One read transaction: every figure comes from the same moment.
  return InReadTransaction(*c, [&] {
    DashboardData d;
    d.nowMs = nowMs;
    d.totalBeacons = CountBeacons(*c);
    d.totalDevices = CountDevices(*c);
    d.eventsPerMinute = EventsPerMinute(*c, MinuteOf(nowMs) - 59);
    d.eventTotals = EventTotals(*c);
    d.latestBeacons = LatestBeacons(*c, latest);
    d.devices = Devices(*c, kLatestDevices);
    d.scores = ValueCounts(*c, "SELECT score, count FROM score_counts ORDER BY score");
    d.experiments = Experiments(*c);
    d.fps = ValueCounts(*c, "SELECT fps, count FROM fps_counts ORDER BY fps");
    d.configRequests = ConfigRequests(*c, latest);
    d.latestConfigRequests = LatestConfigRequests(*c, latest);
    d.health = Health(*c, latest);
    d.experimentAggregates = ReadExperimentAggregates(*c);
    return d;
  });
}

std::int64_t SqlBeaconStore::CountBeacons(SqlConnection& c) {
  const auto rows = c.Query("SELECT COALESCE(SUM(count), 0) FROM event_counts");
  return rows.empty() ? 0 : Int(rows[0][0]);
}

std::int64_t SqlBeaconStore::CountDevices(SqlConnection& c) {
  const SqlParam name[] = {std::string_view(kDeviceCount)};
  const auto rows = c.Query("SELECT count FROM store_counts WHERE name = ?", name);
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
  // The most recently seen devices, found by walking the device_runs_latest
  // index from its newest end: a device's first row there is its latest, so
  // the first `limit` distinct devices are the answer, and only their rows
  // are then summed. The cost follows `limit` and runs per device, not the
  // number of devices.
  std::vector<std::string> latest;
  std::unordered_set<std::string> seen;
  const std::int64_t page = std::max(64, 4 * limit);
  for (std::int64_t offset = 0; static_cast<int>(latest.size()) < limit; offset += page) {
    const SqlParam window[] = {page, offset};
    const auto rows = c.Query("SELECT device_id FROM device_runs ORDER BY last_ms DESC, device_id LIMIT ? OFFSET ?",
                              window);
    for (const auto& r : rows) {
      if (static_cast<int>(latest.size()) < limit && seen.insert(Str(r[0])).second) latest.push_back(Str(r[0]));
    }
    if (static_cast<std::int64_t>(rows.size()) < page) break;
  }
  std::vector<DeviceSummary> out;
  if (latest.empty()) return out;
  std::vector<SqlParam> ids;
  std::string marks;
  for (const auto& id : latest) {
    ids.emplace_back(std::string_view(id));
    marks += marks.empty() ? "?" : ",?";
  }
  for (const auto& r : c.Query("SELECT device_id, COUNT(DISTINCT run_num), COUNT(DISTINCT session_num),"
                               " SUM(beacons), MAX(last_ms) FROM device_runs WHERE device_id IN (" + marks +
                                   ") GROUP BY device_id ORDER BY MAX(last_ms) DESC, device_id",
                               ids)) {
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
  for (const auto& r : c.Query("SELECT experiment, value, devices FROM experiment_arm_devices WHERE devices > 0"
                               " ORDER BY experiment, value")) {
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

DeliveryHealth SqlBeaconStore::Health(SqlConnection& c, int latestGaps) {
  DeliveryHealth h;
  for (const auto& r : c.Query("SELECT name, count FROM delivery_counts")) {
    const std::string name = Str(r[0]);
    const std::int64_t n = Int(r[1]);
    if (name == delivery::kLate) h.late = n;
    else if (name == delivery::kDuplicates) h.duplicates = n;
    else if (name == delivery::kInstallations) h.installations = n;
    else if (name == delivery::kMissing) h.missing = n;
    else if (name == delivery::kGappedInstallations) h.gappedInstallations = n;
    else if (name == delivery::kExperimentsLeftOut) h.experimentsLeftOut = n;
  }
  for (const auto& r : c.Query("SELECT reason, count FROM lost_counts ORDER BY count DESC, reason")) {
    h.lost.push_back({Str(r[0]), Int(r[1])});
  }
  const SqlParam n[] = {std::int64_t{latestGaps}};
  for (const auto& r : c.Query("SELECT hostname, first_record, last_record, beacons, missing, last_ms"
                               " FROM installations WHERE missing > 0 ORDER BY last_ms DESC, hostname LIMIT ?",
                               n)) {
    h.latestGaps.push_back({Str(r[0]), Int(r[1]), Int(r[2]), Int(r[3]), Int(r[4]), Int(r[5])});
  }
  return h;
}

// The single queries for callers outside a dashboard read take the reader,
// each in a reading transaction of its own (tried again on a reset connection).
template <class Read>
auto SqlBeaconStore::OnReader(Read read) {
  auto c = reader_.Acquire();
  return InReadTransaction(*c, [&] { return read(*c); });
}

std::int64_t SqlBeaconStore::CountBeacons() {
  return OnReader([this](SqlConnection& c) { return CountBeacons(c); });
}
std::vector<MinuteCount> SqlBeaconStore::EventsPerMinute(std::int64_t fromMinute) {
  return OnReader([&](SqlConnection& c) { return EventsPerMinute(c, fromMinute); });
}
std::vector<NamedCount> SqlBeaconStore::EventTotals() {
  return OnReader([this](SqlConnection& c) { return EventTotals(c); });
}
std::vector<StoredBeacon> SqlBeaconStore::LatestBeacons(int limit) {
  return OnReader([&](SqlConnection& c) { return LatestBeacons(c, limit); });
}
std::vector<DeviceSummary> SqlBeaconStore::Devices(int limit) {
  return OnReader([&](SqlConnection& c) { return Devices(c, limit); });
}
std::vector<ValueCount> SqlBeaconStore::ScoreDistribution() {
  return OnReader([this](SqlConnection& c) { return ValueCounts(c, "SELECT score, count FROM score_counts ORDER BY score"); });
}
std::vector<ExperimentDevices> SqlBeaconStore::Experiments() {
  return OnReader([this](SqlConnection& c) { return Experiments(c); });
}
std::vector<ValueCount> SqlBeaconStore::FpsDistribution() {
  return OnReader([this](SqlConnection& c) { return ValueCounts(c, "SELECT fps, count FROM fps_counts ORDER BY fps"); });
}
std::vector<ConfigRequestSummary> SqlBeaconStore::ConfigRequests(int limit) {
  return OnReader([&](SqlConnection& c) { return ConfigRequests(c, limit); });
}
std::vector<ConfigRequest> SqlBeaconStore::LatestConfigRequests(int limit) {
  return OnReader([&](SqlConnection& c) { return LatestConfigRequests(c, limit); });
}
DeliveryHealth SqlBeaconStore::Health(int latestGaps) {
  return OnReader([&](SqlConnection& c) { return Health(c, latestGaps); });
}

std::vector<ExperimentAggregate> SqlBeaconStore::ExperimentAggregates() {
  RollUpBeforeReading();
  // One read transaction: the arms' sums and the experiments' figures agree.
  return OnReader([](SqlConnection& c) { return ReadExperimentAggregates(c); });
}

}  // namespace devserver
