#pragma once
// The game's one way to read its configuration.
#include "game/Config.h"

class RC {
 public:
  // The live record: resolved from the local sources before any scene exists
  // and overwritten in place when the remote document is applied, so read a
  // field at the moment it is needed. The same object for the whole run.
  // Throws engine::NullReferenceError when read before Zembralib::Init()
  // has stored the remote configuration.
  static Config& conf();
};
