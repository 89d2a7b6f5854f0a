/*
 * Loads the local inputs of a configuration resolution and prepares them for use. The default
 * document is required, so its errors reach the caller, while the cached settings and sticky
 * values turn a failure into a log line and an empty result. Both stored files pass through one
 * bounded reader before their own conversion. The remaining two functions work in place on what
 * was loaded: one layers newer settings over older ones, the other removes remembered values that
 * would make filling the record throw.
 */
#include "zembralib/remoteconfig/LocalConfigSources.h"

#include <exception>
#include <filesystem>
#include <string>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/storage/TextAssets.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/core/ObjectExtensions.h"
#include "zembralib/core/StorageUtils.h"
#include "zembralib/core/ZembralibSettings.h"
#include "zembralib/remoteconfig/ConfigValueConversion.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"
#include "zembralib/remoteconfig/StoredForms.h"

namespace zembra {

namespace {

// StorageUtils::LoadObjectSync for a JSON value, read within the limits of
// outside text (a stored configuration file holds at most 1 MiB) and with the
// linear-time reader: a sticky file has an entry per property, a cached copy
// a setting per property. The file's path, absence rule and encoding are
// StorageUtils'.
GeneralValue LoadStoredJson(const char* objName, GeneralValue defaultValue, const char* what) {
  const std::filesystem::path path = StorageUtils::GetFilename(objName);
  const std::optional<std::string> text = ReadBoundedTextFile(path, what, JsonLimits::kDocumentMaxBytes);
  if (!text) return defaultValue;
  std::string_view content = *text;
  // A UTF-8 byte order mark is not part of the JSON text, so it is skipped. The view points into
  // `text`, which must stay alive until parsing is done.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  return ParseOrderedJson(content, JsonLimits::kDefaultMaxDepth, what);
}

}  // namespace

ConfigSettings LoadDefaultSettings() {
  const ZembralibSettings current = ZembralibSettings::Current();
  const std::string& document = current.defaultDocument;
  // Text set directly in the settings wins, and the asset is then not read at all.
  std::optional<std::string> found =
      !current.defaultDocumentText.empty() ? current.defaultDocumentText : engine::TextAssets::Load(document);
  if (!found) {
    // The error itself keeps its short form; the log says where to look.
    const std::filesystem::path folder = engine::TextAssets::Folder();
    engine::Log::Error("The default settings document \"" + document + "\" (ZembralibSettings::defaultDocument) " +
                       (folder.empty() ? std::string("was not found: there is no assets folder (") +
                                             engine::TextAssets::SearchedFolders() + ")"
                                       : "is not in the assets folder " + folder.string()));
  }
  const std::string text = ObjectExtensions::ThrowIfNull(std::move(found), document + " is missing").value();
  ConfigSettings settings = RemoteConfigBase::ReadSimplifiedConfigSettingsJson(text);
  engine::Log::Info("Successfully loaded Default config settings file");
  return settings;
}

std::optional<ConfigSettings> LoadCachedSettings() {
  try {
    const GeneralValue json =
        LoadStoredJson(RemoteConfigBase::CachedConfigSettingsStorageName, GeneralValue(),
                       "The cached config settings file");
    // Null is the default handed in for an absent file, so a file whose whole content is null also
    // gives none, without an error line.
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
    // The default is an empty object, so an absent file takes the same conversion path as a stored
    // one.
    return StickyValuesFromJson(LoadStoredJson(name, GeneralValue::object(), "The sticky config values file"));
  } catch (const std::exception& e) {
    std::string file = name;
    // Finding the path may be the very step that failed above; a second throw from inside this
    // handler would otherwise escape to the caller.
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
  // Walks the fields, not the values, so erasing inside the loop is harmless to it and values
  // without a matching field stay.
  for (const ConfigField& field : configType.fields()) {
    const StickyPropertyValue* sticky = values.find(field.name);
    if (sticky == nullptr) continue;
    try {
      // The result is discarded; only whether it throws matters. FillConfigObject makes the same
      // call on a remembered value it keeps.
      ConvertToFieldType(sticky->value, field.type, field.name);
    } catch (const std::exception& e) {
      engine::Log::Warning("Dropped the sticky config value of '" + field.name + "', it no longer fits the field: " +
                           e.what());
      values.erase(field.name);
    }
  }
}

void MergeSettings(ConfigSettings& settings, const ConfigSettings& newer) {
  // A setting is replaced whole, its alternatives are not combined: a=1, b=2 merged with b=3, c=4
  // gives a=1, b=3, c=4, in that order.
  for (const auto& [name, setting] : newer.propSettings) settings.propSettings.set(name, setting);
  // Taken even when `newer` has no version, which clears the earlier one.
  settings.version = newer.version;
}

}  // namespace zembra
