/*
 * Binds each member of a plain record to a text name in one static list, through which the config
 * library can reach the fields. The list starts with the base record's own fields and adds seven,
 * three of them marked as applied at startup.
 */
#pragma once
// A configuration record shaped like the game's (the fields the shipped
// default document sets), for library tests and benchmarks, which may not
// include game/.
#include <cstdint>
#include <string>

#include "zembralib/core/ConfigBase.h"

namespace testsupport {

class GameShapedConfig : public zembra::ConfigRecord<GameShapedConfig, zembra::ConfigBase> {
 public:
  std::string game_name, android_store_link, apple_store_link;
  std::int64_t targetFrameRate = 0;
  double anim_load_delay = 0, anim_load_title_duration = 0;
  float tap_sleep = 0;
  static const zembra::ConfigFieldList& StaticFields() {
    // Built on the first call and shared by later ones; C++ makes that first initialisation
    // thread-safe. A new member needs an entry here as well, because the list comes from these
    // entries and not from the class.
    static const zembra::ConfigFieldList fields = zembra::ExtendFields(
        zembra::ConfigBase::StaticFields(),
        {
            zembra::ConfigFieldOf("game_name", &GameShapedConfig::game_name),
            zembra::ConfigFieldOf("android_store_link", &GameShapedConfig::android_store_link),
            zembra::ConfigFieldOf("apple_store_link", &GameShapedConfig::apple_store_link),
            zembra::ConfigFieldOf("targetFrameRate", &GameShapedConfig::targetFrameRate,
                                  zembra::ConfigApplied::AtStartup),
            zembra::ConfigFieldOf("anim_load_delay", &GameShapedConfig::anim_load_delay,
                                  zembra::ConfigApplied::AtStartup),
            zembra::ConfigFieldOf("anim_load_title_duration", &GameShapedConfig::anim_load_title_duration,
                                  zembra::ConfigApplied::AtStartup),
            zembra::ConfigFieldOf("tap_sleep", &GameShapedConfig::tap_sleep),
        });
    return fields;
  }
};

}  // namespace testsupport
