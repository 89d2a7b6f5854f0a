/*
 * Compares the platform name exactly, case included; two names lead to the Apple link, and an
 * unmatched name gives an empty string.
 */
#include "services/GameInfo.h"

#include "engine/core/Application.h"
#include "game/RC.h"

std::string GameInfo::GetStoreLink() const {
  const std::string platform = engine::Application::platform();
  if (platform == "Android") return RC::conf().android_store_link;
  if (platform == "IPhonePlayer" || platform == "iOS") return RC::conf().apple_store_link;
  return "";
}
