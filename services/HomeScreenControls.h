#pragma once
// The scene's services and the home screen's controls that reach them:
//   top left    the sound and vibration switches (ToggleImageButton)
//   top right   the menu actions: no ads, missions, help
//   lower row   leaderboard, rate, share
// Icons are drawn by code. A click on any of them is a UI click, never a tap
// for the game.
#include <string>
#include "zembralib/engine/EngineAlias.h"

namespace zembra::engine {
class Button;
class Canvas;
class GameObject;
}  // namespace zembra::engine

class AudioSystem;
class GameSystems;
class LeaderboardSystem;
class StoreReviewSystem;
class VibrateSystem;

class HomeScreenControls {
 public:
  struct Services {
    AudioSystem* audio = nullptr;
    VibrateSystem* vibrate = nullptr;
    LeaderboardSystem* leaderboard = nullptr;
    StoreReviewSystem* storeReview = nullptr;
    GameSystems* gameSystems = nullptr;
  };
  // Creates MobileServicesInit (first, so the package starts before the
  // leaderboard subscribes), the two switches, the leaderboard, store review
  // and sharing services, the menu actions and GameInfo. The sound player
  // must exist already.
  static Services BuildServices();

  // The controls on the home screen, bound to the services.
  static void BuildButtons(engine::Canvas& home, const Services& services);

  // Button object names, for tests and the button analytics.
  static constexpr const char* kSoundButton = "SoundButton";
  static constexpr const char* kVibrationButton = "VibrationButton";
  static constexpr const char* kLeaderboardButton = "LeaderboardButton";
  static constexpr const char* kRateButton = "RateButton";
  static constexpr const char* kShareButton = "ShareButton";
  static constexpr const char* kNoAdsButton = "NoAdsButton";
  static constexpr const char* kMissionsButton = "MissionsButton";
  static constexpr const char* kHelpButton = "HelpButton";
};
