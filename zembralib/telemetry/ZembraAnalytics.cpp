/*
 * Fixes the name and data of each catalogued event and passes it to the generic operations of
 * ZembraAnalyticsBase. Events sent through Info reach the analytics service as custom events
 * unless they ask to skip it. The screen visit and the level start instead make the service's own
 * dedicated call and then record only the beacon. Nothing is stored here between calls.
 */
#include "zembralib/telemetry/ZembraAnalytics.h"

#include "zembralib/engine/core/Time.h"
#include "packages/analytics_service/AnalyticsService.h"
#include "zembralib/core/JsonRecords.h"

namespace zembra {

using Json = nlohmann::ordered_json;

void ZembraAnalytics::PopupStart(const std::string& name) {
  CallAnalyticsService("screen_visit", [&] { zembra::analytics_service::AnalyticsService::ScreenVisit(name); });
  // Info would send the service a custom event on top of the ScreenVisit it has just been given,
  // hence the beacon-only form.
  InfoBeaconOnly("screen_visit", Json{{"screen_name", name}});
}

void ZembraAnalytics::SceneStart(const std::string& name) { Info("scene_start", Json{{"name", name}}); }

void ZembraAnalytics::LevelStart(std::int32_t levelId) {
  CallAnalyticsService("level_start", [&] { zembra::analytics_service::AnalyticsService::LevelStart(levelId); });
  InfoBeaconOnly("level_start", Json{{"level_index", levelId}});
}

// GetRunProps answers a failed read with an "err" entry, so the event still goes out then. The
// true keeps it from the analytics service.
void ZembraAnalytics::App_Open() { Info("app.open", GetRunProps(), true); }

void ZembraAnalytics::ButtonPressed(const std::string& name) { Info("ui.button_click", Json{{"name", name}}); }
// Events without data use Info's null default, which listeners receive as an empty object.
void ZembraAnalytics::App_Pause() { Info("app.pause"); }
void ZembraAnalytics::App_Resume() { Info("app.resume"); }
void ZembraAnalytics::App_LoseFocus() { Info("app.lose_focus"); }
void ZembraAnalytics::App_GainFocus() { Info("app.gain_focus"); }
void ZembraAnalytics::App_Close() { Info("app.close"); }
void ZembraAnalytics::App_Uninstall() { Info("app.uninstall"); }
void ZembraAnalytics::App_Keepalive() { Info("app.keepalive"); }

void ZembraAnalytics::Game_Ready() {
  // The cast sends the seconds in single precision, whatever type the clock returns.
  Info("game.ready",
       Json{{"realtimeSinceStartup", ValueToJson(static_cast<float>(engine::Time::realtimeSinceStartup()))}});
}

void ZembraAnalytics::Level_Ready(std::int32_t level_num) { Info("level.ready", Json{{"level_num", level_num}}); }
void ZembraAnalytics::Level_Start(std::int32_t level_num) { Info("level.start", Json{{"level_num", level_num}}); }
// Level_Won(3, 1200) carries {"level_num": 3, "score": 1200}.
void ZembraAnalytics::Level_Won(std::int32_t level_num, std::int32_t score) {
  Info("level.won", Json{{"level_num", level_num}, {"score", score}});
}
void ZembraAnalytics::Level_Lost(std::int32_t level_num, std::int32_t score) {
  Info("level.lost", Json{{"level_num", level_num}, {"score", score}});
}
void ZembraAnalytics::Level_Restart(std::int32_t level_num) {
  Info("level.restart", Json{{"level_num", level_num}});
}
void ZembraAnalytics::GameServices_LoginSuccess() { Info("gameservices.login_ok"); }
void ZembraAnalytics::GameServices_LoginFailure() { Info("gameservices.login_fail"); }
void ZembraAnalytics::GameServices_LeaderboardOpen() { Info("gameservices.leaderboard.open"); }
void ZembraAnalytics::GameServices_LeaderboardNotLoggedIn() { Info("gameservices.leaderboard.not_logged_in"); }

}  // namespace zembra
