/*
 * Each late update copies the label's text, font size, alignment and scaled alpha onto this
 * object's own Text component.
 */
#include "game/TextShadow.h"

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/ui/Text.h"
#include "zembralib/engine/EngineAlias.h"

void TextShadow::LateUpdate() { Mirror(); }

engine::Text* TextShadow::ShadowText() {
  if (engine::Text* cached = shadow_.get()) return cached;
  engine::Text* found = gameObject().GetComponent<engine::Text>();
  if (found) shadow_ = found->handle<engine::Text>();
  return found;
}

void TextShadow::Mirror() {
  engine::Text* shadow = ShadowText();
  if (!shadow) return;
  engine::Text* source = label.get();
  // With the label gone the last copied text would stay on screen, so the shadow is made fully
  // transparent.
  if (!source) {
    shadow->SetAlpha(0.0f);
    return;
  }
  shadow->text = source->text;
  shadow->fontSize = source->fontSize;
  shadow->alignment = source->alignment;
  const bool shown = source->isActiveAndEnabled();
  shadow->SetAlpha(shown ? source->GetAlpha() * strength : 0.0f);
}
