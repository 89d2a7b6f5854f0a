// The dashboard over a growing store: 100,000 and 1,000,000 stored beacons
// by default, 5,000,000 on request, from one device per 50 beacons (so
// 100,000 devices at 5,000,000), each device in two runs of 25 beacons, one
// batch in seven short of a beacon. Each query on its own, the whole page
// and the experiment readout's JSON (GET /dashboard and GET /api/experiments
// through HTTP), per size: the growth is read across the sizes.
//   DEVSERVER_BENCH_SIZES=100000,1000000,5000000  the sizes (beacons)
//   DEVSERVER_BENCH_DB=postgresql                  on a PostgreSQL server started for the benchmark
// The store is filled through BeaconStore::StoreBatch from 8 threads (no
// HTTP), so its summaries are the ones ingest keeps; 5,000,000 take a few
// minutes to fill.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "bench/devserver/BenchBatches.h"
#include "zembralib/engine/core/Log.h"
#include "tests/support/PostgresServer.h"
#include "tools/devserver/dashboard/DashboardPage.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

constexpr int kBatch = 25, kRunsPerDevice = 2;

struct Database {
  std::int64_t beacons = 0;
  std::unique_ptr<testsupport::TempDir> dir;
  std::unique_ptr<testsupport::PostgresServer> postgres;
  std::shared_ptr<devserver::BeaconStore> store;
  std::shared_ptr<devserver::ConfigCatalog> config;
  std::unique_ptr<devserver::DevServer> server;
  std::string error;
  ~Database() {
    if (server) server->Stop();
  }
};

bool OnPostgres() {
  const char* kind = std::getenv("DEVSERVER_BENCH_DB");
  return kind && std::string(kind) == "postgresql";
}

std::unique_ptr<Database> Fill(std::int64_t total) {
  engine::Log::SetLevel(engine::LogLevel::Warning);
  auto d = std::make_unique<Database>();
  d->beacons = total;
  d->dir = std::make_unique<testsupport::TempDir>();
  if (OnPostgres()) {
    // A throwaway server: its durability settings do not change what the
    // dashboard reads, and they fill the store faster.
    d->postgres = std::make_unique<testsupport::PostgresServer>(
        std::vector<std::string>{"fsync=off", "synchronous_commit=off", "shared_buffers=512MB"});
    if (!d->postgres->running()) {
      d->error = "no PostgreSQL: " + d->postgres->whyNot();
      return d;
    }
    d->store = devserver::OpenBeaconStore(d->postgres->Uri());
  } else {
    d->store = devserver::OpenBeaconStore((*d->dir / "dashboard.sqlite").string());
  }
  const std::int64_t batches = total / kBatch;
  const std::int64_t now = devtest::NowMs();
  const int threads = 8;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t + 1));
      for (std::int64_t b = t; b < batches; b += threads) {
        const std::int64_t device = b / kRunsPerDevice, run = 1 + b % kRunsPerDevice;
        // Spread over the last two hours, so the per-minute chart has work.
        const std::int64_t time = now - 7'200'000 + (b * 7'200'000) / std::max<std::int64_t>(1, batches);
        auto beacons = devbench::GameLikeBeacons(rng, kBatch, run * kBatch, time);
        // Some batches lost a beacon on the way: devices with gaps, as the
        // delivery figures would show after kills or drops.
        if (b % 7 == 3) beacons.erase(beacons.begin() + kBatch / 2);
        const std::string body =
            devtest::Batch(beacons, devtest::Commons("device-" + std::to_string(device), run, "DE"));
        d->store->StoreBatch(devserver::ParseBeaconBatch(body), time);
      }
    });
  }
  for (auto& w : writers) w.join();
  for (int i = 0; i < 200; ++i) {
    d->store->StoreConfigRequest({now, "device-" + std::to_string(i), "brimple", "dev", "0.1.0", "1.0.0"});
  }
  d->store->RollUp();
  d->dir->Write("config.json", devtest::RunningDevServer::ReadFile(devtest::SourceDir() + "/assets/defaultConfig.json"));
  d->config = devserver::ConfigCatalog::OneApp("brimple", *d->dir / "config.json");
  d->server = std::make_unique<devserver::DevServer>(devserver::DevServer::Settings{"127.0.0.1", 0, d->config, d->store, "XX"});
  d->server->Start();
  return d;
}

// One store at a time: the benchmarks of a size run together, and the
// store of the size before is removed when the next is filled.
Database& Stored(std::int64_t beacons) {
  static std::unique_ptr<Database> current;
  if (!current || current->beacons != beacons) {
    current.reset();
    current = Fill(beacons);
  }
  return *current;
}

const std::int64_t kNow = devtest::NowMs();

template <class Query>
void Run(benchmark::State& state, std::int64_t beacons, Query query) {
  Database& db = Stored(beacons);
  if (!db.store) {
    state.SkipWithError(db.error.c_str());
    for (auto _ : state) {
    }
    return;
  }
  state.counters["beacons"] = static_cast<double>(db.store->CountBeacons());
  state.counters["devices"] = static_cast<double>(db.store->QueryDashboard(kNow).totalDevices);
  for (auto _ : state) benchmark::DoNotOptimize(query(db));
}

// GET `path` from the database's own devserver; fails the benchmark
// unless answered 200.
std::size_t Get(Database& db, const std::string& path) {
  httplib::Client client("127.0.0.1", db.server->port());
  const auto r = client.Get(path);
  if (!r || r->status != 200) std::abort();
  return r->body.size();
}

void RegisterSize(std::int64_t n) {
  const auto add = [n](const std::string& name, auto query) {
    benchmark::RegisterBenchmark((name + "/" + std::to_string(n)).c_str(),
                                 [n, query](benchmark::State& s) { Run(s, n, query); })
        ->Unit(benchmark::kMillisecond);
  };
  add("BM_CountBeacons", [](Database& d) { return d.store->CountBeacons(); });
  add("BM_EventsPerMinute", [](Database& d) { return d.store->EventsPerMinute(kNow / 60000 - 59).size(); });
  add("BM_EventTotals", [](Database& d) { return d.store->EventTotals().size(); });
  add("BM_LatestBeacons", [](Database& d) { return d.store->LatestBeacons(25).size(); });
  add("BM_DevicesRunsSessions", [](Database& d) { return d.store->Devices(devserver::kLatestDevices).size(); });
  add("BM_ScoreDistribution", [](Database& d) { return d.store->ScoreDistribution().size(); });
  add("BM_ExperimentDevices", [](Database& d) { return d.store->Experiments().size(); });
  add("BM_FpsDistribution", [](Database& d) { return d.store->FpsDistribution().size(); });
  add("BM_ConfigRequests",
      [](Database& d) { return d.store->ConfigRequests(25).size() + d.store->LatestConfigRequests(25).size(); });
  add("BM_DeliveryHealth", [](Database& d) { return d.store->Health(25).latestGaps.size(); });
  add("BM_ExperimentAggregates", [](Database& d) { return d.store->ExperimentAggregates().size(); });
  // Everything the page shows, queried and rendered as HTML.
  add("BM_WholeDashboardPage",
      [](Database& d) { return devserver::RenderDashboardPage(d.store->QueryDashboard(kNow)).size(); });
  // The page and the readout's JSON as a browser and a script get them.
  add("BM_GetDashboard", [](Database& d) { return Get(d, "/dashboard"); });
  add("BM_GetExperimentsJson", [](Database& d) { return Get(d, "/api/experiments"); });
}

}  // namespace

int main(int argc, char** argv) {
  const char* sizes = std::getenv("DEVSERVER_BENCH_SIZES");
  std::stringstream list(sizes ? sizes : "100000,1000000");
  for (std::string item; std::getline(list, item, ',');) {
    if (!item.empty()) RegisterSize(std::atoll(item.c_str()));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
