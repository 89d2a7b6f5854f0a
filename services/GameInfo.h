#pragma once
// Facts about the game for the menu actions: the store link of the running
// platform, read from the configuration at the moment of the call.
#include <string>

#include "engine/core/Component.h"

class GameInfo : public engine::Component {
 public:
  // Android: android_store_link; iPhone: apple_store_link; elsewhere "".
  std::string GetStoreLink() const;
};
