// Costs of the telemetry path, the way the game runs it: the sender active
// and posting to a loopback endpoint while the caller records. Per-call
// latencies are measured call by call (median, p99.9, worst as counters);
// throughputs over whole runs. The endpoints are servers of this program.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackPort.h"
#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "tests/support/TelemetryServer.h"
#include "tests/support/TempDir.h"
#include "tools/devserver/store/BeaconStore.h"
#include "tools/devserver/config/ConfigCatalog.h"
#include "tools/devserver/DevServer.h"
#include "zembralib/core/HttpUtils.h"
#include "zembralib/core/PersistedData.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/telemetry/BeaconSender.h"
#include "zembralib/telemetry/outbox/Outbox.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using zembra::BeaconSender;
using Clock = std::chrono::steady_clock;

// A logging endpoint that only counts the beacons it receives and answers 204.
class CountingServer {
 public:
  CountingServer() {
    server_.Post("/p1", [this](const httplib::Request& request, httplib::Response& response) {
      std::size_t n = 0;
      for (std::size_t at = request.body.find("\"record_num\":"); at != std::string::npos;
           at = request.body.find("\"record_num\":", at + 1)) {
        ++n;
      }
      beacons_.fetch_add(n);
      for (std::size_t at = request.body.find(kRealEvent); at != std::string::npos;
           at = request.body.find(kRealEvent, at + 1)) {
        reals_.fetch_add(1);
      }
      response.status = 204;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~CountingServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/p1"; }
  std::uint64_t beacons() const { return beacons_.load(); }
  // Beacons of the event the bound case records (the rest: reports, errors).
  static constexpr const char* kRealEvent = "\"event\":\"bound.real\"";
  std::uint64_t reals() const { return reals_.load(); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::uint64_t> beacons_{0};
  std::atomic<std::uint64_t> reals_{0};
};

// A headless engine and the library instance over a throwaway data folder,
// the sender active and posting to `url`.
struct Library {
  testsupport::TempDir dir;
  std::unique_ptr<engine::Engine> engine;
  std::unique_ptr<zembra::ZembralibInfra> infra;
  explicit Library(const std::string& url, const std::filesystem::path& data = {}) {
    engine::Log::SetLevel(engine::LogLevel::Warning);
    zembra::HttpUtils::GlobalInit();
    engine::Application::SetPersistentDataPath(data.empty() ? dir.path() : data);
    engine = std::make_unique<engine::Engine>(std::make_unique<engine::HeadlessPlatform>());
    BeaconSender::ResetForTesting();
    zembra::PersistedData::ResetForTesting();
    BeaconSender::SetLoggingServerUrl(url);
    infra = std::make_unique<zembra::ZembralibInfra>("dev", "brimple", "game", "1.0.0");
    BeaconSender::Activate(0);
  }
  ~Library() {
    BeaconSender::ResetForTesting();
    BeaconSender::SetLoggingServerUrl("");
    infra.reset();
    engine.reset();
  }
  // Until the outbox is empty (false after `limit`).
  static bool AwaitDelivered(std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = Clock::now() + limit;
    while (BeaconSender::QueuedCount() > 0) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

std::int64_t ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

struct Latencies {
  double median = 0, p999 = 0, worst = 0;
};
Latencies Summarise(std::vector<std::int64_t>& ns) {
  std::sort(ns.begin(), ns.end());
  Latencies out;
  if (ns.empty()) return out;
  out.median = static_cast<double>(ns[ns.size() / 2]);
  out.p999 = static_cast<double>(ns[std::min(ns.size() - 1, ns.size() * 999 / 1000)]);
  out.worst = static_cast<double>(ns.back());
  return out;
}

const nlohmann::ordered_json& ThreeKeys() {
  static const nlohmann::ordered_json data = {{"level_num", 3}, {"score", 27}, {"perfects", 4}};
  return data;
}

// The cost of reading the clock twice, which every latency below includes.
double ClockPairNs() {
  std::vector<std::int64_t> ns;
  ns.reserve(100000);
  for (int i = 0; i < 100000; ++i) {
    const auto a = Clock::now();
    const auto b = Clock::now();
    ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
  }
  return Summarise(ns).median;
}

// TrackBeacon on the caller, call by call: range(0) threads each making
// range(1) calls; with range(2) the 3-key data map. range(3) = 1 paces the
// calls (bursts of 1,000, then 5 ms, untimed), so the writer keeps up and
// the figure is the call's own cost; 0 calls as fast as the caller can, so
// the pipeline's throughput paces it. Memory: the resident size at the
// start, its peak while recording, and after delivery.
void BM_TrackBeaconLatency(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int calls = static_cast<int>(state.range(1));
  const bool withData = state.range(2) != 0;
  const bool paced = state.range(3) != 0;
  state.counters["clock_pair_ns"] = ClockPairNs();
  CountingServer server;
  for (auto _ : state) {
    Library library(server.Url());
    // A million beacons in a second are more than the default bounds hold
    // while they are on their way: this measures the path, not the drops.
    BeaconSender::SetOutboxLimits(4ull << 30, 20000000);
    malloc_trim(0);
    const std::int64_t startKiB = ResidentKiB();
    std::atomic<bool> sampling{true};
    std::atomic<std::int64_t> peakKiB{startKiB};
    std::thread sampler([&] {
      while (sampling.load()) {
        peakKiB.store(std::max(peakKiB.load(), ResidentKiB()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    std::vector<std::vector<std::int64_t>> perThread(static_cast<std::size_t>(threads));
    const auto began = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        auto& ns = perThread[static_cast<std::size_t>(t)];
        ns.reserve(static_cast<std::size_t>(calls));
        for (int i = 0; i < calls; ++i) {
          const auto a = Clock::now();
          if (withData) {
            BeaconSender::TrackBeacon("info", "level.lost", ThreeKeys());
          } else {
            BeaconSender::TrackBeacon("info", "app.keepalive");
          }
          const auto b = Clock::now();
          ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
          if (paced && i % 1000 == 999) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
    }
    for (auto& w : workers) w.join();
    const double recordSeconds = std::chrono::duration<double>(Clock::now() - began).count();
    const bool delivered = Library::AwaitDelivered();
    const double endToEndSeconds = std::chrono::duration<double>(Clock::now() - began).count();
    sampling.store(false);
    sampler.join();
    std::vector<std::int64_t> all;
    for (auto& ns : perThread) all.insert(all.end(), ns.begin(), ns.end());
    perThread.clear();
    const Latencies l = Summarise(all);
    const double count = static_cast<double>(all.size());
    std::vector<std::int64_t>().swap(all);
    malloc_trim(0);
    const std::int64_t afterKiB = ResidentKiB();
    if (!delivered) state.SkipWithError("not all beacons were delivered");
    state.counters["median_ns"] = l.median;
    state.counters["p999_ns"] = l.p999;
    state.counters["worst_ns"] = l.worst;
    state.counters["record_per_s"] = count / recordSeconds;
    state.counters["confirmed_per_s"] = count / endToEndSeconds;
    state.counters["rss_start_MiB"] = static_cast<double>(startKiB) / 1024.0;
    state.counters["rss_peak_MiB"] = static_cast<double>(peakKiB.load()) / 1024.0;
    state.counters["rss_after_MiB"] = static_cast<double>(afterKiB) / 1024.0;
    state.counters["received"] = static_cast<double>(server.beacons());
  }
}
BENCHMARK(BM_TrackBeaconLatency)
    ->ArgNames({"threads", "calls", "data", "paced"})
    ->Args({1, 1000000, 0, 0})
    ->Args({1, 1000000, 1, 0})
    ->Args({4, 250000, 0, 0})
    ->Args({1, 1000000, 0, 1})
    ->Args({1, 1000000, 1, 1})
    ->Args({4, 250000, 0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The outbox's own write rate: prepared beacons appended in groups of 1,000
// and synced every 100 groups (the writer syncs at most twice a second).
void BM_OutboxWrite(benchmark::State& state) {
  testsupport::TempDir dir;
  std::string beacon(330, 'x');
  beacon.front() = '{';
  beacon.back() = '}';
  std::uint64_t written = 0;
  zembra::outbox::OutboxLimits limits;
  limits.maxBeacons = 1ull << 40;
  limits.maxBytes = 1ull << 40;
  zembra::outbox::Outbox box(dir.path() / "outbox", "1-bench", limits);
  int groups = 0;
  for (auto _ : state) {
    std::vector<std::pair<std::string, bool>> group(1000, {beacon, false});
    box.Append(false, std::move(group));
    written += 1000;
    if (++groups % 100 == 0) box.Sync();
    // Confirmed as they are written, as a live sender keeps them moving.
    while (auto batch = box.TakeBatch(1000, 1 << 20)) box.Confirm(*batch, batch->entries.size());
  }
  box.Sync();
  state.SetItemsProcessed(static_cast<std::int64_t>(written));
}
BENCHMARK(BM_OutboxWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// A killed run's 100,000 beacons waiting, and the endpoint back: the time
// from activation (the first successful post) to the last one confirmed.
// range(0): 0 to the counting endpoint, 1 to the development backend on SQLite.
void BM_BacklogAfterOutage(benchmark::State& state) {
  constexpr int kBacklog = 100000;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<CountingServer> counting;
    testsupport::TempDir db;
    std::unique_ptr<devserver::DevServer> backend;
    std::string url;
    if (state.range(0) == 0) {
      counting = std::make_unique<CountingServer>();
      url = counting->Url();
    } else {
      devserver::DevServer::Settings settings;
      settings.port = 0;
      settings.store = devserver::OpenBeaconStore((db.path() / "bench.sqlite").string());
      db.Write("config.json", R"({"_version": "1.0.0"})");
      settings.config = devserver::ConfigCatalog::OneApp("brimple", db.path() / "config.json");
      backend = std::make_unique<devserver::DevServer>(std::move(settings));
      backend->Start();
      url = backend->Url("/p1");
    }
    testsupport::TempDir data;
    {
      // The outage: nothing answers, the beacons wait in the outbox; then a kill.
      Library library(testsupport::ClosedLoopbackUrl("/p1"), data.path());
      for (int i = 0; i < kBacklog; ++i) BeaconSender::TrackBeacon("info", "level.lost", ThreeKeys());
      BeaconSender::Shutdown(std::chrono::seconds(30));
    }
    state.ResumeTiming();
    {
      Library library(url, data.path());
      if (!Library::AwaitDelivered()) state.SkipWithError("the backlog was not delivered");
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBacklog);
}
BENCHMARK(BM_BacklogAfterOutage)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Starts the program (BRIMPLE_EXE, else the one this tree built) with
// `args`, its output dropped; the child's pid.
pid_t StartProgram(std::vector<std::string> args) {
  const char* exe = std::getenv("BRIMPLE_EXE");
  args.insert(args.begin(), exe != nullptr ? exe : BRIMPLE_EXE);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);  // the child must not write out our buffers
  const pid_t child = fork();
  if (child == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// At the outbox's bound (100,000 beacons) with the endpoint down for
// `range(0)` seconds while the game goes on recording 20 beacons a second:
// the CPU of the library's threads (the process's less the recording
// thread's), the log lines besides each beacon's own, the memory over the
// start; then the endpoint answers: the time to deliver the backlog, and
// the share of real beacons among those delivered.
void BM_AtTheBoundWithTheEndpointDown(benchmark::State& state) {
  const auto down = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    const std::int64_t rssAtStart = ResidentKiB();
    Library library(testsupport::ClosedLoopbackUrl("/p1"));
    std::atomic<std::uint64_t> lines{0};
    const auto subscription = engine::Log::Subscribe([&](const std::string& message, const std::string&, engine::LogType) {
      if (message.find(" beacon] ") == std::string::npos) ++lines;
    });
    const nlohmann::ordered_json data = {{"level_num", 3}, {"score", 12}};
    for (int i = 0; i < 110000; ++i) BeaconSender::Info("bound.real", data);
    while (BeaconSender::QueuedCount() > 100000 + 8) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lines = 0;
    const double processAtStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double mainAtStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto start = Clock::now();
    std::int64_t rssPeak = ResidentKiB();
    std::uint64_t recorded = 110000;
    while (Clock::now() - start < down) {
      for (int i = 0; i < 20; ++i, ++recorded) BeaconSender::Info("bound.real", data);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      rssPeak = std::max(rssPeak, ResidentKiB());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double libraryCpu = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processAtStart) -
                              (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainAtStart);
    const std::uint64_t linesDown = lines.load();
    engine::Log::Unsubscribe(subscription);

    CountingServer counting;
    const auto back = Clock::now();
    BeaconSender::SetLoggingServerUrl(counting.Url());
    if (!Library::AwaitDelivered(std::chrono::seconds(300))) state.SkipWithError("the backlog was not delivered");
    const double deliverS = std::chrono::duration<double>(Clock::now() - back).count();
    state.counters["library_cpu_pct_of_a_core"] = 100.0 * libraryCpu / seconds;
    state.counters["log_lines_while_down"] = static_cast<double>(linesDown);
    state.counters["rss_over_start_MiB"] = static_cast<double>(rssPeak - rssAtStart) / 1024.0;
    state.counters["deliver_backlog_s"] = deliverS;
    state.counters["delivered"] = static_cast<double>(counting.beacons());
    state.counters["real_share_pct"] = 100.0 * static_cast<double>(counting.reals()) /
                                       static_cast<double>(std::max<std::uint64_t>(1, counting.beacons()));
    state.counters["recorded"] = static_cast<double>(recorded);
  }
}
BENCHMARK(BM_AtTheBoundWithTheEndpointDown)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The program, headless, from its start to the first batch received, with
// all three endpoints answering at once on loopback.
void BM_ProcessStartToFirstPost(benchmark::State& state) {
  for (auto _ : state) {
    testsupport::TelemetryServer server;
    server.ServeConfig(R"({"_version": "0.0.1"})");  // older than the shipped document: nothing to apply
    testsupport::TempDir dir;
    const std::string url = server.Url();
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = StartProgram({"--headless", "--autoplay", "--rounds", "1", "--seed", "1", "--data-dir",
                                      dir.path().string(), "--config-url", url, "--logging-url", url, "--geo-url", url,
                                      "--log-level", "warning"});
    const bool posted = server.WaitForPosts(1, std::chrono::seconds(10));
    const auto firstPost = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(child, &status, 0);
    if (!posted) {
      state.SkipWithError("no post arrived");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(firstPost - started).count());
    state.SetLabel("first event: " + server.Beacons().front()["event"].get<std::string>());
  }
}
BENCHMARK(BM_ProcessStartToFirstPost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The program, headless, playing one round from its start to its end, the
// quit's final flush included: range(0) = 0 with the logging endpoint
// answering, 1 with one that takes every post and never answers (the quit
// gives up: meant to end within its 6 s budget), 2 with telemetry off
// (nothing to wait for at quit).
void BM_HeadlessRound(benchmark::State& state) {
  const int endpoint = static_cast<int>(state.range(0));
  for (auto _ : state) {
    testsupport::TelemetryServer server;
    server.ServeConfig(R"({"_version": "0.0.1"})");
    if (endpoint == 1) server.HoldPosts(1000000);
    testsupport::TempDir dir;
    const std::string url = server.Url();
    const auto started = Clock::now();
    const pid_t child = StartProgram({"--headless", "--autoplay", "--rounds", "1", "--seed", "7", "--data-dir",
                                      dir.path().string(), "--config-url", url, "--logging-url",
                                      endpoint == 2 ? "" : url, "--geo-url", url, "--log-level", "warning"});
    int status = 0;
    waitpid(child, &status, 0);
    const auto ended = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("brimple failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(ended - started).count());
  }
  state.SetLabel(endpoint == 0 ? "answering" : endpoint == 1 ? "silent endpoint" : "telemetry off");
}
BENCHMARK(BM_HeadlessRound)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The program, headless, from its start to its first frame (the first line
// of its frame log); range(0) = 1 with a full outbox (100,000 beacons an
// earlier run left) in its data folder, which must not delay the frame.
void BM_StartToFirstFrame(benchmark::State& state) {
  testsupport::TempDir templ;
  if (state.range(0) == 1) {
    zembra::outbox::Outbox box(templ.path() / "outbox", "1000000000000-1-0");
    box.SetCommons(R"({"run_id":"earlier"})");
    std::string beacon(330, 'x');
    beacon.front() = '{';
    beacon.back() = '}';
    for (int group = 0; group < 100; ++group) {
      box.Append(false, std::vector<std::pair<std::string, bool>>(1000, {beacon, false}));
    }
    box.Sync();
  }
  for (auto _ : state) {
    testsupport::TempDir dir;
    std::filesystem::copy(templ.path(), dir.path() / "data", std::filesystem::copy_options::recursive);
    const std::filesystem::path log = dir.path() / "frames.csv";
    const std::string nowhere = testsupport::ClosedLoopbackUrl("/p1");
    const auto started = Clock::now();
    const pid_t child = StartProgram({"--headless", "--autoplay", "--rounds", "1", "--seed", "1", "--data-dir",
                                      (dir.path() / "data").string(), "--config-url", "", "--geo-url", "",
                                      "--logging-url", nowhere, "--frame-log", log.string(), "--log-level", "warning"});
    // The header, then the first frame's line.
    bool framed = false;
    while (Clock::now() - started < std::chrono::seconds(10)) {
      std::ifstream in(log);
      std::string header, first;
      if (std::getline(in, header) && std::getline(in, first) && !first.empty()) {
        framed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto firstFrame = Clock::now();
    int status = 0;
    waitpid(child, &status, 0);
    if (!framed) {
      state.SkipWithError("no frame was logged");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(firstFrame - started).count());
  }
}
BENCHMARK(BM_StartToFirstFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
