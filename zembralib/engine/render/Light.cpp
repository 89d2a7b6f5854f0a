/*
 * Registers lights while they are enabled and picks the main one from that shared registry.
 */
#include "zembralib/engine/render/Light.h"

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/render/RenderRegistry.h"

namespace zembra::engine {

Light* Light::main() {
  // The first active light in registry order wins; without one, callers get null.
  for (Light* l : RenderRegistry::Get().lights.items())
    if (l->isActiveAndEnabled()) return l;
  return nullptr;
}

Vec3 Light::direction() const { return glm::normalize(transform().forward()); }

void Light::OnEnable() { RenderRegistry::Get().lights.Add(this); }
void Light::OnDisable() { RenderRegistry::Get().lights.Remove(this); }

}  // namespace zembra::engine
