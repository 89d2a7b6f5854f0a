/*
 * Builds the share text from the score, the configured game name and the store link, and hands it
 * to the sharing service; the other menu actions only show an alert. Share looks up everything it
 * needs on each call, so nothing is kept between clicks.
 */
#include "services/GameSystems.h"

#include "zembralib/engine/core/Errors.h"
#include "game/RC.h"
#include "game/SceneQuery.h"
#include "game/StackGame.h"
#include "packages/mobile_services/MobileServices.h"
#include "services/GameInfo.h"
#include "services/SharingSystem.h"
#include "zembralib/engine/EngineAlias.h"

// A gameScore of 8 gives "I Scored 7 points in" and the name. The link follows on its own line,
// which is empty where GetStoreLink returns "".
std::string GameSystems::ShareMessage(int gameScore, const std::string& gameName, const std::string& storeLink) {
  // GetScore counts the moving brick: the score made is one less.
  return "I Scored " + std::to_string(gameScore - 1) + " points in " + gameName + "\n" + storeLink;
}

void GameSystems::Share() {
  GameInfo* info = FindFirstInScenes<GameInfo>();
  if (!info) throw engine::NullReferenceError("GameSystems.Share: no GameInfo in the scene");
  StackGame* game = FindFirstInScenes<StackGame>();
  if (!game) throw engine::NullReferenceError("GameSystems.Share: no StackGame in the scene");
  SharingSystem* sharing = SharingSystem::instance.get();
  if (!sharing) throw engine::NullReferenceError("GameSystems.Share: no sharing service in the scene");
  sharing->ShareText(ShareMessage(game->GetScore(), RC::conf().game_name, info->GetStoreLink()), "");
}

void GameSystems::NoAds() {
  zembra::mobile_services::NativeUI::Alert("Not Implemented", "No-Ads IAP is not yet implemented");
}

void GameSystems::Missions() {
  zembra::mobile_services::NativeUI::Alert("Not Implemented", "Missions window is not yet implemented");
}

void GameSystems::Help() { zembra::mobile_services::NativeUI::Alert("Not Implemented", "Help window is not yet implemented"); }
