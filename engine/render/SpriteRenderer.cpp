/*
 * Enabling lists the sprite in the shared registry once; disabling erases it.
 */
#include "engine/render/SpriteRenderer.h"

#include "engine/render/RenderRegistry.h"

namespace engine {

void SpriteRenderer::OnEnable() { RenderRegistry::Get().sprites.Add(this); }
void SpriteRenderer::OnDisable() { RenderRegistry::Get().sprites.Remove(this); }

}  // namespace engine
