#pragma once
// The resolved configuration: the merged settings in effect, where they came
// from, the live record, and the experiment values this device was given.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zembralib/core/ConfigBase.h"
#include "zembralib/remoteconfig/ConfigSettings.h"
#include "zembralib/remoteconfig/GeneralValue.h"
#include "zembralib/remoteconfig/OrderedMap.h"

namespace zembra {

// Which copy decided the settings in effect.
enum class ConfigOrigin : std::int32_t {
  Remote = 0,   // the fetched document was merged
  Cached = 1,   // the cached copy was newer than the default document and was merged
  Default = 2,  // only the default document applies
};

const char* ToString(ConfigOrigin origin);  // "Remote", "Cached", "Default"

// A value remembered on the device for one property, as the document gave
// it (before conversion to the field's type), with the experiment it was
// chosen under.
struct StickyPropertyValue {
  GeneralValue value;
  std::optional<std::string> experimentName;

  bool operator==(const StickyPropertyValue&) const = default;
};

// Property name -> remembered value.
using StickyValues = OrderedMap<StickyPropertyValue>;

// The experiment choice a resolution made for one property: the experiment's
// name and the text form of the value given.
struct ExperimentChoice {
  std::string experimentName;
  std::string value;

  bool operator==(const ExperimentChoice&) const = default;
};

// Experiment name -> text form of the value given.
using ExperimentValues = OrderedMap<std::string>;

struct ConfigData {
  ConfigData() = default;
  ConfigData(StickyValues sticky, ConfigSettings settings, ConfigOrigin from)
      : configSettings(std::move(settings)), origin(from), stickyPropertyValues(std::move(sticky)) {}

  ConfigSettings configSettings;
  ConfigOrigin origin = ConfigOrigin::Default;
  std::shared_ptr<ConfigBase> config;
  // Experiment name -> text form of the value given. Entries are added or
  // replaced, never removed: every experiment any resolution of this run
  // chose, including ones the settings in effect no longer have. What a
  // beacon reports is the run's ExperimentHistory, not this map.
  ExperimentValues selectedExperimentValues;
  // Property name -> the experiment choice of the last resolution, for the
  // properties whose choice counted as one; rebuilt whole by each.
  OrderedMap<ExperimentChoice> experimentChoices;
  StickyValues stickyPropertyValues;
};

}  // namespace zembra
