#pragma once
// The menu actions bound to the home screen's buttons: share the score, and
// the three actions this build does not have yet (no-ads purchase, missions,
// help), which say so in an alert.
#include <string>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/EngineAlias.h"

class GameSystems : public engine::Component {
 public:
  // "I Scored {score - 1} points in {game_name}\n{store link}" through the
  // sharing service. Needs a GameInfo, a StackGame and the sharing service in
  // the scene (a null-reference error otherwise).
  void Share();
  void NoAds();
  void Missions();
  void Help();

  // The share text for a StackGame::GetScore() value.
  static std::string ShareMessage(int gameScore, const std::string& gameName, const std::string& storeLink);
};
