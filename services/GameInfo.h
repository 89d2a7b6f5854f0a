#pragma once
// Facts about the game for the menu actions: the store link of the running
// platform, read from the configuration at the moment of the call.
#include <string>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/EngineAlias.h"

class GameInfo : public engine::Component {
 public:
  // Android: android_store_link; iPhone: apple_store_link; elsewhere "".
  std::string GetStoreLink() const;
};
