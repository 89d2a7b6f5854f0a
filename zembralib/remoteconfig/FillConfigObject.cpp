// Resolving the settings in effect into the fields of a record.
#include "engine/core/Errors.h"
#include "zembralib/remoteconfig/ConfigValueConversion.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"

namespace zembra {

void RemoteConfigBase::FillConfigObject(const ConfigType& configType, ConfigData& data, bool appendToExistingConfig) {
  std::shared_ptr<ConfigBase> target = appendToExistingConfig ? data.config : configType.create();
  if (!target) throw engine::NullReferenceError("There is no config record to fill");

  for (const ConfigField& field : configType.fields()) {
    const std::string& name = field.name;
    const PropSetting* setting = data.configSettings.propSettings.find(name);
    if (setting == nullptr) {
      throw engine::InvalidDataError("Config settings does not contain a setting for property '" + name + "'");
    }

    const StickyPropertyValue* sticky = data.stickyPropertyValues.find(name);
    const bool sameExperiment = sticky != nullptr && sticky->experimentName == setting->experimentName;
    const bool many = setting->propValueSettings.size() > 1;

    // A remembered value stands unless the setting allows overriding it and
    // it was not given under this very (sticky) experiment.
    GeneralValue value;
    bool countsAsExperiment;
    if (sticky != nullptr && (!setting->overrideSticky || (setting->isSticky && sameExperiment))) {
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
    if (countsAsExperiment) data.selectedExperimentValues.set(setting->experimentName, ValueText(value));

    field.set(*target, ConvertToFieldType(value, field.type, name));
  }
  data.config = std::move(target);
}

}  // namespace zembra
