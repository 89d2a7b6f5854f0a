#pragma once
// The show of a completed perfect series: flat rings spreading out from the
// brick one after another while fading, and a burst of sparks; the object
// removes itself once everything has played. The rings are the SpriteRenderers
// on the object's children, the sparks its ParticleSystem (if any).
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/EngineAlias.h"

class SeriesBurst : public engine::Component {
 public:
  float ringGrowth = 3.2f;     // final ring scale relative to its start
  float ringDuration = 0.85f;  // seconds each ring spreads and fades
  float ringStagger = 0.14f;   // seconds between rings
  int sparkCount = 48;
  float lifetime = 1.4f;  // seconds from Start to the object's removal

  void Start() override;
  void Update() override;

 private:
  float startTime_ = 0.0f;
};
