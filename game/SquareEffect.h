#pragma once
// The flash of a perfect placement: its sprite fades out (0.6 s after a 0.1 s
// delay) and the whole effect object then destroys itself.
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/EngineAlias.h"

class SquareEffect : public engine::Component {
 public:
  static constexpr float kDelay = 0.1f;
  static constexpr float kFadeDuration = 0.6f;

  void Start() override;
};
