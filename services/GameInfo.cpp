/*
 * Picks the store link by the platform name the engine reports; two names lead to the Apple link,
 * and other platforms get an empty string.
 */
#include "services/GameInfo.h"

#include "zembralib/engine/core/Application.h"
#include "game/RC.h"
#include "zembralib/engine/EngineAlias.h"

std::string GameInfo::GetStoreLink() const {
  const std::string platform = engine::Application::platform();
  if (platform == "Android") return RC::conf().android_store_link;
  if (platform == "IPhonePlayer" || platform == "iOS") return RC::conf().apple_store_link;
  return "";
}
