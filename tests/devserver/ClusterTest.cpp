// Several brimple-devserver processes serving one PostgreSQL database that
// the test starts: each stores every batch it acknowledges, together they
// keep one copy of each beacon (even of a batch posted to two of them at
// once, even through a kill -9), and every survivor's dashboard shows the
// whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <latch>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "tests/devserver/BatchFixture.h"
#include "tests/devserver/ChildProcess.h"
#include "tests/support/PostgresServer.h"
#include "tools/devserver/store/PostgresConnection.h"
#include "tools/devserver/store/StoreSchema.h"

namespace devtest {
namespace {

using namespace std::chrono_literals;

// One brimple-devserver process on `db`, on `port` of 127.0.0.1 (0: a free one).
class Collector {
 public:
  Collector(const std::string& db, int port, bool reusePort)
      : process_(Args(db, port, reusePort)) {}

  // The port it listens on once it says so; 0 when it ended first.
  int WaitUntilListening() {
    const std::string port = process_.WaitForStderr(R"(listening on http://127\.0\.0\.1:(\d+))", 30s);
    port_ = port.empty() ? 0 : std::stoi(port);
    return port_;
  }
  int port() const { return port_; }
  ChildProcess& process() { return process_; }

 private:
  static std::vector<std::string> Args(const std::string& db, int port, bool reusePort) {
    std::vector<std::string> args = {DEVSERVER_EXE, "--port", std::to_string(port), "--db", db};
    if (reusePort) args.push_back("--reuse-port");
    return args;
  }

  ChildProcess process_;
  int port_ = 0;
};

std::vector<std::unique_ptr<Collector>> StartTogether(const std::string& db, const std::vector<int>& ports,
                                                      bool reusePort) {
  std::vector<std::unique_ptr<Collector>> started;
  for (const int port : ports) started.push_back(std::make_unique<Collector>(db, port, reusePort));
  return started;
}

httplib::Client ClientOf(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2s);
  client.set_read_timeout(10s);
  client.set_keep_alive(true);
  return client;
}

std::int64_t Int(const devserver::SqlCell& cell) { return cell ? std::stoll(*cell) : 0; }

// The figures the dashboard shows: its totals and its delivery health, by
// name; empty when the page cannot be read.
std::map<std::string, std::int64_t> DashboardFigures(int port) {
  auto client = ClientOf(port);
  const auto page = client.Get("/dashboard?part=main");
  if (!page || page->status != 200) return {};
  // One short pattern per figure: libstdc++'s regex recurses per character
  // matched, so none may span the page.
  static const std::pair<const char*, std::regex> figures[] = {
      {"beacons", std::regex(R"re(<b id="total">(\d+)</b>)re")},
      {"devices", std::regex(R"re(</b> beacons from <b>(\d+)</b> devices)re")},
      {"duplicates", std::regex(R"re(id="health-duplicates">(\d+)<)re")},
      {"missing", std::regex(R"re(id="health-missing">(\d+)<)re")},
      {"gapped", std::regex(R"re(id="health-gapped">(\d+)</b>)re")},
      {"installations", std::regex(R"re(</b> of (\d+) installations)re")},
  };
  std::map<std::string, std::int64_t> found;
  for (const auto& [name, pattern] : figures) {
    std::smatch m;
    if (!std::regex_search(page->body, m, pattern)) return {};
    found[name] = std::stoll(m[1]);
  }
  return found;
}

class Cluster : public testing::Test {
 protected:
  static void SetUpTestSuite() { postgres_ = new testsupport::PostgresServer({"fsync=off"}); }
  static void TearDownTestSuite() {
    delete postgres_;
    postgres_ = nullptr;
  }
  void SetUp() override {
    if (!postgres_->running()) GTEST_SKIP() << "no PostgreSQL for this test: " << postgres_->whyNot();
  }
  // The address of a new, empty database of the test's server.
  static std::string NewDatabase() {
    static int databases = 0;
    const std::string name = "cluster_" + std::to_string(++databases);
    devserver::PostgresConnection(postgres_->Uri()).Execute("CREATE DATABASE " + name);
    return postgres_->Uri(name);
  }

  static testsupport::PostgresServer* postgres_;
};
testsupport::PostgresServer* Cluster::postgres_ = nullptr;

// Collectors that start at the same instant on an empty database all
// create (or find) the schema, upgrade it once between them, and serve.
TEST_F(Cluster, CollectorsStartingTogetherOnAnEmptyDatabaseAllServe) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string db = NewDatabase();
    auto collectors = StartTogether(db, {0, 0, 0}, false);
    for (auto& c : collectors) {
      ASSERT_NE(c->WaitUntilListening(), 0) << c->process().stderrText();
      auto client = ClientOf(c->port());
      const auto health = client.Get("/healthz");
      ASSERT_TRUE(health);
      EXPECT_EQ(health->status, 200);
    }
    devserver::PostgresConnection direct(db);
    const auto versions = direct.Query("SELECT version FROM schema_version");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(Int(versions[0][0]), devserver::kSchemaVersion);
    for (auto& c : collectors) c->process().Signal(SIGTERM);
    for (auto& c : collectors) EXPECT_EQ(c->process().WaitAtMost(20s), 0) << c->process().stderrText();
  }
}

// What one post of a batch came to.
struct Attempt {
  bool mayHaveArrived = false;  // the request was sent (a refused connect sends nothing)
  int status = 0;               // 0: no answer
  std::int64_t stored = 0, duplicates = 0;
  bool acknowledged() const { return status >= 200 && status < 300; }
};

// One batch and every post of it.
struct PostedBatch {
  std::string hostname;
  std::int64_t firstRecord = 0;
  std::int64_t size = 0;
  std::vector<Attempt> attempts;
};

Attempt PostOnce(httplib::Client& client, const std::string& body) {
  Attempt a;
  const auto r = client.Post("/p1", body, "application/json");
  if (!r) {
    a.mayHaveArrived = r.error() != httplib::Error::Connection;
    return a;
  }
  a.mayHaveArrived = true;
  a.status = r->status;
  if (a.acknowledged()) {
    const auto answer = nlohmann::json::parse(r->body, nullptr, false);
    if (!answer.is_object() || !answer.contains("stored") || !answer.contains("duplicates")) {
      ADD_FAILURE() << "an acknowledgement without its figures: " << r->body;
      a.status = 0;
      return a;
    }
    a.stored = answer["stored"].get<std::int64_t>();
    a.duplicates = answer["duplicates"].get<std::int64_t>();
  }
  return a;
}

struct Layout {
  const char* name;
  // Collectors listening on one shared port (--reuse-port), then each
  // other one on its own port.
  int sharingOnePort;
  int ownPorts;
  int victim;  // the index of the collector killed mid-run
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class ClusterLayout : public Cluster, public testing::WithParamInterface<Layout> {};

// 8 clients post batches of 24 installations over every address; one
// batch in three is posted to two addresses at the same time; one collector
// is killed -9 once a third of the batches are acknowledged, and a client
// whose post goes unanswered posts again to the next address.
TEST_P(ClusterLayout, EveryAcknowledgedBeaconIsStoredOnceAndEverySurvivorShowsTheWhole) {
  const Layout layout = GetParam();
  const std::string db = NewDatabase();
  const bool reusePort = layout.sharingOnePort > 0;
  std::vector<std::unique_ptr<Collector>> collectors;
  std::vector<int> ports;
  if (layout.sharingOnePort > 0) {
    // The first of them binds a free port itself and says which; the others
    // join it there.
    collectors.push_back(std::make_unique<Collector>(db, 0, reusePort));
    const int shared = collectors.front()->WaitUntilListening();
    ASSERT_NE(shared, 0) << collectors.front()->process().stderrText();
    for (int i = 1; i < layout.sharingOnePort; ++i) ports.push_back(shared);
  }
  for (int i = 0; i < layout.ownPorts; ++i) ports.push_back(0);
  for (auto& c : StartTogether(db, ports, reusePort)) collectors.push_back(std::move(c));
  std::vector<int> addresses;  // distinct ports, the shared one first
  for (auto& c : collectors) {
    ASSERT_NE(c->WaitUntilListening(), 0) << c->process().stderrText();
    if (std::find(addresses.begin(), addresses.end(), c->port()) == addresses.end()) addresses.push_back(c->port());
  }
  const int endpoints = static_cast<int>(addresses.size());

  constexpr int kClients = 8, kInstallationsPerClient = 3, kBatchesPerClient = 30, kBatchSize = 25;
  constexpr int kTotalBatches = kClients * kBatchesPerClient;
  std::vector<PostedBatch> batches(kTotalBatches);
  std::atomic<int> acknowledged{0};
  // A collector that stops answering fails the test, not hangs it.
  const auto giveUpAt = std::chrono::steady_clock::now() + 60s;
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      // Keep-alive connections, a second set for the twin posts: both posts
      // of a twin leave at once, on connections open already.
      std::map<int, httplib::Client> byEndpoint, twinByEndpoint;
      const auto client = [&](std::map<int, httplib::Client>& clients, int e) -> httplib::Client& {
        return clients.try_emplace(e, ClientOf(addresses[static_cast<std::size_t>(e)])).first->second;
      };
      std::int64_t next[kInstallationsPerClient] = {};
      for (int b = 0; b < kBatchesPerClient && std::chrono::steady_clock::now() < giveUpAt; ++b) {
        const int slot = b % kInstallationsPerClient;
        const int installation = t * kInstallationsPerClient + slot;
        const std::string device = "cluster-" + std::to_string(installation);
        std::vector<BeaconSpec> specs(kBatchSize);
        for (int i = 0; i < kBatchSize; ++i) {
          BeaconSpec& s = specs[static_cast<std::size_t>(i)];
          s.record_num = next[slot]++;
          s.event = i % 5 == 4 ? "level.lost" : i % 5 == 0 ? "level.start" : "app.keepalive";
          if (s.event == "level.lost") s.data = {{"level_num", 1 + b % 7}, {"score", (b * 7 + i) % 40}};
          s.experiments = ordered_json{{"tapsleep_v1", installation % 2 ? "0.25" : "0.3"}};
        }
        const std::string body = Batch(specs, Commons(device, 1 + b / 10, "SE"));
        PostedBatch& batch = batches[static_cast<std::size_t>(t * kBatchesPerClient + b)];
        batch.hostname = Commons(device)["hostname"].get<std::string>();
        batch.firstRecord = specs.front().record_num;
        batch.size = kBatchSize;

        int endpoint = (t + b) % endpoints;
        // The same batch, at the same time, to the next address: the two
        // collectors meet on the same keys.
        std::vector<Attempt> twin;
        std::thread twinPost;
        const bool twinned = b % 3 == 1;
        std::latch bothReady(twinned ? 2 : 1);
        if (twinned) {
          twinPost = std::thread([&, other = &client(twinByEndpoint, (endpoint + 1) % endpoints)] {
            bothReady.arrive_and_wait();
            twin.push_back(PostOnce(*other, body));
          });
        }
        bothReady.arrive_and_wait();
        for (int attempt = 0; attempt < 10 && std::chrono::steady_clock::now() < giveUpAt; ++attempt) {
          const Attempt a = PostOnce(client(byEndpoint, endpoint), body);
          batch.attempts.push_back(a);
          if (a.acknowledged()) break;
          endpoint = (endpoint + 1) % endpoints;
          std::this_thread::sleep_for(20ms);
        }
        if (twinPost.joinable()) twinPost.join();
        batch.attempts.insert(batch.attempts.end(), twin.begin(), twin.end());
        for (const Attempt& a : batch.attempts) {
          if (a.acknowledged()) {
            ++acknowledged;
            break;
          }
        }
      }
    });
  }
  Collector& victim = *collectors[static_cast<std::size_t>(layout.victim)];
  while (acknowledged < kTotalBatches / 3 && std::chrono::steady_clock::now() < giveUpAt) {
    std::this_thread::sleep_for(1ms);
  }
  victim.process().Signal(SIGKILL);
  EXPECT_EQ(victim.process().Wait(), 128 + SIGKILL);
  for (auto& t : clients) t.join();

  // The database, read directly: each key once, and every key of every batch.
  devserver::PostgresConnection direct(db);
  const auto copies = direct.Query(
      "SELECT hostname, record_num, COUNT(*) FROM beacons GROUP BY hostname, record_num HAVING COUNT(*) > 1");
  EXPECT_TRUE(copies.empty()) << copies.size() << " keys stored more than once, e.g. " << *copies[0][0] << " "
                              << *copies[0][1];
  std::set<std::pair<std::string, std::int64_t>> keys;
  for (const auto& r : direct.Query("SELECT hostname, record_num FROM beacons")) keys.insert({*r[0], Int(r[1])});
  const std::int64_t rows = Int(direct.Query("SELECT COUNT(*) FROM beacons")[0][0]);

  std::int64_t storedSum = 0, duplicatesSum = 0, unansweredBeacons = 0, unansweredPosts = 0, missing = 0;
  int unacknowledged = 0;
  for (const PostedBatch& batch : batches) {
    std::int64_t stored = 0, duplicates = 0, acks = 0;
    bool unanswered = false;
    for (const Attempt& a : batch.attempts) {
      if (a.acknowledged()) {
        stored += a.stored;
        duplicates += a.duplicates;
        ++acks;
      }
      if (a.mayHaveArrived && a.status == 0) {
        unanswered = true;
        unansweredPosts += batch.size;
      }
      // A batch met by another collector's copy is a duplicate, not an error.
      EXPECT_TRUE(a.status == 0 || a.acknowledged()) << "answered " << a.status;
    }
    if (acks == 0) ++unacknowledged;
    for (std::int64_t r = batch.firstRecord; r < batch.firstRecord + batch.size; ++r) {
      missing += keys.count({batch.hostname, r}) == 0;
    }
    storedSum += stored;
    duplicatesSum += duplicates;
    // Every answer counts each beacon of the batch once, as new or as a
    // duplicate; between them, the answers count each beacon as new once,
    // unless a post that went unanswered (to the collector killed) stored it.
    EXPECT_EQ(stored + duplicates, acks * batch.size) << batch.hostname << " from " << batch.firstRecord;
    if (unanswered) {
      EXPECT_LE(stored, batch.size) << batch.hostname << " from " << batch.firstRecord;
      unansweredBeacons += batch.size - stored;
    } else {
      EXPECT_EQ(stored, batch.size) << batch.hostname << " from " << batch.firstRecord;
    }
  }
  EXPECT_EQ(unacknowledged, 0);
  EXPECT_EQ(missing, 0) << "beacons of acknowledged batches are not in the database";
  EXPECT_EQ(rows, std::int64_t{kTotalBatches} * kBatchSize);
  // The answers' "stored" add up to the rows, but for what the killed
  // collector committed without its answer reaching the client.
  EXPECT_GE(storedSum, rows - unansweredBeacons);
  EXPECT_LE(storedSum, rows);

  // Every survivor's dashboard and readout show the whole, the same: the
  // record numbers of each installation without a gap (each collector found
  // what the others had stored), the duplicates its answers reported (and
  // any of the unanswered posts).
  const std::int64_t installations = kClients * kInstallationsPerClient;
  const std::map<std::string, std::int64_t> whole = {{"beacons", rows}, {"devices", installations}, {"missing", 0},
                                                     {"gapped", 0},     {"installations", installations}};
  const auto matches = [&](std::map<std::string, std::int64_t> figures) {
    if (figures.empty()) return false;
    const std::int64_t duplicates = figures["duplicates"];
    figures.erase("duplicates");
    return figures == whole && duplicates >= duplicatesSum && duplicates <= duplicatesSum + unansweredPosts;
  };
  std::vector<ordered_json> readouts;
  for (std::size_t i = 0; i < collectors.size(); ++i) {
    if (static_cast<int>(i) == layout.victim) continue;
    SCOPED_TRACE("collector " + std::to_string(i));
    const int port = collectors[i]->port();
    std::map<std::string, std::int64_t> figures;
    for (const auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(100ms)) {
      figures = DashboardFigures(port);
      if (matches(figures)) break;
    }
    EXPECT_TRUE(matches(figures)) << testing::PrintToString(figures) << "; duplicates answered " << duplicatesSum
                                  << ", beacons of unanswered posts " << unansweredPosts;
    auto client = ClientOf(port);
    const auto readout = client.Get("/api/experiments");
    ASSERT_TRUE(readout);
    ASSERT_EQ(readout->status, 200);
    ordered_json document = ordered_json::parse(readout->body);
    // What depends on the moment of the read: the days run and to go.
    for (auto& e : document["experiments"]) {
      e.erase("days");
      e.erase("run_length");
    }
    readouts.push_back(std::move(document));
  }
  ASSERT_FALSE(readouts.empty());
  std::int64_t armDevices = 0;
  for (const auto& e : readouts[0]["experiments"]) {
    if (e["name"] != "tapsleep_v1") continue;
    for (const auto& a : e["arms"]) armDevices += a["devices"].get<std::int64_t>();
  }
  EXPECT_EQ(armDevices, installations) << readouts[0].dump();
  for (const auto& r : readouts) EXPECT_EQ(r, readouts[0]);
}

INSTANTIATE_TEST_SUITE_P(
    , ClusterLayout,
    testing::Values(Layout{"ThreeOnTheirOwnPorts", 0, 3, 1},
                    // The victim shares its port: its survivor takes the connections.
                    Layout{"TwoSharingOnePortAndOneOnItsOwn", 2, 1, 0}),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// Collectors started, again and again, beside one that ingests: each
// starts and stops cleanly, and while it starts it holds and waits for no
// lock on the tables every batch writes (its schema is found in the
// catalogue, not asked for again with statements that lock those tables).
TEST_F(Cluster, CollectorsStartingBesideABusyOneTakeNoLockOnTheWritersTables) {
  const std::string db = NewDatabase();
  Collector busy(db + "?application_name=ingesting", 0, false);
  ASSERT_NE(busy.WaitUntilListening(), 0) << busy.process().stderrText();

  std::atomic<bool> stop{false};
  std::atomic<int> acknowledged{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      auto client = ClientOf(busy.port());
      for (std::int64_t b = 0; !stop; ++b) {
        std::vector<BeaconSpec> specs(20);
        for (std::size_t i = 0; i < specs.size(); ++i) specs[i].record_num = b * 20 + static_cast<std::int64_t>(i);
        const auto r = client.Post("/p1", Batch(specs, Commons("busy-" + std::to_string(t) + "-" + std::to_string(b % 8))),
                                   "application/json");
        if (r && r->status == 200) ++acknowledged;
      }
    });
  }
  // Every lock the starting collectors' connections hold or wait for on
  // those tables or their indexes, sampled as fast as the server answers.
  std::atomic<bool> starting{false};
  std::atomic<int> samples{0};
  std::mutex seenMutex;
  std::vector<std::string> seen;
  std::thread watcher([&] {
    devserver::PostgresConnection watch(db);
    while (!stop) {
      const bool during = starting;
      const auto locks = watch.Query(
          "SELECT c.relname, l.mode, l.granted FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid"
          " JOIN pg_class c ON c.oid = l.relation WHERE a.application_name = 'starting' AND"
          " (c.relname LIKE 'installations%' OR c.relname LIKE 'device_runs%')");
      if (!during) continue;
      ++samples;
      std::lock_guard lock(seenMutex);
      for (const auto& r : locks) seen.push_back(*r[0] + " " + *r[1] + (*r[2] == "t" ? " held" : " waited for"));
    }
  });
  // Threads are stopped however the test ends.
  struct JoinAtEnd {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~JoinAtEnd() {
      stop = true;
      for (auto& t : threads) t.join();
    }
  } joinAtEnd{stop, writers};
  writers.push_back(std::move(watcher));
  for (const auto until = std::chrono::steady_clock::now() + 30s; acknowledged < 20;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the busy collector stores nothing";
    std::this_thread::sleep_for(5ms);
  }

  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    starting = true;
    auto collectors = StartTogether(db + "?application_name=starting", {0, 0}, false);
    for (auto& c : collectors) ASSERT_NE(c->WaitUntilListening(), 0) << c->process().stderrText();
    starting = false;
    for (auto& c : collectors) {
      auto client = ClientOf(c->port());
      const auto health = client.Get("/healthz");
      ASSERT_TRUE(health);
      EXPECT_EQ(health->status, 200);
    }
    for (auto& c : collectors) c->process().Signal(SIGTERM);
    for (auto& c : collectors) EXPECT_EQ(c->process().WaitAtMost(20s), 0) << c->process().stderrText();
  }
  stop = true;
  EXPECT_GT(samples, 0);
  std::lock_guard lock(seenMutex);
  EXPECT_TRUE(seen.empty()) << seen.size() << " locks seen, e.g. " << seen.front();
  busy.process().Signal(SIGTERM);
  EXPECT_EQ(busy.process().WaitAtMost(20s), 0) << busy.process().stderrText();
}

}  // namespace
}  // namespace devtest
