/*
 * Derives the canvas's scale and reference-pixel size from the screen, and passes its enabling,
 * disabling and updating on to the UISystem.
 */
#include "zembralib/engine/ui/Canvas.h"

#include <algorithm>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/ui/UISystem.h"

namespace zembra::engine {

float Canvas::scaleFactor() const {
  const Vec2 screen = Engine::Current().platform().ScreenSize();
  const float sx = screen.x / std::max(referenceResolution.x, 1.0f);
  const float sy = screen.y / std::max(referenceResolution.y, 1.0f);
  // A 1080 x 2400 screen against 540 x 960 gives min(2, 2.5) = 2, hence a size of 540 x 1200; the
  // floor keeps size() from dividing by zero.
  return std::max(std::min(sx, sy), 1e-3f);
}

Vec2 Canvas::size() const { return Engine::Current().platform().ScreenSize() / scaleFactor(); }

void Canvas::Awake() { UISystem::Get(); }
void Canvas::OnEnable() { UISystem::Get().Register(*this); }
void Canvas::OnDisable() {
  if (Engine::HasCurrent())
    if (auto* ui = Engine::Current().GetSystem<UISystem>()) ui->Unregister(*this);
}
void Canvas::Update() { UISystem::Get().ProcessPointer(); }

}  // namespace zembra::engine
