// Whole runs of the remote configuration against real files in a temporary
// data folder and a real configuration server on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Device.h"
#include "zembralib/engine/core/Errors.h"
#include "tests/support/LogCapture.h"
#include "tests/zembralib_remoteconfig/RemoteConfigTestSupport.h"
#include "zembralib/core/BeaconStamps.h"
#include "zembralib/core/ZembralibSettings.h"
#include "zembralib/remoteconfig/StoredForms.h"
#include "zembralib/engine/EngineAlias.h"
#include "zembralib/remoteconfig/ExperimentHistory.h"

namespace remoteconfigtest {
namespace {

using engine::LogType;
using zembra::ConfigOrigin;
using Json = nlohmann::ordered_json;

// Nothing is stored yet and the address cannot be reached, so the values come from the default
// document alone. The constructor does the local part, FinishRemoteAttempt the rest, and the
// checks before and after that call keep the two apart.
TEST_F(RemoteConfigTest, FirstRunWithoutNetworkResolvesDefaultsAndStoresOnlyStickyValues) {
  testsupport::LogCapture log;
  auto config = std::make_unique<zembra::RemoteConfig<TestConfig>>(kUnreachableUrl);

  // The record exists as soon as the constructor returns.
  const std::shared_ptr<TestConfig> record = config->GetConfig();
  ASSERT_NE(record, nullptr);
  // Checked before the main thread has run anything queued, so the local load has to be complete
  // inside the constructor.
  EXPECT_TRUE(config->localLoadDoneEvent().IsSet());
  EXPECT_EQ(record->title, "Brimple");
  EXPECT_TRUE(record->enabled);
  EXPECT_EQ(record->score_cap, 1000);
  EXPECT_EQ(record->anim_delay, 0.5);
  EXPECT_EQ(record->session_inactivity_timeout_sec, 300);
  // The value of lives is drawn from an experiment offering 1 to 10, so only the range can be
  // checked here, unlike the plain values above.
  EXPECT_GE(record->lives, 1);
  EXPECT_LE(record->lives, 10);

  // The listener is added after the local load and before the attempt ends. It has to be told
  // once, on the main thread, and with the very object GetConfig returned earlier.
  int told = 0;
  config->AddOnConfigLoaded([&](const std::shared_ptr<TestConfig>& c) {
    EXPECT_TRUE(engine::MainThread::IsMainThread());
    EXPECT_EQ(c, record);
    ++told;
  });
  FinishRemoteAttempt(*config);

  EXPECT_EQ(told, 1);
  // Loaded here means that the attempt ended without an unexpected error, not that a remote
  // document was applied. A failed fetch is only a warning, and the origin below still says
  // Default.
  EXPECT_TRUE(config->RemoteConfigLoaded());
  EXPECT_EQ(config->RemoteLoadFeilException(), nullptr);
  const zembra::ConfigData data = DataOf(*config);
  EXPECT_EQ(data.origin, ConfigOrigin::Default);
  EXPECT_EQ(data.config, record);
  // The two experiments were drawn and are remembered; plain values are not.
  EXPECT_EQ(data.selectedExperimentValues.size(), 2u);
  // Selected values are keyed by the experiment's name, not by the property's, and hold the drawn
  // value as text. The sticky values are keyed by property and keep the name beside the value.
  EXPECT_EQ(*data.selectedExperimentValues.find("lives_1_2_3_4_5_6_7_8_9_10"), std::to_string(record->lives));
  ASSERT_NE(data.selectedExperimentValues.find("tap_sleep_v1"), nullptr);
  EXPECT_EQ(data.stickyPropertyValues.size(), 2u);

  EXPECT_TRUE(log.Contains(LogType::Log, "Successfully loaded Default config settings file"));
  EXPECT_TRUE(log.Contains(LogType::Warning, "Failed to load Remote config settings file: "));
  EXPECT_FALSE(HasData("CachedConfigSettings.json"));
  const Json sticky = Json::parse(ReadData("StickyConfigValues.json"));
  EXPECT_EQ(sticky["lives"]["value"], record->lives);
  EXPECT_EQ(sticky["lives"]["experimentName"], "lives_1_2_3_4_5_6_7_8_9_10");
  EXPECT_EQ(sticky["tap_sleep"]["experimentName"], "tap_sleep_v1");
}

// Fresh installs seed the shared generator from entropy, so a 1:1 experiment
// splits them; a fixed start would give every device the same arm.
TEST_F(RemoteConfigTest, FreshInstallsSplitBetweenTheArmsOfAnExperiment) {
  Json document = Json::parse(kDefaultDocument);
  document["tap_sleep"] = Json::parse(R"({"values": [{"value": 0.15, "weight": 1}, {"value": 0.25, "weight": 1}]})");
  WriteDefault(document.dump());
  constexpr int kInstalls = 200;
  int first = 0;
  for (int i = 0; i < kInstalls; ++i) {
    // Loading the local settings alone must not write the sticky file. If one appeared, the next
    // pass would take the remembered arm instead of drawing, and all later passes would agree with
    // the first.
    ASSERT_FALSE(HasData("StickyConfigValues.json"));
    engine::Random::InitStateFromEntropy();  // what each new process does
    const auto data = zembra::RemoteConfigBase::LoadLocalConfigs(TestConfig::Type());
    first += static_cast<const TestConfig&>(*data->config).tap_sleep == 0.15f;
  }
  // With 200 fair draws the expected count is 100 and the standard deviation about 7, so the
  // bounds of 70 and 130 lie more than four deviations away. A fixed start would give 0 or 200 and
  // fail.
  EXPECT_GE(first, kInstalls * 35 / 100);
  EXPECT_LE(first, kInstalls * 65 / 100);
}

TEST_F(RemoteConfigTest, SecondRunKeepsEveryStickyChoice) {
  engine::Random::InitState(1);
  const auto first = Run(kUnreachableUrl);
  const zembra::ConfigData firstData = DataOf(*first);
  // A copy by value, so the comparison does not depend on the first run's record object.
  const TestConfig firstRecord = *first->GetConfig();

  // Another seed would draw other values; the remembered ones win.
  for (std::uint64_t seed : {2u, 3u, 4u}) {
    engine::Random::InitState(seed);
    const auto again = Run(kUnreachableUrl);
    EXPECT_EQ(again->GetConfig()->lives, firstRecord.lives);
    EXPECT_EQ(again->GetConfig()->tap_sleep, firstRecord.tap_sleep);
    EXPECT_EQ(DataOf(*again).selectedExperimentValues, firstData.selectedExperimentValues);
  }
}

TEST_F(RemoteConfigTest, RequestCarriesTheDeviceAndTheLibraryIdentity) {
  ConfigServer server;
  server.Serve(R"({"_version": "1.0.3"})");
  const auto config = Run(server.Url());
  EXPECT_EQ(server.Requests(), 1);
  // The whole query is compared, so the order of the parameters counts, and adding, renaming or
  // dropping one fails the test.
  EXPECT_EQ(server.LastQuery(),
            "device_id=" + engine::Device::deviceUniqueIdentifier() + "&system=brimple&env=test&app_version=2.5.1");
}

TEST_F(RemoteConfigTest, CachedCopyAppliesOnlyWhenNewerThanTheDefault) {
  struct Case {
    const char* cachedVersion;
    ConfigOrigin origin;
    const char* title;
  } cases[] = {
      {"1.0.5", ConfigOrigin::Cached, "Cached title"},
      {"1.0.3", ConfigOrigin::Default, "Brimple"},
      {"1.0.2", ConfigOrigin::Default, "Brimple"},
      {"1.0.3.0", ConfigOrigin::Cached, "Cached title"},
  };
  for (const Case& c : cases) {
    zembra::ConfigSettings cached;
    cached.version = c.cachedVersion;
    // A single value of weight 1 makes the outcome certain, so the title shows which settings won.
    cached.propSettings.set("title", zembra::PropSetting("title", std::nullopt, false, true, {{"Cached title", 1.0f}}));
    WriteData("CachedConfigSettings.json", zembra::CachedConfigSettingsToJson(cached).dump());
    const auto config = Run(kUnreachableUrl);
    const zembra::ConfigData data = DataOf(*config);
    EXPECT_EQ(data.origin, c.origin) << c.cachedVersion;
    EXPECT_EQ(config->GetConfig()->title, c.title) << c.cachedVersion;
    // Merged by property: the default's other settings stay.
    EXPECT_EQ(config->GetConfig()->score_cap, 1000);
    // The version in effect follows the settings that won, and later remote documents are compared
    // with it. A cached copy that lost must not leave its own version behind.
    EXPECT_EQ(*data.configSettings.version, c.origin == ConfigOrigin::Cached ? c.cachedVersion : "1.0.3");
  }
}

// Unlike the cached copy, a remote document of the same version is merged, so 1.0.3 applies over
// 1.0.3. Versions compare part by part: 1.1 is newer because 1 exceeds 0 in the second part, while
// 1.0 is older because it has no third part.
TEST_F(RemoteConfigTest, RemoteDocumentMergesWhenSameOrNewer) {
  struct Case {
    const char* remoteVersion;
    bool merged;
  } cases[] = {{"1.0.3", true}, {"1.1", true}, {"1.0.2", false}, {"1.0", false}};
  for (const Case& c : cases) {
    // Each case ends by storing a cached copy. Without this removal the 1.1 stored by the second
    // case would be the version in effect for the third, and the warning would no longer name
    // 1.0.3.
    std::filesystem::remove(dir_ / "data" / "CachedConfigSettings.json");
    ConfigServer server;
    server.Serve(std::string(R"({"_version": ")") + c.remoteVersion + R"(", "title": "Remote title", "extra_key": 7})");
    testsupport::LogCapture log;
    auto config = std::make_unique<zembra::RemoteConfig<TestConfig>>(server.Url());
    const std::shared_ptr<TestConfig> record = config->GetConfig();
    FinishRemoteAttempt(*config);
    // An older document is said to be older, and is not reported as loaded.
    EXPECT_EQ(log.Contains(LogType::Log, "Successfully loaded Remote config settings file"), c.merged);
    EXPECT_EQ(log.Contains(LogType::Warning, std::string("The Remote config settings file has version ") +
                                                 c.remoteVersion + ", older than the 1.0.3 in effect; it was not applied"),
              !c.merged)
        << c.remoteVersion;

    const zembra::ConfigData data = DataOf(*config);
    // The remote values are filled into the existing object, so code that took the pointer before
    // the fetch sees the new values without asking again.
    EXPECT_EQ(config->GetConfig(), record) << "the record object stays the same";
    EXPECT_EQ(record->title, c.merged ? "Remote title" : "Brimple") << c.remoteVersion;
    EXPECT_EQ(data.origin, c.merged ? ConfigOrigin::Remote : ConfigOrigin::Default) << c.remoteVersion;
    EXPECT_EQ(record->score_cap, 1000) << "a property the remote lacks keeps the default's setting";

    // The settings in effect are stored whether merged or not, under their version.
    const zembra::ConfigSettings stored =
        zembra::CachedConfigSettingsFromJson(Json::parse(ReadData("CachedConfigSettings.json")));
    // Reading the file back must give settings equal to those in memory, which checks the writer
    // and the reader together.
    EXPECT_EQ(stored, data.configSettings) << c.remoteVersion;
    EXPECT_EQ(*stored.version, c.merged ? c.remoteVersion : "1.0.3");
    EXPECT_EQ(stored.propSettings.contains("extra_key"), c.merged) << "an unknown key is kept, not applied";
  }
}

// A sticky value remembered under one experiment name meets a setting with another name. The
// outcome depends on whether the new experiment offers that value and whether it overrides sticky
// values. The title entry covers a property that is no longer sticky at all.
TEST_F(RemoteConfigTest, ExperimentOverrideRules) {
  // Remembered under an old experiment.
  const auto writeSticky = [&](int lives) {
    WriteData("StickyConfigValues.json", R"({"lives": {"value": )" + std::to_string(lives) +
                                             R"(, "experimentName": "lives_old"}, "title": {"value": "Old", "experimentName": "title"}})");
  };
  struct Case {
    int remembered;
    const char* livesSetting;
    bool keepsRemembered;
  } cases[] = {
      // Experiment defaults: override off, a remembered value the new
      // experiment offers stays, under the new name.
      {2, R"({"experimentName": "lives_new", "values": [{"value": 1, "weight": 1}, {"value": 2, "weight": 1}]})", true},
      // One it does not offer is no arm of it: a new draw.
      {99, R"({"experimentName": "lives_new", "values": [{"value": 1, "weight": 1}, {"value": 2, "weight": 1}]})",
       false},
      // Override on and a new name: a new draw.
      {2, R"({"experimentName": "lives_new", "overrideSticky": true, "values": [{"value": 1, "weight": 1}, {"value": 2, "weight": 1}]})",
       false},
  };
  for (const Case& c : cases) {
    // A run rewrites the sticky file and stores a cached copy, so both are put back to a known
    // state before the next case.
    writeSticky(c.remembered);
    std::filesystem::remove(dir_ / "data" / "CachedConfigSettings.json");
    ConfigServer server;
    // The version equals the default's, which is enough for the lives setting to be merged.
    server.Serve(std::string(R"({"_version": "1.0.3", "lives": )") + c.livesSetting + "}");
    const auto config = Run(server.Url());
    const zembra::ConfigData data = DataOf(*config);
    const std::int32_t lives = config->GetConfig()->lives;
    if (c.keepsRemembered) {
      EXPECT_EQ(lives, c.remembered) << c.livesSetting;
    } else {
      // A new draw may land on 2, the remembered value of the third case, so the check is only
      // that the result is one of the two arms offered.
      EXPECT_TRUE(lives == 1 || lives == 2) << c.livesSetting;
    }
    const auto& expectedName = std::string(Json::parse(c.livesSetting)["experimentName"]);
    // The entry takes the new experiment's name whether the value was kept or drawn again. From
    // then on the value counts as a choice made under that experiment.
    EXPECT_EQ(*data.stickyPropertyValues.find("lives")->experimentName, expectedName);
    EXPECT_EQ(*data.selectedExperimentValues.find(expectedName), std::to_string(lives));
    // The plain title was sticky before: it loses its entry and is no experiment.
    EXPECT_EQ(config->GetConfig()->title, "Brimple");
    EXPECT_FALSE(data.stickyPropertyValues.contains("title"));
    EXPECT_FALSE(data.selectedExperimentValues.contains("title"));
    const Json stored = Json::parse(ReadData("StickyConfigValues.json"));
    EXPECT_FALSE(stored.contains("title"));
    EXPECT_EQ(stored["lives"]["value"], lives);
  }
}

// A field read at each use beside one the game reads only at start-up.
class ArmsConfig : public zembra::ConfigRecord<ArmsConfig, zembra::ConfigBase> {
 public:
  std::int32_t speed = 0;
  std::int64_t frame_rate = 0;
  // The list is built once, on first use, and starts from the base record's fields so that those
  // are resolved too. A field left out of it would not be filled from the settings.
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

// Experiments with one arm of weight 0 each: every draw is known.
Json ArmsDocument(const char* version, const char* speedName, int speed, const char* fpsName, int fps) {
  // Builds an experiment of two arms where the second has weight 0 and cannot be drawn. Its value
  // differs from the first, so a wrong pick would show in the result.
  const auto experiment = [](const char* name, int value, int never) {
    return Json{{"experimentName", name},
                {"values", Json::array({Json{{"value", value}, {"weight", 1}}, Json{{"value", never}, {"weight", 0}}})}};
  };
  Json doc = Json::parse(kDefaultDocument);
  // These belong to TestConfig and have no field in ArmsConfig. The rest of the default document
  // stays, since the base record's fields need their settings.
  for (const char* unused : {"title", "enabled", "lives", "score_cap", "tap_sleep", "anim_delay"}) doc.erase(unused);
  doc["_version"] = version;
  doc["speed"] = experiment(speedName, speed, speed + 1);
  // The weightless arm is the other of 30 and 60. When the remote document moves from 60 to 30,
  // the remembered 60 is thus still listed, but with weight 0, and the test below expects 30: such
  // a value does not count as offered.
  doc["frame_rate"] = experiment(fpsName, fps, fps == 60 ? 30 : 60);
  return doc;
}

zembra::ExperimentValues Arms(std::initializer_list<std::pair<const char*, const char*>> arms) {
  zembra::ExperimentValues values;
  for (const auto& [name, value] : arms) values.set(name, value);
  return values;
}

// Experiment history is looked up by beacon stamp, so that a beacon is tied to the arms in effect
// when it was recorded. Three runs share the data folder: one applies a remote document, one
// starts from the stored result, and one fails to apply.
TEST_F(RemoteConfigTest, EachResolutionLeavesTheArmsInEffectFromItsFirstRecord) {
  const auto run = [](const std::string& url) {
    auto config = std::make_unique<zembra::RemoteConfig<ArmsConfig>>(url);
    FinishRemoteAttempt(*config);
    return config;
  };
  WriteDefault(ArmsDocument("1.0.3", "speed_v1", 1, "fps_exp", 60).dump());
  ConfigServer server;
  server.Serve(ArmsDocument("1.0.4", "speed_v2", 3, "fps_exp_v2", 30).dump());
  {
    auto config = std::make_unique<zembra::RemoteConfig<ArmsConfig>>(server.Url());
    // Taken before the attempt and used after it, so the second entry has to appear in this same
    // history object.
    const auto history = config->experimentHistory();
    const auto first = Arms({{"speed_v1", "1"}, {"fps_exp", "60"}});
    ASSERT_NE(history->At(0), nullptr);
    EXPECT_EQ(*history->At(0), first) << "from the run's first record";
    zembra::BeaconStamps::Take();  // a beacon recorded before the remote document is applied
    // Take uses up one stamp and Peek reads the next without using it. The stamp next - 1
    // therefore belongs to a beacon recorded before the remote document, and next to the first one
    // after it.
    const std::uint64_t next = zembra::BeaconStamps::Peek();
    FinishRemoteAttempt(*config);

    // The record holds the remote values (the remembered ones were no arms
    // of the new experiments); the frame rate is not read again this run.
    EXPECT_EQ(config->GetConfig()->speed, 3);
    EXPECT_EQ(config->GetConfig()->frame_rate, 30);
    ASSERT_EQ(history->size(), 2u);
    EXPECT_EQ(*history->At(next - 1), first);
    // The speed moves to its new arm, while the frame rate still reports fps_exp with 60, although
    // the record already holds 30. What the game runs with is reported, not what the field says.
    EXPECT_EQ(*history->At(next), Arms({{"speed_v2", "3"}, {"fps_exp", "60"}}));
  }
  {
    // The next run starts with what was fetched.
    const auto config = run(kUnreachableUrl);
    // At a new start the frame rate is read afresh, so now its new arm is in effect too. The
    // cached 1.0.4 is newer than the default 1.0.3, which is why no server is needed.
    EXPECT_EQ(*config->experimentHistory()->At(0), Arms({{"speed_v2", "3"}, {"fps_exp_v2", "30"}}));
    EXPECT_EQ(config->experimentHistory()->size(), 1u);
  }
  {
    // A remote document that fails to apply changes nothing that is in effect.
    ConfigServer failing;
    Json bad = ArmsDocument("1.0.5", "speed_v3", 5, "fps_exp_v3", 60);
    // The version 1.0.5 passes the version check, so the document is refused only when this text
    // fails to convert to a number.
    bad["speed"] = "fast";
    failing.Serve(bad.dump());
    const auto config = run(failing.Url());
    ASSERT_NE(config->RemoteLoadFeilException(), nullptr);
    EXPECT_EQ(config->experimentHistory()->size(), 1u);
  }
}

// The served document is the same as the default one, so it is merged and its experiments are
// resolved a second time in one run. The values drawn by the constructor must hold, or a player's
// arm would change moments after the first start.
TEST_F(RemoteConfigTest, FirstRunWithNetworkKeepsTheValuesDrawnLocally) {
  ConfigServer server;
  server.Serve(kDefaultDocument);
  auto config = std::make_unique<zembra::RemoteConfig<TestConfig>>(server.Url());
  // Has to be a copy: the record is refilled in place, and a shared pointer would compare it with
  // itself.
  const TestConfig local = *config->GetConfig();
  FinishRemoteAttempt(*config);
  EXPECT_EQ(DataOf(*config).origin, ConfigOrigin::Remote);
  EXPECT_EQ(config->GetConfig()->lives, local.lives);
  EXPECT_EQ(config->GetConfig()->tap_sleep, local.tap_sleep);
}

TEST_F(RemoteConfigTest, RemoteValueThatDoesNotConvertFailsTheAttemptAndChangesNothing) {
  ConfigServer server;
  // The title alone would convert. It has to stay unapplied as well, because one value that does
  // not convert refuses the document as a whole.
  server.Serve(R"({"_version": "1.0.4", "title": "Remote", "tap_sleep": "slow"})");
  testsupport::LogCapture log;
  auto config = std::make_unique<zembra::RemoteConfig<TestConfig>>(server.Url());
  const TestConfig before = *config->GetConfig();
  bool told = false;
  config->AddOnConfigLoaded([&](const std::shared_ptr<TestConfig>&) { told = true; });
  FinishRemoteAttempt(*config);

  ASSERT_NE(config->RemoteLoadFeilException(), nullptr);
  EXPECT_THROW(std::rethrow_exception(config->RemoteLoadFeilException()), engine::FormatError);
  EXPECT_FALSE(config->RemoteConfigLoaded());
  // Set on failure too, so whoever waits for the end of loading is released. RemoteConfigLoaded
  // and the stored exception tell how it ended.
  EXPECT_TRUE(config->loadDoneEvent().IsSet());
  EXPECT_FALSE(told);
  EXPECT_EQ(Reported(), std::vector<std::string>{"Unexpected error while loading remote config"});
  // The record was resolved off to the side, so nothing of it changed.
  EXPECT_EQ(config->GetConfig()->title, before.title);
  EXPECT_EQ(DataOf(*config).origin, ConfigOrigin::Default);
  // A failed attempt stores nothing, not even the sticky values drawn by the local load.
  EXPECT_FALSE(HasData("CachedConfigSettings.json"));
  EXPECT_FALSE(HasData("StickyConfigValues.json"));
}

TEST_F(RemoteConfigTest, RemoteDocumentErrorsAreWarningsAndTheLocalRecordStays) {
  const char* documents[] = {"not json", R"({"title": null})", "[]"};
  for (const char* document : documents) {
    ConfigServer server;
    server.Serve(document, 500);
    testsupport::LogCapture log;
    const auto config = Run(server.Url());
    EXPECT_TRUE(log.Contains(LogType::Warning, "Failed to load Remote config settings file: ")) << document;
    EXPECT_TRUE(config->RemoteConfigLoaded());
    EXPECT_EQ(config->GetConfig()->title, "Brimple");
  }
  // A remote document without a version is an unexpected error.
  ConfigServer server;
  server.Serve(R"({"title": "x"})");
  const auto config = Run(server.Url());
  // This error is kept on the object and not thrown from the constructor or the attempt, so the
  // caller has to ask for it. An absent version gives ArgumentError, while one of the wrong type
  // gives ConfigVersionError.
  EXPECT_THROW(std::rethrow_exception(config->RemoteLoadFeilException()), engine::ArgumentError);
}

// What a fetched document gives is either refused when it is read or stored
// so that the next start reads it back: a cached copy is never lost whole.
TEST_F(RemoteConfigTest, FetchedSettingsAreStoredSoThatTheyReadBack) {
  {
    ConfigServer server;
    // No field is named future_flag and its list is empty. It is still stored with the rest, so
    // the reader of the cached copy has to accept such a setting.
    server.Serve(R"({"_version": "1.0.9", "title": "Remote", "future_flag": {"values": []}})");
    const auto config = Run(server.Url());
    EXPECT_EQ(DataOf(*config).origin, ConfigOrigin::Remote);
  }
  {
    ConfigServer server;
    // Weights are held as float, whose largest value is about 3.4e38, so 1e39 would become
    // infinite. The document is refused on reading, although no field uses the setting.
    server.Serve(R"({"_version": "1.1.0", "title": "Heavy", "future_flag": {"values": [{"value": 1, "weight": 1e39},)"
                 R"( {"value": 2, "weight": 1}]}})");
    testsupport::LogCapture log;
    const auto config = Run(server.Url());
    EXPECT_TRUE(log.Contains(LogType::Warning, "weights must be finite and not negative"));
    // The title comes from the 1.0.9 copy cached by the block above, which is newer than the
    // default and so was loaded at this start.
    EXPECT_EQ(config->GetConfig()->title, "Remote") << "the refused document changed nothing";
  }
  testsupport::LogCapture log;
  const auto next = Run(kUnreachableUrl);
  EXPECT_FALSE(log.Contains(LogType::Error, "Cached config settings"));
  EXPECT_EQ(DataOf(*next).origin, ConfigOrigin::Cached);
  EXPECT_EQ(next->GetConfig()->title, "Remote");
}

TEST_F(RemoteConfigTest, VersionThatIsNotATextIsAVersionError) {
  ConfigServer server;
  server.Serve(R"({"_version": 1.1, "title": "Remote"})");
  testsupport::LogCapture log;
  const auto config = Run(server.Url());
  ASSERT_NE(config->RemoteLoadFeilException(), nullptr);
  EXPECT_THROW(std::rethrow_exception(config->RemoteLoadFeilException()), zembra::ConfigVersionError);
  // A version of the wrong type does not take the path of an ordinary failed fetch, which logs
  // this warning and counts as loaded. It is kept as an exception and reported instead.
  EXPECT_FALSE(log.Contains(LogType::Warning, "Failed to load Remote config settings file"));
  EXPECT_EQ(Reported(), std::vector<std::string>{"Unexpected error while loading remote config"});
  EXPECT_EQ(config->GetConfig()->title, "Brimple");
  EXPECT_FALSE(HasData("CachedConfigSettings.json"));
}

TEST_F(RemoteConfigTest, WaitsCompleteAtOnceAfterTheAttempt) {
  const auto config = Run(kUnreachableUrl);
  const auto waited = config->WaitForConfig();
  EXPECT_TRUE(waited.IsCompleted());
  EXPECT_EQ(waited.Get(), config->GetConfig());
  EXPECT_TRUE(config->WaitForConfigData().IsCompleted());
}

// Without an address the attempt still runs to its end: it counts as loaded and stores the sticky
// values, so the choices last in a game that has no server.
TEST_F(RemoteConfigTest, EmptyAddressDisablesTheRequest) {
  testsupport::LogCapture log;
  const auto config = Run("");
  EXPECT_TRUE(log.Contains(LogType::Log, "Remote config is disabled"));
  EXPECT_TRUE(config->RemoteConfigLoaded());
  EXPECT_TRUE(HasData("StickyConfigValues.json"));
}

TEST_F(RemoteConfigTest, MainThreadReadsNeverRaceTheRemoteFill) {
  // Under ThreadSanitizer this shows any write to the record off the main thread.
  ConfigServer server;
  server.Serve(R"({"_version": "2.0", "title": "Remote", "score_cap": 5, "anim_delay": 1.5})");
  auto config = std::make_unique<zembra::RemoteConfig<TestConfig>>(server.Url());
  const std::shared_ptr<TestConfig> record = config->GetConfig();
  const auto attempt = config->RemoteAttemptTask();
  std::size_t reads = 0;
  // One thread both runs the work queued for the main thread and reads the record, so a fill done
  // there cannot overlap a read. A write from a pool thread could.
  while (!attempt.IsCompleted()) {
    engine::MainThread::RunPending();
    // Before the fill a pass adds 7 for the title and 1000 for 1000 + 0.5 cut to a whole number.
    // The sum also gives the reads a use, and the check below shows that the loop ran.
    reads += record->title.size() + static_cast<std::size_t>(record->score_cap + record->anim_delay);
    std::this_thread::yield();
  }
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(record->title, "Remote");
  EXPECT_EQ(record->score_cap, 5);
}

// The default document is the one the game's settings name: another game
// ships its own file, and a missing one is named in the error.
TEST_F(RemoteConfigTest, DefaultDocumentIsTheOneTheSettingsName) {
  Json own = Json::parse(kDefaultDocument);
  own["title"] = "Another game";
  // The stream is a temporary, so it is closed and the file complete at the end of this statement,
  // before the configuration reads it.
  std::ofstream(dir_ / "assets" / "anotherGame.json") << own.dump();
  zembra::ZembralibSettings settings;
  settings.name = "Brimple";
  settings.defaultDocument = "anotherGame.json";
  // The settings hold for the whole process, not for one configuration. They are reset at the end
  // of the test so that later tests find their usual default document.
  zembra::ZembralibSettings::Apply(settings);
  {
    zembra::RemoteConfig<TestConfig> config("");
    EXPECT_EQ(config.GetConfig()->title, "Another game");
    // Its attempt ends by storing the sticky values on the pool: had it not
    // ended here, that write would land in the data folder of a later test.
    FinishRemoteAttempt(config);
  }
  std::filesystem::remove(dir_ / "assets" / "anotherGame.json");
  try {
    zembra::RemoteConfig<TestConfig> config("");
    ADD_FAILURE() << "constructed without the settings' default document";
  } catch (const engine::Error& e) {
    // The message names the file from the settings, not a fixed name, which is why the text is
    // compared and not only the type.
    EXPECT_STREQ(e.what(), "anotherGame.json is missing");
  }
  {
    // The log says which setting names it and where it was looked for.
    testsupport::LogCapture log;
    EXPECT_THROW(zembra::RemoteConfig<TestConfig>(""), engine::Error);
    EXPECT_TRUE(log.Contains(engine::LogType::Error, "\"anotherGame.json\" (ZembralibSettings::defaultDocument) is "
                                                     "not in the assets folder " + (dir_ / "assets").string()));
  }
  // Puts the default settings back, and the next line runs whatever is still queued for the main
  // thread, so neither reaches a later test.
  zembra::ZembralibSettings::Apply({});
  engine::MainThread::RunPending();
}

// Without a usable default document there is no record to fall back on, so the constructor throws
// instead of logging a warning as it does for remote failures. Three cases are covered: no file, a
// file lacking a property, and text that is cut off.
TEST_F(RemoteConfigTest, LocalFailuresThatStopStartUp) {
  {
    std::filesystem::remove(dir_ / "assets" / "defaultConfig.json");
    try {
      zembra::RemoteConfig<TestConfig> config(kUnreachableUrl);
      ADD_FAILURE() << "constructed without a default document";
    } catch (const engine::Error& e) {
      EXPECT_STREQ(e.what(), "defaultConfig.json is missing");
    }
  }
  {
    Json lacking = Json::parse(kDefaultDocument);
    // One absent property is enough to fail, since a field without a setting would otherwise keep
    // its initial value unnoticed.
    lacking.erase("tap_sleep");
    WriteDefault(lacking.dump());
    try {
      zembra::RemoteConfig<TestConfig> config(kUnreachableUrl);
      ADD_FAILURE() << "constructed from a default document lacking tap_sleep";
    } catch (const engine::InvalidDataError& e) {
      EXPECT_STREQ(e.what(), "Config settings does not contain a setting for property 'tap_sleep'");
    }
  }
  {
    WriteDefault(R"({"title": )");
    // The braces matter: with round brackets the statement would declare a variable named
    // kUnreachableUrl instead of constructing from it. The parser's own exception comes through
    // the constructor unchanged.
    EXPECT_THROW(zembra::RemoteConfig<TestConfig>{kUnreachableUrl}, nlohmann::json::parse_error);
  }
  // Nothing was left waiting on the main thread.
  engine::MainThread::RunPending();
}

}  // namespace
}  // namespace remoteconfigtest
