#pragma once
// Where the collector keeps beacons and configuration requests, and where the
// dashboard reads them: SQLite by default, PostgreSQL for scale. Every
// operation may be called from many threads at once.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/devserver/ingest/BeaconBatch.h"
#include "tools/devserver/dashboard/DashboardData.h"
#include "tools/devserver/readout/ExperimentAggregates.h"

namespace devserver {

// What a stored batch added: the beacons new to the store, and those whose
// key (installation and record number) it held already.
struct StoreResult {
  std::int64_t stored = 0;
  std::int64_t duplicates = 0;
  bool operator==(const StoreResult&) const = default;
};

// The dashboard lists this many of the most recently seen devices, beside
// the count of all of them.
constexpr int kLatestDevices = 50;

// How often a store rolls the pending summaries up: the summaries lag the
// stored beacons by about this much, far within 5 s.
constexpr std::chrono::milliseconds kRollUpEvery{1000};

// How old an answer of the database Ping() gives may be.
constexpr std::chrono::milliseconds kProbeEvery{100};

class BeaconStore {
 public:
  virtual ~BeaconStore() = default;

  // Stores each beacon of the batch whose key is new, with its share of the
  // dashboard's running summaries, in one transaction: afterwards all of it
  // is committed, or (it throws) none of it. The shared summaries (counts per
  // event, score, arm, …) take that share from a pending row when the next
  // roll-up runs: within about a second, and at once before the dashboard's
  // reads (QueryDashboard, ExperimentAggregates). A beacon is keyed by its
  // installation (the whole "hostname" of the commons) and its record_num:
  // a key already stored, or repeated within the batch, is a duplicate and
  // adds nothing but the count of duplicates.
  virtual StoreResult StoreBatch(const BeaconBatch& batch, std::int64_t receivedMs) = 0;
  virtual void StoreConfigRequest(const ConfigRequest& request) = 0;

  // Deletes one installation (the whole "hostname" of the commons) from the
  // store, in one transaction: its beacons, batches and configuration
  // requests, its devices' rows, and its share of every summary and of the
  // experiment readout. Returns the beacons deleted; none (nothing stored
  // for it) when the store does not know the installation.
  virtual std::optional<std::int64_t> DeleteInstallation(const std::string& hostname) = 0;

  // Everything the dashboard shows, `latest` rows of each list of recent things.
  virtual DashboardData QueryDashboard(std::int64_t nowMs, int latest = 25) = 0;

  // The individual queries behind QueryDashboard (for benchmarks and tests).
  virtual std::int64_t CountBeacons() = 0;
  virtual std::vector<MinuteCount> EventsPerMinute(std::int64_t fromMinute) = 0;
  virtual std::vector<NamedCount> EventTotals() = 0;
  virtual std::vector<StoredBeacon> LatestBeacons(int limit) = 0;
  virtual std::vector<DeviceSummary> Devices(int limit) = 0;
  virtual std::vector<ValueCount> ScoreDistribution() = 0;
  virtual std::vector<ExperimentDevices> Experiments() = 0;
  virtual std::vector<ValueCount> FpsDistribution() = 0;
  virtual std::vector<ConfigRequestSummary> ConfigRequests(int limit) = 0;
  virtual std::vector<ConfigRequest> LatestConfigRequests(int limit) = 0;
  virtual DeliveryHealth Health(int latestGaps) = 0;
  // The experiment readout's aggregates, kept at ingest (a few rows per arm).
  virtual std::vector<ExperimentAggregate> ExperimentAggregates() = 0;

  // Applies the pending shares of the shared summaries, whichever collector
  // stored them, waiting for other collectors' roll-ups under way: when it
  // returns, every batch acknowledged before the call is counted. Returns
  // the pending rows this call applied. Throws SqlError.
  virtual std::int64_t RollUp() = 0;

  // Asks the database a question on a connection of its own, kept open for
  // the next probes, so a database that went away is noticed even while
  // pooled connections still hold it open: throws when it does not answer.
  // Calls within kProbeEvery of a probe take its answer without asking
  // again, so any rate of health checks costs the database at most one
  // question per kProbeEvery.
  virtual void Ping() = 0;

  // "SQLite <file>" or "PostgreSQL <host:port/db>", for the log.
  virtual std::string Describe() const = 0;
};

// Opens the store `--db` names: a postgresql:// or postgres:// URI, else an
// SQLite file (created with its folder when missing). Creates the schema, or
// brings an older one up to date. Throws std::runtime_error with a clear
// message when it cannot.
// `rollUpEvery` zero: no roll-up in the background (tests of a collector
// that stops rolling up, as one killed would).
std::unique_ptr<BeaconStore> OpenBeaconStore(const std::string& db, std::chrono::milliseconds rollUpEvery = kRollUpEvery);

}  // namespace devserver
