#pragma once
// The sky: a screen-filling quad whose lower and upper edges show two colours,
// blended vertically by the renderer. The quad can cross-fade from a pair of
// starting colours to its targets (Transition 0 shows From*, 1 the targets).
// Its mesh (Mesh::Quad) has vertices 0, 1 on the lower edge and 2, 3 on the
// upper edge; every redraw writes one colour per vertex into that shared mesh.
#include <optional>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Handle.h"
#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/EngineAlias.h"

namespace zembra::engine {
class MeshRenderer;
}

class GradientQuad : public engine::Component {
 public:
  engine::Color colorTop{1.0f, 1.0f, 1.0f, 1.0f};
  engine::Color colorBottom{0.0f, 0.0f, 0.0f, 1.0f};
  // Empty, or the fraction of the cross-fade from FromTop/FromBottom to the targets.
  std::optional<float> Transition;
  engine::Color FromTop{0.0f, 0.0f, 0.0f, 0.0f};
  engine::Color FromBottom{0.0f, 0.0f, 0.0f, 0.0f};
  // The renderer that holds the quad's mesh, bound when the quad starts
  // (BindMesh does it earlier for code that needs the quad before Start).
  engine::Handle<engine::MeshRenderer> mf;

  // The quad must bind before the game controller's Start redraws it.
  int ExecutionOrder() const override { return -100; }
  void Start() override;

  // Stores new targets and redraws, unless both are unchanged.
  void UpdateColor(const engine::Color& top, const engine::Color& bottom);
  // Redraws from the targets, or from the cross-fade while Transition holds a value.
  void UpdateColor();
  void SetTransition(float opacity);
  // Looks the mesh renderer up on this object if it is not bound yet.
  void BindMesh();

 private:
  bool warnedNoMesh_ = false;  // the warning is said once, not every frame
};
