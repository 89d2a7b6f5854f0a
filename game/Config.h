#pragma once
// The game's configuration record: the library's base fields plus the game's
// own tunable values. Game code only reads it, through RC::conf(); the remote
// configuration creates and fills it by field name.
#include <cstdint>
#include <string>

#include "zembralib/core/ConfigBase.h"

class Config : public zembra::ConfigRecord<Config, zembra::ConfigBase> {
 public:
  static constexpr const char* kTypeName = "Config";

  std::string trelvo_dev_key;       // the install-attribution SDK's developer key
  std::string game_name;            // display name in the share text
  std::string android_store_link;   // store page on Android
  std::string apple_store_link;     // store page on iPhone builds
  // The next three are read once, when the game scene starts, and are marked
  // as applied at start-up in the member table.
  std::int64_t targetFrameRate = 0; // applied once when the game controller starts (low 32 bits)
  double anim_load_delay = 0;       // seconds before the first intro sequence
  double anim_load_title_duration = 0;  // seconds of the first intro's title fade-in
  float tap_sleep = 0;              // seconds of input pause after each successful placement

  // trelvo_dev_key, ConfigBase's fields, then the seven others in declaration order.
  static const zembra::ConfigFieldList& StaticFields();
};
