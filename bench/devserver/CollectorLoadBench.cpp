// A brimple-devserver process under the loads its figures are promised for:
// - BM_StallWhileACollectorStarts: 8 clients ingest into one collector on a
//   throwaway PostgreSQL server while a second collector starts on the same
//   database, 5 times; the longest answer to a post that overlapped a start
//   (start_stall_max_ms, meant to stay under 50 ms more than without a start)
//   beside the longest and the 99th percentile of the others;
// - BM_HealthCost: ingest from 8 clients with and without 2,000 /healthz
//   requests a second beside it, alternating; health_ingest_ratio is meant to
//   stay at least 0.95;
// - BM_IdleSilentTricklingConnections: 1,000 connections that reconnect as
//   soon as they are closed, 200 that never send, 16 that send a small request
//   every 3 s, all from 127.0.0.2; a client on 127.0.0.1 posting batches
//   (median and longest answer, meant to stay under 1 s) and the collector's
//   resident memory, before and during.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>

#include "bench/devserver/BenchBatches.h"
#include "tests/devserver/ChildProcess.h"
#include "tests/support/PostgresServer.h"
#include "zembralib/engine/EngineAlias.h"
#include "zembralib/engine/core/Log.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 8;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A collector process on `db`, once it listens (its port), or nullptr.
std::unique_ptr<devtest::ChildProcess> StartCollector(const std::string& db, int& port,
                                                      const std::vector<std::string>& more = {}) {
  std::vector<std::string> argv{DEVSERVER_EXE, "--port", "0", "--db", db};
  argv.insert(argv.end(), more.begin(), more.end());
  auto c = std::make_unique<devtest::ChildProcess>(argv);
  const std::string listening = c->WaitForStderr(R"(listening on http://127\.0\.0\.1:(\d+))");
  if (listening.empty()) return nullptr;
  port = std::stoi(listening);
  return c;
}

void Stop(devtest::ChildProcess& c) {
  c.Signal(SIGTERM);
  c.WaitAtMost(std::chrono::seconds(20));
}

// A batch body per client whose installation name ends in a counter that
// each post replaces: every post is new to the store, and no body is built
// while the clock runs.
struct FreshBodies {
  explicit FreshBodies(int size) {
    std::mt19937 rng(5);
    for (int c = 0; c < kClients; ++c) {
      templates.push_back(devtest::Batch(devbench::GameLikeBeacons(rng, size, 1, devtest::NowMs()),
                                         devtest::Commons("load-" + std::to_string(c) + "-00000000")));
    }
  }
  std::string Next(int client) {
    std::string body = templates[static_cast<std::size_t>(client)];
    const std::string marker = "load-" + std::to_string(client) + "-00000000";
    char counter[16];
    std::snprintf(counter, sizeof counter, "%08d", ++posts[static_cast<std::size_t>(client)] % 100000000);
    for (auto at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) {
      body.replace(at + marker.size() - 8, 8, counter);
    }
    return body;
  }
  std::vector<std::string> templates;
  std::vector<int> posts = std::vector<int>(kClients, 0);
};

// One post's moment and how long its answer took.
struct Post {
  Clock::time_point start;
  double ms;
  bool ok;
};

// kClients clients posting to `port` until `stop`, each post's timing kept.
class Ingest {
 public:
  Ingest(int port, int batchSize) : bodies_(batchSize) {
    for (int c = 0; c < kClients; ++c) {
      threads_.emplace_back([this, port, c] {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        std::vector<Post> mine;
        while (!stop_) {
          std::string body;
          {
            std::lock_guard lock(bodiesMutex_);
            body = bodies_.Next(c);
          }
          const auto start = Clock::now();
          const auto r = client.Post("/p1", body, "application/json");
          mine.push_back({start, Ms(Clock::now() - start), r && r->status == 200});
        }
        std::lock_guard lock(postsMutex_);
        posts_.insert(posts_.end(), mine.begin(), mine.end());
      });
    }
  }
  std::vector<Post> Finish() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
    return posts_;
  }
  ~Ingest() {
    if (!threads_.empty()) Finish();
  }

 private:
  std::mutex bodiesMutex_;
  FreshBodies bodies_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  std::mutex postsMutex_;
  std::vector<Post> posts_;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

testsupport::PostgresServer* RunningPostgres(benchmark::State& state) {
  static testsupport::PostgresServer postgres;
  if (postgres.running()) return &postgres;
  state.SkipWithError(("no PostgreSQL: " + postgres.whyNot()).c_str());
  for (auto _ : state) {
  }
  return nullptr;
}

void BM_StallWhileACollectorStarts(benchmark::State& state) {
  engine::Log::SetLevel(engine::LogLevel::Warning);
  auto* postgres = RunningPostgres(state);
  if (!postgres) return;
  int port = 0;
  auto first = StartCollector(postgres->Uri(), port);
  if (!first) return state.SkipWithError("the first collector did not start");
  std::vector<std::pair<Clock::time_point, Clock::time_point>> starts;
  int failedStarts = 0;
  Ingest ingest(port, 50);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // ingest under way before the first start
  for (auto _ : state) {
    const auto from = Clock::now();
    int secondPort = 0;
    auto second = StartCollector(postgres->Uri(), secondPort);
    const auto listening = Clock::now();
    failedStarts += second ? 0 : 1;
    // A start's effect may outlast its first line by a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    starts.emplace_back(from, listening + std::chrono::milliseconds(200));
    if (second) {
      Stop(*second);
      failedStarts += second->Wait() == 0 ? 0 : 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the load without a start, between starts
  }
  const auto posts = ingest.Finish();
  Stop(*first);
  std::vector<double> during, outside;
  int failedPosts = 0;
  for (const auto& p : posts) {
    failedPosts += p.ok ? 0 : 1;
    const auto end = p.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(p.ms));
    const bool overlaps = std::any_of(starts.begin(), starts.end(),
                                      [&](const auto& s) { return p.start < s.second && end > s.first; });
    (overlaps ? during : outside).push_back(p.ms);
  }
  state.counters["start_stall_max_ms"] = during.empty() ? 0 : *std::max_element(during.begin(), during.end());
  state.counters["start_p99_ms"] = Percentile(during, 0.99);
  state.counters["others_max_ms"] = outside.empty() ? 0 : *std::max_element(outside.begin(), outside.end());
  state.counters["others_p99_ms"] = Percentile(outside, 0.99);
  state.counters["posts"] = static_cast<double>(posts.size());
  if (failedStarts || failedPosts) state.SkipWithError("a start or a post failed");
}
BENCHMARK(BM_StallWhileACollectorStarts)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Beacons stored per second over `seconds` of ingest into `port`.
double IngestRate(int port, std::chrono::milliseconds seconds, int& failed) {
  Ingest ingest(port, 50);
  std::this_thread::sleep_for(seconds);
  const auto posts = ingest.Finish();
  for (const auto& p : posts) failed += p.ok ? 0 : 1;
  return static_cast<double>(posts.size()) * 50 / (static_cast<double>(seconds.count()) / 1000.0);
}

// /healthz asked `perSecond` times a second, from 4 threads on kept
// connections, until `stop`; answers how many were asked.
std::int64_t PollHealth(int port, int perSecond, const std::atomic<bool>& stop) {
  std::atomic<std::int64_t> asked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      const auto every = std::chrono::microseconds(4'000'000 / perSecond);
      auto next = Clock::now();
      while (!stop) {
        client.Get("/healthz");
        ++asked;
        next += every;
        std::this_thread::sleep_until(next);
      }
    });
  }
  for (auto& t : threads) t.join();
  return asked;
}

void BM_HealthCost(benchmark::State& state) {
  engine::Log::SetLevel(engine::LogLevel::Warning);
  testsupport::TempDir dir;
  std::string db = (dir / "health.sqlite").string();
  if (state.range(0)) {
    auto* postgres = RunningPostgres(state);
    if (!postgres) return;
    db = postgres->Uri();
  }
  int port = 0;
  auto collector = StartCollector(db, port);
  if (!collector) return state.SkipWithError("the collector did not start");
  constexpr std::chrono::milliseconds kRound{2000};
  double without = 0, with = 0, healthPerSecond = 0;
  int failed = 0;
  for (auto _ : state) {
    without += IngestRate(port, kRound, failed);
    std::atomic<bool> stop{false};
    std::int64_t asked = 0;
    std::thread poller([&] { asked = PollHealth(port, 2000, stop); });
    with += IngestRate(port, kRound, failed);
    stop = true;
    poller.join();
    healthPerSecond += static_cast<double>(asked) / (static_cast<double>(kRound.count()) / 1000.0);
  }
  Stop(*collector);
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["beacons_per_s_alone"] = without / rounds;
  state.counters["beacons_per_s_with_health"] = with / rounds;
  state.counters["health_per_s"] = healthPerSecond / rounds;
  state.counters["health_ingest_ratio"] = without > 0 ? with / without : 0;
  if (failed) state.SkipWithError("some posts were not stored");
}
BENCHMARK(BM_HealthCost)->ArgName("postgres")->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Connections from 127.0.0.2 that hold a collector's sockets without
// ingesting: `reconnecting` ones opened again as soon as the collector closes
// them, `silent` ones that never send (also reopened), `trickling` ones that
// send a small request every 3 s. One thread polls them all.
class Hoarders {
 public:
  Hoarders(int port, int reconnecting, int silent, int trickling) : port_(port) {
    for (int i = 0; i < reconnecting + silent + trickling; ++i) {
      sockets_.push_back({-1, i >= reconnecting + silent, {}});
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Hoarders() {
    stop_ = true;
    thread_.join();
    for (auto& s : sockets_) {
      if (s.fd >= 0) ::close(s.fd);
    }
  }
  std::int64_t opened() const { return opened_; }

 private:
  struct Held {
    int fd;
    bool trickles;
    Clock::time_point nextRequest;
  };
  void Open(Held& s) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000002);
    ::bind(s.fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port_));
    to.sin_addr.s_addr = htonl(0x7f000001);
    ::connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    s.nextRequest = Clock::now() + std::chrono::seconds(3);
    ++opened_;
  }
  void Run() {
    for (auto& s : sockets_) Open(s);
    std::vector<pollfd> fds(sockets_.size());
    char buffer[4096];
    while (!stop_) {
      for (std::size_t i = 0; i < sockets_.size(); ++i) fds[i] = {sockets_[i].fd, POLLIN, 0};
      ::poll(fds.data(), fds.size(), 50);
      const auto now = Clock::now();
      for (std::size_t i = 0; i < sockets_.size(); ++i) {
        Held& s = sockets_[i];
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, 0);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) Open(s);
        }
        if (s.trickles && now >= s.nextRequest) {
          static const char kRequest[] = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
          ::send(s.fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
          s.nextRequest = now + std::chrono::seconds(3);
        }
      }
    }
  }
  int port_;
  std::vector<Held> sockets_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> opened_{0};
  std::thread thread_;
};

double ResidentMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// A normal client's 100 posts of 50 beacons on one kept connection: their
// answers' times, and the collector's largest resident size meanwhile.
std::vector<double> NormalClient(int port, pid_t collector, double& rssMb, int& failed) {
  FreshBodies bodies(50);
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as the game's HTTP client does
  client.set_read_timeout(std::chrono::seconds(30));
  std::vector<double> ms;
  for (int i = 0; i < 100; ++i) {
    const auto body = bodies.Next(0);
    const auto start = Clock::now();
    const auto r = client.Post("/p1", body, "application/json");
    ms.push_back(Ms(Clock::now() - start));
    failed += r && r->status == 200 ? 0 : 1;
    rssMb = std::max(rssMb, ResidentMb(collector));
  }
  return ms;
}

void BM_IdleSilentTricklingConnections(benchmark::State& state) {
  engine::Log::SetLevel(engine::LogLevel::Warning);
  testsupport::TempDir dir;
  int port = 0;
  auto collector = StartCollector((dir / "held.sqlite").string(), port);
  if (!collector) return state.SkipWithError("the collector did not start");
  int failed = 0;
  double rssBefore = 0, rssDuring = 0;
  std::vector<double> before, during;
  std::int64_t opened = 0;
  for (auto _ : state) {
    const auto alone = NormalClient(port, collector->pid(), rssBefore, failed);
    before.insert(before.end(), alone.begin(), alone.end());
    Hoarders hoarders(port, 1000, 200, 16);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // every hoarder connected, the reconnecting ones churning
    const auto beside = NormalClient(port, collector->pid(), rssDuring, failed);
    during.insert(during.end(), beside.begin(), beside.end());
    opened += hoarders.opened();
  }
  Stop(*collector);
  state.counters["alone_median_ms"] = Percentile(before, 0.5);
  state.counters["alone_max_ms"] = *std::max_element(before.begin(), before.end());
  state.counters["held_median_ms"] = Percentile(during, 0.5);
  state.counters["held_max_ms"] = *std::max_element(during.begin(), during.end());
  state.counters["rss_mb_alone"] = rssBefore;
  state.counters["rss_mb_held"] = rssDuring;
  state.counters["hoarder_connections_opened"] = static_cast<double>(opened);
  if (failed) state.SkipWithError("some of the normal client's posts were not stored");
}
BENCHMARK(BM_IdleSilentTricklingConnections)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
