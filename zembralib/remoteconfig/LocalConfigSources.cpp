#include "zembralib/remoteconfig/LocalConfigSources.h"

#include <exception>
#include <string>

#include "engine/core/Log.h"
#include "engine/storage/TextAssets.h"
#include "zembralib/core/ObjectExtensions.h"
#include "zembralib/core/StorageUtils.h"
#include "zembralib/remoteconfig/ConfigValueConversion.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"
#include "zembralib/remoteconfig/StoredForms.h"

namespace zembra {

ConfigSettings LoadDefaultSettings() {
  const std::string text =
      ObjectExtensions::ThrowIfNull(engine::TextAssets::Load("defaultConfig.json"), "defaultConfig.json is missing")
          .value();
  ConfigSettings settings = RemoteConfigBase::ReadSimplifiedConfigSettingsJson(text);
  engine::Log::Info("Successfully loaded Default config settings file");
  return settings;
}

std::optional<ConfigSettings> LoadCachedSettings() {
  try {
    const GeneralValue json =
        StorageUtils::LoadObjectSync<GeneralValue>(RemoteConfigBase::CachedConfigSettingsStorageName, GeneralValue());
    if (json.is_null()) return std::nullopt;
    ConfigSettings settings = CachedConfigSettingsFromJson(json);
    engine::Log::Info("Successfully loaded Cached config settings file");
    return settings;
  } catch (const std::exception& e) {
    engine::Log::Error(std::string("Failed to load Cached config settings file: ") + e.what());
    return std::nullopt;
  }
}

StickyValues LoadStickyValues() {
  const char* name = RemoteConfigBase::StickyConfigValuesStorageName;
  try {
    return StickyValuesFromJson(StorageUtils::LoadObjectSync<GeneralValue>(name, GeneralValue::object()));
  } catch (const std::exception& e) {
    std::string file = name;
    try {
      file = StorageUtils::GetFilename(name);
    } catch (const std::exception&) {
      // Keep the object name; the error below says what went wrong.
    }
    engine::Log::Error("Failed to load Sticky config values file " + file + ": " + e.what() +
                       "; starting with no sticky values");
    return {};
  }
}

void DropUnfitStickyValues(const ConfigType& configType, StickyValues& values) {
  for (const ConfigField& field : configType.fields()) {
    const StickyPropertyValue* sticky = values.find(field.name);
    if (sticky == nullptr) continue;
    try {
      ConvertToFieldType(sticky->value, field.type, field.name);
    } catch (const std::exception& e) {
      engine::Log::Warning("Dropped the sticky config value of '" + field.name + "', it no longer fits the field: " +
                           e.what());
      values.erase(field.name);
    }
  }
}

void MergeSettings(ConfigSettings& settings, const ConfigSettings& newer) {
  for (const auto& [name, setting] : newer.propSettings) settings.propSettings.set(name, setting);
  settings.version = newer.version;
}

}  // namespace zembra
