/*
 * Drives a CanvasGroup's alpha and the object's active flag together: the flag goes on before a
 * fade in and off only after a fade out, so the canvas can be seen throughout both.
 */
#include "game/Effects.h"

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/tween/Tween.h"
#include "zembralib/engine/ui/Canvas.h"
#include "zembralib/engine/ui/CanvasGroup.h"
#include "zembralib/engine/EngineAlias.h"

void Effects::SetActiveFade(engine::Canvas* canvas, bool active, float duration) {
  if (!canvas) {
    engine::Log::Warning("Effects.SetActiveFade: no canvas");
    return;
  }
  engine::GameObject& object = canvas->gameObject();
  engine::CanvasGroup* group = object.GetComponent<engine::CanvasGroup>();
  if (!group) {
    // Nothing to fade: switch the screen at once rather than leave it stuck.
    engine::Log::Warning("Effects.SetActiveFade: canvas " + object.name + " has no CanvasGroup");
    object.SetActive(active);
    return;
  }
  if (active) {
    object.SetActive(true);
    // The fade starts from 0 even if the canvas was already partly visible.
    group->alpha = 0.0f;
    engine::Tween::Fade(*group, 1.0f, duration);
  } else {
    group->alpha = 1.0f;
    // A handle, not the reference, because the object may be gone when the tween completes.
    engine::Handle<engine::GameObject> target = object.handle();
    engine::Tween::Fade(*group, 0.0f, duration).OnComplete([target] {
      if (engine::GameObject* o = target.get()) o->SetActive(false);
    });
  }
}
