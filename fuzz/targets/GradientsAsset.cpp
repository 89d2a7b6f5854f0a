// The gradients asset reader: what it accepts is a usable list, every key
// and every evaluated colour within 0..1.
#include <cmath>
#include <string>

#include "zembralib/engine/core/Errors.h"
#include "fuzz/targets/FuzzCheck.h"
#include "fuzz/targets/Targets.h"
#include "game/GradientsSO.h"
#include "zembralib/engine/EngineAlias.h"

namespace fuzz {

namespace {

// NaN fails both comparisons, so a NaN key counts as outside the range.
bool Unit(float v) { return v >= 0.0f && v <= 1.0f; }
// A blend of two channels may land a rounding step beyond either.
bool NearUnit(float v) { return v >= -1e-6f && v <= 1.0f + 1e-6f; }

void CheckColor(const engine::Color& c, const std::string& where) {
  Check(NearUnit(c.r) && NearUnit(c.g) && NearUnit(c.b) && NearUnit(c.a), where + ": a channel outside 0..1");
}

}  // namespace

void GradientsAsset(std::string_view input) {
  GradientsSO gradients;
  try {
    gradients = GradientsSO::FromJson(std::string(input));
  } catch (const engine::Error&) {
    // Refusing the input with the library's own error is a valid outcome and ends the check; other
    // exceptions travel on to the caller.
    return;
  }
  Check(!gradients.Items.empty(), "an accepted gradients asset has no gradient");
  // Items and Names are parallel lists, so a difference in length would leave a gradient without
  // its name or a name without a gradient.
  Check(gradients.Items.size() == gradients.Names.size(), "gradients and their names differ in number");
  for (std::size_t i = 0; i < gradients.Items.size(); ++i) {
    const engine::ColorGradient& gradient = gradients.Items[i];
    const std::string where = "gradient " + std::to_string(i);
    Check(!gradient.colorKeys.empty() && !gradient.alphaKeys.empty(), where + " lacks colour or alpha keys");
    for (const auto& key : gradient.colorKeys) {
      Check(Unit(key.time) && Unit(key.color.r) && Unit(key.color.g) && Unit(key.color.b),
            where + ": a colour key outside 0..1");
    }
    for (const auto& key : gradient.alphaKeys) Check(Unit(key.time) && Unit(key.alpha), where + ": an alpha key outside 0..1");
    // Besides points within the range, this samples both ends, a time beyond each end and NaN; the
    // colour must stay in range for those too.
    for (const float t : {-1.0f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 2.0f, NAN}) {
      CheckColor(gradient.Evaluate(t), where + " at " + std::to_string(t));
    }
  }
}

}  // namespace fuzz
