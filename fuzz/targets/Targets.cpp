/*
 * Lists each target's name with the function that runs it. The array is static, so the returned
 * span stays valid after the call.
 */
#include "fuzz/targets/Targets.h"

namespace fuzz {

std::span<const Target> AllTargets() {
  static const Target targets[] = {
      {"settings_document", SettingsDocument},
      {"stored_files", StoredFiles},
      {"preferences", Preferences},
      {"value_conversion", ValueConversion},
      {"query_string", QueryString},
      {"command_line", CommandLineArgs},
      {"gradients_asset", GradientsAsset},
      {"country_answer", CountryAnswer},
      {"beacon_answer", BeaconAnswer},
  };
  return targets;
}

}  // namespace fuzz
