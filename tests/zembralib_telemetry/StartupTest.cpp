// The library's start-up and quit against real endpoints: engine errors as
// beacons, the "config" modifier, the country, and the final flush at quit.
#include "tests/support/LoopbackPort.h"
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Log.h"
#include "packages/social/RecordingSocialSdk.h"
#include "packages/social/Social.h"
#include "tests/zembralib_telemetry/TelemetryFixture.h"
#include "zembralib/core/HttpUtils.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/telemetry/delivery/BeaconPoster.h"
#include "zembralib/diagnostics/FPSCounter.h"
#include "zembralib/engine/EngineAlias.h"

#include <optional>
#include <set>

namespace telemetrytest {
namespace {

using Json = nlohmann::ordered_json;
using zembra::BeaconSender;
using zembra::ZembralibInfra;

// Only "_version" differs from the default document, so a test that serves the result changes
// nothing else. The version text is not checked here: "not a version" still gives well-formed
// JSON, and the failure comes later, when the library reads it.
std::string RemoteDocument(const std::string& version) {
  Json doc = Json::parse(kDefaultDocument);
  doc["_version"] = version;
  return doc.dump();
}

class StartupTest : public TelemetryTest {
 protected:
  // Returns while the asynchronous part of the start-up may still be running, so a test that needs
  // its outcome calls WaitForStartup next. The caller owns the library object and keeps it alive
  // for as long as the test uses it.
  std::unique_ptr<ZembralibInfra> Start(std::string configUrl) {
    auto infra = std::make_unique<ZembralibInfra>("dev", "brimple", "game", "1.2.3", std::move(configUrl));
    infra->Init<TestConfig>();
    Started(*infra);
    return infra;
  }
  // ASSERT_TRUE returns from this helper only. If the start-up times out, the test is marked
  // failed but its body carries on.
  void WaitForStartup(const ZembralibInfra& infra) {
    ASSERT_TRUE(PumpUntil([&] { return infra.AsyncInitComplete(); }));
  }
  // Beacons already waiting may share the post with this one, which is why callers look at
  // beacons.back() and not at the first. The count taken beforehand shows that a new post arrived;
  // otherwise Posts().back() could be an older one. Call it once the sender is activated.
  Json SendOne(const std::string& event) {
    const std::size_t before = server.RawPosts().size();
    BeaconSender::Info(event);
    EXPECT_TRUE(WaitFor(BeaconSender::FinalFlush()));
    EXPECT_GT(server.RawPosts().size(), before);
    return server.Posts().back();
  }
};

TEST_F(StartupTest, TheRootObjectCarriesTheFrameRateCounter) {
  auto infra = std::make_unique<ZembralibInfra>();
  ASSERT_NE(infra->ZembralibOjbect(), nullptr);
  EXPECT_EQ(infra->ZembralibOjbect()->name, "Zembralib");
  EXPECT_NE(infra->ZembralibOjbect()->GetComponent<zembra::FPSCounter>(), nullptr);
}

// The exception and the eleven errors make the 12 tracked errors; the warning and the assertion
// are not counted. Tracking goes on past the tenth, but beacons do not: the exception and "error
// 1" to "error 9" are sent, "error 10" and "error 11" are only counted.
TEST_F(StartupTest, TheFirstTenEngineErrorsBecomeBeacons) {
  auto infra = std::make_unique<ZembralibInfra>("dev", "brimple");
  engine::Log::Warning("only a warning");
  engine::Log::Write(engine::LogType::Assert, "an assertion");
  engine::Log::Write(engine::LogType::Exception, "it broke", "at Frame()");
  for (int i = 1; i <= 11; ++i) engine::Log::Error("error " + std::to_string(i));
  EXPECT_EQ(infra->trackedErrorsCount(), 12);
  BeaconSender::Activate(0);
  ASSERT_TRUE(WaitFor(BeaconSender::FinalFlush()));
  auto beacons = server.Beacons();
  ASSERT_FALSE(beacons.empty());
  EXPECT_EQ(beacons[0]["event"], "app.open");  // the library's creation
  // With "app.open" gone the exception sits at index 0, so in the loop below index i holds "error
  // i".
  beacons.erase(beacons.begin());
  ASSERT_EQ(beacons.size(), 10u);
  EXPECT_EQ(beacons[0]["event"], "Velmo exception");
  EXPECT_EQ(beacons[0]["level"], "error");
  // The j delimiter is needed because the text contains )" after Frame, which would end a plain
  // raw string early.
  EXPECT_EQ(beacons[0]["data"], R"j({"condition":"it broke","trace":"at Frame()"})j");
  for (std::size_t i = 1; i < beacons.size(); ++i) {
    EXPECT_EQ(beacons[i]["event"], "Velmo error");
    EXPECT_EQ(beacons[i]["data_json"]["condition"], "error " + std::to_string(i));
  }
}

TEST_F(StartupTest, TheConfigModifierStampsTheVersionAndTheExperiments) {
  server.ServeConfig(RemoteDocument("1.0.4"));
  auto infra = Start(server.Url("/brimple/config.json"));
  WaitForStartup(*infra);
  const engine::Task<> attempt = infra->RemoteConfigBase()->RemoteAttemptTask();
  // Without this wait the beacon could leave before the fetch's timed section is closed, and the
  // exact comparison of section names below would miss it.
  ASSERT_TRUE(WaitFor(attempt));  // its timing ends with the stored files
  const Json post = SendOne("x");
  const Json& b = post["beacons"].back();
  EXPECT_EQ(b["config_ver"], "1.0.4");
  ASSERT_TRUE(b["experiments"].is_object());
  // Either variant may be assigned to this installation, so both are accepted.
  const std::string chosen = b["experiments"]["speed_v1"];
  EXPECT_TRUE(chosen == "1" || chosen == "2") << chosen;
  EXPECT_EQ(b["data"], "{}");  // no "_configFetchError"
  // The start-up's timed sections travel with the beacons.
  std::set<std::string> sections;
  for (const auto& beacon : server.Beacons())
    for (const auto& item : beacon["profiles"].items()) sections.insert(item.key());
  // The comparison is exact: a new timed section in the start-up fails it until its name is added
  // here. A section carried by several beacons counts once.
  EXPECT_EQ(sections, (std::set<std::string>{"FetchGeo", "RemoteConfig.FetchRemoteConfigs",
                                             "RemoteConfig.LoadLocalConfigs"}));
}

// A field read at each use beside one the game reads only at start-up.
class ArmsConfig : public zembra::ConfigRecord<ArmsConfig, zembra::ConfigBase> {
 public:
  std::int32_t speed = 0;
  std::int64_t frame_rate = 0;
  static const zembra::ConfigFieldList& StaticFields() {
    static const zembra::ConfigFieldList fields = zembra::ExtendFields(
        zembra::ConfigBase::StaticFields(),
        {
            zembra::ConfigFieldOf("speed", &ArmsConfig::speed),
            zembra::ConfigFieldOf("frame_rate", &ArmsConfig::frame_rate, zembra::ConfigApplied::AtStartup),
        });
    return fields;
  }
};

// Two experiments whose second arms have weight 0, so every draw is known.
std::string ArmsDocument(const char* version, const char* speedName, int speed, const char* fpsName, int fps) {
  const auto experiment = [](const char* name, int value, int never) {
    return Json{{"experimentName", name},
                {"values", Json::array({Json{{"value", value}, {"weight", 1}}, Json{{"value", never}, {"weight", 0}}})}};
  };
  Json doc = Json::parse(kDefaultDocument);
  doc["_version"] = version;
  doc.erase("speed");
  doc["speed"] = experiment(speedName, speed, speed + 1);
  doc["frame_rate"] = experiment(fpsName, fps, fps == 60 ? 30 : 60);
  return doc.dump();
}

TEST_F(StartupTest, EachBeaconCarriesTheArmsInEffectWhenItWasRecorded) {
  // Shipped: speed 1 and 60 frames a second. Fetched: new experiments whose
  // arms are 3 and 30; the remembered 1 and 60 are no arms of them.
  dir.Write("assets/defaultConfig.json", ArmsDocument("1.0.3", "speed_v1", 1, "fps_exp", 60));
  server.ServeConfig(ArmsDocument("1.0.4", "speed_v2", 3, "fps_exp_v2", 30));
  const auto run = [&](const char* early, const char* late) {
    auto infra = std::make_unique<ZembralibInfra>("dev", "brimple", "game", "1.2.3", server.Url("/brimple/config.json"));
    infra->Init<ArmsConfig>();
    Started(*infra);
    // Before the main-thread queue runs, so before the fetched document is applied.
    BeaconSender::Info(early);
    WaitForStartup(*infra);
    ASSERT_TRUE(WaitFor(infra->RemoteConfigBase()->RemoteAttemptTask()));
    SendOne(late);
  };
  const auto armsOf = [&](const std::vector<Json>& beacons, const std::string& event) {
    for (const Json& b : beacons)
      if (b["event"] == event) return b["experiments"];
    ADD_FAILURE() << "no " << event << " beacon";
    return Json();
  };
  const Json shipped = Json::parse(R"({"speed_v1": "1", "fps_exp": "60"})");

  run("level.start", "level.lost");
  const std::vector<Json> first = server.Beacons();
  // The run started with the shipped arms: "app.open" is stamped before the
  // first resolution, and both were prepared after the fetch.
  EXPECT_EQ(armsOf(first, "app.open"), shipped);
  EXPECT_EQ(armsOf(first, "level.start"), shipped);
  // Then the fetched speed took effect at once; the frame rate, set once at
  // start, stays 60 for the run. The replaced experiment is gone.
  EXPECT_EQ(armsOf(first, "level.lost"), Json::parse(R"({"speed_v2": "3", "fps_exp": "60"})"));

  NewProcess();
  ForgetOutbox();
  run("level.start.2", "level.lost.2");
  std::vector<Json> second = server.Beacons();
  second.erase(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(first.size()));
  // The next run starts with the fetched arms, the frame rate's included.
  const Json fetched = Json::parse(R"({"speed_v2": "3", "fps_exp_v2": "30"})");
  EXPECT_EQ(armsOf(second, "app.open"), fetched);
  EXPECT_EQ(armsOf(second, "level.start.2"), fetched);
  EXPECT_EQ(armsOf(second, "level.lost.2"), fetched);
}

TEST_F(StartupTest, TheSocialSdkIsStartedAndTheActivationReported) {
  for (const bool initialized : {false, true}) {
    auto sdk = std::make_unique<zembra::social::RecordingSocialSdk>(initialized, /*completeAtOnce=*/false);
    zembra::social::RecordingSocialSdk* recording = sdk.get();
    zembra::social::Social::SetSdk(std::move(sdk));
    auto infra = Start("");
    EXPECT_EQ(recording->initCalls, initialized ? 0 : 1);
    EXPECT_EQ(recording->activations, initialized ? 1 : 0);
    if (!initialized) {
      recording->CompleteInit();  // the activation waits for the SDK to be ready
      EXPECT_EQ(recording->activations, 1);
    }
    WaitForStartup(*infra);
    zembra::social::Social::SetSdk(nullptr);
  }
}

TEST_F(StartupTest, AnUnreachableConfigurationKeepsTheLocalVersion) {
  auto infra = Start(testsupport::ClosedLoopbackUrl("/brimple/config.json"));
  WaitForStartup(*infra);
  const Json post = SendOne("x");
  const Json& b = post["beacons"].back();
  EXPECT_EQ(b["config_ver"], "1.0.3");
  EXPECT_EQ(b["data"], "{}");
}

TEST_F(StartupTest, AnUnexpectedRemoteErrorGivesVersionZeroAndTheErrorText) {
  server.ServeConfig(RemoteDocument("not a version"));
  auto infra = Start(server.Url("/brimple/config.json"));
  WaitForStartup(*infra);
  const Json post = SendOne("x");
  const Json& b = post["beacons"].back();
  EXPECT_EQ(b["config_ver"], "0.0.0");
  // "data" is a string holding JSON, so it has to be parsed a second time, whereas "data_json" is
  // already an object.
  const Json data = Json::parse(b["data"].get<std::string>());
  ASSERT_TRUE(data.contains("_configFetchError"));
  EXPECT_FALSE(data["_configFetchError"].get<std::string>().empty());
  // The error itself is reported as an analytics error. The report is
  // handed from the configuration's thread to the main thread, so it may
  // reach the server after the beacon above.
  const auto report = [&]() -> std::optional<Json> {
    for (const auto& beacon : server.Beacons())
      if (beacon["event"] == "Unexpected error while loading remote config") return beacon;
    return std::nullopt;
  };
  ASSERT_TRUE(PumpUntil([&] { return report().has_value(); }));
  EXPECT_EQ((*report())["level"], "error");
  EXPECT_FALSE((*report())["data_json"]["error"].get<std::string>().empty());
}

TEST_F(StartupTest, TheCountryComesFromStorageOrFromTheLookup) {
  struct Case {
    std::optional<std::string> stored;
    std::string answer;  // the lookup's answer; empty: no server
    std::string reported;
    std::optional<std::string> storedAfter;
  };
  const Case cases[] = {
      {std::nullopt, R"({"cc":"DE"})", "DE", "DE"},
      {"FR", R"({"cc":"DE"})", "DE", "DE"},  // the refreshed country for later batches
      {std::nullopt, "", "XX", std::nullopt},
      {std::nullopt, "garbage", "XX", std::nullopt},
      {"FR", "", "FR", "FR"},
  };
  for (const Case& c : cases) {
    FreshInstallation();
    server.AnswerGeoWith(c.answer);
    zembra::BeaconSender::SetLoggingServerUrl(server.Url("/p1"));
    zembra::GeoLocationUtils::SetGeoLocationUrl(c.answer.empty() ? testsupport::ClosedLoopbackUrl("/") : server.Url("/"));
    if (c.stored) zembra::PersistedData::SetCountry(*c.stored);
    auto infra = Start("");
    if (c.stored) {
      EXPECT_EQ(BeaconSender::Commons().Country(), c.stored);  // at once, before the lookup
    }
    WaitForStartup(*infra);
    ASSERT_TRUE(PumpUntil([] { return zembra::GeoLocationUtils::CountryCode().has_value(); }));
    ASSERT_TRUE(PumpUntil([&] { return BeaconSender::Commons().Country() == c.reported; }, std::chrono::seconds(20)))
        << c.answer << " -> " << BeaconSender::Commons().Country().value_or("none");
    EXPECT_EQ(SendOne("x")["common"]["country"], c.reported);
    EXPECT_EQ(zembra::PersistedData::Country(), c.storedAfter);
    WaitFor(BeaconSender::FinalFlush());
  }
}

TEST_F(StartupTest, AStoredCountryLetsTheStartupFinishWithoutWaitingForTheLookup) {
  server.HoldGeo(true);  // the lookup does not answer during the start-up
  zembra::PersistedData::SetCountry("FR");
  auto infra = Start("");
  WaitForStartup(*infra);
  EXPECT_TRUE(BeaconSender::IsActivated());
  EXPECT_FALSE(zembra::GeoLocationUtils::CountryCode().has_value());  // still looking
  EXPECT_EQ(SendOne("x")["common"]["country"], "FR");
  server.HoldGeo(false);
  ASSERT_TRUE(PumpUntil([] { return zembra::GeoLocationUtils::CountryCode().has_value(); }));
  ASSERT_TRUE(PumpUntil([] { return BeaconSender::Commons().Country() == "DE"; }));
  // Checked without a further wait, so the country has to be in storage by the time the commons
  // show it.
  EXPECT_EQ(zembra::PersistedData::Country(), "DE");
}

// Records a beacon when the application quits, as the lifecycle analytics do.
class QuitReporter : public engine::Component {
 public:
  // This beacon is recorded during the quit itself, so it reaches the server only if the final
  // flush comes after the components' callbacks.
  void OnApplicationQuit() override { BeaconSender::Info("app.close"); }
};

TEST_F(StartupTest, QuitSendsWhatTheComponentsRecordedAtQuit) {
  auto infra = Start(server.Url("/brimple/config.json"));
  engine::GameObject::Create("reporter").AddComponent<QuitReporter>();
  engine().RunFrames(2);
  WaitForStartup(*infra);
  BeaconSender::Info("level.start");
  infra->Quit();
  engine().Step();  // the quit runs at the end of the frame
  ASSERT_TRUE(engine().hasQuit());
  const auto beacons = server.Beacons();
  ASSERT_GE(beacons.size(), 2u);
  EXPECT_EQ(beacons.back()["event"], "app.close");
}

TEST_F(StartupTest, QuitBeforeActivationWaitsABoundedTimeThenSendsTheQueue) {
  server.HoldGeo(true);  // the country never comes: the start-up cannot activate the sender
  server.ServeConfig(RemoteDocument("1.0.3"));
  auto infra = Start(server.Url("/brimple/config.json"));
  BeaconSender::Info("app.open");
  EXPECT_FALSE(BeaconSender::IsActivated());
  infra->Quit();
  engine().Step();
  // Sent during the quit, while the country is still held back.
  ASSERT_FALSE(server.RawPosts().empty());
  const auto beacons = server.Beacons();
  EXPECT_EQ(beacons.front()["event"], "app.open");
  // The configuration had answered: its version is on the beacons.
  EXPECT_EQ(beacons.front()["config_ver"], "1.0.3");
  server.HoldGeo(false);
}

// At quit, once the last attempt is over, the post in flight and the
// requests still waiting (a country lookup that never answers) are
// cancelled and the threads behind them end, before the library's clean-up;
// no transfer starts after it.
TEST_F(StartupTest, QuitCancelsPendingTransfersAndEndsTheThreadsBeforeTheCleanUp) {
  server.HoldPosts(1000000);  // the post at quit is never answered
  server.HoldGeo(true);       // nor the country lookup
  auto infra = Start(server.Url("/brimple/config.json"));
  BeaconSender::Info("app.open");
  infra->Quit();
  engine().Step();
  ASSERT_TRUE(engine().hasQuit());
  ASSERT_FALSE(server.RawPosts().empty());  // a post was in flight
  EXPECT_EQ(zembra::HttpUtils::LiveRequestCount(), 0u);
  EXPECT_EQ(zembra::BeaconPoster::LiveCount(), 0u);
  EXPECT_TRUE(zembra::HttpUtils::IsShutDown());
  const int lookups = server.GeoRequests();
  auto late = zembra::HttpUtils::HttpReq<std::string>(server.Url("/"));
  EXPECT_THROW(late.Get(), zembra::HttpRequestError);
  EXPECT_EQ(server.GeoRequests(), lookups);
  // A beacon after the quit starts no thread again.
  BeaconSender::Info("after the quit");
  EXPECT_EQ(zembra::BeaconPoster::LiveCount(), 0u);
  server.HoldGeo(false);
  server.ReleasePosts();
}

// A configuration endpoint that takes the connection and never answers: the
// remote attempt stays under way until the socket closes.
class SilentEndpoint {
 public:
  SilentEndpoint() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(fd_, 16);
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentEndpoint() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/brimple/config.json"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(StartupTest, AQuitDuringStartUpCarriesTheFirstResolutionsArmsAndItsVersion) {
  server.HoldGeo(true);
  SilentEndpoint config;  // the remote attempt has not ended at the quit
  auto infra = Start(config.Url());
  BeaconSender::Info("before activation");
  infra->Quit();
  engine().Step();
  const auto beacons = server.Beacons();
  ASSERT_GE(beacons.size(), 2u);
  for (const auto& b : beacons) {
    SCOPED_TRACE(b.dump());
    ASSERT_TRUE(b["experiments"].is_object());
    EXPECT_TRUE(b["experiments"].contains("speed_v1"));
    EXPECT_EQ(b["config_ver"], "1.0.3") << "the version of the document whose arms it names";
  }
  config.Close();
  server.HoldGeo(false);
}

TEST_F(StartupTest, AKilledRunsEarlyBeaconsCarryTheirRunsFirstArms) {
  server.HoldGeo(true);  // never activated
  SilentEndpoint config;
  auto infra = Start(config.Url());
  BeaconSender::Info("early");
  ASSERT_TRUE(PumpUntil([] { return BeaconSender::QueuedCount() == 2; }));  // "app.open" too
  ASSERT_TRUE(PumpUntil([&] {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir.path() / "data" / "outbox", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename() == "arms.json") return true;
    return false;
  }));
  // Killed before the activation: the next run finds the early stream as it was stored.
  BeaconSender::ResetForTesting();
  zembra::PersistedData::ResetForTesting();
  zembra::PersistedData::MarkRunStart();
  BeaconSender::Activate(0);
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::size_t found = 0;
        for (const auto& b : server.Beacons()) found += b["event"] == "early" || b["event"] == "app.open";
        return found >= 2;
      },
      std::chrono::seconds(20)));
  for (const auto& b : server.Beacons()) {
    if (b["event"] != "early" && b["event"] != "app.open") continue;
    SCOPED_TRACE(b.dump());
    ASSERT_TRUE(b["experiments"].is_object());
    EXPECT_TRUE(b["experiments"].contains("speed_v1"));
    EXPECT_EQ(b["config_ver"], "1.0.3");
  }
  config.Close();
  server.HoldGeo(false);
}

}  // namespace
}  // namespace telemetrytest
