#pragma once
#include "zembralib/engine/EngineAlias.h"
// Fades of whole UI canvases through their CanvasGroup's alpha.
namespace zembra::engine {
class Canvas;
}

class Effects {
 public:
  // active: activate the canvas object, alpha 0, tween to 1 in duration seconds.
  // not active: alpha 1, tween to 0, then deactivate the canvas object.
  // Default easing; fades are never cancelled, so two fades of one canvas run
  // side by side and the later-finishing one wins. A canvas without a
  // CanvasGroup is switched at once (with a warning); a null canvas is ignored.
  static void SetActiveFade(engine::Canvas* canvas, bool active, float duration);
};
