#pragma once
// The beacon store over SqlConnection: one schema and one set of statements
// for every database, a pool of writing connections and one for reading.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/devserver/store/BeaconStore.h"
#include "tools/devserver/store/SqlConnection.h"

namespace devserver {

// The beacons table's columns as COPY and INSERT name them ("beacons
// (batch_id, …)"), how many, and a batch's rows in that order (all its
// beacons): what the benchmarks' raw baseline writes.
const std::string& BeaconTableColumns();
std::size_t BeaconColumnCount();
void AppendBeaconRows(std::vector<SqlParam>& rows, const BeaconBatch& batch, std::int64_t batchId,
                      std::int64_t receivedMs);

// Connections handed out one caller at a time.
class ConnectionPool {
 public:
  class Lease {
   public:
    Lease(ConnectionPool& pool, SqlConnection* connection) : pool_(pool), connection_(connection) {}
    ~Lease() { pool_.Release(connection_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    SqlConnection& operator*() const { return *connection_; }
    SqlConnection* operator->() const { return connection_; }

   private:
    ConnectionPool& pool_;
    SqlConnection* connection_;
  };

  void Add(std::unique_ptr<SqlConnection> connection);
  Lease Acquire();

 private:
  void Release(SqlConnection* connection);

  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<SqlConnection>> all_;
  std::vector<SqlConnection*> free_;
};

class SqlBeaconStore : public BeaconStore {
 public:
  // Opens one connection for reading and `writers` for writing through
  // `open` (its argument: true for the reading one) and creates the schema.
  using Opener = std::function<std::unique_ptr<SqlConnection>(bool forReading)>;
  // `probe` opens the connection Ping() asks through, kept for the probes
  // that follow (it must not create the database); none: Ping() asks
  // through the reading connection.
  // A thread rolls the pending summaries up every `rollUpEvery` (none: only
  // RollUp() and the dashboard's reads do), and once more when the store closes.
  SqlBeaconStore(std::string description, const Opener& open, int writers, Opener probe = {},
                 std::chrono::milliseconds rollUpEvery = kRollUpEvery);
  ~SqlBeaconStore() override;
  SqlBeaconStore(const SqlBeaconStore&) = delete;
  SqlBeaconStore& operator=(const SqlBeaconStore&) = delete;

  StoreResult StoreBatch(const BeaconBatch& batch, std::int64_t receivedMs) override;
  void StoreConfigRequest(const ConfigRequest& request) override;
  std::optional<std::int64_t> DeleteInstallation(const std::string& hostname) override;
  DashboardData QueryDashboard(std::int64_t nowMs, int latest = 25) override;

  std::int64_t CountBeacons() override;
  std::vector<MinuteCount> EventsPerMinute(std::int64_t fromMinute) override;
  std::vector<NamedCount> EventTotals() override;
  std::vector<StoredBeacon> LatestBeacons(int limit) override;
  std::vector<DeviceSummary> Devices(int limit) override;
  std::vector<ValueCount> ScoreDistribution() override;
  std::vector<ExperimentDevices> Experiments() override;
  std::vector<ValueCount> FpsDistribution() override;
  std::vector<ConfigRequestSummary> ConfigRequests(int limit) override;
  std::vector<ConfigRequest> LatestConfigRequests(int limit) override;
  DeliveryHealth Health(int latestGaps) override;
  std::vector<ExperimentAggregate> ExperimentAggregates() override;

  std::int64_t RollUp() override;
  void Ping() override;
  std::string Describe() const override { return description_; }

 private:
  // Runs `write` inside one writing transaction, again when the database
  // reports a conflict with a concurrent writer.
  void InWriteTransaction(const std::function<void(SqlConnection&)>& write);
  void RollUpEvery(std::chrono::milliseconds every);
  // `passOverHeld`: see RollUpPendingSummaries. The background roll-up
  // passes over rows other collectors hold; RollUp() and the dashboard's
  // reads wait for them, so they find every batch acknowledged before counted.
  std::int64_t RollUp(bool passOverHeld);
  // With one writing connection, batches that arrive while one transaction
  // is written are committed together in the next (group commit), each in a
  // savepoint of its own: every caller returns once its batch is committed
  // or has failed. Writers then pay one commit per group, not per batch.
  struct GroupedWrite {
    const BeaconBatch* batch;
    std::int64_t receivedMs;
    StoreResult result{};
    std::exception_ptr error{};
    bool done = false;
  };
  StoreResult StoreInGroup(const BeaconBatch& batch, std::int64_t receivedMs);
  void WriteGroup(const std::vector<GroupedWrite*>& group);
  // The dashboard's reads roll up first, so a collector's own page shows
  // every batch it acknowledged.
  void RollUpBeforeReading();
  // `read` on the reading connection, in a reading transaction.
  template <class Read>
  auto OnReader(Read read);
  // The queries, on a connection the caller holds.
  std::int64_t CountBeacons(SqlConnection& c);
  std::int64_t CountDevices(SqlConnection& c);
  std::vector<MinuteCount> EventsPerMinute(SqlConnection& c, std::int64_t fromMinute);
  std::vector<NamedCount> EventTotals(SqlConnection& c);
  std::vector<StoredBeacon> LatestBeacons(SqlConnection& c, int limit);
  std::vector<DeviceSummary> Devices(SqlConnection& c, int limit);
  std::vector<ValueCount> ValueCounts(SqlConnection& c, const std::string& sql);
  std::vector<ExperimentDevices> Experiments(SqlConnection& c);
  std::vector<ConfigRequestSummary> ConfigRequests(SqlConnection& c, int limit);
  std::vector<ConfigRequest> LatestConfigRequests(SqlConnection& c, int limit);
  DeliveryHealth Health(SqlConnection& c, int latestGaps);

  std::string description_;
  Opener probe_;
  // Ping()'s connection and its last answer: probes closer together than
  // kProbeEvery share one question to the database.
  std::mutex probeMutex_;
  std::unique_ptr<SqlConnection> probeConnection_;
  std::chrono::steady_clock::time_point lastProbe_{};
  bool probed_ = false;
  std::string probeError_;  // empty: the database answered
  ConnectionPool writers_;
  ConnectionPool reader_;
  bool groupCommit_ = false;
  std::mutex groupMutex_;
  std::condition_variable groupWritten_;
  std::vector<GroupedWrite*> queued_;
  bool groupWriting_ = false;
  // One roll-up at a time in this process; other collectors' roll-ups take
  // other pending rows.
  std::mutex rollUpMutex_;
  std::unique_ptr<SqlConnection> rollUpConnection_;
  std::mutex stopMutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread rollUpThread_;
};

}  // namespace devserver
