// The dashboard's queries over 1,000,000 stored beacons from 2,000 devices
// (10 runs of 50 beacons each, one batch in seven short of a beacon), each
// query on its own and the whole page.
// DEVSERVER_BENCH_BEACONS changes the number; DEVSERVER_BENCH_DB=postgresql
// runs them on a PostgreSQL server started for the benchmark.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>

#include "bench/devserver/BenchBatches.h"
#include "engine/core/Log.h"
#include "tests/support/PostgresServer.h"
#include "tools/devserver/DashboardPage.h"

namespace {

struct Database {
  std::unique_ptr<testsupport::TempDir> dir;
  std::unique_ptr<testsupport::PostgresServer> postgres;
  std::shared_ptr<devserver::BeaconStore> store;
  std::string error;
};

Database& Stored() {
  static Database db = [] {
    engine::Log::SetLevel(engine::LogLevel::Warning);
    Database d;
    d.dir = std::make_unique<testsupport::TempDir>();
    const char* kind = std::getenv("DEVSERVER_BENCH_DB");
    if (kind && std::string(kind) == "postgresql") {
      d.postgres = std::make_unique<testsupport::PostgresServer>();
      if (!d.postgres->running()) {
        d.error = "no PostgreSQL: " + d.postgres->whyNot();
        return d;
      }
      d.store = devserver::OpenBeaconStore(d.postgres->Uri());
    } else {
      d.store = devserver::OpenBeaconStore((*d.dir / "dashboard.sqlite").string());
    }
    const char* wanted = std::getenv("DEVSERVER_BENCH_BEACONS");
    const std::int64_t total = wanted ? std::atoll(wanted) : 1'000'000;
    constexpr int kBatch = 50, kRunsPerDevice = 10;
    const std::int64_t batches = total / kBatch;
    const std::int64_t now = devtest::NowMs();
    // Parsing runs on several threads; the store takes the batches as they come.
    const int threads = 4;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([&, t] {
        std::mt19937 rng(static_cast<unsigned>(t + 1));
        for (std::int64_t b = t; b < batches; b += threads) {
          const std::int64_t device = b / kRunsPerDevice, run = 1 + b % kRunsPerDevice;
          // Spread over the last two hours, so the per-minute chart has work.
          const std::int64_t time = now - 7'200'000 + (b * 7'200'000) / std::max<std::int64_t>(1, batches);
          auto beacons = devbench::GameLikeBeacons(rng, kBatch, run * kBatch, time);
          // One batch in seven lost a beacon on the way: most devices have a
          // gap, as the delivery figures would show after kills or drops.
          if (b % 7 == 3) beacons.erase(beacons.begin() + kBatch / 2);
          const std::string body = devtest::Batch(beacons, devtest::Commons("device-" + std::to_string(device), run, "DE"));
          d.store->StoreBatch(devserver::ParseBeaconBatch(body), time);
        }
      });
    }
    for (auto& w : writers) w.join();
    for (int i = 0; i < 200; ++i) {
      d.store->StoreConfigRequest({now, "device-" + std::to_string(i), "brimple", "dev", "0.1.0", "1.0.0"});
    }
    return d;
  }();
  return db;
}

template <class Query>
void Run(benchmark::State& state, Query query) {
  Database& db = Stored();
  if (!db.store) {
    state.SkipWithError(db.error.c_str());
    for (auto _ : state) {
    }
    return;
  }
  state.counters["beacons"] = static_cast<double>(db.store->CountBeacons());
  for (auto _ : state) benchmark::DoNotOptimize(query(*db.store));
}

const std::int64_t kNow = devtest::NowMs();

void BM_EventsPerMinute(benchmark::State& s) { Run(s, [](auto& st) { return st.EventsPerMinute(kNow / 60000 - 59); }); }
void BM_EventTotals(benchmark::State& s) { Run(s, [](auto& st) { return st.EventTotals(); }); }
void BM_LatestBeacons(benchmark::State& s) { Run(s, [](auto& st) { return st.LatestBeacons(25); }); }
void BM_DevicesRunsSessions(benchmark::State& s) { Run(s, [](auto& st) { return st.Devices(25); }); }
void BM_ScoreDistribution(benchmark::State& s) { Run(s, [](auto& st) { return st.ScoreDistribution(); }); }
void BM_ExperimentDevices(benchmark::State& s) { Run(s, [](auto& st) { return st.Experiments(); }); }
void BM_FpsDistribution(benchmark::State& s) { Run(s, [](auto& st) { return st.FpsDistribution(); }); }
void BM_ConfigRequests(benchmark::State& s) {
  Run(s, [](auto& st) { return st.ConfigRequests(25).size() + st.LatestConfigRequests(25).size(); });
}
void BM_CountBeacons(benchmark::State& s) { Run(s, [](auto& st) { return st.CountBeacons(); }); }
void BM_DeliveryHealth(benchmark::State& s) { Run(s, [](auto& st) { return st.Health(25).latestGaps.size(); }); }
// Everything the page shows, queried and rendered as HTML.
void BM_WholeDashboardPage(benchmark::State& s) {
  Run(s, [](auto& st) { return devserver::RenderDashboardPage(st.QueryDashboard(kNow)).size(); });
}

BENCHMARK(BM_EventsPerMinute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventTotals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatestBeacons)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DevicesRunsSessions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScoreDistribution)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExperimentDevices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FpsDistribution)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigRequests)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountBeacons)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeliveryHealth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeDashboardPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
