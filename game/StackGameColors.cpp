// StackGame: the round's gradient, the bricks' colours by level and the sky
// that follows the tower.
#include <algorithm>

#include "zembralib/engine/core/Random.h"
#include "game/GradientQuad.h"
#include "game/GradientsSO.h"
#include "game/StackGame.h"
#include "zembralib/core/MiscExtensions.h"
#include "zembralib/engine/EngineAlias.h"

// Picks one of the configured gradients at random; without any, the current one stays. The sky is
// set to the gradient's start either way.
void StackGame::ChooseGradient() {
  if (Gradients && !Gradients->Items.empty()) {
    const int count = static_cast<int>(Gradients->Items.size());
    gradient = Gradients->Items[static_cast<std::size_t>(engine::Random::Range(0, count))];
  }
  UpdateSkyColors(0.0f);
}

engine::Color StackGame::LevelToColor(int level) const {
  // The colours repeat every GradientCycles levels: with 16, level 4 reads the gradient at 0.25.
  return zembra::MiscExtensions::EvaluateCircular(gradient, static_cast<float>(level) /
                                                                static_cast<float>(GradientCycles));
}

void StackGame::UpdateSkyF(bool force) {
  if (!updateSkyGradients || !ls) return;
  const float target = static_cast<float>(ls->nextBrickLevel - 1) / static_cast<float>(SkyGradientCycles);
  float f = target;
  if (!force) {
    const float t = std::clamp(skyTrackSpeed, 0.0f, 1.0f);
    // Covers a fixed share of the remaining distance per call: from 0 towards 0.1 with speed 0.2,
    // the first step gives 0.02.
    f = skyF + (target - skyF) * t;
  }
  skyF = f;
  UpdateSkyColors(f);
}

void StackGame::UpdateSkyColors(float f) {
  GradientQuad* quad = skyGradient.get();
  if (quad == nullptr) return;
  quad->colorTop = zembra::MiscExtensions::EvaluateCircular(gradient, f);
  // The bottom trails the top by the offset, so at f = 0 it reads a negative position (-0.1),
  // which the circular lookup has to wrap.
  quad->colorBottom = zembra::MiscExtensions::EvaluateCircular(gradient, f - skyGradientOffsetF);
  quad->UpdateColor();
}
