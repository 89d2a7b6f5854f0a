// The weighted draw among a property's alternatives.
#include "engine/core/Errors.h"
#include "engine/core/Random.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"

namespace zembra {

GeneralValue RemoteConfigBase::SelectWeightedRandomValue(const std::vector<PropValueSetting>& propValueSettings) {
  if (propValueSettings.empty()) throw engine::ArgumentError("A config setting has no values to choose from");
  if (propValueSettings.size() == 1) return propValueSettings.front().value;

  double exactTotal = 0;
  for (const PropValueSetting& alternative : propValueSettings) exactTotal += alternative.weight;
  const float total = static_cast<float>(exactTotal);
  const float threshold = total * engine::Random::value();

  // The first alternative whose running sum passes the threshold; weight-0
  // alternatives can never pass it, so they are chosen only as the fallback.
  float running = 0;
  for (const PropValueSetting& alternative : propValueSettings) {
    running += alternative.weight;
    if (threshold < running) return alternative.value;
  }
  return propValueSettings.back().value;
}

}  // namespace zembra
