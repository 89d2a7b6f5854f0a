/*
 * Start hides each ring, gives it a delayed tween and emits the sparks at once; from then on the
 * tweens run by themselves and Update only watches the clock for the removal.
 */
#include "game/SeriesBurst.h"

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Time.h"
#include "zembralib/engine/render/ParticleSystem.h"
#include "zembralib/engine/render/SpriteRenderer.h"
#include "zembralib/engine/tween/Tween.h"
#include "zembralib/engine/EngineAlias.h"

void SeriesBurst::Start() {
  startTime_ = engine::Time::time();
  float delay = 0.0f;
  for (engine::SpriteRenderer* ring : gameObject().GetComponentsInChildren<engine::SpriteRenderer>(true)) {
    // A weak handle, since Update can remove the object while a ring is still playing.
    engine::Handle<engine::SpriteRenderer> target = ring->handle<engine::SpriteRenderer>();
    const engine::Vec3 startScale = ring->transform().localScale;
    const float startAlpha = ring->GetAlpha();
    ring->SetAlpha(0.0f);  // hidden until its turn
    const float growth = ringGrowth;
    // One tween drives both: the ring widens fast at first (default easing)
    // and fades as it goes.
    engine::Tween::To([] { return 0.0f; },
                      [target, startScale, startAlpha, growth](float k) {
                        if (!target) return;
                        // Grows from 1 to ringGrowth times the start scale: with 3.2, k = 0.5
                        // gives a factor of 2.1.
                        target->transform().localScale = startScale * (1.0f + (growth - 1.0f) * k);
                        target->SetAlpha(startAlpha * (1.0f - k));
                      },
                      1.0f, ringDuration)
        .SetDelay(delay)
        .SetTarget(ring);
    // With the defaults a fifth ring would end at 4 * 0.14 + 0.85 = 1.41 s, just past the 1.4 s
    // lifetime.
    delay += ringStagger;
  }
  if (auto* sparks = gameObject().GetComponentInChildren<engine::ParticleSystem>(true)) sparks->Emit(sparkCount);
}

void SeriesBurst::Update() {
  if (engine::Time::time() - startTime_ >= lifetime && !gameObject().IsDestroyed()) engine::Destroy(gameObject());
}
