// A fetched settings document: read it, store it as the cached copy and read
// that back, convert every value, draw, and order the version.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Random.h"
#include "fuzz/targets/ConversionChecks.h"
#include "fuzz/targets/FuzzCheck.h"
#include "fuzz/targets/Targets.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/core/StorageUtils.h"
#include "zembralib/remoteconfig/LocalConfigSources.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"
#include "zembralib/remoteconfig/StoredForms.h"
#include "zembralib/engine/EngineAlias.h"

namespace fuzz {

namespace {

using zembra::ConfigSettings;
using zembra::GeneralValue;
using zembra::PropValueSetting;
using zembra::RemoteConfigBase;

std::optional<ConfigSettings> Read(std::string_view input) {
  try {
    return RemoteConfigBase::ReadSimplifiedConfigSettingsJson(std::string(input));
  } catch (const engine::Error&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    // Not JSON, or a number beyond a double.
    return std::nullopt;
  }
}

// Whatever the cache writer stores, the cache reader reads back unchanged.
// A copy over a stored file's cap is not written at all (the earlier one is
// kept), so there is nothing to read back.
void CheckCachedCopy(const ConfigSettings& settings, std::string_view input) {
  const GeneralValue cached = zembra::CachedConfigSettingsToJson(settings);
  if (zembra::StorageUtils::Serialize(cached).size() > zembra::JsonLimits::kDocumentMaxBytes) return;
  ClearSandbox();
  zembra::StorageUtils::SaveObjectSync(cached, RemoteConfigBase::CachedConfigSettingsStorageName);
  const std::optional<ConfigSettings> loaded = zembra::LoadCachedSettings();
  Check(loaded.has_value(), "the cached copy of an accepted document is refused: " + Excerpt(input));
  Check(*loaded == settings, "the cached copy of an accepted document reads back different: " + Excerpt(input));
  ClearSandbox();
}

// The draw picks one of the alternatives, never a weight-0 one while another
// has weight.
void CheckDraw(const std::vector<PropValueSetting>& alternatives, const std::string& name) {
  const GeneralValue chosen = RemoteConfigBase::SelectWeightedRandomValue(alternatives);
  if (alternatives.size() == 1) {
    Check(chosen == alternatives.front().value, "the draw of '" + name + "' changed its only value");
    return;
  }
  bool anyWeight = false;
  bool chosenHasWeight = false;
  for (const PropValueSetting& alternative : alternatives) {
    if (alternative.weight > 0) {
      anyWeight = true;
      if (alternative.value == chosen) chosenHasWeight = true;
    }
  }
  if (anyWeight) {
    Check(chosenHasWeight, "the draw of '" + name + "' chose a value without weight");
  } else {
    Check(chosen == alternatives.back().value, "the draw of '" + name + "' with no weights is not the last value");
  }
}

std::optional<int> Compare(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  try {
    return RemoteConfigBase::CompareVersionStrings(a, b);
  } catch (const engine::Error&) {
    return std::nullopt;
  }
}

// The document's version orders consistently against itself and a few others.
void CheckVersion(const std::optional<std::string>& version) {
  static const std::optional<std::string> others[] = {"0.0", "1.0", "1.0.0", "1.0.0.0", "1.0.1", "2147483647.0"};
  const std::optional<int> self = Compare(version, version);
  if (self) Check(*self == 0, "version '" + *version + "' is not equal to itself");
  for (const auto& other : others) {
    const std::optional<int> forward = Compare(version, other);
    const std::optional<int> backward = Compare(other, version);
    Check(forward.has_value() == self.has_value() && backward.has_value() == self.has_value(),
          "version '" + Excerpt(version.value_or("(none)")) + "' is readable in one comparison and not another");
    if (forward) {
      Check((*forward > 0) == (*backward < 0) && (*forward == 0) == (*backward == 0),
            "versions '" + *version + "' and '" + *other + "' compare both ways differently");
    }
  }
}

}  // namespace

void SettingsDocument(std::string_view input) {
  const std::optional<ConfigSettings> settings = Read(input);
  if (!settings) return;
  CheckCachedCopy(*settings, input);
  engine::Random::InitState(input.size());
  for (const auto& [name, setting] : settings->propSettings) {
    for (const PropValueSetting& alternative : setting.propValueSettings) CheckConversions(alternative.value);
    // An experiment with no values has nothing to draw; resolution reports it.
    if (!setting.propValueSettings.empty()) CheckDraw(setting.propValueSettings, name);
  }
  CheckVersion(settings->version);
}

}  // namespace fuzz
