#pragma once
// Controls a whole UI subtree: its alpha multiplies the colour alpha of every
// element on its object and below (nested groups multiply). interactable false
// makes the buttons below ignore the pointer; blocksRaycasts false takes the
// subtree out of hit testing altogether (no clicks, not "over UI").
// An alpha of 0 alone does not stop clicks, as with any transparent element.
#include "zembralib/engine/core/Component.h"

namespace zembra::engine {

class CanvasGroup : public Component {
 public:
  float alpha = 1.0f;
  bool interactable = true;
  bool blocksRaycasts = true;

  float GetAlpha() const { return alpha; }
  void SetAlpha(float a) { alpha = a; }
};

}  // namespace zembra::engine
