#pragma once
// The UI's engine system: keeps the canvases, lays elements out, hit-tests the
// pointer, drives button presses and clicks, and answers the pointer-over-UI
// test for Input. It needs no GL: clicks and the pointer test work headless;
// a renderer, when there is one, draws the canvases through ForEachDrawable.
// The first Canvas creates it (Engine::GetOrAddSystem<UISystem>()).
#include <functional>
#include <vector>

#include "zembralib/engine/core/EngineSystem.h"
#include "zembralib/engine/core/Handle.h"
#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

class Canvas;
class UIElement;
class Button;
class Engine;

class UISystem : public EngineSystem {
 public:
  UISystem();
  ~UISystem() override;

  // The current engine's UI system (created when missing).
  static UISystem& Get();

  void Register(Canvas& canvas);
  void Unregister(Canvas& canvas);

  // Screen pixels (origin bottom-left) -> the topmost hit element, or nullptr.
  UIElement* Raycast(Vec2 screenPosition) const;
  // pointerId -1 (mouse) and 0 (first touch) are the primary pointer; others are never over UI.
  bool IsPointerOverUI(int pointerId, Vec2 screenPosition) const;

  // Runs once per frame, from the first canvas to update (before game Update):
  // presses, releases and clicks of the primary pointer.
  void ProcessPointer();

  // Everything visible, back to front: each element with its canvas, its
  // rectangle in screen pixels, its alpha factor (canvas groups) and tint
  // (buttons), for the renderer.
  struct Drawable {
    const UIElement* element;
    const Canvas* canvas;
    Vec2 screenMin, screenMax;  // pixels, origin bottom-left
    float scale;                // reference pixel -> screen pixels
    Vec2 uiScale;               // product of the UI objects' scales down to the element (1 at rest)
    float alpha;                // product of canvas group alphas
    Color tint;                 // from an enclosing pressed/disabled button
  };
  void ForEachDrawable(const std::function<void(const Drawable&)>& visit) const;

  // Canvases in draw order (ascending sortingOrder, then creation).
  std::vector<Canvas*> SortedCanvases() const;

 private:
  std::vector<Canvas*> canvases_;
  long processedFrame_ = -1;
  Handle<Button> pressed_;
  Engine* engine_ = nullptr;
};

}  // namespace zembra::engine
