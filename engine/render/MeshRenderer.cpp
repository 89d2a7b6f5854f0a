/*
 * Enabled mesh renderers are listed in the shared registry; disabling one removes it.
 */
#include "engine/render/MeshRenderer.h"

#include "engine/render/RenderRegistry.h"

namespace engine {

void MeshRenderer::OnEnable() { RenderRegistry::Get().meshRenderers.Add(this); }
void MeshRenderer::OnDisable() { RenderRegistry::Get().meshRenderers.Remove(this); }

}  // namespace engine
