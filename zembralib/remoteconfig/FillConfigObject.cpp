// Resolving the settings in effect into the fields of a record.
#include <optional>
#include <string>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/core/QueryString.h"
#include "zembralib/remoteconfig/ConfigValueConversion.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"
#include "zembralib/remoteconfig/ExperimentHistory.h"

namespace zembra {

namespace {

// Whether the setting still offers `value`: one of its alternatives with a
// chance (weight above 0) has the same text form. Text forms, so a value
// remembered as 2 matches an alternative 2.0, and "0.25" matches 0.25.
bool Offers(const PropSetting& setting, const GeneralValue& value) {
  const std::optional<std::string> text = ValueTextForm(value);
  for (const PropValueSetting& alternative : setting.propValueSettings) {
    if (alternative.weight > 0 && ValueTextForm(alternative.value) == text) return true;
  }
  return false;
}

}  // namespace

void RemoteConfigBase::FillConfigObject(const ConfigType& configType, ConfigData& data, bool appendToExistingConfig) {
  std::shared_ptr<ConfigBase> target = appendToExistingConfig ? data.config : configType.create();
  if (!target) throw engine::NullReferenceError("There is no config record to fill");

  OrderedMap<ExperimentChoice> choices;
  for (const ConfigField& field : configType.fields()) {
    const std::string& name = field.name;
    const PropSetting* setting = data.configSettings.propSettings.find(name);
    if (setting == nullptr && field.fallback) {
      data.stickyPropertyValues.erase(name);
      field.set(*target, *field.fallback);
      continue;
    }
    if (setting == nullptr) {
      throw engine::InvalidDataError("Config settings does not contain a setting for property '" + name + "'");
    }

    const StickyPropertyValue* sticky = data.stickyPropertyValues.find(name);
    const bool sameExperiment = sticky != nullptr && sticky->experimentName == setting->experimentName;
    const bool many = setting->propValueSettings.size() > 1;
    // A remembered value the setting no longer offers would report an arm
    // the experiment does not have: it is drawn again. A setting with no
    // values at all offers nothing to draw, so its remembered value stands.
    const bool offered =
        sticky != nullptr && (setting->propValueSettings.empty() || Offers(*setting, sticky->value));

    // A remembered value stands while it is offered, unless the setting
    // allows overriding it and it was not given under this very (sticky)
    // experiment.
    GeneralValue value;
    bool countsAsExperiment;
    if (offered && (!setting->overrideSticky || (setting->isSticky && sameExperiment))) {
      value = sticky->value;
      countsAsExperiment = true;
    } else {
      value = SelectWeightedRandomValue(setting->propValueSettings);
      countsAsExperiment = many;
    }

    // Sticky and experiment bookkeeping use the value as the document gave it.
    if (setting->isSticky) {
      data.stickyPropertyValues.set(name, StickyPropertyValue{value, setting->experimentName});
    } else {
      data.stickyPropertyValues.erase(name);
    }
    if (countsAsExperiment) {
      std::string text = ValueText(value);
      data.selectedExperimentValues.set(setting->experimentName, text);
      choices.set(name, ExperimentChoice{setting->experimentName, std::move(text)});
    }

    field.set(*target, ConvertToFieldType(value, field.type, name));
  }
  data.config = std::move(target);
  data.experimentChoices = std::move(choices);
}

}  // namespace zembra
