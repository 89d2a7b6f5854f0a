// The catalogue: each operation's event name and data, the beacon it makes
// and what the engine's analytics service gets; the generic operations'
// routing, the skip flag, and the run properties merged into errors.
#include <functional>
#include <stdexcept>
#include <tuple>

#include "zembralib/engine/core/Time.h"
#include "tests/support/LogCapture.h"
#include "tests/zembralib_analytics/AnalyticsFixture.h"
#include "zembralib/core/JsonRecords.h"
#include "zembralib/telemetry/ZembraAnalytics.h"
#include "zembralib/engine/EngineAlias.h"
#include "zembralib/Json.h"

namespace {

using analyticstest::AnalyticsTest;
using analyticstest::BeaconServer;
using analyticstest::Json;
using Kind = zembra::analytics_service::RecordingAnalyticsService::Kind;
using zembra::ZembraAnalytics;

// Calls the analytics operations and follows them along three paths: the event log kept by the
// fixture's listener, the beacons posted to a loopback server, and the calls that reach the
// service backend. A table covers the events with fixed data; separate tests cover run properties,
// levels on the wire, and a service that is skipped, refuses or throws. Each test builds the
// library first, which clears the "app.open" of its creation from the logs. The beacon of that
// event stays queued, so the tests that read the server have to allow for it.
struct Row {
  const char* what;
  std::function<void()> call;
  std::string event;
  Json data;  // null: no data (the beacon carries {})
  // What the analytics service gets: a custom event with the data (or no
  // parameters), a screen visit or a level start.
  enum Service { Custom, Screen, Level } service = Custom;
};

TEST_F(AnalyticsTest, EveryCatalogueEventHasItsNameDataBeaconAndServiceCall) {
  StartLibrary();
  // LevelStart and Level_Start are different operations: the first reports "level_start" with
  // level_index and makes the service's own level call, the second reports "level.start" with
  // level_num as a custom event. Rows that name no service expect a custom event.
  const std::vector<Row> rows = {
      {"PopupStart", [] { ZembraAnalytics::PopupStart("shop"); }, "screen_visit", {{"screen_name", "shop"}},
       Row::Screen},
      {"SceneStart", [] { ZembraAnalytics::SceneStart("Game"); }, "scene_start", {{"name", "Game"}}},
      {"LevelStart", [] { ZembraAnalytics::LevelStart(4); }, "level_start", {{"level_index", 4}}, Row::Level},
      {"ButtonPressed", [] { ZembraAnalytics::ButtonPressed("PlayButton"); }, "ui.button_click",
       {{"name", "PlayButton"}}},
      {"App_Pause", [] { ZembraAnalytics::App_Pause(); }, "app.pause", nullptr},
      {"App_Resume", [] { ZembraAnalytics::App_Resume(); }, "app.resume", nullptr},
      {"App_LoseFocus", [] { ZembraAnalytics::App_LoseFocus(); }, "app.lose_focus", nullptr},
      {"App_GainFocus", [] { ZembraAnalytics::App_GainFocus(); }, "app.gain_focus", nullptr},
      {"App_Close", [] { ZembraAnalytics::App_Close(); }, "app.close", nullptr},
      {"App_Uninstall", [] { ZembraAnalytics::App_Uninstall(); }, "app.uninstall", nullptr},
      {"App_Keepalive", [] { ZembraAnalytics::App_Keepalive(); }, "app.keepalive", nullptr},
      {"Level_Ready", [] { ZembraAnalytics::Level_Ready(2); }, "level.ready", {{"level_num", 2}}},
      {"Level_Start", [] { ZembraAnalytics::Level_Start(2); }, "level.start", {{"level_num", 2}}},
      {"Level_Won", [] { ZembraAnalytics::Level_Won(2, 17); }, "level.won", {{"level_num", 2}, {"score", 17}}},
      {"Level_Lost", [] { ZembraAnalytics::Level_Lost(3, 9); }, "level.lost", {{"level_num", 3}, {"score", 9}}},
      {"Level_Restart", [] { ZembraAnalytics::Level_Restart(3); }, "level.restart", {{"level_num", 3}}},
      {"GameServices_LoginSuccess", [] { ZembraAnalytics::GameServices_LoginSuccess(); }, "gameservices.login_ok",
       nullptr},
      {"GameServices_LoginFailure", [] { ZembraAnalytics::GameServices_LoginFailure(); },
       "gameservices.login_fail", nullptr},
      {"GameServices_LeaderboardOpen", [] { ZembraAnalytics::GameServices_LeaderboardOpen(); },
       "gameservices.leaderboard.open", nullptr},
      {"GameServices_LeaderboardNotLoggedIn", [] { ZembraAnalytics::GameServices_LeaderboardNotLoggedIn(); },
       "gameservices.leaderboard.not_logged_in", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Both logs are emptied for each row, so the checks for exactly one entry also catch an
    // operation that reports twice.
    events.clear();
    service_->calls.clear();
    row.call();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, "info");
    EXPECT_EQ(events[0].name, row.event);
    // An event without data is recorded as an empty object, but the service gets null. For
    // App_Pause this line compares with "{}" and the parameters further down dump as "null".
    EXPECT_EQ(events[0].data.dump(), row.data.is_null() ? "{}" : row.data.dump());
    ASSERT_EQ(service_->calls.size(), 1u);
    const auto& call = service_->calls[0];
    switch (row.service) {
      case Row::Custom:
        EXPECT_EQ(call.kind, Kind::CustomEvent);
        EXPECT_EQ(call.name, row.event);
        EXPECT_EQ(call.parameters.dump(), row.data.dump());  // null: no parameters
        break;
      case Row::Screen:
        EXPECT_EQ(call.kind, Kind::ScreenVisit);
        // The screen name here and the level number 4 below are those of the single Screen row and
        // the single Level row; another row of either kind needs its value taken from the row.
        EXPECT_EQ(call.name, "shop");
        break;
      case Row::Level:
        EXPECT_EQ(call.kind, Kind::LevelStart);
        EXPECT_EQ(call.levelIndex, 4);
        break;
    }
  }
}

TEST_F(AnalyticsTest, AppOpenCarriesTheRunPropertiesAndSkipsTheService) {
  StartLibrary();
  events.clear();
  service_->calls.clear();
  ZembraAnalytics::App_Open();
  ASSERT_EQ(Names(), std::vector<std::string>{"app.open"});
  // These 90 entries are the run properties alone, which is why an error with one entry of its own
  // counts 91 in the tests below.
  EXPECT_EQ(events[0].data.size(), 90u);
  EXPECT_EQ(events[0].data.begin().key(), "sys_batteryLevel");
  EXPECT_TRUE(service_->calls.empty());
}

TEST_F(AnalyticsTest, GameReadyCarriesTheSecondsSinceStartUpAsAFloat) {
  StartLibrary();
  // No frame runs in this test, so this is the only step of the headless clock. 2.5 has an exact
  // binary form and prints without rounding digits.
  platform_->AdvanceClock(2.5);
  ZembraAnalytics::Game_Ready();
  ASSERT_EQ(Names(), std::vector<std::string>{"game.ready"});
  const Json& value = events[0].data["realtimeSinceStartup"];
  ASSERT_TRUE(value.is_number_float());
  EXPECT_EQ(value.dump(), "2.5");
}

TEST_F(AnalyticsTest, GenericEventsReachTheWireAsBeaconsOfTheDefaultModuleAtTheirLevels) {
  StartLibrary();
  BeaconServer server;
  // Activating the sender after the library is built lets the queued "app.open" go out ahead of
  // the three events below.
  PostTo(server);
  ZembraAnalytics::Level_Start(3);
  zembra::ZembraAnalyticsBase::Warn("low_memory", Json{{"free_mb", 12}});
  zembra::ZembraAnalyticsBase::Error("broken", Json{{"error", "x"}});
  // After the "app.open" of the library's creation.
  ASSERT_TRUE(server.WaitFor(4));
  std::vector<Json> beacons = server.Beacons();
  // Stops the test here on a wrong count, because the lines below index into the list.
  ASSERT_EQ(beacons.size(), 4u);
  EXPECT_EQ(beacons[0]["event"], "app.open");
  // With "app.open" gone, index i in the beacons matches index i in the expected table.
  beacons.erase(beacons.begin());
  const std::tuple<const char*, const char*> expected[] = {{"info", "level.start"}, {"warn", "low_memory"},
                                                           {"error", "broken"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(beacons[i]["level"], std::get<0>(expected[i]));
    EXPECT_EQ(beacons[i]["module"], "default");
    EXPECT_EQ(beacons[i]["event"], std::get<1>(expected[i]));
  }
  // The data travels as JSON text inside a string, so it is compared as text here and has to be
  // parsed for the error. Info and warn events carry the caller's data without run properties.
  EXPECT_EQ(beacons[0]["data"], R"({"level_num":3})");
  EXPECT_EQ(beacons[1]["data"], R"({"free_mb":12})");
  const Json error = Json::parse(beacons[2]["data"].get<std::string>());
  EXPECT_EQ(error.size(), 91u);
  EXPECT_EQ(error.begin().key(), "error");
}

// A record with a member table, as callers may give instead of a map.
struct FailureRecord {
  std::string error;
  // The table gives each reported field its key, so FailureRecord{"boom"} becomes
  // {"error":"boom"}, the same as the map a caller could pass.
  static constexpr auto Members() { return std::make_tuple(zembra::MemberOf("error", &FailureRecord::error)); }
};

TEST_F(AnalyticsTest, ErrorsCarryTheCallersDataFollowedByTheRunProperties) {
  StartLibrary();
  // Read once and compared with what later errors merge in. That holds while the run properties
  // stay the same, so the test runs no frame and leaves the clock alone.
  const Json props = zembra::ZembraAnalyticsBase::GetRunProps();

  zembra::ZembraAnalyticsBase::Error("Unexpected error while loading remote config", FailureRecord{"boom"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, "error");
  Json expected = Json{{"error", "boom"}};
  // Assigning a new key to an ordered object appends it, which builds the expected order: the
  // caller's entry first, then the properties in their own order.
  for (auto it = props.begin(); it != props.end(); ++it) expected[it.key()] = it.value();
  EXPECT_EQ(events[0].data.dump(), expected.dump());

  // A run property replaces the caller's entry of the same name where it stands.
  events.clear();
  // One of the two keys is also a run property, so the merged size is 2 + 90 - 1 = 91, and
  // app_isEditor keeps its first place but takes the value false.
  zembra::ZembraAnalyticsBase::Error("e", Json{{"app_isEditor", "caller"}, {"tag", 1}});
  const Json& merged = events.at(0).data;
  EXPECT_EQ(merged.begin().key(), "app_isEditor");
  EXPECT_EQ(merged["app_isEditor"], false);
  EXPECT_EQ(std::next(merged.begin()).key(), "tag");
  EXPECT_EQ(merged.size(), 91u);

  // No data: exactly the run properties, and the service gets them too.
  events.clear();
  service_->calls.clear();
  zembra::ZembraAnalyticsBase::Error("e");
  EXPECT_EQ(events.at(0).data.dump(), props.dump());
  ASSERT_EQ(service_->calls.size(), 1u);
  EXPECT_EQ(service_->calls[0].parameters.dump(), props.dump());
}

// An analytics service that fails on every call.
class ThrowingService : public zembra::analytics_service::AnalyticsServiceBackend {
 public:
  // All three kinds of call throw, so a failure is tried on each route from the facade to the
  // service and not on custom events alone.
  zembra::analytics_service::AnalyticsResult CustomEvent(const std::string&, const Json&) override { throw Fail(); }
  zembra::analytics_service::AnalyticsResult ScreenVisit(const std::string&) override { throw Fail(); }
  zembra::analytics_service::AnalyticsResult LevelStart(int) override { throw Fail(); }

 private:
  static std::runtime_error Fail() { return std::runtime_error("service down"); }
};

TEST_F(AnalyticsTest, TheSkipFlagAndARefusingOrFailingServiceNeverCostTheBeacon) {
  StartLibrary();
  BeaconServer server;
  PostTo(server);
  // The last argument is the skip flag: the event is recorded and sent as a beacon, but the
  // service is not called.
  zembra::ZembraAnalyticsBase::Info("quiet", Json{{"a", 1}}, true);
  zembra::ZembraAnalyticsBase::Warn("quiet_warn", nullptr, true);
  EXPECT_TRUE(service_->calls.empty());

  // A refused call is still recorded by the service, hence the count of 1.
  service_->refuse = true;
  ZembraAnalytics::Level_Start(1);
  EXPECT_EQ(service_->calls.size(), 1u);

  // This replaces the recording service that service_ points to, so service_ must not be used from
  // here on.
  zembra::analytics_service::AnalyticsService::SetBackend(std::make_unique<ThrowingService>());
  testsupport::LogCapture log;
  ZembraAnalytics::Level_Start(2);
  ZembraAnalytics::PopupStart("shop");
  ZembraAnalytics::LevelStart(3);
  EXPECT_TRUE(log.Contains(engine::LogType::Warning, "The analytics service failed on level.start: service down"));

  // "level.start" stands twice: once from the refusing service and once from the throwing one.
  const std::vector<std::string> expected = {"quiet", "quiet_warn", "level.start", "level.start", "screen_visit",
                                             "level_start"};
  EXPECT_EQ(Names(), expected);
  // Six events plus the "app.open" of the library's creation make seven beacons to wait for; the
  // loop below leaves that one out before the order is compared.
  ASSERT_TRUE(server.WaitFor(expected.size() + 1));
  std::vector<std::string> posted;
  for (const Json& beacon : server.Beacons())
    if (beacon["event"] != "app.open") posted.push_back(beacon["event"]);
  EXPECT_EQ(posted, expected);
}

}  // namespace
