/*
 * Keeps the shared registry's mesh renderer list in step with which of these components are
 * enabled.
 */
#include "zembralib/engine/render/MeshRenderer.h"

#include "zembralib/engine/render/RenderRegistry.h"

namespace zembra::engine {

void MeshRenderer::OnEnable() { RenderRegistry::Get().meshRenderers.Add(this); }
void MeshRenderer::OnDisable() { RenderRegistry::Get().meshRenderers.Remove(this); }

}  // namespace zembra::engine
