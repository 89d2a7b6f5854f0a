#include "game/SquareEffect.h"

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/render/SpriteRenderer.h"
#include "zembralib/engine/tween/Tween.h"
#include "zembralib/engine/EngineAlias.h"

void SquareEffect::Start() {
  // The sprite may sit on a child (laid flat); the whole object is what goes.
  engine::SpriteRenderer* sprite = gameObject().GetComponentInChildren<engine::SpriteRenderer>(true);
  engine::Handle<engine::GameObject> self = gameObject().handle();
  auto destroySelf = [self] {
    if (engine::GameObject* o = self.get()) engine::Destroy(*o);
  };
  if (!sprite) {
    destroySelf();
    return;
  }
  // Through a weak handle: the scene may remove the effect (a restart) before the fade ends.
  engine::Handle<engine::SpriteRenderer> target = sprite->handle<engine::SpriteRenderer>();
  engine::Tween::Fade([target] { return target ? target->GetAlpha() : 0.0f; },
                      [target](float a) {
                        if (target) target->SetAlpha(a);
                      },
                      0.0f, kFadeDuration)
      .SetDelay(kDelay)
      .SetTarget(sprite)
      .OnComplete(destroySelf);
}
