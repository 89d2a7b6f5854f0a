#include "game/Config.h"

const zembra::ConfigFieldList& Config::StaticFields() {
  // The attribution key first, then the library's fields: the order the
  // record's JSON form (and every dump of it) has always had.
  static const zembra::ConfigFieldList base = zembra::ExtendFields(
      {
          // Handed to the attribution SDK once, when its callbacks component starts.
          zembra::ConfigFieldOf("trelvo_dev_key", &Config::trelvo_dev_key, zembra::ConfigApplied::AtStartup),
      },
      zembra::ConfigBase::StaticFields());
  static const zembra::ConfigFieldList fields = zembra::ExtendFields(
      base,
      {
          zembra::ConfigFieldOf("game_name", &Config::game_name),
          zembra::ConfigFieldOf("android_store_link", &Config::android_store_link),
          zembra::ConfigFieldOf("apple_store_link", &Config::apple_store_link),
          // Read once, when the game scene starts (StackGame::Start and the
          // first intro it plays): a new value shows from the next run.
          zembra::ConfigFieldOf("targetFrameRate", &Config::targetFrameRate, zembra::ConfigApplied::AtStartup),
          zembra::ConfigFieldOf("anim_load_delay", &Config::anim_load_delay, zembra::ConfigApplied::AtStartup),
          zembra::ConfigFieldOf("anim_load_title_duration", &Config::anim_load_title_duration,
                                zembra::ConfigApplied::AtStartup),
          zembra::ConfigFieldOf("tap_sleep", &Config::tap_sleep),
      });
  return fields;
}
