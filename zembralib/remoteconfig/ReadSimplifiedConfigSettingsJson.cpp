// Reading a settings document into ConfigSettings.
#include <limits>
#include <string>
#include <vector>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/remoteconfig/JsonObjectExtensions.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"
#include "zembralib/remoteconfig/ExperimentHistory.h"

namespace zembra {

namespace {

using J = JsonObjectExtensions;

// "value" of an object or of an item of "values": a plain value or empty.
GeneralValue ReadAlternativeValue(const GeneralValue& object) {
  GeneralValue value = J::GetValueOrDefault(object, "value");
  if (!value.is_null() && !IsPlainValue(value)) {
    throw engine::InvalidDataError(std::string("Unsupported value type in config: ") + JsonKindName(value));
  }
  return value;
}

// An alternative's "weight": a number, 0 when absent. The cached copy keeps
// it as a 32-bit float, so it must be one, finite and not negative.
float ReadWeight(const std::string& name, const GeneralValue& item) {
  const GeneralValue weight = J::GetValueOrDefault<GeneralValue>(item, "weight", GeneralValue(0));
  if (!weight.is_number()) {
    throw engine::InvalidDataError(std::string("Config member 'weight' must be a number, not ") + JsonKindName(weight));
  }
  const double wide = weight.get<double>();
  if (!IsUsableWeight(wide)) {
    throw engine::InvalidDataError("A weight of property '" + name + "' in config is " + weight.dump() +
                                   "; weights must be finite and not negative");
  }
  return static_cast<float>(wide);
}

PropSetting ReadPlainValue(const std::string& name, const GeneralValue& value) {
  return PropSetting(name, std::nullopt, RemoteConfigBase::SingleValuePropsIsStickyDefaultValue,
                     RemoteConfigBase::SingleValuePropsOverrideStickyDefaultValue, {PropValueSetting{value, 1.0f}});
}

PropSetting ReadObject(const std::string& name, const GeneralValue& object) {
  const auto experimentName = J::GetValueOrDefault<std::optional<std::string>>(object, "experimentName");
  GeneralValue value = ReadAlternativeValue(object);
  if (!value.is_null()) {
    // A single value; "values" beside it is ignored.
    return PropSetting(
        name, experimentName,
        J::GetValueOrDefault<bool>(object, "isSticky", RemoteConfigBase::SingleValuePropsIsStickyDefaultValue),
        J::GetValueOrDefault<bool>(object, "overrideSticky",
                                   RemoteConfigBase::SingleValuePropsOverrideStickyDefaultValue),
        {PropValueSetting{std::move(value), 1.0f}});
  }
  const auto items = J::GetValuesOrDefault(object, "values");
  if (!items) throw engine::InvalidDataError("Either value or values must be set in a property object");
  std::vector<PropValueSetting> alternatives;
  alternatives.reserve(items->size());
  for (const GeneralValue& item : *items) {
    alternatives.push_back({ReadAlternativeValue(item), ReadWeight(name, item)});
  }
  return PropSetting(
      name, experimentName,
      J::GetValueOrDefault<bool>(object, "isSticky", RemoteConfigBase::ExperimentPropsIsStickyDefaultValue),
      J::GetValueOrDefault<bool>(object, "overrideSticky", RemoteConfigBase::ExperimentPropsOverrideStickyDefaultValue),
      std::move(alternatives));
}

PropSetting ReadArray(const std::string& name, const GeneralValue& array) {
  if (array.empty()) {
    throw engine::InvalidDataError("Index was out of range: the array of property '" + name + "' in config is empty");
  }
  if (!IsPlainValue(array.front())) {
    throw engine::InvalidDataError(std::string("Unsupported array type in config: ") + JsonKindName(array.front()));
  }
  // Every item shares the same chance, computed in 32-bit float.
  const float weight = 1.0f / static_cast<float>(array.size());
  std::vector<PropValueSetting> alternatives;
  alternatives.reserve(array.size());
  for (const GeneralValue& item : array) {
    // Mixed plain kinds are allowed; a nested array or object can never be
    // a field's value, so it is refused here rather than when applied.
    if (item.is_array() || item.is_object()) {
      throw engine::InvalidDataError(std::string("Unsupported array item type in config: ") + JsonKindName(item));
    }
    alternatives.push_back({item, weight});
  }
  return PropSetting(name, std::nullopt, RemoteConfigBase::ExperimentPropsIsStickyDefaultValue,
                     RemoteConfigBase::ExperimentPropsOverrideStickyDefaultValue, std::move(alternatives));
}

}  // namespace

ConfigSettings RemoteConfigBase::ReadSimplifiedConfigSettingsJson(const std::string& configJson) {
  // A document is outside text: bounded in size and nesting before anything
  // copies its values.
  const GeneralValue document = ReadBoundedJson(configJson, "A config settings document");
  if (!document.is_object()) {
    throw engine::InvalidDataError(std::string("A config settings document must be a JSON object, not ") +
                                   JsonKindName(document));
  }
  ConfigSettings settings;
  if (auto version = document.find("_version"); version != document.end() && !version->is_string() &&
      !version->is_null()) {
    throw ConfigVersionError(std::string("The config version must be a text such as \"1.0.3\", not ") +
                             JsonKindName(*version) + " " + version->dump());
  }
  settings.version = J::GetValueOrDefault<std::optional<std::string>>(document, "_version");
  for (const auto& [name, value] : document.items()) {
    if (!name.empty() && name[0] == '_') continue;
    if (IsPlainValue(value)) {
      settings.propSettings.set(name, ReadPlainValue(name, value));
    } else if (value.is_object()) {
      settings.propSettings.set(name, ReadObject(name, value));
    } else if (value.is_array()) {
      settings.propSettings.set(name, ReadArray(name, value));
    } else {
      throw engine::InvalidDataError(std::string("Unsupported property type in config: ") + JsonKindName(value));
    }
  }
  return settings;
}

}  // namespace zembra
