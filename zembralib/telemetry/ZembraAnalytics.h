#pragma once
// The catalogue of the game's and the library's analytics events: one
// operation per event, each fixing the event's name and data.
#include <cstdint>
#include <string>

#include "zembralib/telemetry/ZembraAnalyticsBase.h"

namespace zembra {

class ZembraAnalytics : public ZembraAnalyticsBase {
 public:
  // "screen_visit" {screen_name}; the service gets a standard screen visit.
  static void PopupStart(const std::string& name);
  // "scene_start" {name}
  static void SceneStart(const std::string& name);
  // "level_start" {level_index}; the service gets a standard level start.
  // Not "level.start" (Level_Start), which the game sends.
  static void LevelStart(std::int32_t levelId);
  // "app.open" with the run properties; not sent to the analytics service.
  static void App_Open();
  static void ButtonPressed(const std::string& name);  // "ui.button_click"
  static void App_Pause();                             // "app.pause"
  static void App_Resume();                            // "app.resume"
  static void App_LoseFocus();                         // "app.lose_focus"
  static void App_GainFocus();                         // "app.gain_focus"
  static void App_Close();                             // "app.close"
  static void App_Uninstall();                         // "app.uninstall"
  static void App_Keepalive();                         // "app.keepalive"
  // "game.ready" with the seconds since application start-up.
  static void Game_Ready();
  static void Level_Ready(std::int32_t level_num);                       // "level.ready"
  static void Level_Start(std::int32_t level_num);                       // "level.start"
  static void Level_Won(std::int32_t level_num, std::int32_t score);    // "level.won"
  static void Level_Lost(std::int32_t level_num, std::int32_t score);   // "level.lost"
  static void Level_Restart(std::int32_t level_num);                     // "level.restart"
  static void GameServices_LoginSuccess();             // "gameservices.login_ok"
  static void GameServices_LoginFailure();             // "gameservices.login_fail"
  static void GameServices_LeaderboardOpen();          // "gameservices.leaderboard.open"
  static void GameServices_LeaderboardNotLoggedIn();   // "gameservices.leaderboard.not_logged_in"
};

}  // namespace zembra
