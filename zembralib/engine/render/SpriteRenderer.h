#pragma once
// A flat coloured shape drawn in the XY plane of its transform (rotate the
// object to lay it on the ground), or facing the camera when `billboard` is
// set. Sprites are blended over the opaque scene, depth-tested but not writing
// depth, in ascending sortingOrder and then back to front.
// Shapes are drawn by the shader, so they stay sharp at any size:
//   Square        filled square
//   SquareOutline square frame, `thickness` wide (fraction of the size)
//   SoftCircle    disc fading from the centre to the rim (shadows, dust)
//   Circle        filled disc with a smooth edge
//   Ring          circle outline, `thickness` wide (fraction of the size)
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

enum class SpriteShape { Square, SquareOutline, SoftCircle, Circle, Ring };

class SpriteRenderer : public Component {
 public:
  Color color{1.0f, 1.0f, 1.0f, 1.0f};
  SpriteShape shape = SpriteShape::Square;
  // Width and height in local units (before the transform's scale).
  Vec2 size{1.0f, 1.0f};
  // Width of the outline shapes as a fraction of the size.
  float thickness = 0.1f;
  bool billboard = false;
  int sortingOrder = 0;

  // Alpha of `color`, for alpha tweens.
  float GetAlpha() const { return color.a; }
  void SetAlpha(float alpha) { color.a = alpha; }

  void OnEnable() override;
  void OnDisable() override;
};

}  // namespace zembra::engine
