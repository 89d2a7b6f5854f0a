/*
 * Turns two edge colours, or a blend from a starting pair, into the vertex colours of the mesh
 * held by the object's renderer. The two-colour overload and SetTransition both end in the
 * parameterless UpdateColor, which binds the renderer if needed and replaces the mesh's colour
 * list.
 */
#include "game/GradientQuad.h"

#include <algorithm>
#include <vector>

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/render/Mesh.h"
#include "zembralib/engine/render/MeshRenderer.h"
#include "zembralib/engine/EngineAlias.h"

void GradientQuad::Start() {
  BindMesh();
  UpdateColor(colorTop, colorBottom);
}

void GradientQuad::BindMesh() {
  if (!mf) {
    if (auto* renderer = gameObject().GetComponent<engine::MeshRenderer>()) mf = renderer->handle<engine::MeshRenderer>();
  }
}

void GradientQuad::UpdateColor(const engine::Color& top, const engine::Color& bottom) {
  // A changed Transition alone does not get past this test; SetTransition calls the redraw
  // directly instead.
  if (top == colorTop && bottom == colorBottom) return;
  colorTop = top;
  colorBottom = bottom;
  UpdateColor();
}

void GradientQuad::UpdateColor() {
  engine::Color top = colorTop;
  engine::Color bottom = colorBottom;
  if (Transition) {
    // A fraction outside 0..1 is clamped, so 1.3 shows the same colours as 1.
    const float t = std::clamp(*Transition, 0.0f, 1.0f);
    top = engine::LerpColor(FromTop, colorTop, t);
    bottom = engine::LerpColor(FromBottom, colorBottom, t);
  }
  // The controller may redraw the sky before this quad's Start (scene order);
  // bind on demand rather than drop the colours.
  BindMesh();
  engine::MeshRenderer* renderer = mf.get();
  if (!renderer || !renderer->mesh) {
    if (!warnedNoMesh_) engine::Log::Warning("GradientQuad: no mesh to colour on " + gameObject().name);
    warnedNoMesh_ = true;
    return;
  }
  engine::Mesh& mesh = *renderer->mesh;
  // Lower edge first (vertices 0, 1), then the upper edge (2, 3).
  std::vector<engine::Color> colors{bottom, bottom, top, top};
  // Keeps one colour per vertex: vertices beyond the fourth take the top colour, and a smaller
  // mesh cuts the list short.
  colors.resize(mesh.vertexCount(), top);
  mesh.colors = std::move(colors);
}

void GradientQuad::SetTransition(float opacity) {
  Transition = opacity;
  UpdateColor();
}
