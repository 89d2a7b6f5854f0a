// GET /api/experiments over 1,000,000 stored beacons from 10,000 devices in
// 5 experiments (2 to 5 arms each; 100 beacons a device, in runs of 50),
// asked of a devserver on a loopback port the benchmark opens, and the
// store's read of the aggregates on its own.
// DEVSERVER_BENCH_BEACONS and DEVSERVER_BENCH_DEVICES change the numbers;
// DEVSERVER_BENCH_DB=postgresql runs on a PostgreSQL server started for the
// benchmark.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>

#include "bench/devserver/BenchBatches.h"
#include "zembralib/engine/core/Log.h"
#include "tests/support/PostgresServer.h"
#include "tools/devserver/DevServer.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// The five experiment names and their values are repeated by hand in the choices Running() gives
// each beacon, so a change to an arm here needs the same change there. Arm z of exp_three has
// weight 2 of 4, which the fill mirrors by giving it half the devices.
const char* kSettings = R"({"_version": "1.0.0",
  "a": {"experimentName": "exp_two", "values": [{"value": 1, "weight": 1}, {"value": 2, "weight": 1}]},
  "b": {"experimentName": "exp_three", "values": [{"value": "x", "weight": 1}, {"value": "y", "weight": 1},
                                                  {"value": "z", "weight": 2}]},
  "c": {"experimentName": "exp_four", "values": [{"value": 1, "weight": 1}, {"value": 2, "weight": 1},
                                                 {"value": 3, "weight": 1}, {"value": 4, "weight": 1}]},
  "d": {"experimentName": "exp_five", "values": [{"value": 1, "weight": 1}, {"value": 2, "weight": 1},
                                                 {"value": 3, "weight": 1}, {"value": 4, "weight": 1},
                                                 {"value": 5, "weight": 1}]},
  "e": {"experimentName": "exp_sticky", "values": [{"value": 0.15, "weight": 1}, {"value": 0.25, "weight": 1}]}})";

// Member order matters on destruction, which runs from the bottom up: the server goes before the
// store it uses, the store before the PostgreSQL server under it, and the directory with the
// SQLite file and the settings last. A null store means the setup failed and error says why.
struct Backend {
  std::unique_ptr<testsupport::TempDir> dir;
  std::unique_ptr<testsupport::PostgresServer> postgres;
  std::shared_ptr<devserver::BeaconStore> store;
  std::unique_ptr<devserver::DevServer> server;
  std::string error;
};

// Filled on the first call and kept until the process ends, so both benchmarks read the same store
// and neither times the fill. A failed setup is kept too: later calls get the same error.
Backend& Running() {
  static Backend b = [] {
    engine::Log::SetLevel(engine::LogLevel::Warning);
    Backend d;
    d.dir = std::make_unique<testsupport::TempDir>();
    const char* kind = std::getenv("DEVSERVER_BENCH_DB");
    if (kind && std::string(kind) == "postgresql") {
      d.postgres = std::make_unique<testsupport::PostgresServer>(std::vector<std::string>{"fsync=off"});
      if (!d.postgres->running()) {
        d.error = "no PostgreSQL: " + d.postgres->whyNot();
        return d;
      }
      d.store = devserver::OpenBeaconStore(d.postgres->Uri());
    } else {
      d.store = devserver::OpenBeaconStore((*d.dir / "readout.sqlite").string());
    }
    const char* wantedBeacons = std::getenv("DEVSERVER_BENCH_BEACONS");
    const char* wantedDevices = std::getenv("DEVSERVER_BENCH_DEVICES");
    const std::int64_t total = wantedBeacons ? std::atoll(wantedBeacons) : 1'000'000;
    // At least one device, since the count is a divisor below; text that is not a number reads as
    // 0.
    const std::int64_t devices = std::max<std::int64_t>(1, wantedDevices ? std::atoll(wantedDevices) : 10'000);
    constexpr int kBatch = 50;
    // Only full batches are stored: a total of 1,020 gives 20 batches, 1,000 beacons.
    const std::int64_t batches = total / kBatch;
    const std::int64_t now = devtest::NowMs();
    const int threads = 4;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([&, t] {
        std::mt19937 rng(static_cast<unsigned>(t + 1));
        for (std::int64_t b = t; b < batches; b += threads) {
          // Devices take turns, one batch each per run: with 10,000 devices, batches 3 and 10,003
          // are runs 1 and 2 of device 3.
          const std::int64_t device = b % devices, run = 1 + b / devices;
          // Record numbers go on from run to run: 50 to 99 in run 1, 100 to 149 in run 2.
          auto beacons = devbench::GameLikeBeacons(rng, kBatch, run * kBatch, now - 3'600'000 + b);
          // 7 shares no factor with 2, 4 or 5, so consecutive devices reach every arm equally.
          // Device 1 in exp_four: (7 + 2) % 4 = 1, arm "2".
          const auto arm = [device](int arms, int salt) { return std::to_string(1 + (device * 7 + salt) % arms); };
          const devtest::ordered_json choices = {{"exp_two", arm(2, 0)},
                                                 {"exp_three", std::string(1, "xyzz"[(device * 3 + 1) % 4])},
                                                 {"exp_four", arm(4, 2)},
                                                 {"exp_five", arm(5, 3)},
                                                 {"exp_sticky", device % 2 ? "0.15" : "0.25"}};
          // Replaces the random choices made per beacon, so a device stays in one arm across all
          // its runs.
          for (auto& s : beacons) s.experiments = choices;
          const std::string body =
              devtest::Batch(beacons, devtest::Commons("device-" + std::to_string(device), run, "DE"));
          d.store->StoreBatch(devserver::ParseBeaconBatch(body), now);
        }
      });
    }
    // The writers hold references to d and the locals here, so they must end before the return.
    for (auto& w : writers) w.join();
    d.dir->Write("config.json", kSettings);
    d.server = std::make_unique<devserver::DevServer>(devserver::DevServer::Settings{
        "127.0.0.1", 0, devserver::ConfigCatalog::OneApp("brimple", *d.dir / "config.json"), d.store, "XX"});
    d.server->Start();
    return d;
  }();
  return b;
}

template <class Query>
void Run(benchmark::State& state, Query query) {
  Backend& b = Running();
  if (!b.store) {
    state.SkipWithError(b.error.c_str());
    for (auto _ : state) {
    }
    return;
  }
  state.counters["beacons"] = static_cast<double>(b.store->CountBeacons());
  for (auto _ : state) benchmark::DoNotOptimize(query(b));
}

// The whole answer as a script gets it: HTTP on loopback, readout, JSON.
void BM_ApiExperiments(benchmark::State& s) {
  Run(s, [](Backend& b) {
    // A new client each time, so opening the connection is part of the measured time.
    httplib::Client client("127.0.0.1", b.server->port());
    const auto res = client.Get("/api/experiments");
    // Throws so that a quick error answer is not timed as a readout.
    if (!res || res->status != 200) throw std::runtime_error("GET /api/experiments failed");
    return res->body.size();
  });
}
void BM_ReadExperimentAggregates(benchmark::State& s) {
  Run(s, [](Backend& b) { return b.store->ExperimentAggregates().size(); });
}

BENCHMARK(BM_ApiExperiments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadExperimentAggregates)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
