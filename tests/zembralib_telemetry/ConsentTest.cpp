// The player's consent: nothing recorded, stored or sent while it is not
// granted (the configuration is still fetched, naming no device); a
// withdrawal deletes what the library kept, and the next grant is a new
// installation.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/zembralib_telemetry/TelemetryFixture.h"
#include "zembralib/core/Consent.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"
#include "zembralib/engine/EngineAlias.h"

namespace telemetrytest {
namespace {

namespace fs = std::filesystem;
using zembra::BeaconSender;
using zembra::ZembralibInfra;

// Every file under `folder`, relative to it.
std::set<std::string> FilesUnder(const fs::path& folder) {
  std::set<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.insert(fs::relative(it->path(), folder).string());
  }
  return files;
}

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

class ConsentTest : public TelemetryTest {
 protected:
  void TearDown() override {
    TelemetryTest::TearDown();
    zembra::SetConsentDefault(true);
  }
  fs::path Data() const { return dir.path() / "data"; }
  std::unique_ptr<ZembralibInfra> Start() {
    auto infra = std::make_unique<ZembralibInfra>("dev", "brimple", "game", "1.2.3", server.Url("/brimple/config.json"));
    infra->Init<TestConfig>();
    Started(*infra);
    return infra;
  }
  // Sends what waits and returns the device named in the last batch.
  std::string DeliveredHostname() {
    EXPECT_TRUE(WaitFor(BeaconSender::FinalFlush()));
    EXPECT_FALSE(server.Posts().empty());
    return server.Posts().empty() ? "" : server.Posts().back()["common"].value("hostname", std::string());
  }
};

TEST_F(ConsentTest, WithoutConsentNothingIsStoredSentOrHeld) {
  zembra::SetConsentDefault(false);
  FreshInstallation();
  server.ServeConfig(kDefaultDocument);
  auto infra = Start();
  ASSERT_TRUE(PumpUntil([&] { return infra->AsyncInitComplete(); }));
  for (int i = 0; i < 50; ++i) BeaconSender::Info("level.start", {{"level", i}});
  engine().RunFrames(3);
  EXPECT_EQ(BeaconSender::QueuedCount(), 0u);
  ASSERT_TRUE(WaitFor(BeaconSender::FinalFlush()));
  // The quit's stores (record counter, loss counts, preferences) write nothing either.
  BeaconSender::Shutdown();
  engine::PlayerPrefs::Save();

  EXPECT_EQ(FilesUnder(Data()), std::set<std::string>{});
  EXPECT_TRUE(server.RawPosts().empty());
  EXPECT_EQ(server.GeoRequests(), 0);
  // The configuration was fetched, without the device's identifier.
  const auto queries = server.ConfigQueries();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].count("device_id"), 0u);
  EXPECT_EQ(queries[0].count("system"), 1u);
  EXPECT_EQ(infra->RemoteConfigBase()->GetConfigBase()->session_inactivity_timeout_sec, 300);
}

TEST_F(ConsentTest, WithdrawingDeletesWhatWasKeptAndTheNextGrantIsANewDevice) {
  FreshInstallation();
  server.ServeConfig(kDefaultDocument);
  // Posts are not answered: the beacons wait in the outbox's files.
  server.HoldPosts(1000);
  auto infra = Start();
  for (int i = 0; i < 100; ++i) BeaconSender::Info("level.start", {{"level", i}});
  // A post that has left cannot be called back: the withdrawal comes once
  // the first (held) post has arrived, and nothing else is on its way.
  ASSERT_TRUE(PumpUntil([&] {
    return fs::exists(Data() / "outbox") && fs::exists(Data() / "StickyConfigValues.json") &&
           infra->RemoteConfigBase()->RemoteAttemptTask().IsCompleted() && !server.RawPosts().empty();
  }));
  ASSERT_GE(BeaconSender::QueuedCount(), 100u);
  const std::string firstDevice = FirstLine(Data() / "device_id");
  ASSERT_FALSE(firstDevice.empty());
  ASSERT_TRUE(engine::PlayerPrefs::HasKey(zembra::PersistedData::runs_seen));
  engine::PlayerPrefs::SetInt("game.top_score", 7);

  zembra::SetConsent(false);
  EXPECT_EQ(BeaconSender::QueuedCount(), 0u);
  const std::size_t postedBefore = server.RawPosts().size();
  server.ReleasePosts();
  // Only the choice itself and the game's own preferences are left.
  EXPECT_EQ(FilesUnder(Data()), (std::set<std::string>{"consent", "prefs.json"}));
  EXPECT_EQ(FirstLine(Data() / "consent"), "withdrawn");
  EXPECT_FALSE(engine::PlayerPrefs::HasKey(zembra::PersistedData::runs_seen));
  EXPECT_FALSE(engine::PlayerPrefs::HasKey(zembra::PersistedData::sessions_seen));
  EXPECT_EQ(engine::PlayerPrefs::GetInt("game.top_score"), 7);
  BeaconSender::Activate(0);
  for (int i = 0; i < 10; ++i) BeaconSender::Info("while.withdrawn");
  ASSERT_TRUE(WaitFor(BeaconSender::FinalFlush()));
  EXPECT_EQ(server.RawPosts().size(), postedBefore);
  EXPECT_EQ(FilesUnder(Data()), (std::set<std::string>{"consent", "prefs.json"}));

  // The choice holds in the next run.
  infra.reset();
  NewProcess();
  EXPECT_FALSE(zembra::ConsentGranted());
  infra = Start();

  zembra::SetConsent(true);
  EXPECT_EQ(FirstLine(Data() / "consent"), "granted");
  BeaconSender::Activate(0);
  BeaconSender::Info("after.grant");
  const std::string hostname = DeliveredHostname();
  const std::string secondDevice = FirstLine(Data() / "device_id");
  EXPECT_NE(secondDevice, firstDevice);
  EXPECT_NE(hostname.find(secondDevice), std::string::npos) << hostname;
  // Nothing recorded before the withdrawal or during it was sent again.
  std::multiset<std::string> events;
  const auto posts = server.Posts();
  for (std::size_t i = postedBefore; i < posts.size(); ++i) {
    for (const auto& beacon : posts[i]["beacons"]) events.insert(beacon.value("event", std::string()));
  }
  EXPECT_EQ(events.count("level.start") + events.count("while.withdrawn"), 0u);
  EXPECT_EQ(events.count("after.grant"), 1u);
  // The new installation counts from its first run.
  EXPECT_EQ(BeaconSender::Commons().run_num, 0);
}

TEST_F(ConsentTest, DeletingLocalDataWhileGrantedGoesOnAsANewInstallation) {
  FreshInstallation();
  auto infra = std::make_unique<ZembralibInfra>("dev", "brimple", "game", "1.2.3");
  BeaconSender::Activate(0);
  BeaconSender::Info("before");
  const std::string before = DeliveredHostname();
  const std::string firstDevice = FirstLine(Data() / "device_id");

  zembra::DeleteLocalData();
  EXPECT_FALSE(fs::exists(Data() / "device_id"));
  EXPECT_FALSE(fs::exists(Data() / "consent"));
  BeaconSender::Info("after");
  const std::string after = DeliveredHostname();
  EXPECT_EQ(before.find(FirstLine(Data() / "device_id")), std::string::npos);
  EXPECT_NE(after.find(FirstLine(Data() / "device_id")), std::string::npos);
  EXPECT_NE(FirstLine(Data() / "device_id"), firstDevice);
}

// What a damaged or foreign consent file says is not a choice: the game's
// default stands.
TEST_F(ConsentTest, AnUnreadableChoiceLeavesTheDefault) {
  std::filesystem::create_directories(Data());
  for (const bool byDefault : {true, false}) {
    for (const char* content : {"", "yes\n", "\xff\xfe", "granted-ish\n"}) {
      dir.Write("data/consent", content);
      zembra::SetConsentDefault(byDefault);
      EXPECT_EQ(zembra::ConsentGranted(), byDefault) << content;
    }
  }
  dir.Write("data/consent", "withdrawn\n");
  zembra::SetConsentDefault(true);
  EXPECT_FALSE(zembra::ConsentGranted());
}

}  // namespace
}  // namespace telemetrytest
