#pragma once
// Draws a mesh with the object's transform and a material colour. The
// component's enabled flag switches the drawing off (SetEnabled(false)).
//   lit:     shaded by the scene's directional light plus the ambient light;
//            unlit meshes show their vertex colours times `color` as they are.
//   colour:  alpha below 1 draws the mesh blended, after the opaque ones.
//   sortingOrder: renderers with a negative order are backgrounds, drawn first
//            in ascending order, behind everything else (no depth writes);
//            the rest are depth-tested as usual.
// All lit renderers sharing one mesh (bricks are Mesh::Cube()) are drawn in one
// instanced draw call.
#include <memory>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/render/Mesh.h"

namespace zembra::engine {

class MeshRenderer : public Component {
 public:
  std::shared_ptr<Mesh> mesh;
  Color color{1.0f, 1.0f, 1.0f, 1.0f};
  bool lit = true;
  int sortingOrder = 0;

  float GetAlpha() const { return color.a; }
  void SetAlpha(float alpha) { color.a = alpha; }

  void OnEnable() override;
  void OnDisable() override;
};

}  // namespace zembra::engine
