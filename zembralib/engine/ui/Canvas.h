#pragma once
// A screen-filling UI layer. Its elements are laid out in reference pixels
// (referenceResolution, 540 x 960 by default) and the whole canvas is scaled
// uniformly to the window: scale = min(width / refWidth, height / refHeight),
// so a wider or taller window gets more reference pixels on that side and
// anchors keep elements at the edges. Reference coordinates have their origin
// at the bottom-left, y up (like Input::mousePosition(), divided by the scale).
// Canvases draw over the scene in ascending sortingOrder; the one drawn last
// is the first to take a click.
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

class Canvas : public Component {
 public:
  int sortingOrder = 0;
  Vec2 referenceResolution{540.0f, 960.0f};

  // Reference pixels -> screen pixels for the current screen.
  float scaleFactor() const;
  // The canvas's size in reference pixels for the current screen.
  Vec2 size() const;

  // Canvases take part in the frame before other components, so that
  // buttons hear about the pointer before game code reads it.
  int ExecutionOrder() const override { return -10000; }
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
};

}  // namespace zembra::engine
