#pragma once
// Draws the UI canvases with OpenGL, as a pass of the GlRenderer, and serves
// the immediate-mode GUI labels. Text and icon textures are cached and
// dropped when unused for a few seconds. Needs the GL context current.
#include <memory>

#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

class GlRenderer;

class UiGlRenderer {
 public:
  UiGlRenderer();
  ~UiGlRenderer();
  UiGlRenderer(const UiGlRenderer&) = delete;
  UiGlRenderer& operator=(const UiGlRenderer&) = delete;

  // Adds the canvas pass to the renderer and takes the GUI labels. The
  // drawer must outlive the renderer's use of it (the platform owns both).
  void Install(GlRenderer& renderer);
  void Draw(Vec2 framePixels);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zembra::engine
