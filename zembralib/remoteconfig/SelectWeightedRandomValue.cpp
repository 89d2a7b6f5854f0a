// The weighted draw among a property's alternatives.
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/Random.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"
#include "zembralib/Json.h"
#include "zembralib/remoteconfig/ExperimentHistory.h"

namespace zembra {

GeneralValue RemoteConfigBase::SelectWeightedRandomValue(const std::vector<PropValueSetting>& propValueSettings) {
  if (propValueSettings.empty()) throw engine::ArgumentError("A config setting has no values to choose from");
  if (propValueSettings.size() == 1) return propValueSettings.front().value;
  return SelectWeightedValueAt(propValueSettings, engine::Random::value());
}

GeneralValue RemoteConfigBase::SelectWeightedValueAt(const std::vector<PropValueSetting>& propValueSettings,
                                                     float r) {
  if (propValueSettings.empty()) throw engine::ArgumentError("A config setting has no values to choose from");
  double exactTotal = 0;
  for (const PropValueSetting& alternative : propValueSettings) exactTotal += alternative.weight;
  const float total = static_cast<float>(exactTotal);
  const float threshold = total * r;

  // The first alternative whose running sum passes the threshold; weight-0
  // alternatives can never pass it.
  float running = 0;
  for (const PropValueSetting& alternative : propValueSettings) {
    running += alternative.weight;
    if (threshold < running) return alternative.value;
  }
  // None passed (r = 1, or rounding at the top): the last alternative that
  // has a chance at all; with all weights 0, the last one.
  for (auto it = propValueSettings.rbegin(); it != propValueSettings.rend(); ++it) {
    if (it->weight > 0) return it->value;
  }
  return propValueSettings.back().value;
}

}  // namespace zembra
