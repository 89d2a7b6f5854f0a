// Beacons stored per second by the devserver from concurrent clients on
// loopback: 8 clients, each posting batches of 50 beacons over a keep-alive
// connection, answered only once committed. SQLite, then PostgreSQL; then
// the SQLite store alone, without HTTP. The *_VsRaw cases measure, in the
// same run and alternating, the database's own limit for the same rows
// (raw_beacons_per_s) and the whole path (beacons_per_s), and print their
// ratio (ratio_to_raw).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/devserver/BenchBatches.h"
#include "zembralib/engine/core/Log.h"
#include "tests/support/PostgresServer.h"
#include "tools/devserver/store/PostgresConnection.h"
#include "tools/devserver/store/SqlBeaconStore.h"
#include "tools/devserver/store/SqliteConnection.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

constexpr int kClients = 8;
constexpr int kBatchSize = 50;
constexpr int kBatchesPerClient = 40;  // per iteration: 8 × 40 × 50 = 16,000 beacons

// CPU time of the whole process (every thread: the server's and the
// clients'), in microseconds. Less disturbed than wall time by other work
// on a shared machine.
double ProcessCpuMicros() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void RunIngest(benchmark::State& state, const std::string& db) {
  engine::Log::SetLevel(engine::LogLevel::Warning);
  testsupport::TempDir dir;
  dir.Write("config.json", devtest::RunningDevServer::ReadFile(devtest::SourceDir() + "/assets/defaultConfig.json"));
  auto config = devserver::ConfigCatalog::OneApp("brimple", dir / "config.json");
  std::shared_ptr<devserver::BeaconStore> store =
      devserver::OpenBeaconStore(db.empty() ? (dir / "bench.sqlite").string() : db);
  devserver::DevServer server({"127.0.0.1", 0, config, store, "XX"});
  server.Start();

  // Bodies are built outside the timing: the figure is the server's. Each
  // iteration posts installations of its own, so every beacon is new to
  // the store (a repeated key would be refused as a duplicate).
  std::mt19937 rng(7);
  std::vector<std::vector<std::string>> bodies(kClients);
  std::int64_t stored = 0;
  int iteration = 0;
  double cpuMicros = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bodies = devbench::ClientBodies(rng, "bench-" + std::to_string(iteration), kClients, kBatchesPerClient, kBatchSize);
    ++iteration;
    state.ResumeTiming();
    const double cpuBefore = ProcessCpuMicros();
    const int failed = devbench::PostFromClients({server.port()}, bodies);
    cpuMicros += ProcessCpuMicros() - cpuBefore;
    if (failed) state.SkipWithError("some batches were not stored");
    stored += std::int64_t{kClients} * kBatchesPerClient * kBatchSize;
  }
  state.SetItemsProcessed(stored);
  state.counters["beacons_per_s"] = benchmark::Counter(static_cast<double>(stored), benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_beacon"] = cpuMicros / static_cast<double>(std::max<std::int64_t>(1, stored));
  server.Stop();
}

// The store alone on SQLite, from one thread: batches already parsed, of
// installations new to the store, written one transaction each. The cost of
// the store's own work (the key's index among it), without HTTP or parsing.
void BM_StoreBatch_SQLite(benchmark::State& state) {
  engine::Log::SetLevel(engine::LogLevel::Warning);
  testsupport::TempDir dir;
  const auto store = devserver::OpenBeaconStore((dir / "store.sqlite").string());
  constexpr int kBatches = 100;
  std::mt19937 rng(7);
  std::int64_t stored = 0;
  int iteration = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<devserver::BeaconBatch> batches;
    const std::string installation = "store-" + std::to_string(iteration++);
    for (int b = 0; b < kBatches; ++b) {
      batches.push_back(devserver::ParseBeaconBatch(devtest::Batch(
          devbench::GameLikeBeacons(rng, kBatchSize, b * kBatchSize, devtest::NowMs()), devtest::Commons(installation))));
    }
    state.ResumeTiming();
    for (const auto& batch : batches) store->StoreBatch(batch, devtest::NowMs());
    stored += std::int64_t{kBatches} * kBatchSize;
  }
  state.SetItemsProcessed(stored);
}
BENCHMARK(BM_StoreBatch_SQLite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Ingest_SQLite(benchmark::State& state) { RunIngest(state, ""); }
BENCHMARK(BM_Ingest_SQLite)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void IngestPostgres(benchmark::State& state, std::vector<std::string> serverOptions) {
  testsupport::PostgresServer postgres(std::move(serverOptions));
  if (!postgres.running()) {
    state.SkipWithError(("no PostgreSQL: " + postgres.whyNot()).c_str());
    for (auto _ : state) {
    }
    return;
  }
  RunIngest(state, postgres.Uri());
}

// The server's defaults: every commit waits for its WAL flush to disk.
void BM_Ingest_PostgreSQL(benchmark::State& state) { IngestPostgres(state, {}); }
BENCHMARK(BM_Ingest_PostgreSQL)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same with commits that do not wait for the disk (synchronous_commit
// off): what the devserver itself costs, apart from the disk's flushes.
void BM_Ingest_PostgreSQL_NoFlushWait(benchmark::State& state) { IngestPostgres(state, {"synchronous_commit=off"}); }
BENCHMARK(BM_Ingest_PostgreSQL_NoFlushWait)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Batch bodies for every client, of installations named after `tag`.
std::vector<std::vector<std::string>> Bodies(std::mt19937& rng, const std::string& tag) {
  return devbench::ClientBodies(rng, tag, kClients, kBatchesPerClient, kBatchSize);
}

// The column list of the beacons table, without the table's name.
std::string BeaconColumnList() {
  const std::string& t = devserver::BeaconTableColumns();
  return t.substr(t.find('('));
}

// The database's own limit: the same batches' rows, already encoded, one
// transaction per batch into the same indexed beacons table. PostgreSQL:
// from 8 connections, each batch COPY'd into a temporary staging table and
// moved into beacons keeping one copy per key (COPY has no conflict
// handling of its own). SQLite: from one connection (one writer at a
// time), its prepared inserts.
double RawSeconds(const std::vector<std::unique_ptr<devserver::SqlConnection>>& connections, bool postgres,
                  const std::vector<std::vector<std::string>>& bodies) {
  std::vector<std::vector<std::vector<devserver::SqlParam>>> rows(bodies.size());
  std::vector<std::vector<devserver::BeaconBatch>> batches(bodies.size());
  for (std::size_t c = 0; c < bodies.size(); ++c) {
    for (const auto& body : bodies[c]) batches[c].push_back(devserver::ParseBeaconBatch(body));
    for (const auto& batch : batches[c]) {
      devserver::AppendBeaconRows(rows[c].emplace_back(), batch, 1, devtest::NowMs());
    }
  }
  const std::string columns = BeaconColumnList();
  const std::string move = "INSERT INTO beacons " + columns + " SELECT " + columns.substr(1, columns.size() - 2) +
                           " FROM beacon_staging ON CONFLICT (hostname, record_num) DO NOTHING";
  const auto start = std::chrono::steady_clock::now();
  const auto write = [&](devserver::SqlConnection& db, const std::vector<std::vector<devserver::SqlParam>>& batchRows) {
    for (const auto& r : batchRows) {
      db.Execute(db.BeginWrite());
      if (postgres) {
        db.CopyRows("beacon_staging " + columns, devserver::BeaconColumnCount(), r);
        db.Execute(move);
      } else {
        db.CopyRows(devserver::BeaconTableColumns(), devserver::BeaconColumnCount(), r);
      }
      db.Execute("COMMIT");
    }
  };
  if (postgres) {
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < rows.size(); ++c) threads.emplace_back([&, c] { write(*connections[c], rows[c]); });
    for (auto& t : threads) t.join();
  } else {
    for (const auto& r : rows) write(*connections[0], r);
  }
  return Seconds(start);
}

double WholePathSeconds(int port, const std::vector<std::vector<std::string>>& bodies, std::atomic<int>& failed) {
  const auto start = std::chrono::steady_clock::now();
  failed += devbench::PostFromClients({port}, bodies);
  return Seconds(start);
}

// Raw limit and whole path, alternating in each iteration, into one store.
void RunVsRaw(benchmark::State& state, const std::string& db, bool postgres) {
  engine::Log::SetLevel(engine::LogLevel::Warning);
  testsupport::TempDir dir;
  dir.Write("config.json", devtest::RunningDevServer::ReadFile(devtest::SourceDir() + "/assets/defaultConfig.json"));
  auto config = devserver::ConfigCatalog::OneApp("brimple", dir / "config.json");
  const std::string where = db.empty() ? (dir / "bench.sqlite").string() : db;
  std::shared_ptr<devserver::BeaconStore> store = devserver::OpenBeaconStore(where);
  devserver::DevServer server({"127.0.0.1", 0, config, store, "XX"});
  server.Start();
  std::vector<std::unique_ptr<devserver::SqlConnection>> raw;
  for (int c = 0; c < (postgres ? kClients : 1); ++c) {
    if (postgres) {
      raw.push_back(std::make_unique<devserver::PostgresConnection>(db));
      raw.back()->Execute("CREATE TEMP TABLE beacon_staging ON COMMIT DELETE ROWS AS SELECT " +
                          BeaconColumnList().substr(1, BeaconColumnList().size() - 2) + " FROM beacons WITH NO DATA");
    } else {
      raw.push_back(std::make_unique<devserver::SqliteConnection>(where, false));
    }
  }
  // Watches the pending rows on a connection of its own.
  std::unique_ptr<devserver::SqlConnection> watcher;
  if (postgres) {
    watcher = std::make_unique<devserver::PostgresConnection>(db);
  } else {
    watcher = std::make_unique<devserver::SqliteConnection>(where, true);
  }
  std::mt19937 rng(7);
  double rawSeconds = 0, wholeSeconds = 0, lagMs = 0;
  std::int64_t beacons = 0;
  int iteration = 0;
  std::atomic<int> failed{0};
  for (auto _ : state) {
    const auto rawBodies = Bodies(rng, "raw-" + std::to_string(iteration));
    const auto wholeBodies = Bodies(rng, "whole-" + std::to_string(iteration));
    ++iteration;
    rawSeconds += RawSeconds(raw, postgres, rawBodies);
    wholeSeconds += WholePathSeconds(server.port(), wholeBodies, failed);
    beacons += std::int64_t{kClients} * kBatchesPerClient * kBatchSize;
    // How long after the last answer the shared summaries hold every
    // batch, rolled up in the background (nobody reads the dashboard).
    const auto posted = std::chrono::steady_clock::now();
    while (watcher->Query("SELECT COUNT(*) FROM pending_summaries").at(0).at(0) != "0") {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    lagMs = std::max(lagMs, Seconds(posted) * 1000);
  }
  if (failed) state.SkipWithError("some batches were not stored");
  const auto rate = [&](double seconds) { return seconds > 0 ? static_cast<double>(beacons) / seconds : 0.0; };
  state.counters["raw_beacons_per_s"] = rate(rawSeconds);
  state.counters["beacons_per_s"] = rate(wholeSeconds);
  state.counters["rollup_lag_ms"] = lagMs;
  state.counters["ratio_to_raw"] = rate(rawSeconds) > 0 ? rate(wholeSeconds) / rate(rawSeconds) : 0.0;
  server.Stop();
}

void BM_Ingest_SQLite_VsRaw(benchmark::State& state) { RunVsRaw(state, "", false); }
BENCHMARK(BM_Ingest_SQLite_VsRaw)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Ingest_PostgreSQL_VsRaw(benchmark::State& state) {
  testsupport::PostgresServer postgres;
  if (!postgres.running()) {
    state.SkipWithError(("no PostgreSQL: " + postgres.whyNot()).c_str());
    for (auto _ : state) {
    }
    return;
  }
  RunVsRaw(state, postgres.Uri(), true);
}
BENCHMARK(BM_Ingest_PostgreSQL_VsRaw)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
