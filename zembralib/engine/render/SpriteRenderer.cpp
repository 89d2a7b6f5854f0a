/*
 * Adds the sprite to the shared registry when enabled and takes it out when disabled.
 */
#include "zembralib/engine/render/SpriteRenderer.h"

#include "zembralib/engine/render/RenderRegistry.h"

namespace zembra::engine {

void SpriteRenderer::OnEnable() { RenderRegistry::Get().sprites.Add(this); }
void SpriteRenderer::OnDisable() { RenderRegistry::Get().sprites.Remove(this); }

}  // namespace zembra::engine
